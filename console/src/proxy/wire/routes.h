// The route table of the listener, as a pure function of method and path, and the
// browser-facing safety checks applied before any stage runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/wire/http_types.h"

namespace brindle::proxy::wire {

enum class Route { Health, Status, Messages, ChatCompletions, Responses, ResponsesCompact, Gemini };

struct RouteMatch {
    std::optional<Route> route; // set when path and method match
    std::uint16_t status = 0;   // 404 or 405 otherwise
    std::string captured;       // the rest of a Gemini path ("models/x:generateContent")
};

RouteMatch match_route(std::string_view method, std::string_view path);

// The app a route serves ("claude", "codex", "gemini"); empty for /health and /status.
std::string_view route_app(Route route);

// Where the listener answers: used by the Host and Origin checks.
struct ListenIdentity {
    std::string address; // configured listen address ("127.0.0.1", "[::1]", "0.0.0.0", ...)
    std::uint16_t port = 0;
};

// An IPv4 literal in 127.0.0.0/8, or ::1 (bracketed or not).
bool is_loopback_address(std::string_view address);

// Requests a browser page could make against the user's keys are refused: a Host
// that is not exactly a loopback literal, "localhost" or the listen address, with
// an optional port (DNS rebinding; when listening on every interface, any address
// literal too), and any Origin but the proxy's own. Returns the refusal, or nothing.
std::optional<HttpResponse> refuse_foreign_request(const HttpRequest& request, const ListenIdentity& self);

// The query without `key` parameters that carry the tools' placeholder credential.
std::string without_placeholder_key(std::string_view query);

// True when the request carries markers only browsers send (Origin, Sec-Fetch-*).
bool from_browser(const HttpRequest& request);

} // namespace brindle::proxy::wire
