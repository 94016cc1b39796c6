/*
 * Sends HTTP requests through libcurl and returns a `Response` holding the answer or the reason it
 * failed. A `Session` owns one curl handle, which `perform_on` sets up afresh for each request,
 * with a `Transfer` on the stack as the state its callbacks share. During the exchange the
 * callbacks vet the address, collect the head until a final one is complete, take in the body and
 * watch for cancellation. A callback that stops the exchange notes why in `ended`, which outranks
 * curl's own error code. Helpers split URLs, classify addresses and detect a system proxy that is
 * this program itself.
 */
#include "http_client/http_client.h"
#include "text/text.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace brindle::http_client {

namespace {

// Run before curl is used here. Left alone, `curl_easy_init` would do this setup itself, which is
// not guaranteed to work when several threads get there together.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Has to agree with what curl follows, because `on_header` holds back such a head in expectation
// of another one.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool non_public_v4(const std::uint8_t* a) {
    return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 100 && (a[1] & 0xC0) == 64) ||
           (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
           a[0] >= 224; // multicast and reserved, the broadcast address among them
}

bool non_public_v6(const std::uint8_t* a) {
    static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr std::array<std::uint8_t, 12> kNat64 = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(a, kMapped.data(), 12) == 0 || std::memcmp(a, kNat64.data(), 12) == 0)
        return non_public_v4(a + 12); // an IPv4 address in IPv6 spelling
    bool zero_head = true;
    for (int i = 0; i < 15; ++i) zero_head = zero_head && a[i] == 0;
    if (zero_head && (a[15] == 0 || a[15] == 1)) return true; // unspecified, loopback
    if ((a[0] & 0xFE) == 0xFC) return true;                   // unique-local fc00::/7
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;   // link-local fe80::/10
    return a[0] == 0xFF;                                      // multicast
}

// An address of another family counts as not public, so `Targets::PublicOnly` refuses what it
// cannot judge.
bool non_public(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return non_public_v4(reinterpret_cast<const std::uint8_t*>(&in->sin_addr));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        return non_public_v6(reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr));
    }
    return true;
}

// Lives for one exchange and owns neither the request nor the response. The `pending_` members
// hold the head now arriving; the response receives it only once it is known to be the final one.
struct Transfer {
    CURL* h = nullptr;
    const Request* request = nullptr;
    Response* response = nullptr;
    long pending_status = 0;
    HeaderList pending_headers;
    std::uint64_t body_bytes = 0;
    std::optional<Failure> ended; // why a callback ended the exchange
};

// Sets `head_seen`, after which `on_header` publishes no further head. The address is asked of
// curl because redirects may have changed it.
void finish_head(Transfer& t, long status) {
    Response& r = *t.response;
    r.head_seen = true;
    r.status = static_cast<std::uint16_t>(status);
    r.head_at = std::chrono::steady_clock::now();
    char* eff = nullptr;
    curl_easy_getinfo(t.h, CURLINFO_EFFECTIVE_URL, &eff);
    r.final_url = eff ? std::string(eff) : t.request->url;
    // curl reports -1 when the length is unknown, and `content_length` then stays unset.
    curl_off_t length = -1;
    curl_easy_getinfo(t.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) r.content_length = static_cast<std::uint64_t>(length);
}

// The `Head` points into the response being filled, so `on_head` must not keep that pointer after
// it returns. Returning false from it ends the exchange as `Stopped`.
bool deliver_head(Transfer& t) {
    if (!t.request->on_head) return true;
    Head head{t.response->status, &t.response->headers, t.response->final_url, t.response->content_length};
    if (t.request->on_head(head)) return true;
    t.ended = Failure::Stopped;
    return false;
}

// curl passes one whole header line per call, line end included. Returning anything but `n` makes
// it abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new head (after a redirect or an interim answer) starts over.
        t->pending_headers.clear();
        auto sp = line.find(' ');
        // Reads the three characters after the first space, so `HTTP/1.1 404 Not Found` and
        // `HTTP/2 404` both give 404. Without a space the status is 0, which is never taken for a
        // final answer below.
        t->pending_status =
            sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        // The blank line ends a head, but only the last head belongs to the caller. Interim
        // answers such as 103 are passed over, and so is a redirect about to be followed: a 302
        // waits for the next head when `max_redirects` is 5, and is itself the answer when it is
        // 0.
        const bool follows = t->request->max_redirects > 0 && is_redirect(t->pending_status);
        if (t->pending_status >= 200 && !follows && !t->response->head_seen) {
            t->response->headers = std::move(t->pending_headers);
            t->pending_headers.clear();
            finish_head(*t, t->pending_status);
            if (!deliver_head(*t)) return 0;
        }
        return n;
    }
    auto colon = line.find(':');
    // Splits at the first colon, so a value that holds colons itself, such as a URL, stays whole.
    // Lines without a colon are ignored.
    if (colon != std::string_view::npos)
        t->pending_headers.emplace_back(text::trimmed(line.substr(0, colon)), text::trimmed(line.substr(colon + 1)));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n == 0) return 0;
    // Checked before the piece is stored, so the body never exceeds the limit: with a limit of 100
    // and 90 bytes received, 10 more are accepted and 11 end the exchange. When curl decompresses,
    // the decoded bytes are counted.
    if (t->request->max_body && t->body_bytes + n > *t->request->max_body) {
        t->ended = Failure::TooLarge;
        return 0;
    }
    t->body_bytes += n;
    if (!t->request->on_body) {
        t->response->body.append(data, n);
        return n;
    }
    // Bytes given to the request's own callback are not kept in `response->body` as well.
    if (t->request->on_body(std::string_view(data, n))) return n;
    t->ended = Failure::Stopped;
    return 0;
}

// curl calls this repeatedly, also while no data moves, so a cancel is noticed during a stalled
// exchange. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->cancel && t->request->cancel->load()) {
        t->ended = Failure::Cancelled;
        return 1;
    }
    return 0;
}

// curl asks for a socket after resolving the name, and again for new connections that redirects
// need. The check therefore sees the numeric address about to be connected to, not the host name.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->targets == Targets::PublicOnly && non_public(&address->addr)) {
        t->ended = Failure::Refused;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

// Used only when no callback gave a reason. `Timeout` covers the connect, total and low-speed
// limits alike, as curl has a single code for them; `Connect` also takes in failed name lookups
// and TLS handshakes.
Failure classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return Failure::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR: return Failure::Connect;
        default: return Failure::Other;
    }
}

std::string lower(std::string_view s) {
    std::string out;
    // The cast matters: `std::tolower` is undefined for negative values, which a plain `char`
    // above 127 can be.
    for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

Response perform_on(CURL* h, const Request& request) {
    Response response;
    if (!h) {
        response.failure = Failure::Other;
        response.error = response.code_text = "curl_easy_init failed";
        return response;
    }
    // Also clears the options of the previous request, among them callback pointers to a
    // `Transfer` that no longer exists. Each option needed must therefore be set again below.
    curl_easy_reset(h); // keeps the handle's open connections
    Transfer t{h, &request, &response};
    // Starts empty, as curl may fail without writing a detail; `errbuf[0]` is tested for that at
    // the end.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps curl from using signals for timeouts, which does not work in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Only the web's schemes, also where a redirect points (never file: or others).
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Zero leaves curl's default in force: 300 seconds for connecting and, below, no limit on the
    // whole exchange.
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.total_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    if (request.low_speed) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.low_speed->seconds);
    }
    // curl does not follow redirects by default, so with 0 the redirect is returned as the answer,
    // in line with `follows` in `on_header`.
    if (request.max_redirects > 0) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    }
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Setting only the method word to `HEAD` would leave curl waiting for a body that never
        // comes.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // curl does not copy the body, so the request must stay unchanged until the exchange ends.
        // The explicit size lets a body contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    curl_slist* headers = nullptr;
    bool has_accept_encoding = false;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // curl copies the line, so the temporary text may go; the list itself is needed until the
        // exchange is over.
        headers = curl_slist_append(headers, line.c_str());
        if (lower(name) == "accept-encoding") has_accept_encoding = true;
    }
    // libcurl asks "Expect: 100-continue" before a body unless told not to.
    headers = curl_slist_append(headers, "Expect:");
    // A caller that sends its own `Accept-Encoding` gets the body as the server encoded it, as
    // curl's decoding then stays off.
    if (request.accept_compressed && !has_accept_encoding) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (request.basic_auth) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, request.basic_auth->username.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.basic_auth->password.c_str());
    }
    // `direct` wins over a proxy in the request. With neither, curl would take the proxy from the
    // environment; if that is this program's own port, the request would come straight back here,
    // so proxies are switched off for every host.
    if (request.direct || (!request.proxy && system_proxy_points_to(own_proxy_port()))) {
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    } else if (request.proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, request.proxy->url.c_str());
        if (request.proxy->username) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxy->username->c_str());
            // The temporary text is enough, since curl copies string options other than the post
            // body.
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxy->password.value_or("").c_str());
        }
    }
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (request.cancel) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        // Progress reports are off by default; without this line `on_progress` would never be
        // called and `cancel` would have no effect.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(h);
    curl_slist_free_all(headers);
    if (code == CURLE_OK) {
        // No final head was published during the transfer, for instance when a 302 was held back
        // but named no place to go. It is completed here, so `on_head` still gets its call.
        if (!response.head_seen) {
            long status = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            finish_head(t, status);
            if (!deliver_head(t)) response.failure = Failure::Stopped;
        }
        return response;
    }
    // The callback's reason is the precise one: a body over the limit reaches curl as a mere write
    // error, which `classify` would report as `Other`.
    response.failure = t.ended ? *t.ended : classify(code);
    response.code_text = curl_easy_strerror(code);
    response.detail = errbuf;
    response.error = errbuf[0] ? response.detail : response.code_text;
    // curl itself knows only that no connection was made, so its text is replaced by the actual
    // reason.
    if (response.failure == Failure::Refused)
        response.error = response.detail = "the connection would go to an address that is not public";
    // A failure after the head keeps the status: a 200 cut off in mid-body still reports 200.
    if (!response.head_seen) response.status = 0;
    return response;
}

} // namespace

// The session ends with the call, and its connection with it. Several requests to one host are
// better sent through a single `Session`, which can reuse the connection.
Response perform(const Request& request) {
    Session session;
    return session.perform(request);
}

Session::Session() {
    // Has to come before the handle is made. A handle that could not be made is stored as null and
    // reported by `perform_on`.
    global_init();
    handle_ = curl_easy_init();
}

Session::~Session() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

// One curl handle serves one transfer at a time, so threads must not share a session without
// locking.
Response Session::perform(const Request& request) {
    return perform_on(static_cast<CURL*>(handle_), request);
}

// Takes numeric addresses only. A host name, or an IPv6 address in brackets, does not parse and is
// reported as not public.
bool is_non_public_address(std::string_view address) {
    std::string text(address);
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return non_public_v4(bytes.data());
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return non_public_v6(bytes.data());
    return true;
}

// Accepts schemes curl cannot fetch, so the caller can look at the scheme and decide. Parts that
// are missing keep their defaults in `UrlParts`.
std::expected<UrlParts, std::string> split_url(const std::string& url) {
    global_init();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    UrlParts p;
    char* part = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        p.scheme = lower(part);
        curl_free(part);
    }
    if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        p.host = lower(part);
        curl_free(part);
    }
    // Fills in the scheme's usual port when the URL names none: 443 for https.
    if (curl_url_get(u.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        p.port = std::strtol(part, nullptr, 10);
        curl_free(part);
    }
    return p;
}

// Stricter than `split_url`: without flags, a URL with no scheme or with one curl does not support
// is rejected. `error` may be null.
bool url_is_parsable(const std::string& url, std::string* error) {
    global_init();
    CURLU* u = curl_url();
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(u);
    if (rc == CURLUE_OK) return true;
    if (error) *error = curl_url_strerror(rc);
    return false;
}

namespace {
// Atomic because requests on other threads may read it while it is being set.
std::atomic<std::uint16_t> g_own_proxy_port{kDefaultOwnProxyPort};
} // namespace

void set_own_proxy_port(std::uint16_t port) {
    g_own_proxy_port = port;
}

std::uint16_t own_proxy_port() {
    return g_own_proxy_port;
}

bool is_loopback_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (lower(std::string(host)) == "localhost" || host == "::1") return true;
    // An IPv4 address whose first octet is 127.
    int parts = 0;
    std::size_t pos = 0;
    unsigned first = 0;
    while (true) {
        auto dot = host.find('.', pos);
        std::string_view piece = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        unsigned v = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        // `from_chars` stops at the first character that is not a digit, so a piece like `12a` is
        // caught only by comparing `end`. The empty test catches `127..0.1`.
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || v > 255) return false;
        if (parts++ == 0) first = v;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return parts == 4 && first == 127;
}

// One variable that points here is enough. With `HTTP_PROXY=localhost:9000` and 9000 as the own
// port the result is true; blank values and values that do not parse are passed over.
bool system_proxy_points_to(std::uint16_t own_port) {
    global_init();
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        const char* raw = std::getenv(name);
        if (!raw) continue;
        const std::string_view v = text::trim(raw);
        if (v.empty()) continue;
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
        std::string text(v);
        // "host:port" would read as a scheme: only a value naming one is taken as it is.
        const bool as_is = text.find("://") != std::string::npos &&
                           curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
        if (!as_is &&
            curl_url_set(u.get(), CURLUPART_URL, ("http://" + text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
            continue;
        char* host = nullptr;
        char* port = nullptr;
        bool hit = false;
        if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK) // an explicit port only
            hit = is_loopback_host(host) && std::strtol(port, nullptr, 10) == own_port;
        // Both pointers start as null and `curl_free` accepts null, so this also holds when the
        // host or the port was not found.
        curl_free(host);
        curl_free(port);
        if (hit) return true;
    }
    return false;
}

} // namespace brindle::http_client
