// Splitting service addresses and recognising ones that point at this computer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace billing_client {

// The parts of an address by the generic syntax of RFC 3986.
struct UrlParts {
    std::string scheme;         // lower-cased; empty when the address has none
    bool has_authority = false; // "//" followed the scheme (or began the address)
    std::string authority;      // as written: user information and port included
    std::string path;
    std::string query;
    std::string fragment;
    std::string host; // authority without user information, port and IPv6 brackets; lower-cased
};

// Splits an address; nothing when it cannot be split (an IPv6 host whose
// brackets are not closed or that is no IPv6 address).
std::optional<UrlParts> split_url(std::string_view address);
// The same split; one that fails throws pavo_base::ArgumentError saying why.
UrlParts split_url_or_throw(std::string_view address);

// True when `host` (as UrlParts::host gives it) names this computer: "localhost"
// (also with a final dot or as a subdomain of it), any IPv4 address of
// 127.0.0.0/8 in any form the resolver accepts ("127.1", "2130706433"), the
// unspecified addresses 0.0.0.0 and ::, the IPv6 loopback ::1 and the
// IPv4-mapped or -compatible forms of those.
bool is_loopback_host(std::string_view host);

// True when the address's host is a loopback host; false for an address that
// cannot be split or has no host. Never throws.
bool is_loopback_url(std::string_view address);

} // namespace billing_client
