// The console program's one HTTP client for everything but the proxy's hot path:
// a blocking exchange whose deadlines, size cap, redirect rule, address rule,
// proxy, TLS verification and cancellation are set here, so every caller gets
// the same handling of them. The caller's thread waits for the outcome; bodies
// are collected or handed to the caller piece by piece.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::http_client {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Proxy {
    std::string url; // "http://host:port", "socks5://host:port", ...
    std::optional<std::string> username, password;
};

struct Credentials { // HTTP Basic
    std::string username, password;
};

// Which addresses a connection may go to. Judged on the address the socket is
// opened to (after name resolution, for every redirect hop), so no spelling of
// a host gets around it.
enum class Targets {
    Any,
    PublicOnly, // never loopback, private, link-local, shared or unique-local ranges
};

struct LowSpeed { // abort when fewer than `bytes_per_second` arrive for `seconds`
    long bytes_per_second = 1;
    long seconds = 1;
};

// The final answer's head (never an interim or followed redirect's).
struct Head {
    std::uint16_t status = 0;
    const HeaderList* headers = nullptr;
    std::string final_url;
    std::optional<std::uint64_t> content_length; // as announced
};

struct Request {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string_view> body; // must outlive the call
    std::string user_agent;               // empty: none sent
    std::optional<Credentials> basic_auth;

    std::chrono::milliseconds connect_timeout{0}; // 0: libcurl's default
    std::chrono::milliseconds total_timeout{0};   // whole exchange; 0: none
    std::optional<LowSpeed> low_speed;

    long max_redirects = 0; // 0: redirects are not followed
    Targets targets = Targets::Any;

    std::optional<Proxy> proxy; // none: the environment's proxy variables apply, unless they point back
                                // at this program's own proxy (then none at all)
    bool direct = false;        // no proxy at all, whatever the environment says

    bool accept_compressed = false; // offer compressed answers and decode them

    // Bytes of the final answer's body beyond this end the exchange (TooLarge).
    std::optional<std::uint64_t> max_body;

    // Set from any thread to end the exchange (Cancelled).
    const std::atomic<bool>* cancel = nullptr;

    // Called once with the final head; false ends the exchange (Stopped).
    std::function<bool(const Head&)> on_head;
    // Body pieces as they arrive; false ends the exchange (Stopped). Without it
    // the body is collected into `Response::body`.
    std::function<bool(std::string_view)> on_body;
};

enum class Failure {
    None,
    Timeout,   // a deadline passed (total, connect or low speed)
    Connect,   // no connection (refused, unresolvable, TLS handshake)
    TooLarge,  // `max_body` exceeded
    Refused,   // the address rule refused the target
    Cancelled, // `cancel` was set
    Stopped,   // a callback asked to stop
    Other,
};

struct Response {
    Failure failure = Failure::None;
    std::string error;        // libcurl's detailed text, else its code's text
    std::string code_text;    // the text of libcurl's result code
    std::string detail;       // libcurl's detailed text (may be empty)
    std::uint16_t status = 0; // 0 when no answer arrived
    HeaderList headers;       // of the final answer
    std::string body;         // collected (no `on_body`), as far as it was read
    std::string final_url;
    std::optional<std::uint64_t> content_length;
    bool head_seen = false;
    std::chrono::steady_clock::time_point head_at{}; // when the final head was complete

    bool ok() const { return failure == Failure::None; }
};

Response perform(const Request& request);

// Several exchanges on one handle, so a later request reuses the connection an
// earlier one opened.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Response perform(const Request& request);
    bool usable() const { return handle_ != nullptr; } // false: libcurl could not make a handle

private:
    void* handle_ = nullptr;
};

// True for an address no request of `Targets::PublicOnly` may reach; `address`
// is a numeric IPv4 or IPv6 text (anything else counts as not public).
bool is_non_public_address(std::string_view address);

// A URL as libcurl reads it (any scheme): scheme and host lower-cased, the port
// as written or else the scheme's default.
struct UrlParts {
    std::string scheme;
    std::optional<std::string> host;
    std::optional<long> port;
};
std::expected<UrlParts, std::string> split_url(const std::string& url);

// Characters a URL must not carry (control characters, blanks), as libcurl's parser says.
bool url_is_parsable(const std::string& url, std::string* error);

// The port this program's own proxy listens on (15721 until it has bound one):
// a system proxy that points there would send requests back into it.
inline constexpr std::uint16_t kDefaultOwnProxyPort = 15721;
void set_own_proxy_port(std::uint16_t port);
std::uint16_t own_proxy_port();
// "localhost" (any case), 127.x.x.x or ::1 (also in brackets).
bool is_loopback_host(std::string_view host);
// One of HTTP_PROXY, http_proxy, HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy
// (in that order; "http://" put in front of a value without a scheme) names a
// loopback host with the explicit port `own_port`. A request that would follow
// the system proxy then goes direct (see `Request::proxy`).
bool system_proxy_points_to(std::uint16_t own_port);

} // namespace brindle::http_client
