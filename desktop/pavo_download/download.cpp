#include "pavo_download/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "pavo_base/text.h"

namespace pavo_download {
namespace {

using Clock = std::chrono::steady_clock;

// A body kept in the result is no answer past this: a flood, and reading stops.
constexpr std::size_t kKeptBodyLimit = 64U << 20;

std::string lowered(std::string_view s) {
    return pavo_base::lower(s);
}

void global_init() {
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The host of an absolute address, without user, port or brackets.
std::string host_of(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with("[")) return lowered(rest.substr(1, rest.find(']') - 1));
    return lowered(rest.substr(0, rest.find(':')));
}

bool loopback_host(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

bool address_allowed(std::string_view url, const TransferRequest& request) {
    if (request.any_host_http && !request.https_only) {
        const std::string lower = lowered(url.substr(0, 8));
        return (lower.starts_with("https://") || lower.starts_with("http://")) && !host_of(url).empty();
    }
    return download_address_allowed(url, request.https_only);
}

// Which of the transfer's own deadlines ended it.
enum class Timeout { none, connect, stall, total };

struct Stream {
    const TransferRequest& request;
    const TransferHandlers& handlers;
    CURL* curl = nullptr;
    long status = 0;
    std::string reason;
    bool stopped = false;
    bool too_large = false;
    bool connection_refused = false;
    std::string refused; // a redirect that leaves the rules
    std::string body;
    std::size_t body_limit = 0;
    std::size_t body_bytes = 0;
    std::size_t header_bytes = 0; // every byte received counts as progress
    std::exception_ptr error;
    // The request body and where its reading stands.
    std::size_t piece = 0;
    std::size_t offset = 0;
};

// A Location of a redirect: relative ones stay where they are; absolute and
// scheme-relative ones must be addresses the request may use.
bool redirect_allowed(Stream& s, std::string_view location) {
    location = pavo_base::strip(location);
    std::string target;
    const std::string lower = lowered(location.substr(0, 8));
    if (lower.starts_with("http://") || lower.starts_with("https://")) {
        target = std::string(location);
    } else if (location.starts_with("//")) {
        const char* current = nullptr;
        curl_easy_getinfo(s.curl, CURLINFO_EFFECTIVE_URL, &current);
        const std::string here = current ? current : "";
        target = here.substr(0, here.find("://") + 1) + std::string(location);
    } else if (location.find("://") != std::string_view::npos) {
        target = std::string(location); // another scheme: refused below
    } else {
        return true;
    }
    if (address_allowed(target, s.request)) return true;
    s.refused = "redirect to " + target + " refused: only https, or http on this machine";
    return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const std::string_view line(data, size * count);
    s->header_bytes += line.size();
    try {
        if (auto head = parse_status_line(line)) {
            s->status = head->status;
            s->reason = std::move(head->reason);
        } else if (s->request.max_redirects > 0 && s->status >= 300 && s->status < 400 &&
                   lowered(line.substr(0, 9)) == "location:") {
            if (!redirect_allowed(*s, line.substr(9))) return 0;
        }
        if (s->handlers.on_header) s->handlers.on_header(line);
        return size * count;
    } catch (...) {
        s->error = std::current_exception();
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const std::string_view piece(data, size * count);
    if (piece.size() > s->body_limit - s->body_bytes) {
        s->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    s->body_bytes += piece.size();
    try {
        if (!s->handlers.on_body) {
            s->body.append(piece);
            return piece.size();
        }
        if (s->handlers.on_body(piece)) return piece.size();
    } catch (...) {
        s->error = std::current_exception();
    }
    s->stopped = true;
    return CURL_WRITEFUNC_ERROR;
}

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const std::vector<std::string_view>& pieces = *s->request.body;
    std::size_t written = 0;
    const std::size_t room = size * count;
    while (written < room && s->piece < pieces.size()) {
        const std::string_view part = pieces[s->piece].substr(s->offset);
        const std::size_t n = std::min(part.size(), room - written);
        std::memcpy(buffer + written, part.data(), n);
        written += n;
        s->offset += n;
        if (s->offset == pieces[s->piece].size()) {
            ++s->piece;
            s->offset = 0;
        }
    }
    return written;
}

// libcurl goes back in the body when it must send it again (a redirect that
// keeps the method, a connection that was closed under it).
int seek_body(void* user, curl_off_t offset, int origin) {
    auto* s = static_cast<Stream*>(user);
    const std::vector<std::string_view>& pieces = *s->request.body;
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    auto left = static_cast<std::size_t>(offset);
    s->piece = 0;
    s->offset = 0;
    while (s->piece < pieces.size() && left >= pieces[s->piece].size()) {
        left -= pieces[s->piece].size();
        ++s->piece;
    }
    if (s->piece == pieces.size() && left > 0) return CURL_SEEKFUNC_FAIL;
    s->offset = left;
    return CURL_SEEKFUNC_OK;
}

// Every connection (each address tried, each hop) opens its socket here, so
// the address judged is the one it goes to.
curl_socket_t open_judged_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* s = static_cast<Stream*>(user);
    if (s->request.may_connect && !s->request.may_connect(&address->addr)) {
        s->connection_refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

List slist(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    for (const std::string& line : lines) list = curl_slist_append(list, line.c_str());
    return List(list, curl_slist_free_all);
}

void set_method(CURL* h, const TransferRequest& request, Stream& stream) {
    if (request.body) {
        curl_off_t size = 0;
        for (std::string_view piece : *request.body) size += static_cast<curl_off_t>(piece.size());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, read_body);
        curl_easy_setopt(h, CURLOPT_READDATA, &stream);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seek_body);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &stream);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
        // A redirect repeats a POST as browsers do: 307 and 308 only.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

} // namespace

std::optional<StatusLine> parse_status_line(std::string_view line) {
    if (!line.starts_with("HTTP/")) return std::nullopt;
    StatusLine out;
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return out;
    out.status = std::atol(std::string(line.substr(first + 1, 3)).c_str());
    const std::size_t second = line.find(' ', first + 1);
    if (second != std::string_view::npos) out.reason = std::string(pavo_base::strip(line.substr(second + 1)));
    return out;
}

std::optional<std::string> header_value(std::string_view line, std::string_view name) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || lowered(line.substr(0, colon)) != lowered(name)) return std::nullopt;
    return std::string(pavo_base::strip(line.substr(colon + 1)));
}

bool download_address_allowed(std::string_view url, bool https_only) {
    const std::string lower = lowered(url.substr(0, 8));
    if (lower.starts_with("https://")) return !host_of(url).empty();
    if (lower.starts_with("http://")) return !https_only && loopback_host(host_of(url));
    return false;
}

std::optional<Origin> origin_of(const std::string& url) {
    global_init();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* out = nullptr;
        std::optional<std::string> text;
        if (curl_url_get(parsed.get(), which, &out, flags) == CURLUE_OK && out) text = out;
        curl_free(out);
        return text;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{lowered(*scheme), lowered(*host), *port};
}

std::string system_roots_file() {
    global_init();
    Easy handle(curl_easy_init(), curl_easy_cleanup);
    char* cainfo = nullptr;
    if (handle && curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &cainfo) == CURLE_OK && cainfo && *cainfo)
        return cainfo;
    return {};
}

TransferRequest service_request(std::string url, std::string_view method, const std::string* body,
                                TransferRequest::Headers headers) {
    TransferRequest request;
    request.url = std::move(url);
    request.method = std::string(method);
    if (body) request.body = std::vector<std::string_view>{*body};
    request.headers = std::move(headers);
    request.any_host_http = true;
    request.fail_on_error = false;
    return request;
}

namespace {

// Set once the program closes: every transfer running then ends within 50 ms
// and a new one ends before it connects.
std::atomic<bool> closing{false};

// The easy handle made to carry `request`: where and how it may go, what it
// sends, its deadlines and the callbacks that feed `stream`. The lists and
// the error buffer must outlive the transfer.
void configure(CURL* h, const TransferRequest& request, Stream& stream, const List& headers, const List& connect_to,
               const List& resolve, char* error) {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    set_method(h, request, stream);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(request.max_redirects, 0)));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    // Never from https down to http unless asked; under the download rule
    // plain-http hops are checked in on_header.
    const bool secure = lowered(request.url.substr(0, 8)).starts_with("https://");
    const bool keep_https = request.https_only || (secure && !request.downgrade_redirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, keep_https ? "https" : "http,https");
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    // Credentials go only to the host that was asked.
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, request.fail_on_error ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A transfer stopped while its host name is still being looked up ends
    // at once: the lookup's thread is left to finish on its own instead of
    // being waited for (a slow name server would hold a closing window).
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    if (!request.use_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (request.fresh_connection) {
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    if (!request.ca_path.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, request.ca_path.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(request.connect_seconds * 1000)));
    if (request.max_body > 0) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, request.read_size);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &stream);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_judged_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &stream);
}

struct Ended {
    CURLcode code = CURLE_OK;
    Timeout timeout = Timeout::none;
};

// Drives the exchange to its end. The multi interface, so that the waits for
// data and the whole exchange are measured here at millisecond resolution
// (libcurl's own low-speed check looks once a second) and a cancellation, the
// caller's or the program's close, is seen within 50 ms.
Ended run_exchange(CURLM* multi, CURL* h, const TransferRequest& request, const TransferHandlers& handlers,
                   Stream& stream) {
    const auto started = Clock::now();
    const auto stall = std::chrono::milliseconds(std::max(1LL, static_cast<long long>(request.stall_seconds * 1000)));
    const auto total = std::chrono::milliseconds(static_cast<long long>(request.total_seconds * 1000));
    auto last_progress = started;
    std::size_t moved = 0;
    Timeout timeout = Timeout::none;
    int running = 1;
    while (running) {
        curl_multi_perform(multi, &running);
        if (stream.error || !running) break;
        try {
            if (closing.load() || (handlers.on_progress && !handlers.on_progress())) stream.stopped = true;
        } catch (...) {
            stream.error = std::current_exception();
        }
        if (stream.stopped || stream.error) break;
        curl_off_t up = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
        const auto now = Clock::now();
        const std::size_t now_moved = stream.header_bytes + stream.body_bytes + static_cast<std::size_t>(up);
        if (now_moved != moved) {
            moved = now_moved;
            last_progress = now;
        }
        const auto idle = now - last_progress;
        if (total.count() > 0 && now - started >= total) timeout = Timeout::total;
        else if (idle >= stall) timeout = Timeout::stall;
        if (timeout != Timeout::none) break;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(stall - idle).count();
        if (total.count() > 0)
            wait = std::min<long long>(
                wait, std::chrono::duration_cast<std::chrono::milliseconds>(started + total - now).count());
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 50)), nullptr);
    }
    if (stream.stopped && running) return {CURLE_ABORTED_BY_CALLBACK, timeout};
    if (timeout != Timeout::none) return {CURLE_OPERATION_TIMEDOUT, timeout};
    CURLcode rc = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    return {rc, timeout};
}

// What libcurl knows of the exchange once it ended: status, addresses, what
// of the request went out.
void read_exchange(CURL* h, const TransferRequest& request, TransferResult& result) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &result.os_errno);
    char* url = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) result.effective_url = url;
    if (request.max_redirects <= 0 && result.status >= 300 && result.status < 400 &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &url) == CURLE_OK && url)
        result.redirect_url = url;
    curl_off_t sent = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
    long request_bytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
    curl_off_t body_size = 0;
    if (request.body)
        for (std::string_view piece : *request.body) body_size += static_cast<curl_off_t>(piece.size());
    result.request_sent = request_bytes > 0 && sent >= body_size;
}

// The result's outcome and its error text, in the words the callers show.
void judge(TransferResult& result, Ended ended, Stream& stream, const TransferRequest& request, const char* error) {
    CURLcode rc = ended.code;
    Timeout timeout = ended.timeout;
    if (rc == CURLE_FILESIZE_EXCEEDED) stream.too_large = true;
    if (stream.too_large) rc = CURLE_FILESIZE_EXCEEDED;
    // A refused redirect is a refused address, as the first one would be.
    if (!stream.refused.empty()) rc = CURLE_UNSUPPORTED_PROTOCOL;
    // libcurl's own deadline is the connection's (its handshake included).
    if (timeout == Timeout::none && rc == CURLE_OPERATION_TIMEDOUT) timeout = Timeout::connect;
    result.curl_code = rc;
    result.reason = std::move(stream.reason);
    result.body = std::move(stream.body);
    if (rc == CURLE_OK) {
        // Another address served what a refused one would have.
        result.outcome = Outcome::done;
        return;
    }
    result.error_kind = curl_easy_strerror(rc);
    if (!stream.refused.empty()) {
        result.outcome = Outcome::address_refused;
        result.error = result.error_kind = stream.refused;
    } else if (stream.connection_refused) {
        result.outcome = Outcome::connection_refused;
        result.error = "connection to an address that is not public refused";
    } else if (stream.stopped) {
        result.outcome = Outcome::stopped;
        result.error = error[0] ? error : curl_easy_strerror(rc);
    } else if (timeout == Timeout::stall) {
        result.outcome = Outcome::stall_timeout;
        // In libcurl's words, which the installers' messages have always carried.
        result.error = fmt::format("Operation too slow. Less than 1 bytes/sec transferred the last {} seconds",
                                   std::max(1L, static_cast<long>(request.stall_seconds)));
    } else if (timeout == Timeout::total) {
        result.outcome = Outcome::total_timeout;
        result.error = fmt::format("Operation timed out after {} milliseconds with {} bytes received",
                                   static_cast<long long>(request.total_seconds * 1000), stream.body_bytes);
    } else if (stream.too_large) {
        result.outcome = Outcome::too_large;
        result.error = "the answer is larger than " + std::to_string(stream.body_limit) + " bytes";
    } else {
        result.outcome = timeout == Timeout::connect                                     ? Outcome::connect_timeout
                         : rc == CURLE_HTTP_RETURNED_ERROR                               ? Outcome::http_error
                         : rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT ? Outcome::address_refused
                                                                                         : Outcome::failed;
        result.error = error[0] ? error : curl_easy_strerror(rc);
    }
}

} // namespace

void end_all_transfers() {
    closing.store(true);
}

TransferResult transfer(const TransferRequest& request, const TransferHandlers& handlers) {
    global_init();
    TransferResult result;
    if (!address_allowed(request.url, request)) {
        result.error = result.error_kind = "address refused: only https, or http on this machine: " + request.url;
        result.outcome = Outcome::address_refused;
        result.curl_code = CURLE_UNSUPPORTED_PROTOCOL;
        return result;
    }
    if (closing.load()) {
        result.outcome = Outcome::stopped;
        result.error = result.error_kind = "the program is closing";
        result.curl_code = CURLE_ABORTED_BY_CALLBACK;
        return result;
    }
    Easy curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!curl || !multi) {
        result.error = result.error_kind = "the HTTP client could not start";
        result.curl_code = CURLE_FAILED_INIT;
        return result;
    }
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers) lines.push_back(value.empty() ? name + ":" : name + ": " + value);
    const List headers = slist(lines);
    const List connect_to = slist(request.connect_to);
    const List resolve = slist(request.resolve);
    CURL* h = curl.get();
    Stream stream{request, handlers, h};
    stream.body_limit = request.max_body > 0 ? request.max_body
                        : handlers.on_body   ? std::numeric_limits<std::size_t>::max()
                                             : kKeptBodyLimit;
    char error[CURL_ERROR_SIZE] = {0};
    configure(h, request, stream, headers, connect_to, resolve, error);
    curl_multi_add_handle(multi.get(), h);
    const Ended ended = run_exchange(multi.get(), h, request, handlers, stream);
    read_exchange(h, request, result);
    curl_multi_remove_handle(multi.get(), h);
    if (stream.error) std::rethrow_exception(stream.error);
    judge(result, ended, stream, request, error);
    return result;
}

} // namespace pavo_download
