#include "billing_client/url.h"

#include "pavo_base/text.h"
#include "pavo_base/url_text.h"
#include "pavo_base/errors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace billing_client {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool ipv4_loopback_or_any(in_addr a) {
    auto v = ntohl(a.s_addr);
    return (v >> 24) == 127 || v == 0;
}

} // namespace

namespace {

// The split; on a failure, nothing and `why` says what would not split.
std::optional<UrlParts> split(std::string_view address, std::string& why) {
    pavo_base::AddressParts a = pavo_base::split_address(address);
    UrlParts p;
    p.scheme = std::move(a.scheme);
    p.has_authority = a.has_authority;
    p.authority = std::move(a.authority);
    p.path = std::move(a.path);
    p.query = std::move(a.query);
    p.fragment = std::move(a.fragment);
    if (p.has_authority) {
        const bool open = p.authority.find('[') != std::string::npos;
        const bool close = p.authority.find(']') != std::string::npos;
        if (open != close) {
            why = "the brackets of the host in \"" + p.authority + "\" are not closed";
            return std::nullopt;
        }
    }

    if (p.has_authority) {
        std::string_view hostport = p.authority;
        auto at = hostport.rfind('@');
        // The last @ ends the user part: "user@host:8080" leaves "host:8080", which is cut at the
        // colon further down to "host".
        if (at != std::string_view::npos) hostport.remove_prefix(at + 1);
        if (hostport.starts_with('[')) {
            auto close = hostport.find(']');
            // Still possible after the check above, which saw the whole authority: in "a]@[::1"
            // the closing bracket lies in the user part just removed.
            if (close == std::string_view::npos) {
                why = "the brackets of the host in \"" + p.authority + "\" are not closed";
                return std::nullopt;
            }
            std::string literal(hostport.substr(1, close - 1));
            // inet_pton takes no zone, so "fe80::1%eth0" is tested as "fe80::1" while the host
            // keeps its zone.
            std::string address_part = literal.substr(0, literal.find('%')); // zone id
            in6_addr a6;
            if (inet_pton(AF_INET6, address_part.c_str(), &a6) != 1) {
                why = "\"" + literal + "\" in brackets is no IPv6 address";
                return std::nullopt;
            }
            p.host = ascii_lower(literal);
        } else {
            p.host = ascii_lower(hostport.substr(0, hostport.find(':')));
        }
        p.host = std::string(pavo_base::strip(p.host));
    }
    return p;
}

} // namespace

std::optional<UrlParts> split_url(std::string_view address) {
    std::string why;
    return split(address, why);
}

UrlParts split_url_or_throw(std::string_view address) {
    std::string why;
    std::optional<UrlParts> parts = split(address, why);
    if (!parts) throw pavo_base::ArgumentError(why);
    return *std::move(parts);
}

bool is_loopback_host(std::string_view raw) {
    std::string host = ascii_lower(raw);
    while (host.ends_with('.')) host.pop_back();
    if (host.empty()) return false;
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (host.find(':') != std::string::npos) {
        std::string address_part = host.substr(0, host.find('%'));
        in6_addr a6;
        if (inet_pton(AF_INET6, address_part.c_str(), &a6) != 1) return false;
        if (IN6_IS_ADDR_LOOPBACK(&a6) || IN6_IS_ADDR_UNSPECIFIED(&a6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&a6) || IN6_IS_ADDR_V4COMPAT(&a6)) {
            in_addr a4;
            std::memcpy(&a4, a6.s6_addr + 12, 4);
            return ipv4_loopback_or_any(a4);
        }
        return false;
    }
    // inet_aton takes every IPv4 spelling the resolver does: "127.1", "0x7f.1", "2130706433".
    in_addr a4;
    if (inet_aton(host.c_str(), &a4) == 0) return false;
    return ipv4_loopback_or_any(a4);
}

bool is_loopback_url(std::string_view address) {
    try {
        auto parts = split_url(pavo_base::strip(address));
        return parts && parts->has_authority && is_loopback_host(parts->host);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "an address that cannot be split is no loopback address");
        return false;
    }
}

} // namespace billing_client
