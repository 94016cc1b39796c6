// The self-update's requests, on the program's HTTP client.
#include <fmt/format.h>

#include "http_client/http_client.h"
#include "self_update/update.h"

namespace brindle::self_update {
namespace {

// Every request: the updater's agent, the whole exchange within the timeout,
// redirects followed for at most ten hops (the client keeps to http and https).
http_client::Request base_request(const std::string& url, const std::string& user_agent, long timeout,
                                  UpdateClient::Accept accept) {
    http_client::Request r;
    r.url = url;
    r.user_agent = user_agent;
    r.total_timeout = std::chrono::seconds(timeout);
    r.max_redirects = 10;
    if (accept == UpdateClient::Accept::GitHub) r.headers.emplace_back("Accept", "application/vnd.github+json");
    // A header without a value takes the transfer library's own "Accept: */*" away.
    if (accept == UpdateClient::Accept::None) r.headers.emplace_back("Accept", "");
    return r;
}

std::string transport_error_text(const http_client::Response& r) {
    std::string text = r.code_text;
    if (!r.detail.empty()) text += fmt::format(" ({})", r.detail);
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
    if (!http_client::Session().usable())
        return std::unexpected(core::CoreError::message("初始化 HTTP 客户端失败: curl_easy_init 失败")
                                   .in_english("Failed to initialize HTTP client: curl_easy_init failed"));
    return UpdateClient("brindle-updater/" + s.current_version, s.timeout_seconds);
}

std::expected<UpdateClient::Response, std::string> UpdateClient::get(const std::string& url, Accept accept) const {
    auto answer = http_client::perform(base_request(url, user_agent_, timeout_seconds_, accept));
    if (!answer.ok()) return std::unexpected(transport_error_text(answer));
    Response resp;
    resp.status = answer.status;
    resp.body = std::move(answer.body);
    resp.final_url = answer.final_url.empty() ? url : answer.final_url;
    return resp;
}

std::expected<void, std::variant<std::string, core::CoreError>> UpdateClient::stream(const std::string& url,
                                                                                     Sink& sink) const {
    using Err = std::variant<std::string, core::CoreError>;
    auto request = base_request(url, user_agent_, timeout_seconds_, Accept::Default);
    // The sink begins with the final head, so that what it announces (the
    // status, the length) is checked before a byte of the body is taken;
    // after a head-less exchange it begins once the exchange ended.
    std::optional<http_client::Head> head;
    bool begun = false;
    std::optional<core::CoreError> error;
    auto begin = [&] {
        if (begun) return true;
        begun = true;
        auto r = sink.begin(head ? head->status : 0, head ? head->final_url : url,
                            head ? head->content_length : std::nullopt);
        if (!r) error = r.error();
        return r.has_value();
    };
    request.on_head = [&](const http_client::Head& h) {
        head = h;
        return begin();
    };
    request.on_body = [&](std::string_view piece) {
        if (!begin()) return false;
        auto r = sink.chunk(piece);
        if (!r) error = r.error();
        return r.has_value();
    };
    auto answer = http_client::perform(request);
    if (error) return std::unexpected(Err(*error));
    if (!answer.ok()) return std::unexpected(Err(transport_error_text(answer)));
    if (!begin()) return std::unexpected(Err(*error));
    return {};
}

} // namespace brindle::self_update
