#include "billing_client/errors.h"

#include "pavo_base/text.h"
#include "pavo_base/errors.h"

#include <exception>

namespace billing_client {

using pavo_base::Value;

const std::vector<std::pair<std::string_view, std::string_view>> ERROR_MESSAGES = {
    {"INVALID_EMAIL", "邮箱格式不正确。"},
    {"INVALID_PASSWORD", "密码不符合安全要求。"},
    {"INVALID_CODE", "验证码不正确。"},
    {"CODE_EXPIRED", "验证码已过期，请重新发送。"},
    {"CODE_TOO_MANY_ATTEMPTS", "验证码错误次数过多，请重新发送。"},
    {"EMAIL_RATE_LIMITED", "该邮箱验证码发送次数过多。"},
    {"IP_RATE_LIMITED", "当前网络操作过于频繁。"},
    {"DEVICE_RATE_LIMITED", "当前设备操作过于频繁。"},
    {"SEND_TOO_FREQUENTLY", "请求过于频繁，请稍后再试。"},
    {"RESET_FAILED", "密码重置失败，请稍后重试。"},
    {"VERSION_CONFIG_INVALID", "版本配置无效。"},
    {"UPDATE_NOT_FOUND", "当前没有可用更新。"},
    {"NETWORK_TIMEOUT", "网络请求超时，请稍后重试。"},
    {"NETWORK_UNAVAILABLE", "暂时无法连接服务，请检查网络后重试。"},
    {"SERVICE_ERROR", "服务暂时不可用，请稍后重试。"},
};

std::optional<std::string_view> error_message_for(std::string_view code) {
    for (const auto& [c, m] : ERROR_MESSAGES)
        if (c == code) return m;
    return std::nullopt;
}

namespace {

std::string upper_code(std::string_view code) {
    if (code.empty()) return "SERVICE_ERROR";
    return pavo_base::upper(code);
}

std::string message_for(const std::string& code, std::string_view message) {
    if (!message.empty()) return std::string(message);
    if (auto m = error_message_for(code)) return std::string(*m);
    return std::string(*error_message_for("SERVICE_ERROR"));
}

} // namespace

ClientAPIError::ClientAPIError(std::string code, std::string message, std::optional<int> status, int)
    : pavo_base::RuntimeError(message), code_(std::move(code)), status_(status), user_message_(std::move(message)) {}

ClientAPIError::ClientAPIError(std::string_view code, std::string_view message, std::optional<int> status)
    : ClientAPIError(upper_code(code), message_for(upper_code(code), message), status, 0) {}

ClientAPIError ClientAPIError::from_value(const Value& code, std::string_view message, std::optional<int> status) {
    std::string text = pavo_base::truthy(code) ? pavo_base::to_str(code) : std::string();
    return ClientAPIError(text, message, status);
}

ClientAPIError response_error(const Value& payload, std::string_view fallback) {
    const auto* dict = payload.if_dict();
    if (!dict) return ClientAPIError(fallback);
    Value code = dict->get("code");
    if (!pavo_base::truthy(code)) code = dict->get("error_code");
    std::string text = pavo_base::truthy(code) ? pavo_base::to_str(code) : std::string(fallback);
    text = upper_code(text);
    // The service's own texts never reach the user: the table's message or, for
    // an unknown code, the general one.
    return ClientAPIError(text, error_message_for(text).value_or(std::string_view{}));
}

Value unwrap_api_response(const Value& payload) {
    if (const auto* dict = payload.if_dict()) {
        if (const Value* data = dict->find("data"); data && !data->is_null()) return *data;
    }
    return payload;
}

namespace {

// A connection failure reads in the window's language; the HTTP client's own
// reason, kept beside it, is read as well.
void add_texts(std::vector<std::string>& texts, const std::exception& error) {
    texts.emplace_back(error.what());
    if (const auto* connection = dynamic_cast<const ConnectionError*>(&error);
        connection && !connection->reason().empty())
        texts.push_back(connection->reason());
}

} // namespace

std::vector<std::string> error_chain_texts(const std::exception& error) {
    std::vector<std::string> texts;
    add_texts(texts, error);
    const std::exception* current = &error;
    // Walk nested causes; each level is reached by rethrowing the nested one.
    std::exception_ptr next;
    if (auto nested = dynamic_cast<const std::nested_exception*>(current)) next = nested->nested_ptr();
    while (next) {
        try {
            std::rethrow_exception(next);
        } catch (const std::exception& e) {
            pavo_base::report_error(e, [&](const std::exception& cause) { add_texts(texts, cause); });
            auto nested = dynamic_cast<const std::nested_exception*>(&e);
            next = nested ? nested->nested_ptr() : nullptr;
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a cause that is no standard error has no text to read");
            next = nullptr;
        }
    }
    return texts;
}

} // namespace billing_client
