#include "billing_client/transport.h"

#include "billing_client/client.h"
#include "billing_client/errors.h"
#include "billing_client/settings.h"
#include "billing_client/url.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"

#include <cerrno>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <thread>

namespace billing_client {

using pavo_base::Dict;
using pavo_base::Value;

std::chrono::milliseconds TransportOptions::step_limit(double seconds) const {
    if (step_timeout) return step_timeout(seconds);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

void TransportOptions::wait(double seconds) const {
    if (pause) return pause(seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void require_secure_address(std::string_view url, std::string_view what) {
    auto parts = split_url(pavo_base::strip(url));
    if (parts && parts->scheme == "http" && !(parts->has_authority && is_loopback_host(parts->host)))
        throw InsecureAddressError(std::string(what) + "必须使用 https:// 地址（只有本机地址可以使用 http://）");
}

namespace {

struct Exchange {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string error_text;
    long os_errno = 0;
    bool timed_out = false;
    bool too_large = false; // the reply went past MAX_REPLY_BYTES
};

// Keeps the reply up to MAX_REPLY_BYTES; one byte more ends the transfer.
size_t collect_body(char* data, size_t size, size_t n, void* out) {
    auto* ex = static_cast<Exchange*>(out);
    const std::size_t bytes = size * n;
    if (bytes > MAX_REPLY_BYTES - ex->body.size()) {
        ex->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    ex->body.append(data, bytes);
    return bytes;
}

// Runs one exchange on the multi interface so that the time-out applies to
// each wait for progress, at millisecond resolution, and the whole exchange
// ends at DEADLINE_STEPS time-outs.
Exchange perform(const std::string& url, std::string_view method, const std::optional<std::string>& body,
                 const std::vector<std::string>& headers, std::chrono::milliseconds limit,
                 const std::atomic<bool>* cancelled) {
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Exchange ex;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
    for (const auto& h : headers) list.reset(curl_slist_append(list.release(), h.c_str()));
    char error_buffer[CURL_ERROR_SIZE] = {0};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    if (method == "GET" && !body) curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BYTES));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never downgrades an https exchange to plain http.
    auto parts = split_url(url);
    bool secure = parts && parts->scheme == "https";
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // A bearer token is only ever sent to the host that was asked.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
    curl_multi_add_handle(multi.get(), e);

    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    const auto deadline = started + limit * DEADLINE_STEPS;
    auto last_progress = started;
    curl_off_t last_up = -1, last_down = -1;
    long last_header = -1;
    int running = 1;
    bool aborted = false;
    bool stopped = false;
    while (running) {
        curl_multi_perform(multi.get(), &running);
        if (!running) break;
        if (cancelled && cancelled->load()) {
            stopped = true;
            break;
        }
        curl_off_t up = 0, down = 0;
        long header = 0;
        curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(e, CURLINFO_HEADER_SIZE, &header);
        auto now = clock::now();
        if (up != last_up || down != last_down || header != last_header) {
            last_up = up;
            last_down = down;
            last_header = header;
            last_progress = now;
        }
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (idle >= limit || left.count() <= 0) {
            aborted = true;
            break;
        }
        auto wait = std::min<long long>({(limit - idle).count(), left.count(), 50});
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long long>(wait, 1)), nullptr);
    }

    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &ex.os_errno);
    if (stopped) {
        ex.code = CURLE_ABORTED_BY_CALLBACK;
        ex.error_text = "request cancelled";
    } else if (aborted) {
        ex.timed_out = true;
        ex.code = CURLE_OPERATION_TIMEDOUT;
        ex.error_text = clock::now() >= deadline
                            ? "Operation timed out: no complete reply within " +
                                  std::to_string((limit * DEADLINE_STEPS).count()) + " ms"
                            : "Operation timed out: no progress for " + std::to_string(limit.count()) + " ms";
    } else {
        CURLMsg* msg;
        int left;
        while ((msg = curl_multi_info_read(multi.get(), &left)))
            if (msg->msg == CURLMSG_DONE) ex.code = msg->data.result;
        ex.timed_out = ex.code == CURLE_OPERATION_TIMEDOUT;
        ex.error_text = error_buffer[0] ? error_buffer : curl_easy_strerror(ex.code);
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &ex.status);
    curl_multi_remove_handle(multi.get(), e);
    return ex;
}

// Decodes a reply body: invalid UTF-8 as U+FFFD, white space trimmed.
std::string decode_body(std::string_view bytes) {
    std::string text;
    if (pavo_base::is_valid_utf8(bytes)) {
        text = bytes;
    } else {
        text.reserve(bytes.size());
        for (std::size_t pos = 0; pos < bytes.size();) pavo_base::append_utf8(text, pavo_base::decode_utf8(bytes, pos));
    }
    return std::string(pavo_base::strip(text));
}

// What the window says of a failed connection, in the client's own words;
// libcurl's reason follows it.
std::string_view connection_failure_text(ConnectionFailure kind) {
    switch (kind) {
        case ConnectionFailure::refused: return "无法连接账户服务：";
        case ConnectionFailure::timeout: return "连接账户服务超时：";
        case ConnectionFailure::reset: return "与账户服务的连接被重置：";
        case ConnectionFailure::closed: return "账户服务没有返回完整的应答：";
        case ConnectionFailure::bad_address: return "账户服务地址不可用（只支持 http 和 https 地址）：";
        case ConnectionFailure::unavailable: break;
    }
    return "暂时无法连接账户服务：";
}

[[noreturn]] void raise_connection_failure(const Exchange& ex) {
    ConnectionFailure kind = ConnectionFailure::unavailable;
    switch (ex.code) {
        case CURLE_OPERATION_TIMEDOUT: kind = ConnectionFailure::timeout; break;
        case CURLE_COULDNT_CONNECT:
            kind = ex.os_errno == ECONNREFUSED ? ConnectionFailure::refused : ConnectionFailure::unavailable;
            break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            kind = ex.os_errno == ECONNRESET ? ConnectionFailure::reset : ConnectionFailure::unavailable;
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: kind = ConnectionFailure::closed; break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: kind = ConnectionFailure::bad_address; break;
        default: break;
    }
    ConnectionError cause(kind, std::string(connection_failure_text(kind)) + ex.error_text);
    if (kind == ConnectionFailure::timeout) {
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
    return Client().request_json(method, path, body, token, timeout, cancelled);
}

Dict Client::request_json(std::string_view method, std::string_view path, const std::optional<Value>& body,
                          std::string_view token, double timeout, const std::atomic<bool>* cancelled) const {
    Dict settings = load_billing_settings();
    const Value* configured = settings.find("billing_api_url");
    std::string base = configured ? pavo_base::to_str(*configured) : std::string(DEFAULT_BILLING_API_URL);
    while (base.ends_with('/')) base.pop_back();
    std::string url = base + std::string(path);
    require_secure_address(url, "账户服务地址");

    std::vector<std::string> headers = {
        "Content-Type: application/json",
        "Accept: application/json",
        "User-Agent: " + std::string(USER_AGENT),
        "Expect:",
    };
    if (!token.empty()) headers.push_back("Authorization: Bearer " + std::string(token));
    std::optional<std::string> payload;
    if (body) payload = pavo_base::to_json(*body, pavo_base::kJsonCompact);

    Exchange ex = perform(url, method, payload, headers, transport_.step_limit(timeout), cancelled);
    if (ex.too_large || ex.code == CURLE_FILESIZE_EXCEEDED) {
        try {
            throw pavo_base::RuntimeError("reply larger than " + std::to_string(MAX_REPLY_BYTES) + " bytes");
        } catch (...) {
            std::throw_with_nested(ClientAPIError("SERVICE_ERROR"));
        }
    }
    if (ex.code != CURLE_OK) raise_connection_failure(ex);

    std::string text = decode_body(ex.body);
    if (ex.status >= 200 && ex.status <= 299) {
        if (text.empty()) return Dict();
        auto parsed = pavo_base::parse_json(text);
        if (!parsed || !parsed->is_dict()) throw ClientAPIError("SERVICE_ERROR");
        return parsed->as_dict();
    }
    Value payload_value = Dict();
    if (!text.empty()) {
        if (auto parsed = pavo_base::parse_json(text)) payload_value = *parsed;
    }
    ClientAPIError error = response_error(payload_value);
    ClientAPIError with_status(error.code(), error.user_message(), static_cast<int>(ex.status));
    try {
        throw pavo_base::RuntimeError("HTTP Error " + std::to_string(ex.status));
    } catch (...) {
        std::throw_with_nested(with_status);
    }
}

} // namespace billing_client
