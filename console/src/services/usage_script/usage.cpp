#include "services/usage_script/usage.h"

#include <algorithm>

#include "core/usage.h"
#include "database/dao/providers.h"
#include "gemini_config/gemini_config.h"
#include "json/reader.h"
#include "json/record.h"
#include "services/copilot_auth/manager.h"
#include "services/subscription/vendors.h"
#include "services/usage_script/checks.h"
#include "services/usage_script/engine.h"
#include "http_client/http_client.h"
#include "services/web_request/web_request.h"
#include "device_settings/settings.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::services::usage_script {

namespace {

constexpr const char* kDefaultGeminiBaseUrl = "https://generativelanguage.googleapis.com";

const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}

std::string string_or_empty(const json::Value* v) {
    return v && v->is_string() ? v->as_string() : std::string{};
}

const json::Value* first_present(const json::Value& v, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (const json::Value* m = member(v, key)) return m;
    return nullptr;
}

// The first `base_url = "..."` (or '...') anywhere in a TOML text.
std::string codex_base_url(const std::string& text) {
    std::size_t pos = 0;
    while ((pos = text.find("base_url", pos)) != std::string::npos) {
        std::size_t i = pos + 8;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                std::size_t start = ++i;
                while (i < text.size() && text[i] != '"' && text[i] != '\'') ++i;
                if (i < text.size() && i > start) return text.substr(start, i - start);
            }
        }
        pos += 8;
    }
    return {};
}

// The interface's one language rule: Chinese for a Chinese code, English for
// any other code and while none is chosen.
std::string pick_text(const Localized& l) {
    auto language = brindle::device_settings::get_settings().language;
    return language && brindle::device_settings::is_chinese_language_code(*language) ? l.zh : l.en;
}

subscription::UsageResult failed(std::string text) {
    subscription::UsageResult r;
    r.error = std::move(text);
    return r;
}

} // namespace

std::pair<std::string, std::string> resolve_usage_credentials(const core::Provider& provider, core::AppType app,
                                                              const core::UsageScript& script) {
    const json::Value& s = provider.settings_config;
    std::string key, base;
    switch (app) {
        case core::AppType::Claude: {
            const json::Value* env = member(s, "env");
            if (env) {
                key = string_or_empty(first_present(*env, {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY"}));
                base = string_or_empty(member(*env, "ANTHROPIC_BASE_URL"));
            }
            break;
        }
        case core::AppType::Codex: {
            if (const json::Value* auth = member(s, "auth")) key = string_or_empty(member(*auth, "OPENAI_API_KEY"));
            if (const json::Value* config = member(s, "config"); config && config->is_string())
                base = codex_base_url(config->as_string());
            break;
        }
        case core::AppType::Gemini: {
            auto env = gemini_config::settings_json_to_env(s);
            if (auto it = env.find("GEMINI_API_KEY"); it != env.end()) key = it->second;
            auto it = env.find("GOOGLE_GEMINI_BASE_URL");
            base = it != env.end() ? it->second : kDefaultGeminiBaseUrl;
            break;
        }
        case core::AppType::OpenCode: {
            if (const json::Value* options = member(s, "options")) {
                key = string_or_empty(member(*options, "apiKey"));
                base = string_or_empty(member(*options, "baseURL"));
            }
            break;
        }
        case core::AppType::Hermes:
            key = string_or_empty(first_present(s, {"apiKey", "api_key"}));
            base = string_or_empty(first_present(s, {"baseUrl", "baseURL", "endpoint"}));
            break;
        case core::AppType::OpenClaw:
            key = string_or_empty(member(s, "apiKey"));
            base = string_or_empty(member(s, "baseUrl"));
            break;
    }
    if (script.api_key && !script.api_key->empty()) key = *script.api_key;
    if (script.base_url && !script.base_url->empty()) base = *script.base_url;
    base = std::string(::brindle::text::trim_end(base, "/"));
    return {key, base};
}

error::Result<subscription::UsageResult> execute_usage_script(database::Database& db, core::AppType app,
                                                              const std::string& provider_id) {
    auto providers = database::dao::providers::get_all_providers(db, core::app_id(app));
    if (!providers) return std::unexpected(providers.error());
    const core::Provider* provider = providers->find(provider_id);
    if (!provider)
        return std::unexpected(error::core_error_localized("provider.not_found", "供应商不存在: " + provider_id,
                                                           "Provider not found: " + provider_id));
    if (!provider->meta || !provider->meta->usage_script)
        return std::unexpected(error::core_error_localized("provider.usage.script.missing", "未配置用量查询脚本",
                                                           "Usage script is not configured"));
    const core::UsageScript& script = *provider->meta->usage_script;
    if (!script.enabled)
        return std::unexpected(
            error::core_error_localized("provider.usage.disabled", "用量查询未启用", "Usage query is disabled"));

    auto [api_key, base_url] = resolve_usage_credentials(*provider, app, script);
    std::uint64_t timeout = std::clamp<std::uint64_t>(script.timeout.value_or(10), 2, 30);
    std::string code =
        substitute_template_variables(script.code, api_key, base_url, script.access_token, script.user_id);

    if (!base_url.empty())
        if (auto c = validate_base_url(base_url); !c) return failed(pick_text(c.error()));
    auto request_text = run_request_phase(code, std::chrono::seconds(timeout));
    if (!request_text) return failed(pick_text(request_text.error()));
    auto request = json::from_text<core::RequestConfig>(*request_text);
    if (!request) {
        std::string e = request.error().to_string();
        return failed(pick_text({"usage_script.request_format_invalid", "request 配置格式错误: " + e,
                                 "Invalid request config format: " + e}));
    }
    // The request may only go to the provider's own origin (over HTTPS unless
    // it is a loopback address), whichever template the script came from: the
    // script text carries the provider's key.
    if (auto c = validate_request_url(request->url, base_url); !c) return failed(pick_text(c.error()));
    const std::string& method = request->method;
    bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
    if (!token)
        return failed(pick_text({"usage_script.invalid_http_method", "不支持的 HTTP 方法: " + method,
                                 "Unsupported HTTP method: " + method}));

    http_client::Request r = web_request::request(method, request->url, std::chrono::seconds(timeout));
    for (const auto& [name, value] : request->headers) r.headers.emplace_back(name, value);
    if (request->body) r.body = *request->body;
    auto answer = http_client::perform(r);
    if (!answer.ok())
        return failed(
            pick_text({"usage_script.request_failed", "请求失败: " + answer.error, "Request failed: " + answer.error}));
    if (answer.status < 200 || answer.status >= 300) {
        std::string snippet = answer.body;
        if (snippet.size() > 200) {
            std::size_t cut = 200;
            while (cut > 0 && (static_cast<unsigned char>(snippet[cut]) & 0xC0) == 0x80) --cut;
            snippet = snippet.substr(0, cut) + "...";
        }
        std::string text = "HTTP " + web_request::status_text(answer.status) + " : " + snippet;
        return failed(pick_text({"usage_script.http_error", text, text}));
    }
    auto result = run_extractor_phase(code, answer.body, std::chrono::seconds(timeout));
    if (!result) return failed(pick_text(result.error()));
    if (auto c = validate_script_result(*result); !c) return failed(pick_text(c.error()));
    std::vector<core::UsageData> rows;
    auto convert = [&](const json::Value& v) -> error::Status {
        auto row = json::from_value<core::UsageData>(v);
        if (!row) {
            std::string e = row.error().to_string();
            return std::unexpected(error::core_error_localized("usage_script.data_format_error", "数据格式错误: " + e,
                                                               "Data format error: " + e));
        }
        rows.push_back(std::move(*row));
        return {};
    };
    if (result->is_array()) {
        for (const auto& item : result->as_array())
            if (auto ok = convert(item); !ok) return std::unexpected(ok.error());
    } else if (auto ok = convert(*result); !ok) {
        return std::unexpected(ok.error());
    }
    subscription::UsageResult out;
    out.success = true;
    out.data = std::move(rows);
    return out;
}

namespace {

// The premium-request quota of the provider's GitHub account (its bound one,
// else the signed-in default) as one row.
std::expected<subscription::UsageResult, std::string> copilot_usage(const core::Provider& provider) {
    const std::string prefix = "Failed to fetch Copilot usage: ";
    std::optional<std::string> account =
        provider.meta ? provider.meta->bound_account_id("github_copilot") : std::nullopt;
    auto manager = copilot_auth::get_copilot_auth_manager();
    if (!account) {
        (void)manager->migrate_legacy_if_needed();
        account = manager->get_default_account_id();
    }
    if (!account)
        return std::unexpected(
            prefix +
            copilot_auth::CopilotAuthError{copilot_auth::CopilotAuthError::Kind::InvalidGitHubToken, {}}.display());
    auto usage = manager->fetch_usage(*account);
    if (!usage) return std::unexpected(prefix + usage.error().display());
    const auto& premium = usage->quota_snapshots.premium_interactions;
    core::UsageData row;
    row.plan_name = usage->copilot_plan;
    row.extra = "Reset: " + usage->quota_reset_date;
    row.total = static_cast<double>(premium.entitlement);
    row.used = static_cast<double>(premium.entitlement - premium.remaining);
    row.remaining = static_cast<double>(premium.remaining);
    row.unit = "requests";
    row.is_valid = true;
    subscription::UsageResult out;
    out.success = true;
    out.data = std::vector<core::UsageData>{std::move(row)};
    return out;
}

} // namespace

std::expected<subscription::UsageResult, std::string>
query_provider_usage(database::Database& db, const std::string& provider_id, core::AppType app) {
    auto providers = database::dao::providers::get_all_providers(db, core::app_id(app));
    if (!providers)
        return std::unexpected(language::text("Failed to get providers: " + language::shown_text(providers.error()),
                                              "获取供应商失败: " + language::shown_text(providers.error())));
    const core::Provider* provider = providers->find(provider_id);
    std::string template_type;
    if (provider && provider->meta && provider->meta->usage_script)
        template_type = provider->meta->usage_script->template_type.value_or("");
    if (template_type == "token_plan" || template_type == "balance") {
        auto [key, base] = resolve_usage_credentials(*provider, app, *provider->meta->usage_script);
        if (template_type == "balance") return subscription::balance::query_balance(base, key);
        auto quota = subscription::coding_plan::query_coding_plan_quota(base, key);
        subscription::UsageResult r;
        r.success = quota.success;
        if (!quota.success) {
            r.error = quota.error;
            return r;
        }
        if (!quota.tiers.empty()) {
            std::vector<core::UsageData> rows;
            for (const auto& t : quota.tiers) {
                core::UsageData row;
                row.plan_name = t.name;
                row.total = 100;
                row.used = t.utilization;
                row.remaining = 100 - t.utilization;
                row.unit = "%";
                row.extra = t.resets_at;
                row.is_valid = true;
                rows.push_back(std::move(row));
            }
            r.data = std::move(rows);
        }
        return r;
    }
    if (template_type == "github_copilot") return copilot_usage(*provider);
    auto result = execute_usage_script(db, app, provider_id);
    if (!result) return std::unexpected(language::shown_text(result.error()));
    return std::move(*result);
}

} // namespace brindle::services::usage_script
