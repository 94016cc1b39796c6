#include "pavo_base/public_address.h"

#include <netinet/in.h>

#include <cstdint>

namespace pavo_base {

namespace {

bool public_ipv4(std::uint32_t ip) {
    auto in = [ip](std::uint32_t net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
    return !(in(0x00000000, 8) ||  // "this network", 0.0.0.0
             in(0x0A000000, 8) ||  // private
             in(0x64400000, 10) || // shared address space (carrier NAT)
             in(0x7F000000, 8) ||  // loopback
             in(0xA9FE0000, 16) || // link-local
             in(0xAC100000, 12) || // private
             in(0xC0000000, 24) || // protocol assignments
             in(0xC0A80000, 16) || // private
             in(0xC6120000, 15) || // benchmarking
             in(0xE0000000, 3));   // multicast, reserved, broadcast
}

std::uint32_t ipv4_at(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

bool zeros(const std::uint8_t* b, int n) {
    for (int i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

bool public_ipv6(const std::uint8_t* b) {
    // Every form that carries an IPv4 address in its low 32 bits with a
    // zero prefix: compatible (::a.b.c.d, ::, ::1 among them), mapped
    // (::ffff:a.b.c.d) and translated (::ffff:0:a.b.c.d). The kernel sends
    // the mapped one to the IPv4 address itself.
    if (zeros(b, 10) && ((b[10] == 0 && b[11] == 0) || (b[10] == 0xFF && b[11] == 0xFF))) return false;
    if (zeros(b, 8) && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0) return false;
    const std::uint16_t first = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    const std::uint16_t second = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
    if (b[0] == 0xFF) return false;                        // multicast
    if ((first & 0xFFC0) == 0xFE80) return false;          // link-local
    if ((first & 0xFFC0) == 0xFEC0) return false;          // site-local
    if ((first & 0xFE00) == 0xFC00) return false;          // unique local
    if (first == 0x0100 && zeros(b + 2, 6)) return false;  // discard-only
    if (first == 0x2001 && second == 0x0DB8) return false; // documentation
    if (first == 0x2001 && second == 0x0000) return false; // Teredo: a tunnel to any IPv4 address
    if (first == 0x0064 && second == 0xFF9B) {
        if (b[4] == 0 && b[5] == 1) return false;                 // local-use NAT64 64:ff9b:1::/48
        if (zeros(b + 4, 8)) return public_ipv4(ipv4_at(b + 12)); // well-known NAT64
        return false;
    }
    if (first == 0x2002) return public_ipv4(ipv4_at(b + 2)); // 6to4
    return true;
}

} // namespace

bool is_public_address(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return public_ipv4(ntohl(in->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return public_ipv6(in6->sin6_addr.s6_addr);
    }
    return false;
}

} // namespace pavo_base
