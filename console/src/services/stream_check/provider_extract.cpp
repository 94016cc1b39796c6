#include "services/stream_check/provider_extract.h"

#include <cctype>

#include "services/web_request/text.h"
#include "gemini_config/gemini_config.h"
#include "json/reader.h"
#include "proxy_transform/provider_adapters.h"
#include "text/text.h"

namespace brindle::services::stream_check::provider_extract {

namespace {

using ::brindle::text::trimmed;

const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}

const std::string* string_at(const json::Value& v, std::string_view key) {
    const json::Value* m = member(v, key);
    return m ? m->if_string() : nullptr;
}

// The first of `keys` present in `v`; its value (whatever its type).
const json::Value* first_present(const json::Value& v, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (const json::Value* m = member(v, key)) return m;
    return nullptr;
}

bool blank(std::string_view s) {
    return trimmed(s).empty();
}

core::CoreError missing_key(const char* key) {
    return error::core_error_localized(key, "缺少 API Key", "API key is missing");
}

// The value between the quotes after the first "base_url = " followed by `quote`.
std::optional<std::string> toml_text_value(const std::string& text, char quote) {
    std::string marker = std::string("base_url = ") + quote;
    auto at = text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    auto start = at + marker.size();
    auto end = text.find(quote, start);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(start, end - start);
}

// Google OAuth access tokens and JSON credential blobs go out as bearer tokens.
void classify_google_key(ProviderCredential& c, bool json_without_token_is_api_key) {
    if (c.api_key.rfind(kGoogleAccessTokenPrefix, 0) == 0) {
        c.strategy = AuthStrategy::GoogleOAuth;
        c.access_token = c.api_key;
        return;
    }
    if (c.api_key.rfind("{", 0) == 0) {
        std::optional<std::string> token;
        if (auto parsed = json::parse(c.api_key); parsed && parsed->is_object())
            if (const std::string* t = string_at(*parsed, "access_token"); t && !blank(*t)) token = trimmed(*t);
        if (token || !json_without_token_is_api_key) {
            c.strategy = AuthStrategy::GoogleOAuth;
            c.access_token = token;
            return;
        }
    }
    c.strategy = AuthStrategy::GoogleApiKey;
}

} // namespace

std::optional<std::string> env_string(const core::Provider& provider, std::string_view name) {
    const json::Value* env = member(provider.settings_config, "env");
    const std::string* v = env ? string_at(*env, name) : nullptr;
    if (!v || blank(*v)) return std::nullopt;
    return trimmed(*v);
}

error::Result<std::string> extract_base_url(const core::Provider& provider, core::AppType app) {
    const json::Value& s = provider.settings_config;
    switch (app) {
        case core::AppType::Claude: {
            const json::Value* env = member(s, "env");
            if (const std::string* v = env ? string_at(*env, "ANTHROPIC_BASE_URL") : nullptr)
                return std::string(::brindle::text::trim_end(*v, "/"));
            for (auto key : {"base_url", "baseURL", "apiEndpoint"})
                if (const std::string* v = string_at(s, key)) return std::string(::brindle::text::trim_end(*v, "/"));
            return std::unexpected(error::core_error_localized("provider.claude.base_url.missing",
                                                               "缺少 ANTHROPIC_BASE_URL 配置",
                                                               "Missing ANTHROPIC_BASE_URL configuration"));
        }
        case core::AppType::Codex: {
            for (auto key : {"base_url", "baseURL"})
                if (const std::string* v = string_at(s, key)) return std::string(::brindle::text::trim_end(*v, "/"));
            if (const json::Value* config = member(s, "config")) {
                if (config->is_object()) {
                    if (const std::string* v = string_at(*config, "base_url"))
                        return std::string(::brindle::text::trim_end(*v, "/"));
                } else if (const std::string* text = config->if_string()) {
                    if (auto v = toml_text_value(*text, '"')) return std::string(::brindle::text::trim_end(*v, "/"));
                    if (auto v = toml_text_value(*text, '\'')) return std::string(::brindle::text::trim_end(*v, "/"));
                }
            }
            return std::unexpected(error::core_error_localized("provider.codex.base_url.missing",
                                                               "config.toml 中缺少 base_url 配置",
                                                               "base_url is missing from config.toml"));
        }
        case core::AppType::Gemini: {
            auto env = gemini_config::settings_json_to_env(s);
            for (auto key : {"GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "BASE_URL"})
                if (auto it = env.find(key); it != env.end())
                    return std::string(::brindle::text::trim_end(it->second, "/"));
            return std::string(kDefaultGeminiBaseUrl);
        }
        case core::AppType::OpenCode: {
            const json::Value* options = member(s, "options");
            const std::string* v = options ? string_at(*options, "baseURL") : nullptr;
            return v ? std::string(::brindle::text::trim_end(*v, "/")) : std::string{};
        }
        case core::AppType::Hermes: {
            const json::Value* v = first_present(s, {"base_url", "baseUrl", "baseURL", "endpoint"});
            return v && v->is_string() ? std::string(::brindle::text::trim_end(v->as_string(), "/")) : std::string{};
        }
        case core::AppType::OpenClaw: {
            const std::string* v = string_at(s, "baseUrl");
            return v ? std::string(::brindle::text::trim_end(*v, "/")) : std::string{};
        }
    }
    return std::string{};
}

std::optional<std::string> extract_claude_api_key(const core::Provider& provider) {
    for (auto name :
         {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY"})
        if (auto v = env_string(provider, name)) return v;
    const json::Value* v = first_present(provider.settings_config, {"apiKey", "api_key"});
    if (v && v->is_string() && !blank(v->as_string())) return trimmed(v->as_string());
    return std::nullopt;
}

std::optional<std::string> extract_codex_api_key(const core::Provider& provider) {
    const json::Value& s = provider.settings_config;
    auto usable = [](const json::Value* v) -> std::optional<std::string> {
        if (v && v->is_string() && !blank(v->as_string())) return v->as_string();
        return std::nullopt;
    };
    if (const json::Value* env = member(s, "env"))
        if (auto v = usable(member(*env, "OPENAI_API_KEY"))) return v;
    if (const json::Value* auth = member(s, "auth"))
        if (auto v = usable(member(*auth, "OPENAI_API_KEY"))) return v;
    if (auto v = usable(first_present(s, {"apiKey", "api_key"}))) return v;
    if (const json::Value* config = member(s, "config"); config && config->is_object())
        if (auto v = usable(first_present(*config, {"api_key", "apiKey"}))) return v;
    return std::nullopt;
}

error::Result<ProviderCredential> extract_credential(const core::Provider& provider, core::AppType app,
                                                     const std::string& base_url) {
    const json::Value& s = provider.settings_config;
    ProviderCredential c;
    switch (app) {
        case core::AppType::Claude: {
            std::string format = proxy_transform::claude::claude_api_format(provider);
            if (format != "gemini_native") {
                if (base_url.find("openrouter.ai") != std::string::npos) {
                    c.strategy = AuthStrategy::Bearer;
                } else {
                    const std::string* mode = string_at(s, "auth_mode");
                    if (!mode)
                        if (const json::Value* env = member(s, "env")) mode = string_at(*env, "AUTH_MODE");
                    c.strategy = mode && *mode == "bearer_only" ? AuthStrategy::BearerOnly : AuthStrategy::Anthropic;
                }
            }
            auto key = extract_claude_api_key(provider);
            if (!key) return std::unexpected(missing_key("provider.claude.api_key.missing"));
            c.api_key = *key;
            if (format == "gemini_native") classify_google_key(c, false);
            return c;
        }
        case core::AppType::Codex: {
            auto key = extract_codex_api_key(provider);
            if (!key) return std::unexpected(missing_key("provider.codex.api_key.missing"));
            c.api_key = *key;
            c.strategy = AuthStrategy::Bearer;
            return c;
        }
        case core::AppType::Gemini: {
            auto env = gemini_config::settings_json_to_env(s);
            for (auto name : {"GOOGLE_ACCESS_TOKEN", "GEMINI_ACCESS_TOKEN"}) {
                auto it = env.find(name);
                if (it == env.end()) continue;
                if (!blank(it->second)) {
                    c.api_key = trimmed(it->second);
                    c.access_token = c.api_key;
                    c.strategy = AuthStrategy::GoogleOAuth;
                    return c;
                }
                break;
            }
            auto it = env.find("GEMINI_API_KEY");
            if (it == env.end() || blank(it->second))
                return std::unexpected(error::core_error_localized("gemini.missing_api_key", "缺少 GEMINI_API_KEY",
                                                                   "Missing GEMINI_API_KEY"));
            c.api_key = trimmed(it->second);
            classify_google_key(c, true);
            return c;
        }
        case core::AppType::OpenCode: {
            const json::Value* options = member(s, "options");
            const std::string* v = options ? string_at(*options, "apiKey") : nullptr;
            if (!v) return std::unexpected(missing_key("provider.opencode.api_key.missing"));
            c.api_key = *v;
            return c;
        }
        case core::AppType::Hermes: {
            const json::Value* v = first_present(s, {"apiKey", "api_key"});
            if (!v || !v->is_string()) return std::unexpected(missing_key("provider.hermes.api_key.missing"));
            c.api_key = v->as_string();
            return c;
        }
        case core::AppType::OpenClaw: {
            const std::string* v = string_at(s, "apiKey");
            if (!v) return std::unexpected(missing_key("provider.openclaw.api_key.missing"));
            c.api_key = *v;
            return c;
        }
    }
    return std::unexpected(missing_key("provider.claude.api_key.missing"));
}

namespace {

// The value of the first line `model = "..."` (or '...') of a TOML text.
std::optional<std::string> codex_config_model(const std::string& text) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
        if (line.rfind("model", 0) == 0) {
            std::size_t i = 5;
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i < line.size() && line[i] == '=') {
                ++i;
                while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
                if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
                    std::size_t start = ++i;
                    while (i < line.size() && line[i] != '"' && line[i] != '\'') ++i;
                    if (i < line.size() && i > start) return std::string(line.substr(start, i - start));
                }
            }
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return std::nullopt;
}

std::optional<std::string> first_model_id_of_array(const json::Value* models) {
    const json::Array* arr = models ? models->if_array() : nullptr;
    if (!arr || arr->empty()) return std::nullopt;
    if (const std::string* id = string_at((*arr)[0], "id")) return *id;
    return std::nullopt;
}

std::optional<std::string> first_key(const json::Value* models) {
    const json::Object* obj = models ? models->if_object() : nullptr;
    if (!obj || obj->empty()) return std::nullopt;
    return obj->members().front().first;
}

} // namespace

std::string extract_test_model(core::AppType app, const core::Provider& provider,
                               const core::StreamCheckConfig& config) {
    const json::Value& s = provider.settings_config;
    switch (app) {
        case core::AppType::Claude: return env_string(provider, "ANTHROPIC_MODEL").value_or(config.claude_model);
        case core::AppType::Gemini: return env_string(provider, "GEMINI_MODEL").value_or(config.gemini_model);
        case core::AppType::Codex: {
            const std::string* text = string_at(s, "config");
            if (text && !blank(*text))
                if (auto m = codex_config_model(*text)) return *m;
            return config.codex_model;
        }
        case core::AppType::OpenCode: return first_key(member(s, "models")).value_or(config.codex_model);
        case core::AppType::Hermes: {
            if (const std::string* m = string_at(s, "model")) return *m;
            if (auto k = first_key(member(s, "models"))) return *k;
            return first_model_id_of_array(member(s, "models")).value_or(config.codex_model);
        }
        case core::AppType::OpenClaw: return first_model_id_of_array(member(s, "models")).value_or(config.codex_model);
    }
    return config.codex_model;
}

} // namespace brindle::services::stream_check::provider_extract
