#include "cli/commands/provider_templates.h"

#include <optional>

#include "cli/commands/provider_forms.h"
#include "cli/base/i18n.h"
#include "codex_config/codex_config.h"

namespace brindle::cli::commands::provider_input {

using base::i18n::tr;

namespace {

using T = ProviderTemplate;

struct PartnerPreset {
    ProviderTemplate id;
    const char* name;
    const char* label;
    const char* website_url;
    // Per-app endpoints; null where the app does not offer the partner.
    const char* claude;
    const char* codex;
    const char* gemini;
    const char* opencode;
    const char* openclaw;
    const char* hermes;
};

constexpr PartnerPreset kPresets[] = {
    {T::ClaudeApi, "ClaudeAPI", "* ClaudeAPI", "https://console.claudeapi.com", "https://gw.claudeapi.com", nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {T::PackyCode, "PackyCode", "* PackyCode", "https://www.packyapi.com", "https://www.packyapi.com",
     "https://www.packyapi.com/v1", "https://www.packyapi.com", nullptr, nullptr, nullptr},
    {T::Cubence, "Cubence", "* Cubence", "https://cubence.com", "https://api.cubence.com", "https://api.cubence.com/v1",
     "https://api.cubence.com", "https://api.cubence.com/v1", "https://api.cubence.com", "https://api.cubence.com"},
    {T::RunApi, "RunAPI", "* RunAPI", "https://runapi.co", "https://runapi.co", "https://runapi.co/v1", nullptr,
     "https://runapi.co", "https://runapi.co", "https://runapi.co"},
    {T::AiCodeMirror, "AICodeMirror", "* AICodeMirror", "https://www.aicodemirror.com",
     "https://api.aicodemirror.com/api/claudecode", "https://api.aicodemirror.com/api/codex/backend-api/codex",
     "https://api.aicodemirror.com/api/gemini", "https://api.aicodemirror.com/api/claudecode",
     "https://api.aicodemirror.com/api/claudecode", nullptr},
    {T::Dds, "DDS", "* DDS", "https://www.ddsapi.com", "https://www.ddsapi.com", "https://www.ddsapi.com", nullptr,
     nullptr, nullptr, nullptr},
};

const PartnerPreset* preset_of(ProviderTemplate t) {
    for (const auto& p : kPresets)
        if (p.id == t) return &p;
    return nullptr;
}

const char* endpoint_of(const PartnerPreset& p, core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return p.claude;
        case core::AppType::Codex: return p.codex;
        case core::AppType::Gemini: return p.gemini;
        case core::AppType::OpenCode: return p.opencode;
        case core::AppType::OpenClaw: return p.openclaw;
        case core::AppType::Hermes: return p.hermes;
    }
    return nullptr;
}

json::Value obj(std::initializer_list<json::Member> members) {
    return json::Value::object(members);
}

json::Value models_array(std::initializer_list<json::Value> items) {
    return json::Value::array(items);
}

error::Result<json::Value> partner_template_settings(core::AppType app, const PartnerPreset& preset,
                                                     const std::string& id) {
    const char* ep = endpoint_of(preset, app);
    std::string endpoint = ep ? ep : "";
    switch (app) {
        case core::AppType::Claude: return obj({{"env", obj({{"ANTHROPIC_BASE_URL", json::Value(endpoint)}})}});
        case core::AppType::Gemini: return obj({{"env", obj({{"GOOGLE_GEMINI_BASE_URL", json::Value(endpoint)}})}});
        case core::AppType::Codex: {
            std::string text = codex_config::build_provider_config_text(codex_config::provider_key_from_name(id),
                                                                        "gpt-5.4", trimmed(endpoint), "responses");
            return obj({{"config", json::Value(trimmed(text))}});
        }
        case core::AppType::OpenCode: {
            if (preset.id == T::RunApi) {
                json::Value start = obj({{"name", "RunAPI"},
                                         {"options", obj({{"setCacheKey", true}})},
                                         {"models", obj({{"claude-opus-4-8", obj({{"name", "Claude Opus 4.8"}})},
                                                         {"claude-haiku-4-5", obj({{"name", "Claude Haiku 4.5"}})}})}});
                return build_opencode_settings(&start, {.package = "@ai-sdk/anthropic",
                                                        .base_url = endpoint,
                                                        .model_id = "claude-sonnet-4-6",
                                                        .model_name = "Claude Sonnet 4.6"});
            }
            if (preset.id == T::AiCodeMirror)
                return obj({{"npm", "@ai-sdk/anthropic"},
                            {"options", obj({{"baseURL", json::Value(std::string(preset.claude))}})},
                            {"models", obj({{"claude-opus-4.6", obj({{"name", "Claude Opus 4.6"}})},
                                            {"claude-sonnet-4.6", obj({{"name", "Claude Sonnet 4.6"}})}})}});
            return build_opencode_settings(nullptr, {.package = "@ai-sdk/openai-compatible", .base_url = endpoint});
        }
        case core::AppType::Hermes: {
            if (preset.id == T::RunApi) {
                json::Value start = obj({{"name", "runapi"}});
                return build_hermes_settings(
                    &start, "anthropic_messages", endpoint, "",
                    models_array({obj({{"id", "claude-opus-4-8"}, {"name", "Claude Opus 4.8"}}),
                                  obj({{"id", "claude-sonnet-4-6"}, {"name", "Claude Sonnet 4.6"}}),
                                  obj({{"id", "claude-haiku-4-5"}, {"name", "Claude Haiku 4.5"}})}),
                    "");
            }
            return build_hermes_settings(nullptr, "chat_completions", endpoint, "", json::Value(json::Array{}), "");
        }
        case core::AppType::OpenClaw: {
            if (preset.id == T::RunApi) {
                json::Value models = models_array(
                    {obj({{"id", "claude-opus-4-8"}, {"name", "Claude Opus 4.8"}, {"contextWindow", 1000000}}),
                     obj({{"id", "claude-sonnet-4-6"}, {"name", "Claude Sonnet 4.6"}, {"contextWindow", 1000000}}),
                     obj({{"id", "claude-haiku-4-5"}, {"name", "Claude Haiku 4.5"}, {"contextWindow", 200000}})});
                return build_openclaw_settings(nullptr, "anthropic-messages", "", endpoint, false, &models);
            }
            if (preset.id == T::AiCodeMirror) {
                json::Value models = models_array({obj({{"id", "claude-opus-4-6"},
                                                        {"name", "Claude Opus 4.6"},
                                                        {"contextWindow", 200000},
                                                        {"cost", obj({{"input", 5}, {"output", 25}})}}),
                                                   obj({{"id", "claude-sonnet-4-6"},
                                                        {"name", "Claude Sonnet 4.6"},
                                                        {"contextWindow", 200000},
                                                        {"cost", obj({{"input", 3}, {"output", 15}})}})});
                return build_openclaw_settings(nullptr, "anthropic-messages", "", preset.claude, false, &models);
            }
            json::Value placeholder = models_array({obj({{"id", "placeholder-model"}})});
            auto built = build_openclaw_settings(nullptr, "openai-completions", "", endpoint, false, &placeholder);
            if (!built) return built;
            built->as_object().erase("models");
            return built;
        }
    }
    return std::unexpected(core::CoreError::message("未知的应用").in_english("unknown app"));
}

core::ProviderMeta empty_meta() {
    return core::ProviderMeta{};
}

} // namespace

bool is_partner_template(ProviderTemplate t) {
    return preset_of(t) != nullptr;
}

std::vector<TemplateOffer> template_offers(core::AppType app) {
    switch (app) {
        case core::AppType::Claude:
            return {{"Custom", T::Custom},         {"Claude Official", T::ClaudeOfficial}, {"Codex", T::CodexOauth},
                    {"* ClaudeAPI", T::ClaudeApi}, {"* PackyCode", T::PackyCode},          {"* Cubence", T::Cubence},
                    {"* RunAPI", T::RunApi},       {"* AICodeMirror", T::AiCodeMirror},    {"* DDS", T::Dds}};
        case core::AppType::Codex:
            return {{"Custom", T::Custom},
                    {"OpenAI Official", T::OpenAiOfficial},
                    {"* PackyCode", T::PackyCode},
                    {"* Cubence", T::Cubence},
                    {"* RunAPI", T::RunApi},
                    {"* AICodeMirror", T::AiCodeMirror},
                    {"* DDS", T::Dds},
                    {"DeepSeek", T::DeepSeek}};
        case core::AppType::Gemini:
            return {{"Custom", T::Custom},
                    {"Google OAuth", T::GoogleOauth},
                    {"* PackyCode", T::PackyCode},
                    {"* Cubence", T::Cubence},
                    {"* AICodeMirror", T::AiCodeMirror}};
        case core::AppType::OpenCode:
        case core::AppType::OpenClaw:
            return {{"Custom", T::Custom},
                    {"* Cubence", T::Cubence},
                    {"* RunAPI", T::RunApi},
                    {"* AICodeMirror", T::AiCodeMirror}};
        case core::AppType::Hermes: return {{"Custom", T::Custom}, {"* Cubence", T::Cubence}, {"* RunAPI", T::RunApi}};
    }
    return {};
}

std::string supported_template_keys(core::AppType app) {
    std::string out;
    for (const auto& o : template_offers(app)) {
        if (!out.empty()) out += ", ";
        out += template_key(o.template_id);
    }
    return out;
}

error::Status ensure_template_supported(core::AppType app, ProviderTemplate t) {
    for (const auto& o : template_offers(app))
        if (o.template_id == t) return {};
    return std::unexpected(unsupported_template_error(app, template_key(t)));
}

core::CoreError unsupported_template_error(core::AppType app, std::string_view key) {
    const std::string name(core::app_id(app)), list = supported_template_keys(app), k(key);
    return core::CoreError::invalid_input("供应商模板 '" + k + "' 不支持应用 " + name + "。可用模板：" + list)
        .in_english("Provider template '" + k + "' is not supported for " + name + ". Supported templates: " + list);
}

namespace {

void set_identity(core::Provider& p, std::string name, std::string website,
                  const std::vector<std::string>& existing_ids) {
    p.id = generate_slug_id(name, existing_ids);
    p.name = std::move(name);
    p.website_url = std::move(website);
}

error::Status claude_official(core::Provider& p) {
    p.category = "official";
    p.settings_config = obj({{"env", json::Value(json::Object{})}});
    return {};
}

// Claude through a ChatGPT account's Codex backend.
error::Status codex_oauth(core::Provider& p) {
    core::ProviderMeta m = empty_meta();
    m.provider_type = "codex_oauth";
    m.api_format = "openai_responses";
    m.auth_binding = core::AuthBinding{core::AuthBindingSource::ManagedAccount, "codex_oauth", std::nullopt};
    m.codex_fast_mode = false;
    p.meta = std::move(m);
    p.settings_config = obj({{"env", obj({{"ANTHROPIC_BASE_URL", json::Value(kChatGptCodexBackend)},
                                          {"ANTHROPIC_MODEL", "gpt-5.4"},
                                          {"ANTHROPIC_REASONING_MODEL", "gpt-5.4"},
                                          {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "gpt-5.4-mini"},
                                          {"ANTHROPIC_DEFAULT_SONNET_MODEL", "gpt-5.4"},
                                          {"ANTHROPIC_DEFAULT_OPUS_MODEL", "gpt-5.4"}})},
                             {"attribution", obj({{"commit", ""}, {"pr", ""}})}});
    return {};
}

error::Status openai_official(core::Provider& p) {
    p.category = "official";
    core::ProviderMeta m = empty_meta();
    m.codex_official = true;
    p.meta = std::move(m);
    auto s = codex_official_settings(nullptr);
    if (!s) return std::unexpected(s.error());
    p.settings_config = std::move(*s);
    return {};
}

error::Status google_oauth(core::Provider& p) {
    p.category = "official";
    core::ProviderMeta m = empty_meta();
    m.partner_promotion_key = "google-official";
    p.meta = std::move(m);
    p.settings_config = obj({{"env", json::Value(json::Object{})}});
    return {};
}

// DeepSeek for Codex: its Chat API with its own reasoning parameters.
error::Status deepseek(core::Provider& p) {
    p.category = "cn_official";
    p.icon = "deepseek";
    p.icon_color = "#1E88E5";
    core::ProviderMeta m = empty_meta();
    m.api_format = "openai_chat";
    core::CodexChatReasoningConfig r;
    r.thinking_param = "thinking";
    r.effort_param = "reasoning_effort";
    r.effort_value_mode = "deepseek";
    r.output_format = "reasoning_content";
    r.supports_thinking = true;
    r.supports_effort = true;
    m.codex_chat_reasoning = r;
    p.meta = std::move(m);
    std::string config =
        "model_provider = \"custom\"\nmodel = \"deepseek-v4-flash\"\nmodel_reasoning_effort = \"high\"\n"
        "disable_response_storage = true\n"
        "\n[model_providers.custom]\nname = \"deepseek\"\n"
        "base_url = \"https://api.deepseek.com\"\nwire_api = \"responses\"\nrequires_openai_auth = true";
    p.settings_config = obj({{"config", json::Value(config)},
                             {"modelCatalog", obj({{"models", models_array({obj({{"model", "deepseek-v4-flash"},
                                                                                 {"displayName", "DeepSeek V4 Flash"},
                                                                                 {"contextWindow", 1000000}}),
                                                                            obj({{"model", "deepseek-v4-pro"},
                                                                                 {"displayName", "DeepSeek V4 Pro"},
                                                                                 {"contextWindow", 1000000}})})}})}});
    return {};
}

// A partner's preset: its identity, its promotion key and its settings for the app.
error::Result<core::Provider> partner_provider(core::AppType app, ProviderTemplate t,
                                               const std::vector<std::string>& existing_ids) {
    const PartnerPreset* preset = preset_of(t);
    if (!preset)
        return std::unexpected(
            core::CoreError::invalid_input("不支持的供应商模板 '" + std::string(template_key(t)) + "'")
                .in_english("Unsupported provider template '" + std::string(template_key(t)) + "'"));
    core::Provider p;
    set_identity(p, preset->name, preset->website_url, existing_ids);
    if (t == T::RunApi) {
        p.category = "aggregator";
        p.icon = "runapi";
    }
    core::ProviderMeta m = empty_meta();
    m.is_partner = true;
    m.partner_promotion_key = std::string(template_key(t));
    if (app == core::AppType::Codex) m.api_format = "openai_responses";
    p.meta = std::move(m);
    auto settings = partner_template_settings(app, *preset, p.id);
    if (!settings) return std::unexpected(settings.error());
    p.settings_config = std::move(*settings);
    return p;
}

} // namespace

error::Result<core::Provider> build_provider_from_template(core::AppType app, ProviderTemplate t,
                                                           const std::vector<std::string>& existing_ids) {
    if (auto ok = ensure_template_supported(app, t); !ok) return std::unexpected(ok.error());
    if (t == T::Custom)
        return std::unexpected(core::CoreError::invalid_input("自定义供应商模板需要交互式填写字段")
                                   .in_english("Custom provider templates require interactive field prompts"));
    struct BuiltIn {
        ProviderTemplate t;
        const char* name;
        std::string_view website;
        error::Status (*fill)(core::Provider&);
    };
    static constexpr BuiltIn kBuiltIns[] = {
        {T::ClaudeOfficial, "Claude Official", "https://www.anthropic.com/claude-code", claude_official},
        {T::CodexOauth, "Codex", "https://openai.com/chatgpt/pricing", codex_oauth},
        {T::OpenAiOfficial, "OpenAI Official", kChatGptCodexPage, openai_official},
        {T::GoogleOauth, "Google OAuth", "https://ai.google.dev", google_oauth},
        {T::DeepSeek, "DeepSeek", "https://platform.deepseek.com", deepseek},
    };
    for (const BuiltIn& b : kBuiltIns) {
        if (b.t != t) continue;
        core::Provider p;
        set_identity(p, b.name, std::string(b.website), existing_ids);
        if (auto st = b.fill(p); !st) return std::unexpected(st.error());
        return p;
    }
    return partner_provider(app, t, existing_ids);
}

error::Result<core::Provider> build_provider_with_creation_time(core::AppType app, ProviderTemplate t,
                                                                const std::vector<std::string>& existing_ids) {
    auto p = build_provider_from_template(app, t, existing_ids);
    if (p) p->created_at = unix_timestamp_now();
    return p;
}

} // namespace brindle::cli::commands::provider_input
