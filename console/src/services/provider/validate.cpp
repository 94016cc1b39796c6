#include "services/provider/validate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "codex_config/codex_config.h"
#include "gemini_config/gemini_config.h"
#include "services/provider/provider_settings.h"
#include "toml_edit/document.h"
#include "text/text.h"

namespace brindle::services::provider {

namespace {

core::CoreError localized(const char* key, std::string zh, std::string en) {
    return error::core_error_localized(key, std::move(zh), std::move(en));
}

error::Status require_object(const core::Provider& p, const char* key, const char* tool) {
    if (p.settings_config.is_object()) return {};
    return std::unexpected(localized(key, std::string(tool) + " 配置必须是 JSON 对象",
                                     std::string(tool) + " configuration must be a JSON object"));
}

error::Status validate_codex(const core::Provider& p) {
    if (auto st = require_object(p, "provider.codex.settings.not_object", "Codex"); !st) return st;
    const json::Value* auth = p.settings_config.find("auth");
    if (!auth)
        return std::unexpected(localized("provider.codex.auth.missing", "供应商 " + p.id + " 缺少 auth 配置",
                                         "Provider " + p.id + " is missing auth configuration"));
    if (!auth->is_object())
        return std::unexpected(localized("provider.codex.auth.not_object",
                                         "供应商 " + p.id + " 的 auth 配置必须是 JSON 对象",
                                         "Provider " + p.id + " auth configuration must be a JSON object"));
    std::string text;
    if (const json::Value* config = p.settings_config.find("config"); config && !config->is_null()) {
        if (!config->is_string())
            return std::unexpected(localized("provider.codex.config.invalid_type", "Codex config 字段必须是字符串",
                                             "Codex config field must be a string"));
        text = config->as_string();
        if (auto st = codex_config::validate_config_toml(text); !st) return st;
    }
    if (!is_official_provider(p) && !codex_config_has_base_url(text))
        return std::unexpected(localized("provider.codex.base_url.missing",
                                         "供应商 " + p.id + " 缺少有效的 Codex Base URL",
                                         "Provider " + p.id + " is missing a valid Codex base_url"));
    return {};
}

const std::string* string_of(const json::Object& env, std::string_view key) {
    const json::Value* v = env.find(key);
    return v ? v->if_string() : nullptr;
}

// Coding plans whose usage can be queried, by a piece of their API address.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCodingPlans{{
    {"api.kimi.com/coding", "kimi"},
    {"bigmodel.cn", "zhipu"},
    {"api.z.ai", "zhipu"},
    {"api.minimaxi.com", "minimax"},
    {"api.minimax.com", "minimax"},
    {"api.minimax.io", "minimax"},
}};

} // namespace

error::Status require_provider_id(std::string_view id) {
    if (!::brindle::text::trim(id, ::brindle::text::kLineSpace).empty()) return {};
    return std::unexpected(
        error::core_error_localized("provider.id.empty", "供应商 ID 不能为空", "Provider ID cannot be empty"));
}

error::Status validate_settings(core::AppType app, const core::Provider& provider) {
    error::Status st;
    switch (app) {
        case core::AppType::Claude:
            st = require_object(provider, "provider.claude.settings.not_object", "Claude");
            break;
        case core::AppType::OpenCode:
            st = require_object(provider, "provider.opencode.settings.not_object", "OpenCode");
            break;
        case core::AppType::Hermes:
            st = require_object(provider, "provider.hermes.settings.not_object", "Hermes");
            break;
        case core::AppType::Gemini: st = gemini_config::validate_gemini_settings(provider.settings_config); break;
        case core::AppType::OpenClaw: {
            auto parsed = parse_openclaw_provider_settings(provider.settings_config);
            if (!parsed) return std::unexpected(parsed.error());
            st = require_openclaw_models(provider.id, *parsed);
            break;
        }
        case core::AppType::Codex: st = validate_codex(provider); break;
    }
    if (!st) return st;
    if (provider.meta && provider.meta->usage_script && provider.meta->usage_script->auto_query_interval &&
        *provider.meta->usage_script->auto_query_interval > 1440) {
        std::string n = std::to_string(*provider.meta->usage_script->auto_query_interval);
        return std::unexpected(localized("usage_script.interval_too_large",
                                         "自动查询间隔不能超过 1440 分钟（24小时），当前值: " + n,
                                         "Auto query interval cannot exceed 1440 minutes (24 hours), current: " + n));
    }
    return {};
}

bool codex_config_has_base_url(std::string_view config_text) {
    return codex_config::effective_base_url(config_text).has_value();
}

std::optional<std::string> effective_category(const core::Provider& provider) {
    if (is_official_provider(provider)) return std::string("official");
    return provider.category;
}

error::Status validate_provider_key(core::AppType app, std::string_view key) {
    if (app != core::AppType::Hermes && app != core::AppType::OpenClaw) return {};
    if (is_valid_provider_key(key)) return {};
    return std::unexpected(localized("provider.key.invalid",
                                     "供应商标识只能包含小写字母、数字和连字符，且不能以连字符开头或结尾",
                                     "Provider key can only contain lowercase letters, numbers, and hyphens, and "
                                     "cannot start or end with a hyphen"));
}

bool is_valid_provider_key(std::string_view key) {
    bool ok = !key.empty() && key.front() != '-' && key.back() != '-' && key.find("--") == std::string_view::npos;
    for (char c : key) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-');
    return ok;
}

std::string derive_provider_key(std::string_view name, const std::vector<std::string>& in_use) {
    std::string key;
    for (char c : text::trim(name)) {
        char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Every other byte (each byte of a non-ASCII character too) becomes a hyphen;
        // runs collapse below.
        key.push_back((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') ? l : '-');
    }
    for (auto pos = key.find("--"); pos != std::string::npos; pos = key.find("--")) key.erase(pos, 1);
    while (!key.empty() && key.front() == '-') key.erase(0, 1);
    while (!key.empty() && key.back() == '-') key.pop_back();
    if (key.empty()) key = "provider";
    auto used = [&](const std::string& k) { return std::find(in_use.begin(), in_use.end(), k) != in_use.end(); };
    if (!used(key)) return key;
    for (int n = 1;; ++n)
        if (std::string k = key + "-" + std::to_string(n); !used(k)) return k;
}

bool normalize_claude_model_env(json::Value& settings) {
    json::Value* env_value = settings.is_object() ? settings.find("env") : nullptr;
    json::Object* env = env_value ? env_value->if_object() : nullptr;
    if (!env) return false;
    const std::string* m = string_of(*env, "ANTHROPIC_MODEL");
    const std::string* s = string_of(*env, "ANTHROPIC_SMALL_FAST_MODEL");
    const std::string* h = string_of(*env, "ANTHROPIC_DEFAULT_HAIKU_MODEL");
    const std::string* n = string_of(*env, "ANTHROPIC_DEFAULT_SONNET_MODEL");
    const std::string* o = string_of(*env, "ANTHROPIC_DEFAULT_OPUS_MODEL");
    auto first = [](const std::string* a, const std::string* b, const std::string* c) -> std::optional<std::string> {
        for (const std::string* v : {a, b, c})
            if (v) return *v;
        return std::nullopt;
    };
    // Taken as copies before any insertion moves the members.
    std::optional<std::string> haiku = first(h, s, m), sonnet = first(n, m, s), opus = first(o, m, s);
    bool changed = false;
    for (auto& [key, value] :
         {std::pair{"ANTHROPIC_DEFAULT_HAIKU_MODEL", &haiku}, std::pair{"ANTHROPIC_DEFAULT_SONNET_MODEL", &sonnet},
          std::pair{"ANTHROPIC_DEFAULT_OPUS_MODEL", &opus}}) {
        if (env->contains(key) || !*value) continue;
        env->insert_or_assign(key, json::Value(**value));
        changed = true;
    }
    if (env->erase("ANTHROPIC_SMALL_FAST_MODEL")) changed = true;
    return changed;
}

void normalize_claude_provider_models(core::AppType app, core::Provider& provider) {
    if (app != core::AppType::Claude) return;
    json::Value copy = provider.settings_config;
    if (normalize_claude_model_env(copy)) provider.settings_config = std::move(copy);
}

void attach_coding_plan_usage_script(core::AppType app, core::Provider& provider) {
    if (app != core::AppType::Claude) return;
    if (provider.meta && provider.meta->usage_script) return;
    std::string url;
    if (const json::Value* env = provider.settings_config.is_object() ? provider.settings_config.find("env") : nullptr;
        env && env->is_object())
        if (const json::Value* v = env->find("ANTHROPIC_BASE_URL"); v && v->is_string()) url = v->as_string();
    for (char& c : url) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [marker, vendor] : kCodingPlans) {
        if (url.find(marker) == std::string::npos) continue;
        if (!provider.meta) provider.meta.emplace();
        core::UsageScript script;
        script.enabled = true;
        script.language = "javascript";
        script.timeout = 10;
        script.auto_query_interval = 5;
        script.template_type = "token_plan";
        script.coding_plan_provider = std::string(vendor);
        provider.meta->usage_script = std::move(script);
        return;
    }
}

void mark_live_config_managed(core::Provider& provider, std::optional<bool> value) {
    if (!provider.meta) provider.meta.emplace();
    provider.meta->live_config_managed = value;
}

} // namespace brindle::services::provider
