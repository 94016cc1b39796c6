#include "services/provider/live_holder.h"

#include <span>

#include "codex_config/codex_config.h"
#include "gemini_config/gemini_config.h"
#include "live_common/live_common.h"
#include "device_settings/claude_paths.h"
#include "toml_edit/document.h"
#include "text/text.h"

namespace brindle::services::provider {

namespace {

constexpr std::string_view kClaudeIdentity[] = {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL"};
constexpr std::string_view kGeminiIdentity[] = {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_GEMINI_BASE_URL",
                                                "GEMINI_BASE_URL"};

void take_env_strings(const json::Value& value, std::span<const std::string_view> keys, LiveIdentity& out) {
    const json::Value* env = value.is_object() ? value.find("env") : nullptr;
    if (!env || !env->is_object()) return;
    for (std::string_view key : keys)
        if (const json::Value* v = env->find(key); v && v->is_string() && !text::is_blank(v->as_string()))
            out.emplace(std::string(key), std::string(text::trim(v->as_string())));
}

LiveIdentity codex_identity(const json::Value* auth, std::string_view config) {
    LiveIdentity out;
    // Codex sends the provider's bearer token when the config names one, else
    // the key in auth.json.
    std::optional<std::string> key = codex_config::extract_bearer_token(config);
    if (!key && auth) key = codex_config::extract_auth_api_key(*auth);
    if (key) out.emplace("key", *key);
    if (text::is_blank(config)) return out;
    auto plain = toml_edit::parse_plain(config);
    if (!plain) {
        // Text that is not TOML matches only the same text.
        out.emplace("config", std::string(config));
        return out;
    }
    if (const json::Value* mp = plain->find("model_provider"); mp && mp->is_string())
        out.emplace("model_provider", std::string(text::trim(mp->as_string())));
    if (auto url = codex_config::effective_base_url(config)) out.emplace("base_url", std::string(text::trim(*url)));
    return out;
}

std::string identity_difference(const LiveIdentity& want, const LiveIdentity& have) {
    std::string fields;
    auto add = [&](const std::string& name) {
        if (fields.find(name) != std::string::npos) return;
        fields += (fields.empty() ? "" : ", ") + name;
    };
    for (const auto& [k, v] : want)
        if (auto it = have.find(k); it == have.end() || it->second != v) add(k);
    for (const auto& [k, v] : have)
        if (!want.contains(k)) add(k);
    return fields;
}

} // namespace

LiveIdentity identity_of(core::AppType app, const json::Value& value) {
    LiveIdentity out;
    switch (app) {
        case core::AppType::Claude: take_env_strings(value, kClaudeIdentity, out); break;
        case core::AppType::Gemini: take_env_strings(value, kGeminiIdentity, out); break;
        case core::AppType::Codex: {
            const json::Value* auth = value.is_object() ? value.find("auth") : nullptr;
            const json::Value* config = value.is_object() ? value.find("config") : nullptr;
            return codex_identity(auth, config && config->is_string() ? config->as_string() : std::string_view());
        }
        default: break;
    }
    return out;
}

error::Result<LiveIdentity> identity_of_live_files(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: {
            auto settings = read_json_if_exists(device_settings::get_claude_settings_path());
            if (!settings) return std::unexpected(settings.error());
            return *settings ? identity_of(app, **settings) : LiveIdentity{};
        }
        case core::AppType::Gemini: {
            auto env = gemini_config::read_gemini_env();
            if (!env) return std::unexpected(env.error());
            return identity_of(app, gemini_config::env_to_settings_json(*env));
        }
        case core::AppType::Codex: {
            auto auth = read_json_if_exists(codex_config::get_codex_auth_path());
            if (!auth) return std::unexpected(auth.error());
            auto text = live_common::read_text_if_exists(codex_config::get_codex_config_path());
            if (!text) return std::unexpected(text.error());
            return codex_identity(*auth ? &**auth : nullptr, text->value_or(""));
        }
        default: return LiveIdentity{};
    }
}

error::Result<std::optional<std::string>> find_live_holder(core::AppType app, const core::ProviderManager& providers,
                                                           const std::optional<std::string>& preferred) {
    auto live = identity_of_live_files(app);
    if (!live) return std::unexpected(live.error());
    auto holds = [&](const core::Provider& p) { return identity_of(app, p.settings_config) == *live; };
    if (preferred)
        if (const core::Provider* p = providers.providers.find(*preferred); p && holds(*p)) return preferred;
    for (const auto& [id, p] : providers.providers)
        if (holds(p)) return std::optional<std::string>(id);
    return std::optional<std::string>();
}

error::Status check_plan_holds(core::AppType app, const LiveWritePlan& plan, const core::Provider& provider,
                               const std::optional<std::string>& snippet, bool apply_common) {
    LiveIdentity have;
    switch (plan.kind) {
        case LiveWritePlan::Kind::Claude: have = identity_of(app, plan.document); break;
        case LiveWritePlan::Kind::Gemini: have = identity_of(app, gemini_config::env_to_settings_json(plan.env)); break;
        case LiveWritePlan::Kind::Codex: {
            std::optional<json::Value> auth;
            if (plan.auth_action == CodexAuthAction::Write) auth = plan.auth;
            if (plan.auth_action == CodexAuthAction::Keep) {
                auto file = read_json_if_exists(codex_config::get_codex_auth_path());
                if (!file) return std::unexpected(file.error());
                auth = std::move(*file);
            }
            have = codex_identity(auth ? &*auth : nullptr, plan.config_text);
            break;
        }
        default: return {};
    }
    auto value = build_live_snapshot(app, provider, snippet, apply_common);
    if (!value) return std::unexpected(value.error());
    LiveIdentity want =
        app == core::AppType::Gemini && !plan.gemini_api_key_mode ? LiveIdentity{} : identity_of(app, *value);
    if (app == core::AppType::Codex && plan.kind == LiveWritePlan::Kind::Codex) {
        // The written config carries the key as bearer token when the sign-in
        // in auth.json is preserved.
        if (auto token = codex_config::extract_bearer_token(plan.config_text); token && !want.contains("key"))
            want.emplace("key", *token);
    }
    if (want == have) return {};
    std::string fields = identity_difference(want, have);
    return std::unexpected(error::core_error_localized(
        "provider.switch.local_value_kept",
        "已停止写入：保留本地值后，live 文件中的 " + fields + " 将不属于供应商 '" + provider.id + "'。未做任何更改。",
        "Stopped: with the local values kept, the live files would hold another " + fields + " than provider '" +
            provider.id + "'. Nothing was changed."));
}

live_merge::OwnedPath provider_owned_paths(core::AppType app) {
    switch (app) {
        case core::AppType::Claude:
            return [](std::string_view path) {
                if (path == "apiBaseUrl" || path == "primaryModel" || path == "smallFastModel") return true;
                return path.starts_with("env.ANTHROPIC_");
            };
        case core::AppType::Codex:
            return [](std::string_view path) {
                // Besides the provider's own keys, the two brindle's Codex
                // providers write beside them (`codex_config::build_provider_config_text`):
                // they leave with the provider that brought them, unless the
                // user changed them since.
                for (std::string_view top : {"model", "model_provider", "base_url", "profile", "model_providers"})
                    if (path == top) return true;
                if (codex_config::is_provider_template_key(path)) return true;
                if (path.starts_with("model_providers.")) return true;
                if (path.starts_with("profiles.")) {
                    auto last = path.substr(path.rfind('.') + 1);
                    return path.find('.', 9) != std::string_view::npos && (last == "model" || last == "model_provider");
                }
                return false;
            };
        default: return [](std::string_view) { return false; };
    }
}

bool gemini_provider_env_key(std::string_view key) {
    for (std::string_view k : kGeminiIdentity)
        if (key == k) return true;
    return key == "GEMINI_MODEL";
}

} // namespace brindle::services::provider
