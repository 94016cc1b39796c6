/*
 * Sends one JSON request to the billing service and turns what comes back into a reply object or a
 * typed exception. request_json builds the address, headers and body, perform runs the transfer
 * and reduces its result to an Exchange, and raise_connection_failure or read_reply then ends the
 * call for a reply within the size limit. An HTTP error status is not a transfer failure: it
 * reaches read_reply with its body. The one state kept between calls is a per-thread pointer to a
 * cancel flag, which CancelRequestsOnThisThread sets and restores.
 */
#include "billing_client/transport.h"

#include "billing_client/errors.h"
#include "billing_client/settings.h"
#include "billing_client/url.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <curl/curl.h>
#include <vector>

#include "pavo_download/download.h"

namespace billing_client {

using pavo_base::Dict;
using pavo_base::Value;

// Without an injected function the seconds become whole milliseconds, any finer fraction cut off:
// 1.5 gives 1500.
std::chrono::milliseconds TransportOptions::step_limit(double seconds) const {
    if (step_timeout) return step_timeout(seconds);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

void TransportOptions::wait(double seconds) const {
    if (pause) return pause(seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void require_secure_address(std::string_view url, std::string_view what) {
    // Only the scheme http is judged. An address that does not split or has another scheme passes
    // here and is left to the transfer, while http without an authority is refused like a remote
    // one.
    auto parts = split_url(pavo_base::strip(url));
    if (parts && parts->scheme == "http" && !(parts->has_authority && is_loopback_host(parts->host)))
        throw InsecureAddressError(std::string(what) + "必须使用 https:// 地址（只有本机地址可以使用 http://）");
}

namespace {

struct Exchange {
    std::string url;
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string error_text;
    long os_errno = 0;
    bool timed_out = false;
    bool too_large = false; // the reply went past MAX_REPLY_BYTES
};

// One exchange through the program's one transfer: the time-out applies to
// each wait for progress, at millisecond resolution, and the whole exchange
// ends at DEADLINE_STEPS time-outs.
Exchange perform(const std::string& url, std::string_view method, const std::optional<std::string>& body,
                 const pavo_download::TransferRequest::Headers& headers, std::chrono::milliseconds limit,
                 const std::atomic<bool>* cancelled) {
    // The address was judged by require_secure_address; a redirect never
    // downgrades an https exchange to plain http.
    pavo_download::TransferRequest request =
        pavo_download::service_request(url, method, body ? &*body : nullptr, headers);
    request.fresh_connection = true;
    request.max_body = MAX_REPLY_BYTES;
    const double seconds = static_cast<double>(limit.count()) / 1000.0;
    request.connect_seconds = seconds;
    request.stall_seconds = seconds;
    // With a limit of 15000 ms each wait may last 15 s and the whole exchange 30 s, however
    // steadily data trickles in.
    request.total_seconds = seconds * DEADLINE_STEPS;
    pavo_download::TransferHandlers handlers;
    // Returning false stops the transfer. The handler reads the flag through the caller's pointer,
    // so a later change is seen.
    if (cancelled) handlers.on_progress = [cancelled] { return !cancelled->load(); };
    pavo_download::TransferResult r = pavo_download::transfer(request, handlers);

    Exchange ex;
    ex.url = url;
    ex.code = static_cast<CURLcode>(r.curl_code);
    ex.status = r.status;
    ex.body = std::move(r.body);
    ex.os_errno = r.os_errno;
    ex.too_large = r.outcome == pavo_download::Outcome::too_large;
    ex.timed_out = r.timed_out();
    // A cancelled transfer gets a code that raise_connection_failure lists nowhere, so it ends as
    // a bare ConnectionError of kind unavailable.
    if (r.outcome == pavo_download::Outcome::stopped) {
        ex.code = CURLE_ABORTED_BY_CALLBACK;
        ex.error_text = "request cancelled";
    } else if (r.outcome == pavo_download::Outcome::total_timeout) {
        ex.error_text =
            "Operation timed out: no complete reply within " + std::to_string((limit * DEADLINE_STEPS).count()) + " ms";
    } else if (r.outcome == pavo_download::Outcome::stall_timeout) {
        ex.error_text = "Operation timed out: no progress for " + std::to_string(limit.count()) + " ms";
    } else {
        ex.error_text = r.error;
    }
    return ex;
}

// Decodes a reply body: invalid UTF-8 as U+FFFD, white space trimmed.
std::string decode_body(std::string_view bytes) {
    std::string text;
    if (pavo_base::is_valid_utf8(bytes)) {
        text = bytes;
    } else {
        text.reserve(bytes.size());
        // The loop has no step of its own: decode_utf8 moves pos past what it read, a bad sequence
        // included.
        for (std::size_t pos = 0; pos < bytes.size();) pavo_base::append_utf8(text, pavo_base::decode_utf8(bytes, pos));
    }
    return std::string(pavo_base::strip(text));
}

// What the window says of a failed connection, in the client's own words.
// libcurl's reason is English and stays out of it (the error keeps it apart).
std::string_view connection_failure_text(ConnectionFailure kind) {
    switch (kind) {
        case ConnectionFailure::refused: return "无法连接账户服务。";
        case ConnectionFailure::timeout: return "连接账户服务超时。";
        case ConnectionFailure::reset: return "与账户服务的连接被重置。";
        case ConnectionFailure::closed: return "账户服务没有返回完整的应答。";
        case ConnectionFailure::bad_address: return "账户服务地址不可用（只支持 http 和 https 地址）：";
        case ConnectionFailure::unavailable: break;
    }
    return "暂时无法连接账户服务。";
}

bool is_web_address(std::string_view url) {
    const auto parts = split_url(url);
    return parts && parts->has_authority && (parts->scheme == "http" || parts->scheme == "https");
}

// Works in two steps: the code picks the kind and its text, then the kind or the code decides
// whether the error is wrapped in a ClientAPIError or thrown bare.
[[noreturn]] void raise_connection_failure(const Exchange& ex) {
    ConnectionFailure kind = ConnectionFailure::unavailable;
    switch (ex.code) {
        case CURLE_OPERATION_TIMEDOUT: kind = ConnectionFailure::timeout; break;
        case CURLE_COULDNT_CONNECT:
            kind = ex.os_errno == ECONNREFUSED ? ConnectionFailure::refused : ConnectionFailure::unavailable;
            break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            // The kind alone does not settle the wrapping: a reset while sending is still wrapped
            // as NETWORK_UNAVAILABLE below, while a reset while receiving is thrown bare.
            kind = ex.os_errno == ECONNRESET ? ConnectionFailure::reset : ConnectionFailure::unavailable;
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_PARTIAL_FILE: kind = ConnectionFailure::closed; break;
        // For an https address, status 302 gives bad_address and status 0 gives closed; an ftp
        // address gives bad_address whatever the status.
        case CURLE_UNSUPPORTED_PROTOCOL:
            // libcurl says so of an address of another scheme, of a redirect
            // to one, and of a reply that is not HTTP at all; only the first
            // two are the address's fault.
            kind = is_web_address(ex.url) && !(ex.status >= 300 && ex.status < 400) ? ConnectionFailure::closed
                                                                                    : ConnectionFailure::bad_address;
            break;
        case CURLE_URL_MALFORMAT: kind = ConnectionFailure::bad_address; break;
        default: break;
    }
    // An address the transfer cannot use is named itself; every other kind is
    // said in the window's language alone.
    std::string text(connection_failure_text(kind));
    // After a redirect the configured address is not at fault and the target is not in the
    // Exchange, so the text says the service redirected instead of naming ex.url.
    if (kind == ConnectionFailure::bad_address)
        text += ex.status >= 300 && ex.status < 400 ? "账户服务把请求转到了这样的地址" : ex.url;
    ConnectionError cause(kind, text, ex.error_text);
    if (kind == ConnectionFailure::timeout) {
        // throw_with_nested attaches the exception being handled, so cause must be thrown and
        // caught first; otherwise nothing would be nested.
        try {
            throw cause;
        } catch (...) {
            std::throw_with_nested(ClientAPIError("NETWORK_TIMEOUT"));
        }
    }
    bool before_sending = (ex.code == CURLE_COULDNT_CONNECT || ex.code == CURLE_COULDNT_RESOLVE_HOST ||
                           ex.code == CURLE_COULDNT_RESOLVE_PROXY || ex.code == CURLE_SSL_CONNECT_ERROR ||
                           ex.code == CURLE_PEER_FAILED_VERIFICATION || ex.code == CURLE_SSL_CACERT_BADFILE ||
                           ex.code == CURLE_SEND_ERROR || ex.code == CURLE_SSL_CERTPROBLEM);
    if (before_sending) {
        try {
            throw cause;
        } catch (...) {
            std::throw_with_nested(ClientAPIError("NETWORK_UNAVAILABLE"));
        }
    }
    // After the request went out (a reset or close while the reply is awaited
    // or read, a reply cut short) and unusable addresses: the failure itself.
    throw cause;
}

} // namespace

Dict request_json(std::string_view method, std::string_view path, const std::optional<Value>& body,
                  std::string_view token, double timeout, const std::atomic<bool>* cancelled) {
    return request_json(TransportOptions{}, method, path, body, token, timeout, cancelled);
}

namespace {
thread_local const std::atomic<bool>* t_cancel = nullptr;
} // namespace

// before_ takes the outer pointer before the body replaces it. A null flag is accepted and leaves
// requests in the inner scope without a thread-wide flag.
CancelRequestsOnThisThread::CancelRequestsOnThisThread(const std::atomic<bool>* flag) : before_(t_cancel) {
    t_cancel = flag;
}

// Restoring works only if scopes end in reverse order on the thread that made them, as local
// variables do.
CancelRequestsOnThisThread::~CancelRequestsOnThisThread() {
    t_cancel = before_;
}

Dict request_json(const TransportOptions& transport, std::string_view method, std::string_view path,
                  const std::optional<Value>& body, std::string_view token, double timeout,
                  const std::atomic<bool>* cancelled) {
    if (!cancelled) cancelled = t_cancel;
    std::string base = load_billing_settings().billing_api_url;
    while (base.ends_with('/')) base.pop_back();
    std::string url = base + std::string(path);
    // Checked before the token is put into a header, so nothing is sent to a refused address.
    require_secure_address(url, "账户服务地址");

    pavo_download::TransferRequest::Headers headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"User-Agent", std::string(USER_AGENT)},
        {"Expect", ""},
    };
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + std::string(token));
    std::optional<std::string> payload;
    if (body) payload = pavo_base::to_json(*body, pavo_base::kJsonCompact);

    Exchange ex = perform(url, method, payload, headers, transport.step_limit(timeout), cancelled);
    // Tested before the general code check, which could report an oversized reply as a connection
    // failure instead of SERVICE_ERROR.
    if (ex.too_large || ex.code == CURLE_FILESIZE_EXCEEDED) {
        try {
            throw pavo_base::RuntimeError("reply larger than " + std::to_string(MAX_REPLY_BYTES) + " bytes");
        } catch (...) {
            std::throw_with_nested(ClientAPIError("SERVICE_ERROR"));
        }
    }
    if (ex.code != CURLE_OK) raise_connection_failure(ex);

    return read_reply(ex.status, ex.body);
}

Dict read_reply(long status, std::string_view body) {
    std::string text = decode_body(body);
    if (status >= 200 && status <= 299) {
        // decode_body has trimmed the text, so a body of only white space counts as empty too.
        if (text.empty()) return Dict();
        auto parsed = pavo_base::parse_json(text);
        if (!parsed || !parsed->is_dict()) throw ClientAPIError("SERVICE_ERROR");
        return parsed->as_dict();
    }
    // Stays an empty object when the body is empty or not JSON, as with an HTML error page, so
    // response_error still has a value to work on.
    Value payload_value = Dict();
    if (!text.empty()) {
        if (auto parsed = pavo_base::parse_json(text)) payload_value = *parsed;
    }
    ClientAPIError error = response_error(payload_value);
    // response_error is not given the status, so the error is rebuilt with the same code and
    // message plus the number.
    ClientAPIError with_status(error.code(), error.user_message(), static_cast<int>(status));
    try {
        throw pavo_base::RuntimeError("HTTP Error " + std::to_string(status));
    } catch (...) {
        std::throw_with_nested(with_status);
    }
}

} // namespace billing_client
