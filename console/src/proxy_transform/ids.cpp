#include "proxy_transform/ids.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <random>

namespace brindle::proxy_transform::ids {

std::array<std::uint8_t, 16> random_uuid_v4() {
    // These ids name sessions, calls and requests; none is a secret. A generator
    // per thread, seeded from the system's random source, makes one in a few
    // nanoseconds (the crypto library's generator takes locks and microseconds,
    // and the proxy makes one per request).
    thread_local std::mt19937_64 rng = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    std::array<std::uint8_t, 16> b{};
    for (int half = 0; half < 2; ++half) {
        std::uint64_t v = rng();
        for (int i = 0; i < 8; ++i) b[half * 8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return b;
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string uuid_v4_hex() {
    auto b = random_uuid_v4();
    return hex_lower(b.data(), b.size());
}

std::string uuid_v4_hyphenated() {
    static constexpr char kDigits[] = "0123456789abcdef";
    auto b = random_uuid_v4();
    // Written in place (one per request, and one per log row).
    std::string out(36, '-');
    char* o = out.data();
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++o;
        *o++ = kDigits[b[i] >> 4];
        *o++ = kDigits[b[i] & 0x0F];
    }
    return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    std::array<std::uint8_t, 32> out{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
    return out;
}

} // namespace brindle::proxy_transform::ids
