// Hermes' API endpoint check: the text is read as an absolute URL the way a
// browser's address parser reads it (leading slashes and backslashes after a
// special scheme, credentials, ports, IPv4 and IPv6 hosts, internationalised
// domain names), so what passes here is what Hermes' HTTP client can reach.
#include "cli/tui/provider_form/internal.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>

namespace brindle::cli::tui::provider_form {

namespace {

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else out += s[i];
    }
    return out;
}

bool forbidden_host_char(unsigned char c) {
    static constexpr std::string_view kForbidden{"\t\n\r #/:<>?@[\\]^|"};
    return c == 0 || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool forbidden_domain_char(unsigned char c) {
    return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// One IPv4 part: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : part) {
        const int d = hex_value(c);
        if (d < 0 || d >= radix) return std::nullopt;
        v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (v > 0xFFFFFFFFull * 256) return std::nullopt; // far past any address: no overflow
    }
    return v;
}

// A host whose last label is a number is an IPv4 address and must read as one.
bool ends_in_number(std::string_view host) {
    std::string_view last = host;
    if (last.ends_with('.')) last.remove_suffix(1);
    if (const auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
    if (last.empty()) return false;
    if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

bool valid_ipv4(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    std::vector<std::uint64_t> parts;
    for (std::size_t start = 0;;) {
        const auto dot = host.find('.', start);
        auto n = ipv4_number(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!n) return false;
        parts.push_back(*n);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 4) return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (parts[i] > 255) return false;
    std::uint64_t limit = 1;
    for (std::size_t i = parts.size(); i <= 4; ++i) limit *= 256;
    return parts.back() < limit;
}

bool valid_ipv6(std::string_view s) {
    int pieces = 0;
    bool compressed = false;
    std::size_t i = 0;
    if (s.starts_with("::")) {
        compressed = true;
        i = 2;
    } else if (s.starts_with(':')) return false;
    while (i < s.size()) {
        std::size_t j = i;
        while (j < s.size() && j - i < 5 && hex_value(s[j]) >= 0) ++j;
        if (j < s.size() && s[j] == '.') {
            // An IPv4 tail takes the last two pieces.
            if (pieces > 6 || !valid_ipv4(s.substr(i)) ||
                std::count(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), '.') != 3)
                return false;
            pieces += 2;
            i = s.size();
            break;
        }
        if (j == i || j - i > 4) return false;
        ++pieces;
        i = j;
        if (i == s.size()) break;
        if (s[i] != ':') return false;
        ++i;
        if (i < s.size() && s[i] == ':') {
            if (compressed) return false;
            compressed = true;
            ++i;
        } else if (i == s.size()) return false;
    }
    return compressed ? pieces < 8 : pieces == 8;
}

// The domain of a special URL in its ASCII form, as browsers map it.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    if (std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return c < 0x80; })) return lower(domain);
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::array<char, 1024> out{};
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    uidna_close(idna);
    // Hyphen placement and label lengths are not held against a URL's host.
    const std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                  UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(n));
}

bool valid_host(std::string_view host, bool special) {
    if (host.starts_with('[')) return host.ends_with(']') && valid_ipv6(host.substr(1, host.size() - 2));
    if (!special) return std::none_of(host.begin(), host.end(), [](unsigned char c) { return forbidden_host_char(c); });
    auto ascii = domain_to_ascii(percent_decode(host));
    if (!ascii || ascii->empty()) return false;
    if (std::any_of(ascii->begin(), ascii->end(), [](unsigned char c) { return forbidden_domain_char(c); }))
        return false;
    return !ends_in_number(*ascii) || valid_ipv4(*ascii);
}

struct Parsed {
    std::string scheme;
    bool has_host = false;
};

// The scheme and whether a host was given; none when the text is no
// absolute URL.
std::optional<Parsed> parse_absolute(std::string text) {
    std::string url;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') url += c;
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    Parsed out{text::ascii_lower(url.substr(0, colon)), false};
    const bool special = is_special(out.scheme);
    std::string_view rest = std::string_view(url).substr(colon + 1);
    auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    if (special && out.scheme != "file") {
        while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
    } else if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
        rest.remove_prefix(2);
    } else {
        return out; // an opaque or rooted path, no authority
    }
    std::string_view authority = rest.substr(0, rest.find_first_of(special ? "/\\?#" : "/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        if (at + 1 == authority.size()) return std::nullopt; // credentials without a host
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    const auto close = authority.rfind(']');
    const auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && (close == std::string_view::npos || port_colon > close)) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    if (!port.empty()) {
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : port)
            if ((v = v * 10 + static_cast<std::uint64_t>(c - '0')) > 65535) return std::nullopt;
    }
    if (host.empty()) {
        if (special && out.scheme != "file") return std::nullopt;
        if (!port.empty()) return std::nullopt;
        return out;
    }
    if (!valid_host(host, special)) return std::nullopt;
    out.has_host = true;
    return out;
}

} // namespace

std::optional<std::string> validate_endpoint_url(std::string_view text) {
    std::string url = text::trimmed(text);
    if (url.empty()) return tr("API endpoint is required", "API 端点不能为空");
    // Template variables stand for a host or a path part.
    for (std::size_t open; (open = url.find("${")) != std::string::npos;) {
        const auto close = url.find('}', open + 2);
        if (close == std::string::npos) break;
        url.replace(open, close - open + 1, "placeholder");
    }
    const std::string invalid = tr("API endpoint is not a valid URL", "API 端点不是有效的 URL");
    auto parsed = parse_absolute(url);
    if (!parsed) return invalid;
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return tr("Use an http:// or https:// address", "请使用 http:// 或 https:// 开头的地址");
    if (!parsed->has_host) return invalid;
    return std::nullopt;
}

} // namespace brindle::cli::tui::provider_form
