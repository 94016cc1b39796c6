#include "services/codex_oauth/models.h"

#include <chrono>

#include "json/reader.h"
#include "services/codex_oauth/manager.h"
#include "http_client/http_client.h"
#include "services/sign_in/http.h"
#include "services/sign_in/settings.h"
#include "services/web_request/web_request.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::services::codex_oauth {

namespace {

constexpr const char* kClientVersion = "5.8.4";

} // namespace

std::string truncate_error_body(const std::string& body) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if ((static_cast<unsigned char>(body[i]) & 0xC0) == 0x80) continue;
        if (chars++ == 512) return body.substr(0, i) + "...";
    }
    return body;
}

std::expected<std::vector<FetchedModel>, std::string> fetch_codex_models(const std::optional<std::string>& account) {
    auto manager = codex_oauth::get_codex_oauth_manager();
    std::optional<std::string> id;
    if (account && !text::trimmed(*account).empty()) id = text::trimmed(*account);
    else id = manager->get_default_account_id();
    if (!id) return std::unexpected(language::text("No ChatGPT account available", "无可用的 ChatGPT 账号"));
    auto token = manager->get_valid_token_for_account(*id);
    if (!token)
        return std::unexpected(language::text("Codex OAuth token unavailable: " + token.error().display(),
                                              "Codex OAuth 令牌不可用: " + token.error().display()));
    // The program's shared outbound client carries it: the address is the
    // backend's own, and no redirect is followed.
    http_client::Request r = web_request::request(
        "GET", sign_in::chatgpt_backend_url() + "/backend-api/codex/models?client_version=" + kClientVersion,
        std::chrono::seconds(15));
    r.headers = {{"Authorization", "Bearer " + *token}, {"originator", "brindle"}, {"chatgpt-account-id", *id}};
    auto reply = http_client::perform(r);
    if (!reply.ok())
        return std::unexpected(language::text("Request failed: " + reply.error, "请求失败: " + reply.error));
    if (reply.status < 200 || reply.status >= 300)
        return std::unexpected("HTTP " + web_request::status_text(reply.status) + ": " +
                               truncate_error_body(sign_in::lossy_utf8(reply.body)));
    auto parsed = json::parse(reply.body);
    if (!parsed)
        return std::unexpected(language::text("Failed to parse response: " + parsed.error().to_string(),
                                              "解析响应失败: " + parsed.error().to_string()));
    return model_fetch::parse_model_entries(*parsed);
}

} // namespace brindle::services::codex_oauth
