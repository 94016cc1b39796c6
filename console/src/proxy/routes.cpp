/*
 * Decides what an incoming request is before it is handled. Method and path are looked up in
 * constant tables and give a route, or a 404 or 405 status; a route then leads to the name of the
 * app it serves. Separately, the Host and Origin headers are held against this machine's own
 * names, and a mismatch gives a finished 403 answer. Header names and hosts are compared without
 * regard to case, paths and methods exactly. No state is kept, so calls need no order.
 */
#include "proxy/routes.h"

#include <array>

#include "proxy/error.h"

namespace brindle::proxy {

// Folds only the letters A to Z, so the result does not depend on the process locale and bytes
// outside ASCII must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// When a header is repeated the first one wins. The value is returned as a copy, so it may outlive
// the list.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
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

// Paths match as a whole, without prefix or trailing-slash tolerance, so each accepted spelling
// needs its own row. The array size must follow the rows: a larger one compiles and leaves blank
// entries whose path is empty.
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

// Splits "host:port" into views of the input, leaving port unset when there is none. Brackets stay
// on the name: "[::1]:8080" gives "[::1]" and "8080". A broken bracket form gives an empty name,
// which none of the host checks accept.
std::string_view host_part(std::string_view host, std::optional<std::string_view>& port) {
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return {};
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return {};
            port = rest.substr(1);
        }
        return host.substr(0, close + 1);
    }
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        return host.substr(0, colon);
    }
    return host;
}

bool is_loopback_name(std::string_view host) {
    return iequals(host, "localhost") || is_loopback_address(host);
}

// A rebinding attack needs a DNS name; an address literal names this machine's
// interface directly, so it is accepted (it matters when listening beyond loopback).
bool is_ip_literal(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return true;
    if (host.empty()) return false;
    for (char c : host)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool origin_is_loopback(std::string_view origin) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (origin.size() > scheme.size() && iequals(origin.substr(0, scheme.size()), scheme)) {
            std::string_view hostport = origin.substr(scheme.size());
            if (auto slash = hostport.find('/'); slash != std::string_view::npos) hostport = hostport.substr(0, slash);
            std::optional<std::string_view> port;
            return is_loopback_name(host_part(hostport, port));
        }
    }
    return false;
}

HttpResponse forbidden(std::string_view why) {
    return HttpResponse::json(403, error_object_json(why, "proxy_error"));
}

} // namespace

// The first row with the path settles the answer, so a path can have only one method here; a
// second row for it would never be reached. A status of 0 means a match. POST "/v1beta/models/x"
// gives the Gemini route with the tail "models/x", while the bare prefix gives 404.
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

// Health and Status belong to no app and give an empty name.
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

// Takes the IPv6 form with and without brackets, because host_part leaves them on.
bool is_loopback_address(std::string_view a) {
    if (a == "[::1]" || a == "::1") return true;
    return a.size() >= 4 && a.substr(0, 4) == "127.";
}

// Gives the refusal to send, or nothing when the request may go on. Each header is checked only
// when present, so clients that send no Origin pass that step.
std::optional<HttpResponse> refuse_foreign_request(const HttpRequest& request, const ListenIdentity& self) {
    if (auto host = request.header("Host")) {
        std::optional<std::string_view> port;
        // The name is a view into the header copy held by this if, so it must not be used beyond
        // the block.
        std::string_view name = host_part(*host, port);
        bool own_address = !self.address.empty() && iequals(name, self.address);
        if (!own_address && !is_loopback_name(name) && !is_ip_literal(name))
            return forbidden("request host is not this proxy");
    }
    if (auto origin = request.header("Origin")) {
        if (!origin_is_loopback(*origin)) return forbidden("cross-origin requests are not accepted");
    }
    return std::nullopt;
}

bool from_browser(const HttpRequest& request) {
    if (request.header("Origin")) return true;
    for (const auto& [k, v] : request.headers)
        if (k.size() > 10 && iequals(std::string_view(k).substr(0, 10), "sec-fetch-")) return true;
    return false;
}

} // namespace brindle::proxy
