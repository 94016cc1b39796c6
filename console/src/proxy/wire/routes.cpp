#include "proxy/wire/routes.h"

#include <array>

#include "proxy/wire/error.h"

namespace brindle::proxy::wire {

const std::string* find_header_value(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return &v;
    return nullptr;
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    if (const std::string* v = find_header_value(headers, name)) return *v;
    return std::nullopt;
}

HttpResponse HttpResponse::json(std::uint16_t status, std::string body) {
    return HttpResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

namespace {

struct Entry {
    std::string_view path;
    std::string_view method;
    Route route;
};

constexpr std::array<Entry, 16> kExact{{
    {"/health", "GET", Route::Health},
    {"/status", "GET", Route::Status},
    {"/v1/messages", "POST", Route::Messages},
    {"/claude/v1/messages", "POST", Route::Messages},
    {"/chat/completions", "POST", Route::ChatCompletions},
    {"/v1/chat/completions", "POST", Route::ChatCompletions},
    {"/v1/v1/chat/completions", "POST", Route::ChatCompletions},
    {"/codex/v1/chat/completions", "POST", Route::ChatCompletions},
    {"/responses", "POST", Route::Responses},
    {"/v1/responses", "POST", Route::Responses},
    {"/v1/v1/responses", "POST", Route::Responses},
    {"/codex/v1/responses", "POST", Route::Responses},
    {"/responses/compact", "POST", Route::ResponsesCompact},
    {"/v1/responses/compact", "POST", Route::ResponsesCompact},
    {"/v1/v1/responses/compact", "POST", Route::ResponsesCompact},
    {"/codex/v1/responses/compact", "POST", Route::ResponsesCompact},
}};

constexpr std::array<std::string_view, 2> kGeminiPrefixes{"/v1beta/", "/gemini/v1beta/"};

// One dotted-quad IPv4 literal ("127.0.0.1"): four decimal octets, no leading
// zeros, nothing else.
std::optional<std::array<unsigned, 4>> ipv4_literal(std::string_view text) {
    std::array<unsigned, 4> octets{};
    std::size_t i = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if (k > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        std::size_t begin = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 3)
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        std::size_t digits = i - begin;
        if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
        octets[k] = value;
    }
    if (i != text.size()) return std::nullopt;
    return octets;
}

bool is_ipv6_literal(std::string_view bracketed) {
    if (bracketed.size() < 4 || bracketed.front() != '[' || bracketed.back() != ']') return false;
    std::string_view inner = bracketed.substr(1, bracketed.size() - 2);
    for (char c : inner)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
            return false;
    return inner.find(':') != std::string_view::npos;
}

// A Host header value split into its host and port: the host is an IPv4
// literal, a bracketed IPv6 literal or a name of letters, digits, '-' and '.';
// the port, when present, 1 to 5 digits up to 65535. Anything else (userinfo,
// spaces, a path, an empty part) gives nothing.
struct HostPort {
    std::string_view host;
    std::optional<std::uint16_t> port;
};

std::optional<HostPort> parse_host_port(std::string_view value) {
    HostPort out;
    std::string_view port_text;
    bool has_port = false;
    if (!value.empty() && value.front() == '[') {
        auto close = value.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = value.substr(0, close + 1);
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port_text = rest.substr(1);
            has_port = true;
        }
        if (!is_ipv6_literal(out.host)) return std::nullopt;
    } else {
        auto colon = value.find(':');
        out.host = value.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_text = value.substr(colon + 1);
            has_port = true;
        }
        if (out.host.empty()) return std::nullopt;
        for (char c : out.host)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
                return std::nullopt;
    }
    if (has_port) {
        if (port_text.empty() || port_text.size() > 5) return std::nullopt;
        unsigned port = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
        out.port = static_cast<std::uint16_t>(port);
    }
    return out;
}

bool is_wildcard_address(std::string_view address) {
    return address == "0.0.0.0" || address == "[::]";
}

// A host this proxy answers as: a loopback literal, "localhost", the configured
// listen address, or, when listening on every interface, any address literal
// (a rebinding page always needs a DNS name).
bool is_own_host(std::string_view host, const ListenIdentity& self) {
    if (iequals(host, "localhost") || is_loopback_address(host)) return true;
    if (!self.address.empty() && iequals(host, self.address)) return true;
    if (is_wildcard_address(self.address)) return ipv4_literal(host).has_value() || is_ipv6_literal(host);
    return false;
}

// Only a page served from this proxy's own origin may call it; the agent tools
// send no Origin at all.
bool is_own_origin(std::string_view origin, const ListenIdentity& self) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() <= scheme.size() || origin.substr(0, scheme.size()) != scheme) return false;
    auto hostport = parse_host_port(origin.substr(scheme.size()));
    return hostport && hostport->port && *hostport->port == self.port && is_own_host(hostport->host, self);
}

HttpResponse forbidden(std::string_view why) {
    return HttpResponse::json(403, error_object_json(why, "proxy_error"));
}

} // namespace

RouteMatch match_route(std::string_view method, std::string_view path) {
    for (const Entry& e : kExact) {
        if (e.path != path) continue;
        if (e.method != method) return RouteMatch{std::nullopt, 405, {}};
        return RouteMatch{e.route, 0, {}};
    }
    for (std::string_view prefix : kGeminiPrefixes) {
        if (path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix) {
            if (method != "POST") return RouteMatch{std::nullopt, 405, {}};
            return RouteMatch{Route::Gemini, 0, std::string(path.substr(prefix.size()))};
        }
    }
    return RouteMatch{std::nullopt, 404, {}};
}

std::string_view route_app(Route route) {
    switch (route) {
        case Route::Messages: return "claude";
        case Route::ChatCompletions:
        case Route::Responses:
        case Route::ResponsesCompact: return "codex";
        case Route::Gemini: return "gemini";
        default: return "";
    }
}

bool is_loopback_address(std::string_view a) {
    if (a == "[::1]" || a == "::1") return true;
    auto octets = ipv4_literal(a);
    return octets && (*octets)[0] == 127;
}

std::optional<HttpResponse> refuse_foreign_request(const HttpRequest& request, const ListenIdentity& self) {
    std::size_t hosts = 0;
    for (const auto& [k, v] : request.headers) {
        if (!iequals(k, "host")) continue;
        ++hosts;
        auto hostport = parse_host_port(v);
        if (!hostport || !is_own_host(hostport->host, self)) return forbidden("request host is not this proxy");
    }
    if (hosts > 1) return forbidden("request host is not this proxy");
    for (const auto& [k, v] : request.headers)
        if (iequals(k, "origin") && !is_own_origin(v, self)) return forbidden("cross-origin requests are not accepted");
    return std::nullopt;
}

std::string without_placeholder_key(std::string_view query) {
    std::string out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view param = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (param == "key=PROXY_MANAGED") continue;
        if (!out.empty()) out += '&';
        out += param;
    }
    return out;
}

bool from_browser(const HttpRequest& request) {
    if (request.header("Origin")) return true;
    for (const auto& [k, v] : request.headers)
        if (k.size() > 10 && iequals(std::string_view(k).substr(0, 10), "sec-fetch-")) return true;
    return false;
}

} // namespace brindle::proxy::wire
