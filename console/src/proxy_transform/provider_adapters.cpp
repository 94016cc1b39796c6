#include "proxy_transform/provider_adapters.h"

#include <spdlog/spdlog.h>

#include <initializer_list>

#include "codex_config/codex_config.h"
#include "core/test_switch.h"
#include "proxy_transform/ids.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/text.h"
#include "proxy_transform/transform.h"
#include "proxy_transform/transform_gemini.h"
#include "proxy_transform/transform_responses.h"
#include "proxy_transform/claude.h"
#include "text/trimmed_or_none.h"

namespace brindle::proxy_transform {

using json::Value;

namespace {

const Value* settings_member(const core::Provider& p, std::string_view key) {
    return p.settings_config.is_object() ? p.settings_config.find(key) : nullptr;
}
const std::string* settings_str(const core::Provider& p, std::string_view key) {
    return jx::str(settings_member(p, key));
}
const std::string* env_str(const core::Provider& p, std::string_view key) {
    const Value* env = settings_member(p, "env");
    return env && env->is_object() ? jx::str(*env, key) : nullptr;
}

// "apiKey", or "api_key" when "apiKey" does not exist at all.
std::optional<std::string> settings_api_key(const Value* holder) {
    if (!holder || !holder->is_object()) return std::nullopt;
    const Value* key = holder->find("apiKey");
    if (!key) key = holder->find("api_key");
    return brindle::text::unicode_trimmed_or_none(jx::str(key));
}

bool meta_type_is(const core::Provider& p, std::string_view type) {
    return p.meta && p.meta->provider_type && *p.meta->provider_type == type;
}

std::string known_format_or_anthropic(const std::string& f) {
    if (f == "openai_responses" || f == "gemini_native" || f == "openai_chat") return f;
    return "anthropic";
}

bool starts_google_oauth(std::string_view key) {
    return (key.size() > 4 && key.starts_with(kGoogleAccessTokenPrefix)) || key.starts_with("{");
}

std::optional<std::string> config_text_provider_value(const core::Provider& p, const char* key) {
    const std::string* config = settings_str(p, "config");
    if (!config) return std::nullopt;
    return codex_config::active_provider_value(*config, key);
}

std::optional<std::string> quoted_after(std::string_view text, std::string_view marker, char quote) {
    std::string needle = std::string(marker) + quote;
    std::size_t at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t start = at + needle.size();
    std::size_t end = text.find(quote, start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start, end - start));
}

// The pieces written one after the other into a text made once, with room for `more` bytes after them.
std::string joined(std::initializer_list<std::string_view> pieces, std::size_t more = 0) {
    std::size_t size = more;
    for (std::string_view piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (std::string_view piece : pieces) out.append(piece);
    return out;
}

void bearer(HeaderList& h, std::string_view token) {
    h.emplace_back("Authorization", joined({"Bearer ", token}));
}

void google_oauth_headers(HeaderList& h, const AuthInfo& auth) {
    bearer(h, auth.access_token ? *auth.access_token : auth.api_key);
    h.emplace_back("x-goog-api-client", "GeminiCLI/1.0");
}

} // namespace

std::optional<GeminiOAuthCredentials> parse_gemini_oauth_credentials(std::string_view input) {
    std::string_view t = brindle::text::unicode_trim(input);
    if (t.empty()) return std::nullopt;
    if (t.size() > 4 && t.starts_with(kGoogleAccessTokenPrefix))
        return GeminiOAuthCredentials{std::string(t), {}, {}, {}};
    if (!t.starts_with("{")) return std::nullopt;
    auto v = jx::parse(t);
    if (!v || !v->is_object()) return std::nullopt;
    GeminiOAuthCredentials c;
    c.access_token = jx::str_or(*v, "access_token");
    if (const auto* s = jx::str(*v, "refresh_token")) c.refresh_token = *s;
    if (const auto* s = jx::str(*v, "client_id")) c.client_id = *s;
    if (const auto* s = jx::str(*v, "client_secret")) c.client_secret = *s;
    if (c.access_token.empty() && !c.refresh_token) return std::nullopt;
    return c;
}

std::optional<std::string> extract_gemini_api_key(const core::Provider& p) {
    if (auto k = brindle::text::unicode_trimmed_or_none(env_str(p, "GEMINI_API_KEY"))) return k;
    return settings_api_key(p.settings_config.is_object() ? &p.settings_config : nullptr);
}

// ---------------------------------------------------------------- Claude app

namespace claude {

std::string claude_api_format(const core::Provider& p) {
    if (p.meta) {
        if (meta_type_is(p, "codex_oauth")) return "openai_responses";
        if (p.meta->api_format) return known_format_or_anthropic(*p.meta->api_format);
    }
    if (const auto* f = settings_str(p, "api_format")) return known_format_or_anthropic(*f);
    if (const Value* compat = settings_member(p, "openrouter_compat_mode")) {
        bool on = false;
        if (const auto* s = compat->if_string()) {
            std::string v = text::ascii_lower(brindle::text::unicode_trim(*s));
            on = v == "1" || v == "true";
        } else if (compat->is_bool()) {
            on = compat->as_bool();
        } else if (compat->is_integer() && compat->is_i64()) {
            on = compat->as_i64() != 0;
        }
        if (on) return "openai_chat";
    }
    return "anthropic";
}

bool api_format_needs_transform(std::string_view f) {
    return f == "openai_responses" || f == "gemini_native" || f == "openai_chat";
}

bool is_copilot_provider(const core::Provider& p) {
    if (meta_type_is(p, "github_copilot")) return true;
    auto base = ClaudeAdapter().extract_base_url(p);
    return base && base->find(kCopilotApiDomain) != std::string::npos;
}

bool needs_conversion(const core::Provider& p) {
    if (meta_type_is(p, "codex_oauth")) return true;
    if (is_copilot_provider(p)) return true;
    return api_format_needs_transform(claude_api_format(p));
}

std::optional<std::string> extract_api_key(const core::Provider& p) {
    for (std::string_view key :
         {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY"})
        if (auto k = brindle::text::unicode_trimmed_or_none(env_str(p, key))) return k;
    return settings_api_key(p.settings_config.is_object() ? &p.settings_config : nullptr);
}

bool mentions_reasoning_echo_vendor(std::string_view t) {
    std::string lower = text::ascii_lower(t);
    for (std::string_view v : {"moonshot", "kimi", "deepseek", "mimo", "xiaomimimo"})
        if (lower.find(v) != std::string::npos) return true;
    return false;
}

bool base_settings_mention_echo_vendor(const core::Provider& p) {
    if (const auto* s = env_str(p, "ANTHROPIC_BASE_URL"); s && mentions_reasoning_echo_vendor(*s)) return true;
    for (std::string_view key : {"base_url", "baseURL", "apiEndpoint"})
        if (const auto* s = settings_str(p, key); s && mentions_reasoning_echo_vendor(*s)) return true;
    return false;
}

JsonResult transform_claude_request(Value body, const core::Provider& p, std::string_view format,
                                    const std::optional<std::string>& session_id,
                                    const gemini_shadow::GeminiShadow* shadow) {
    std::optional<std::string> cache_key;
    if (p.meta && p.meta->prompt_cache_key) cache_key = p.meta->prompt_cache_key;
    if (format == "openai_chat") {
        const auto* model = jx::str(body, "model");
        bool echo = (model && mentions_reasoning_echo_vendor(*model)) || base_settings_mention_echo_vendor(p);
        return transform::anthropic_to_openai(std::move(body), cache_key, echo);
    }
    if (format == "gemini_native")
        return transform_gemini::anthropic_to_gemini(std::move(body), shadow, p.id, session_id);
    if (format == "openai_responses") {
        if (!cache_key && session_id) {
            std::string_view t = brindle::text::unicode_trim(*session_id);
            if (!t.empty()) cache_key = std::string(t);
        }
        bool fast = p.meta && p.meta->codex_fast_mode.value_or(false);
        return transform_responses::anthropic_to_responses(std::move(body), cache_key, meta_type_is(p, "codex_oauth"),
                                                           fast);
    }
    return body;
}

bool ensure_tool_use_thinking(Value& body, const core::Provider& p, std::string_view format) {
    if (brindle::text::unicode_trim(format) != "anthropic") return false;
    return ensure_tool_use_thinking(body, base_settings_mention_echo_vendor(p), format);
}

bool ensure_tool_use_thinking(Value& body, bool settings_echo, std::string_view format) {
    if (brindle::text::unicode_trim(format) != "anthropic") return false;
    const auto* model = jx::str(body, "model");
    if (!((model && mentions_reasoning_echo_vendor(*model)) || settings_echo)) return false;
    Value* messages = body.find("messages");
    if (!messages || !messages->is_array()) return false;
    bool changed = false;
    for (auto& msg : messages->as_array()) {
        const auto* role = jx::str(msg, "role");
        Value* content = msg.find("content");
        if (!role || *role != "assistant" || !content || !content->is_array()) continue;
        auto& blocks = content->as_array();
        bool has_tool = false, has_thinking = false;
        for (const auto& b : blocks) has_tool = has_tool || jx::type_is(b, "tool_use");
        if (!has_tool) continue;
        for (auto& b : blocks) {
            if (jx::type_is(b, "redacted_thinking")) {
                b = Value::object({{"type", "thinking"}, {"thinking", "[redacted thinking]"}});
                has_thinking = changed = true;
            } else if (jx::type_is(b, "thinking")) {
                has_thinking = true;
                if (b.as_object().erase_ordered("signature")) changed = true;
                const auto* t = jx::str(b, "thinking");
                if (!t || brindle::text::is_unicode_blank(*t)) {
                    b.as_object().insert_or_assign("thinking", "tool call");
                    changed = true;
                }
            }
        }
        if (!has_thinking) {
            blocks.insert(blocks.begin(), Value::object({{"type", "thinking"}, {"thinking", "tool call"}}));
            changed = true;
        }
    }
    return changed;
}

} // namespace claude

std::string chatgpt_codex_base_url() {
    // Tests of a development build answer the backend from a loopback server.
    if (auto set = core::test_service_address("BRINDLE_CHATGPT_URL")) return *set + "/backend-api/codex";
    return std::string(kChatGptCodexBaseUrl);
}

std::expected<std::string, ConfigError> ClaudeAdapter::extract_base_url(const core::Provider& p) const {
    if (meta_type_is(p, "codex_oauth")) return chatgpt_codex_base_url();
    const std::string* found = env_str(p, "ANTHROPIC_BASE_URL");
    for (std::string_view key : {"base_url", "baseURL", "apiEndpoint"})
        if (!found) found = settings_str(p, key);
    if (!found) return std::unexpected(ConfigError{"Claude Provider 缺少 base_url 配置"});
    return std::string(text::strip_trailing_slashes(*found));
}

std::optional<AuthInfo> ClaudeAdapter::extract_auth(const core::Provider& p) const {
    if (claude::claude_api_format(p) == "gemini_native") {
        auto key = claude::extract_api_key(p);
        if (!key) return std::nullopt;
        if (!starts_google_oauth(*key)) return AuthInfo{*key, std::nullopt, AuthStrategy::Google};
        AuthInfo info{*key, std::nullopt, AuthStrategy::GoogleOAuth};
        if (auto creds = parse_gemini_oauth_credentials(*key)) {
            if (!creds->access_token.empty()) {
                info.access_token = creds->access_token;
            } else {
                spdlog::warn(
                    "[Gemini OAuth] access_token missing or empty for provider `{}`; bearer auth will likely fail "
                    "with 401. Refresh ~/.gemini/oauth_creds.json via the gemini CLI to obtain a new token.",
                    p.id);
            }
        }
        return info;
    }
    if (meta_type_is(p, "codex_oauth"))
        return AuthInfo{"codex_oauth_placeholder", std::nullopt, AuthStrategy::CodexOAuth};
    if (claude::is_copilot_provider(p))
        return AuthInfo{"copilot_placeholder", std::nullopt, AuthStrategy::GitHubCopilot};
    AuthStrategy strategy = AuthStrategy::Anthropic;
    auto base = extract_base_url(p);
    if (base && base->find(kOpenRouterHost) != std::string::npos) {
        strategy = AuthStrategy::Bearer;
    } else {
        const std::string* mode = settings_str(p, "auth_mode");
        if (!mode) mode = env_str(p, "AUTH_MODE");
        if (mode && *mode == "bearer_only") strategy = AuthStrategy::BearerOnly;
    }
    auto key = claude::extract_api_key(p);
    if (!key) return std::nullopt;
    return AuthInfo{*key, std::nullopt, strategy};
}

void ClaudeAdapter::add_auth_headers(HeaderList& h, const AuthInfo& auth) const {
    switch (auth.strategy) {
        case AuthStrategy::Anthropic:
            bearer(h, auth.api_key);
            h.emplace_back("x-api-key", auth.api_key);
            break;
        case AuthStrategy::BearerOnly:
        case AuthStrategy::Bearer: bearer(h, auth.api_key); break;
        case AuthStrategy::Google: h.emplace_back("x-goog-api-key", auth.api_key); break;
        case AuthStrategy::GoogleOAuth: google_oauth_headers(h, auth); break;
        case AuthStrategy::GitHubCopilot:
            append_copilot_headers(h, auth.api_key, CopilotHeaderValues{.request_id = ids::uuid_v4_hyphenated()});
            break;
        case AuthStrategy::CodexOAuth:
            bearer(h, auth.api_key);
            h.emplace_back("originator", "brindle");
            break;
    }
}

void append_copilot_headers(HeaderList& h, std::string_view token, const CopilotHeaderValues& v) {
    bearer(h, token);
    h.emplace_back("editor-version", "vscode/1.110.1");
    h.emplace_back("editor-plugin-version", "copilot-chat/0.38.2");
    h.emplace_back("copilot-integration-id", "vscode-chat");
    h.emplace_back("user-agent", "GitHubCopilotChat/0.38.2");
    h.emplace_back("x-github-api-version", "2025-10-01");
    h.emplace_back("openai-intent", "conversation-agent");
    h.emplace_back("x-initiator", v.initiator);
    h.emplace_back("x-interaction-type", v.interaction_type);
    h.emplace_back("x-vscode-user-agent-library-version", "electron-fetch");
    h.emplace_back("x-request-id", v.request_id);
    h.emplace_back("x-agent-task-id", v.request_id);
    if (v.interaction_id) h.emplace_back("x-interaction-id", *v.interaction_id);
}

std::string ClaudeAdapter::build_url(std::string_view base, std::string_view endpoint) const {
    // Either form of ChatGPT's base ends so; any other base is not looked up.
    if (base.ends_with("/backend-api/codex") && base == chatgpt_codex_base_url()) return joined({base, "/responses"});
    constexpr std::string_view beta = "?beta=true";
    std::string url =
        joined({text::strip_trailing_slashes(base), "/", text::strip_leading_slashes(endpoint)}, beta.size());
    while (url.find("/v1/v1") != std::string::npos) url = text::replace_all(url, "/v1/v1", "/v1");
    if (endpoint.find("/v1/messages") != std::string_view::npos &&
        endpoint.find("/v1/chat/completions") == std::string_view::npos && endpoint.find('?') == std::string_view::npos)
        url += beta;
    return url;
}

bool ClaudeAdapter::needs_transform(const core::Provider& p) const {
    return claude::needs_conversion(p);
}

JsonResult ClaudeAdapter::transform_request(Value body, const core::Provider& p) const {
    return claude::transform_claude_request(std::move(body), p, claude::claude_api_format(p), std::nullopt, nullptr);
}

JsonResult ClaudeAdapter::transform_response(Value body) const {
    return claude::upstream_response_to_anthropic(std::move(body));
}

// ---------------------------------------------------------------- Codex app

std::expected<std::string, ConfigError> CodexAdapter::extract_base_url(const core::Provider& p) const {
    std::optional<std::string> found;
    if (const auto* s = settings_str(p, "base_url")) found = *s;
    else if (const auto* s2 = settings_str(p, "baseURL")) found = *s2;
    else if (const Value* config = settings_member(p, "config")) {
        if (config->is_object()) {
            if (const auto* s3 = jx::str(*config, "base_url")) found = *s3;
        } else if (const auto* t = config->if_string()) {
            found = quoted_after(*t, "base_url = ", '"');
            if (!found) found = quoted_after(*t, "base_url = ", '\'');
        }
    }
    if (!found) return std::unexpected(ConfigError{"Codex Provider 缺少 base_url 配置"});
    return std::string(text::strip_trailing_slashes(*found));
}

std::optional<AuthInfo> CodexAdapter::extract_auth(const core::Provider& p) const {
    std::optional<std::string> key = brindle::text::unicode_trimmed_or_none(env_str(p, "OPENAI_API_KEY"));
    if (!key)
        if (const Value* auth = settings_member(p, "auth"); auth && auth->is_object())
            key = brindle::text::unicode_trimmed_or_none(jx::str(*auth, "OPENAI_API_KEY"));
    if (!key) key = settings_api_key(p.settings_config.is_object() ? &p.settings_config : nullptr);
    if (!key) {
        if (const Value* config = settings_member(p, "config")) {
            if (config->is_object()) {
                const Value* k = config->find("api_key");
                if (!k) k = config->find("apiKey");
                key = brindle::text::unicode_trimmed_or_none(jx::str(k));
            } else if (config->is_string()) {
                auto token = config_text_provider_value(p, "experimental_bearer_token");
                key = brindle::text::unicode_trimmed_or_none(token ? &*token : nullptr);
            }
        }
    }
    if (!key) return std::nullopt;
    return AuthInfo{*key, std::nullopt, AuthStrategy::Bearer};
}

void CodexAdapter::add_auth_headers(HeaderList& h, const AuthInfo& auth) const {
    bearer(h, auth.api_key);
}

std::string CodexAdapter::build_url(std::string_view base_in, std::string_view endpoint) const {
    std::string_view base = text::strip_trailing_slashes(base_in);
    std::string_view ep = text::strip_leading_slashes(endpoint);
    std::size_t scheme = base.find("://");
    bool has_path = scheme == std::string_view::npos ? base.find('/') != std::string_view::npos
                                                     : base.find('/', scheme + 3) != std::string_view::npos;
    std::string url = joined({base, (base.ends_with("/v1") || has_path) ? "/" : "/v1/", ep});
    while (url.find("/v1/v1") != std::string::npos) url = text::replace_all(url, "/v1/v1", "/v1");
    return url;
}

// ---------------------------------------------------------------- Gemini app

std::expected<std::string, ConfigError> GeminiAdapter::extract_base_url(const core::Provider& p) const {
    const std::string* found = nullptr;
    for (std::string_view key : {"GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "BASE_URL"})
        if (!found) found = env_str(p, key);
    for (std::string_view key : {"base_url", "baseURL"})
        if (!found) found = settings_str(p, key);
    if (!found) return std::unexpected(ConfigError{"Gemini Provider 缺少 base_url 配置"});
    return std::string(text::strip_trailing_slashes(*found));
}

std::optional<AuthInfo> GeminiAdapter::extract_auth(const core::Provider& p) const {
    auto key = extract_gemini_api_key(p);
    if (!key) return std::nullopt;
    if (!starts_google_oauth(*key)) return AuthInfo{*key, std::nullopt, AuthStrategy::Google};
    AuthInfo info{*key, std::nullopt, AuthStrategy::GoogleOAuth};
    if (auto creds = parse_gemini_oauth_credentials(*key); creds && !creds->access_token.empty())
        info.access_token = creds->access_token;
    return info;
}

void GeminiAdapter::add_auth_headers(HeaderList& h, const AuthInfo& auth) const {
    if (auth.strategy == AuthStrategy::GoogleOAuth) google_oauth_headers(h, auth);
    else h.emplace_back("x-goog-api-key", auth.api_key);
}

std::string GeminiAdapter::build_url(std::string_view base, std::string_view endpoint) const {
    std::string url = joined({text::strip_trailing_slashes(base), "/", text::strip_leading_slashes(endpoint)});
    if (url.find("/v1beta/v1beta") != std::string::npos) url = text::replace_all(url, "/v1beta/v1beta", "/v1beta");
    if (url.find("/v1/v1") != std::string::npos) url = text::replace_all(url, "/v1/v1", "/v1");
    return url;
}

const ProviderAdapter& adapter_for(core::AppType app) {
    static const ClaudeAdapter claude_adapter;
    static const CodexAdapter codex_adapter;
    static const GeminiAdapter gemini_adapter;
    switch (app) {
        case core::AppType::Claude: return claude_adapter;
        case core::AppType::Gemini: return gemini_adapter;
        default: return codex_adapter;
    }
}

// ---------------------------------------------------------------- Codex decisions

namespace codex {

bool is_chat_api_format(std::string_view t) {
    std::string v = text::ascii_lower(brindle::text::unicode_trim(t));
    for (std::string_view f :
         {"chat", "openai_chat", "openai-chat", "chat_completions", "chat-completions", "openai_chat_completions"})
        if (v == f) return true;
    return false;
}

bool is_chat_completions_url(std::string_view t) {
    std::string v = text::ascii_lower(text::strip_trailing_slashes(t));
    return v.size() > 16 && v.ends_with("/chat/completions");
}

bool provider_uses_chat_completions(const core::Provider& p) {
    if (p.meta && p.meta->api_format) return is_chat_api_format(*p.meta->api_format);
    if (const auto* f = settings_str(p, "api_format")) return is_chat_api_format(*f);
    if (const auto* f = settings_str(p, "apiFormat")) return is_chat_api_format(*f);
    std::optional<Value> doc;
    if (const auto* config = settings_str(p, "config")) doc = codex_config::parse_config_plain(*config);
    const Value* provider = doc ? codex_config::active_provider_entry(*doc) : nullptr;
    if (doc) {
        const std::string* wire = provider ? jx::str(*provider, "wire_api") : nullptr;
        if (!wire) wire = jx::str(*doc, "wire_api");
        if (wire) return is_chat_api_format(*wire);
    }
    const Value* base = settings_member(p, "base_url");
    if (!base) base = settings_member(p, "baseURL");
    if (const auto* s = jx::str(base)) return is_chat_completions_url(*s);
    if (const std::string* url = provider ? jx::str(*provider, "base_url") : nullptr)
        return is_chat_completions_url(*url);
    return false;
}

bool needs_responses_to_chat(const core::Provider& p, std::string_view endpoint) {
    std::string_view path = endpoint.substr(0, endpoint.find('?'));
    if (path != "/responses" && path != "/v1/responses" && path != "/responses/compact" &&
        path != "/v1/responses/compact")
        return false;
    return provider_uses_chat_completions(p);
}

std::optional<std::string> configured_model(const core::Provider& p) {
    if (auto m = brindle::text::unicode_trimmed_or_none(settings_str(p, "model"))) return m;
    if (const auto* config = settings_str(p, "config"))
        if (auto doc = codex_config::parse_config_plain(*config))
            return brindle::text::unicode_trimmed_or_none(jx::str(*doc, "model"));
    return std::nullopt;
}

std::optional<std::string> resolve_chat_model(const core::Provider& p, Value& body) {
    if (!provider_uses_chat_completions(p)) return std::nullopt;
    std::vector<std::string> catalogue;
    if (const Value* cat = settings_member(p, "modelCatalog"))
        if (const json::Array* models = jx::arr(*cat, "models"))
            for (const auto& m : *models)
                if (auto name = brindle::text::unicode_trimmed_or_none(jx::str(m, "model"))) catalogue.push_back(*name);
    if (auto requested = brindle::text::unicode_trimmed_or_none(jx::str(body, "model"));
        requested && std::find(catalogue.begin(), catalogue.end(), *requested) != catalogue.end())
        return requested;
    auto configured = configured_model(p);
    // A body that is not an object cannot carry a model; it is left as it is.
    if (configured && body.is_object()) body.as_object().insert_or_assign("model", *configured);
    return configured;
}

std::optional<core::CodexChatReasoningConfig> resolve_chat_reasoning(const core::Provider& p, const Value& body) {
    if (p.meta && p.meta->codex_chat_reasoning) {
        core::CodexChatReasoningConfig c = *p.meta->codex_chat_reasoning;
        if (!c.supports_thinking && c.supports_effort.value_or(false)) c.supports_thinking = true;
        return c;
    }
    std::string model;
    if (const auto* m = jx::str(body, "model")) model = *m;
    else if (auto m2 = configured_model(p)) model = *m2;
    std::string base;
    const Value* b = settings_member(p, "base_url");
    if (!b) b = settings_member(p, "baseURL");
    if (const auto* s = jx::str(b)) base = *s;
    else if (auto url = config_text_provider_value(p, "base_url")) base = *url;
    std::string name_base = text::ascii_lower(p.name + " " + base);
    std::string all = text::ascii_lower(p.name + " " + base + " " + model);
    auto has = [](const std::string& hay, std::initializer_list<std::string_view> needles) {
        for (auto n : needles)
            if (hay.find(n) != std::string::npos) return true;
        return false;
    };
    auto cfg = [](const char* thinking, const char* effort, std::optional<std::string> mode, const char* output,
                  bool supports_thinking, bool supports_effort) {
        core::CodexChatReasoningConfig c;
        c.thinking_param = thinking;
        c.effort_param = effort;
        c.effort_value_mode = std::move(mode);
        c.output_format = output;
        c.supports_thinking = supports_thinking;
        c.supports_effort = supports_effort;
        return c;
    };
    if (has(name_base, {"openrouter"})) return cfg("none", "reasoning.effort", "openrouter", "auto", false, true);
    if (has(name_base, {"siliconflow"}))
        return cfg("enable_thinking", "none", std::nullopt, "reasoning_content", true, false);
    if (has(all, {"deepseek"})) return cfg("thinking", "reasoning_effort", "deepseek", "reasoning_content", true, true);
    if (has(all, {"stepfun", "step-3.5-flash-2603"}))
        return cfg("none", "reasoning_effort", "low_high", "reasoning", true,
                   text::ascii_lower(model).find("2603") != std::string::npos);
    if (has(all, {"kimi", "moonshot"})) return cfg("thinking", "none", std::nullopt, "reasoning_content", true, false);
    if (has(all, {"glm"})) return cfg("thinking", "none", std::nullopt, "reasoning_content", true, false);
    if (has(all, {"zhipu", kZhipuInternationalDomain}))
        return cfg("thinking", "none", std::nullopt, "reasoning_content", true, false);
    if (has(all, {"qwen", "dashscope", "bailian"}))
        return cfg("enable_thinking", "none", std::nullopt, "reasoning_content", true, false);
    if (has(all, {"minimax"})) return cfg("reasoning_split", "none", std::nullopt, "reasoning_details", true, false);
    if (has(all, {"mimo"})) return cfg("thinking", "none", std::nullopt, "reasoning_content", true, false);
    return std::nullopt;
}

} // namespace codex

} // namespace brindle::proxy_transform
