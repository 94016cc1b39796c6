#include "cli/commands/provider_input_steps.h"

#include "cli/commands/live_conflict.h"
#include "cli/commands/provider_forms.h"
#include "cli/base/i18n.h"
#include "codex_config/codex_config.h"
#include "json/record.h"
#include "proxy_transform/provider_adapters.h"
#include "services/codex_oauth/auth.h"
#include "services/provider/edit.h"
#include "text/text.h"

namespace brindle::cli::commands::provider {

using base::i18n::tr;
using ::brindle::text::trimmed;

namespace {

core::ProviderMeta& ensure_meta(core::Provider& p) {
    if (!p.meta) p.meta = core::ProviderMeta{};
    return *p.meta;
}

const json::Value* settings_string(const core::Provider& p, std::string_view key) {
    const json::Value* v = p.settings_config.is_object() ? p.settings_config.find(key) : nullptr;
    return v && v->is_string() ? v : nullptr;
}

bool switch_on(const json::Value& v) {
    if (v.is_bool()) return v.as_bool();
    if (v.is_integer()) return v.is_u64() ? v.as_u64() != 0 : v.as_i64() != 0;
    if (v.is_string()) {
        std::string t = text::ascii_lower(trimmed(v.as_string()));
        return t == "true" || t == "1";
    }
    return false;
}

bool is_official_category(const core::Provider& p) {
    return p.category && text::ascii_lower(*p.category) == "official";
}

} // namespace

std::string normalize_claude_api_format(std::string_view text) {
    std::string t = trimmed(text);
    if (t == "openai_responses" || t == "gemini_native" || t == "openai_chat") return t;
    return "anthropic";
}

std::string normalize_codex_api_format(std::string_view text) {
    std::string t = text::ascii_lower(trimmed(text));
    for (auto chat :
         {"chat", "openai_chat", "openai-chat", "chat_completions", "chat-completions", "openai_chat_completions"})
        if (t == chat) return "openai_chat";
    return "openai_responses";
}

std::string current_claude_api_format(const core::Provider& p) {
    if (p.meta && p.meta->api_format) return normalize_claude_api_format(*p.meta->api_format);
    if (!p.settings_config.is_object()) return "anthropic";
    if (const json::Value* f = settings_string(p, "api_format")) return normalize_claude_api_format(f->as_string());
    if (const json::Value* flag = p.settings_config.find("openrouter_compat_mode"))
        return switch_on(*flag) ? "openai_chat" : "anthropic";
    return "anthropic";
}

std::string current_codex_api_format(const core::Provider& p) {
    if (p.meta && p.meta->api_format) return normalize_codex_api_format(*p.meta->api_format);
    if (const json::Value* f = settings_string(p, "api_format")) return normalize_codex_api_format(f->as_string());
    if (const json::Value* f = settings_string(p, "apiFormat")) return normalize_codex_api_format(f->as_string());
    return proxy_transform::codex::provider_uses_chat_completions(p) ? "openai_chat" : "openai_responses";
}

error::Result<std::string> select_api_format_option(const std::vector<std::string>& ids, std::string_view current,
                                                    std::string (*label)(std::string_view), std::string_view fallback) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == current) start = i;
    std::vector<std::string> labels;
    for (auto& id : ids) labels.push_back(label(id));
    auto chosen = provider_input::ask_select(tr("API Format", "API 格式"), labels, start);
    if (!chosen) return std::unexpected(chosen.error());
    if (*chosen < ids.size()) return ids[*chosen];
    return start < ids.size() ? ids[start] : std::string(fallback);
}

void remove_api_format_keys(core::Provider& p) {
    if (!p.settings_config.is_object()) return;
    p.settings_config.as_object().erase("api_format");
    p.settings_config.as_object().erase("apiFormat");
}

void clear_empty_meta(core::Provider& p) {
    if (!p.meta) return;
    json::Value v = json::to_value(*p.meta);
    if (v.is_object() && v.as_object().empty()) p.meta.reset();
}

void set_claude_api_format(core::Provider& p, std::string_view id) {
    std::string f = normalize_claude_api_format(id);
    if (f == "anthropic") {
        if (p.meta) p.meta->api_format.reset();
        clear_empty_meta(p);
    } else {
        ensure_meta(p).api_format = f;
    }
    remove_api_format_keys(p);
    if (p.settings_config.is_object()) p.settings_config.as_object().erase("openrouter_compat_mode");
}

void apply_claude_api_key_field(core::AppType app, core::Provider& p,
                                const std::optional<provider_input::ProviderSettingsInput>& answer) {
    if (app != core::AppType::Claude || !answer || !answer->auth_field) return;
    if (is_official_category(p) || provider_input::is_codex_oauth(p) ||
        *answer->auth_field == provider_input::ClaudeAuthField::AuthToken) {
        if (p.meta) p.meta->api_key_field.reset();
        clear_empty_meta(p);
    } else {
        ensure_meta(p).api_key_field = "ANTHROPIC_API_KEY";
    }
}

error::Status prompt_api_format(core::AppType app, core::Provider& p) {
    if (app == core::AppType::Claude) {
        if (provider_input::is_codex_oauth(p)) {
            set_claude_api_format(p, "openai_responses");
            return {};
        }
        if (is_official_category(p)) {
            set_claude_api_format(p, "anthropic");
            return {};
        }
        auto chosen = select_api_format_option({"anthropic", "openai_chat", "openai_responses", "gemini_native"},
                                               current_claude_api_format(p), provider_input::claude_api_format_label,
                                               "anthropic");
        if (!chosen) return std::unexpected(chosen.error());
        set_claude_api_format(p, *chosen);
        return {};
    }
    if (app != core::AppType::Codex) return {};
    if (provider_input::provider_is_official(p)) {
        if (p.meta) {
            p.meta->api_format.reset();
            p.meta->codex_chat_reasoning.reset();
        }
        if (p.settings_config.is_object()) p.settings_config.as_object().erase("modelCatalog");
        clear_empty_meta(p);
    } else {
        auto chosen = select_api_format_option({"openai_responses", "openai_chat"}, current_codex_api_format(p),
                                               provider_input::codex_api_format_label, "openai_responses");
        if (!chosen) return std::unexpected(chosen.error());
        ensure_meta(p).api_format = normalize_codex_api_format(*chosen);
    }
    remove_api_format_keys(p);
    codex_config::force_responses_wire_api(p.settings_config);
    return {};
}

error::Status prompt_codex_oauth_binding(core::AppType app, core::Provider& p) {
    if (app != core::AppType::Claude || !provider_input::is_codex_oauth(p)) return {};
    const std::optional<std::string> bound = p.meta ? p.meta->bound_account_id("codex_oauth") : std::nullopt;
    auto status = services::codex_oauth::auth::get_auth_status("codex_oauth");
    if (!status) return std::unexpected(core::CoreError::message(status.error()));
    // "Follow default" (no account), then the signed-in accounts as listed;
    // a bound account that is no longer signed in stays choosable.
    std::vector<std::string> labels = {tr("Follow default", "跟随默认账号")};
    std::vector<std::optional<std::string>> values = {std::nullopt};
    std::size_t start = 0;
    for (const auto& account : status->accounts) {
        std::string label = account.login + " (" + account.id;
        if (account.is_default) label += ", " + tr("default", "默认");
        labels.push_back(label + ")");
        values.push_back(account.id);
        if (bound && account.id == *bound) start = labels.size() - 1;
    }
    if (bound && start == 0) {
        labels.push_back(*bound);
        values.push_back(*bound);
        start = labels.size() - 1;
    }
    auto chosen = provider_input::ask_select(tr("ChatGPT Account", "ChatGPT 账号"), labels, start);
    if (!chosen) return std::unexpected(chosen.error());
    auto fast =
        provider_input::ask_confirm(tr("FAST mode", "FAST 模式"), p.meta && p.meta->codex_fast_mode.value_or(false));
    if (!fast) return std::unexpected(fast.error());

    if (!p.settings_config.is_object()) p.settings_config = json::Value(json::Object{});
    json::Value& env = provider_input::ensure_object(p.settings_config, "env");
    env.as_object().erase("ANTHROPIC_AUTH_TOKEN");
    env.as_object().erase("ANTHROPIC_API_KEY");
    env.as_object().insert_or_assign("ANTHROPIC_BASE_URL", json::Value(provider_input::kChatGptCodexBackend));
    core::ProviderMeta& m = ensure_meta(p);
    m.provider_type = "codex_oauth";
    m.api_format = "openai_responses";
    std::optional<std::string> account;
    if (const auto& v = values[*chosen]; v && !trimmed(*v).empty()) account = trimmed(*v);
    m.auth_binding = core::AuthBinding{core::AuthBindingSource::ManagedAccount, "codex_oauth", account};
    m.codex_fast_mode = *fast;
    return {};
}

error::Result<std::optional<bool>> prompt_attach_common_config(core::AppType app,
                                                               const std::optional<std::string>& snippet,
                                                               const core::Provider* provider) {
    if (!provider_input::common_config_snippet_usable(app, snippet)) return std::optional<bool>{};
    bool default_yes = !provider ? true : provider->meta && provider->meta->common_config_enabled.value_or(false);
    auto answer = provider_input::ask_confirm(tr("Attach Common Config", "添加通用配置"), default_yes);
    if (!answer) return std::unexpected(answer.error());
    return std::optional<bool>(*answer);
}

error::Status save_new_provider(const core::Provider& p, app_state::AppState& state, core::AppType app) {
    const live_conflict::CommandConflicts conflicts;
    auto r = services::provider::add_provider(state, app, p, conflicts.policy());
    if (!r) return std::unexpected(r.error());
    conflicts.report_settled();
    return {};
}

error::Status save_edited_provider(const core::Provider& p, app_state::AppState& state, core::AppType app) {
    const live_conflict::CommandConflicts conflicts;
    auto r = services::provider::update_provider(state, app, p, conflicts.policy());
    if (!r) return std::unexpected(r.error());
    conflicts.report_settled();
    return {};
}

} // namespace brindle::cli::commands::provider
