#include "pavo_runtime/core/agnes_provider.h"

#include <cstdlib>
#include <exception>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_security/secret_store.h"
#include "pavo_base/test_switch.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::core {

namespace {

// The Agnes service's host, a setting of the build. Outside a packaged
// build the test switch PAVO_AGNES_HOST points the program at another service
// (a test's own, a developer's staging one); a packaged build never reads it,
// so no setting of the user's environment sends the Agnes key elsewhere.
constexpr std::string_view kDefaultAgnesHost = "https://api.agnes-ai.cn";

std::string agnes_host() {
    if (auto host = pavo_base::test_service_address("PAVO_AGNES_HOST"); host && !host->empty()) return *host;
    return std::string(kDefaultAgnesHost);
}

std::string normalise_key(std::string_view value) {
    return std::string(pavo_base::strip(value));
}

// Fails with `text`, the reply's own failure (`cause`) attached as its cause.
[[noreturn]] void fail_validation(const std::string& text, const std::string& cause) {
    try {
        throw pavo_base::RuntimeError(cause);
    } catch (const pavo_base::RuntimeError&) {
        std::throw_with_nested(AgnesConfigurationError(text));
    }
}

// The failure an HTTP error reply stands for, as the HTTP client names it.
std::string http_error(long status) {
    return "HTTP Error " + std::to_string(status);
}

} // namespace

std::string agnes_base_url() {
    return agnes_host() + "/v1";
}
std::string agnes_video_poll_url() {
    return agnes_host() + "/agnesapi";
}

bool pavo_logged_in() noexcept {
    return account_signed_in();
}

void require_pavo_login() {
    if (!pavo_logged_in()) throw AgnesConfigurationError("请先登录 Pavo，再使用 Agnes 模型。");
}

bool has_agnes_api_key() noexcept {
    try {
        return pavo_security::has_secret(AGNES_API_KEY_REFERENCE);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a secret store that cannot be asked holds no key");
        return false;
    }
}

std::string get_agnes_api_key(bool require_login) {
    if (require_login) require_pavo_login();
    if (!has_agnes_api_key()) throw AgnesConfigurationError("尚未配置 Agnes API Key。");
    std::string key;
    try {
        key = normalise_key(pavo_security::load_secret(AGNES_API_KEY_REFERENCE));
    } catch (...) {
        std::throw_with_nested(AgnesConfigurationError("无法读取已保存的 Agnes API Key。"));
    }
    if (key.empty()) throw AgnesConfigurationError("尚未配置 Agnes API Key。");
    return key;
}

void validate_agnes_api_key(std::string_view value, int timeout) {
    const std::string key = normalise_key(value);
    if (key.empty()) throw AgnesConfigurationError("请输入 Agnes API Key。");
    const HeaderPairs headers{
        {"Accept", "application/json"}, {"Authorization", "Bearer " + key}, {"User-Agent", "Pavo-Desktop/1.0"}};
    HttpReply reply;
    try {
        // Same-origin redirects only: the key never travels to another host.
        reply = http_exchange("GET", agnes_base_url() + "/models", headers, std::nullopt, timeout);
    } catch (const HttpTransportError&) {
        std::throw_with_nested(AgnesConfigurationError("暂时无法连接 Agnes 中国服务，请稍后重试。"));
    }
    if (reply.status >= 200 && reply.status <= 299) {
        std::string text;
        for (std::size_t pos = 0; pos < reply.body.size();)
            pavo_base::append_utf8(text, pavo_base::decode_utf8(reply.body, pos));
        const auto trimmed = pavo_base::strip(text);
        if (trimmed.empty()) return;
        if (const auto parsed = pavo_base::parse_json(trimmed); !parsed)
            fail_validation("Agnes 返回了无法识别的验证结果。", parsed.error().message);
        return;
    }
    if (reply.status == 401 || reply.status == 403)
        fail_validation("Agnes API Key 验证失败，请检查后重试。", http_error(reply.status));
    if (reply.status == 404 || reply.status == 405) return;
    fail_validation("Agnes 服务暂时不可用（HTTP " + std::to_string(reply.status) + "）。", http_error(reply.status));
}

void save_agnes_api_key(std::string_view value, bool validate) {
    require_pavo_login();
    const std::string key = normalise_key(value);
    if (validate) validate_agnes_api_key(key);
    pavo_security::save_secret(AGNES_API_KEY_REFERENCE, key);
}

ModelCredentials agnes_credentials(std::string_view model) {
    std::string key = get_agnes_api_key(true);
    return {.api_key = std::move(key), .base_url = agnes_base_url(), .model = normalise_key(model)};
}

} // namespace pavo_runtime::core
