// libcurl transport of the self-update.
#include <curl/curl.h>

#include <mutex>

#include <fmt/format.h>

#include "self_update/update.h"

namespace brindle::self_update {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {0};
    ~Easy() {
        if (headers) curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

void configure(Easy& e, const std::string& url, const std::string& user_agent, long timeout, bool github_accept) {
    curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e.h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.errbuf);
    if (github_accept) {
        e.headers = curl_slist_append(e.headers, "Accept: application/vnd.github+json");
        curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
    }
}

std::string curl_error_text(const Easy& e, CURLcode rc) {
    std::string text = curl_easy_strerror(rc);
    if (e.errbuf[0] != '\0') text += fmt::format(" ({})", e.errbuf);
    return text;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

struct StreamState {
    UpdateClient::Sink* sink;
    CURL* h;
    bool begun = false;
    std::optional<core::CoreError> error;

    bool begin() {
        if (begun) return true;
        begun = true;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        char* eff = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
        auto r = sink->begin(status, eff ? std::string(eff) : std::string(), announced);
        if (!r) error = r.error();
        return r.has_value();
    }
};

size_t stream_write(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<StreamState*>(user);
    if (!st->begin()) return 0;
    auto r = st->sink->chunk(std::string_view(data, size * n));
    if (!r) {
        st->error = r.error();
        return 0;
    }
    return size * n;
}

size_t collect_write(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

} // namespace

std::string status_error_text(long status, std::string_view url) {
    std::string_view kind = status >= 500 ? "server error" : "client error";
    auto reason = reason_phrase(status);
    if (reason.empty()) return fmt::format("HTTP status {} ({}) for url ({})", kind, status, url);
    return fmt::format("HTTP status {} ({} {}) for url ({})", kind, status, reason, url);
}

UpdateClient::UpdateClient(std::string user_agent, long timeout_seconds)
    : user_agent_(std::move(user_agent)), timeout_seconds_(timeout_seconds) {}

Result<UpdateClient> build_update_client(const UpdateSettings& s) {
    global_init();
    Easy probe;
    if (!probe.h)
        return std::unexpected(core::CoreError::message("Failed to initialize HTTP client: curl_easy_init failed"));
    return UpdateClient("brindle-updater/" + s.current_version, s.timeout_seconds);
}

std::expected<UpdateClient::Response, std::string> UpdateClient::get(const std::string& url, bool github_accept) const {
    Easy e;
    if (!e.h) return std::unexpected(std::string("curl_easy_init failed"));
    configure(e, url, user_agent_, timeout_seconds_, github_accept);
    Response resp;
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, collect_write);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &resp.body);
    CURLcode rc = curl_easy_perform(e.h);
    if (rc != CURLE_OK) return std::unexpected(curl_error_text(e, rc));
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &resp.status);
    char* eff = nullptr;
    curl_easy_getinfo(e.h, CURLINFO_EFFECTIVE_URL, &eff);
    resp.final_url = eff ? eff : url;
    return resp;
}

std::expected<void, std::variant<std::string, core::CoreError>> UpdateClient::stream(const std::string& url,
                                                                                     Sink& sink) const {
    using Err = std::variant<std::string, core::CoreError>;
    Easy e;
    if (!e.h) return std::unexpected(Err(std::string("curl_easy_init failed")));
    configure(e, url, user_agent_, timeout_seconds_, false);
    StreamState st{&sink, e.h};
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, stream_write);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &st);
    CURLcode rc = curl_easy_perform(e.h);
    if (st.error) return std::unexpected(Err(*st.error));
    if (rc != CURLE_OK) return std::unexpected(Err(curl_error_text(e, rc)));
    if (!st.begin()) return std::unexpected(Err(*st.error));
    return {};
}

} // namespace brindle::self_update
