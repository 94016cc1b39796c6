#include "pavo_runtime/core/model_route.h"

#include <exception>
#include <string>

#include "pavo_base/environment.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_http.h"

namespace pavo_runtime::core {

using pavo_base::Dict;
using pavo_base::text_form;

namespace {

std::string strip_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

} // namespace

ModelCredentials direct_model_credentials(std::string_view model) {
    const std::string model_text(model);
    if (pavo_base::strip(model_text) == AGNES_CHAT_MODEL) {
        try {
            return agnes_credentials(model_text);
        } catch (const AgentRuntimeError&) {
            throw;
        } catch (const std::exception& e) {
            std::throw_with_nested(AgentRuntimeError(e.what()));
        }
    }
    bool signed_in = false;
    try {
        const Dict auth = account_access().load_auth();
        signed_in = !pavo_base::strip(text_form(auth.get("access_token"))).empty();
        if (signed_in) {
            const Dict credentials = account_access().get_model_credentials();
            const std::string key(pavo_base::strip(text_form(credentials.get("api_key"))));
            const std::string base =
                strip_slashes(std::string(pavo_base::strip(text_form(credentials.get("base_url")))));
            if (key.empty()) throw AgentRuntimeError("当前登录用户没有可用的模型 API Key。");
            if (base.empty()) throw AgentRuntimeError("账户服务没有返回模型 API 地址。");
            return {.api_key = key, .base_url = base, .model = model_text};
        }
    } catch (const AgentRuntimeError&) {
        throw;
    } catch (const std::exception& e) {
        std::throw_with_nested(AgentRuntimeError(std::string("无法读取 Pavo 登录账号的模型凭据：") + e.what()));
    }
    std::string key;
    for (const char* name : {"PAVO_API_KEY", "CUSTOM_API_KEY", "OPENAI_API_KEY"}) {
        key = pavo_base::env_trimmed(name);
        if (!key.empty()) break;
    }
    std::string base;
    for (const char* name : {"PAVO_MODEL_BASE_URL", "CUSTOM_BASE_URL", "OPENAI_BASE_URL"}) {
        base = strip_slashes(pavo_base::env_trimmed(name));
        if (!base.empty()) break;
    }
    if (key.empty() || base.empty())
        throw AgentRuntimeError(
            "未登录时，OpenCode/Hermes 需要 PAVO_API_KEY 与 PAVO_MODEL_BASE_URL（或对应的 OPENAI_* 环境变量）。");
    return {.api_key = key, .base_url = base, .model = model_text};
}

} // namespace pavo_runtime::core
