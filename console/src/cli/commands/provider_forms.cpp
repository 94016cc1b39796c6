// The per-tool settings forms: each reads the current values, asks, and
// writes the answers into a copy of the current object.
#include "cli/commands/provider_forms.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "cli/base/i18n.h"
#include "codex_config/codex_config.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/live.h"
#include "toml_edit/document.h"

namespace brindle::cli::commands::provider_input {

using base::i18n::tr;

namespace {

std::string leave_empty_help() {
    return tr("Leave empty to use default", "留空使用默认值");
}

const json::Value* object_member(const json::Value* v, std::string_view key) {
    const json::Value* m = v ? v->find(key) : nullptr;
    return m && m->is_object() ? m : nullptr;
}

// The text member `key` of `settings` as stored, or `fallback` where it is
// missing, no text or blank.
std::string text_or(const json::Value* settings, std::string_view key, std::string fallback) {
    const json::Value* v = settings ? settings->find(key) : nullptr;
    if (v && v->is_string() && !trimmed(v->as_string()).empty()) return v->as_string();
    return fallback;
}

// The first of `keys` present in `object`, as a non-empty string.
std::optional<std::string> first_present_string(const json::Value* object,
                                                std::initializer_list<std::string_view> keys) {
    if (!object) return std::nullopt;
    for (auto k : keys) {
        if (const json::Value* v = object->find(k)) {
            if (v->is_string() && !v->as_string().empty()) return v->as_string();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string models_text(const json::Value* settings) {
    const json::Value* m = settings ? settings->find("models") : nullptr;
    // As stored: a number the tool's file holds as Infinity or NaN is shown
    // so, and read back so at Enter (never turned into null).
    if (m && m->is_array()) return json::to_record_string(*m);
    return "[]";
}

core::CoreError invalid_json(const json::Error& e) {
    return core::CoreError::invalid_input(tr("Invalid JSON: ", "JSON 无效：") + e.to_string());
}

// A model's context window written as a size ("128k", as the form shows a
// stored one) is saved as its count; any other value is left for the
// model list's check to refuse.
void read_context_sizes(json::Value& models) {
    if (!models.is_array()) return;
    for (json::Value& entry : models.as_array()) {
        json::Value* context = entry.is_object() ? entry.find("contextWindow") : nullptr;
        if (!context || !context->is_string()) continue;
        if (auto n = read_size(context->as_string()); n && *n <= 0xFFFFFFFFull) *context = json::Value(*n);
    }
}

constexpr const char* kModelsPlaceholder = R"([{"id":"gpt-4.1","name":"GPT 4.1"}])";

} // namespace

// ---- Claude -----------------------------------------------------------------------------

error::Result<ProviderSettingsInput> prompt_claude_settings(const json::Value* settings,
                                                            const core::ProviderMeta* meta) {
    print_header(tr("Configure Claude Provider:", "配置 Claude 供应商："));
    const json::Value empty(json::Object{});
    const json::Value& current = settings ? *settings : empty;
    const json::Value* env = object_member(&current, "env");

    auto field_choice =
        ask_select(tr("Auth Field:", "认证字段："),
                   {tr("ANTHROPIC_AUTH_TOKEN (Default)", "ANTHROPIC_AUTH_TOKEN（默认）"), "ANTHROPIC_API_KEY"},
                   uses_anthropic_api_key(meta, current) ? 1 : 0);
    if (!field_choice) return std::unexpected(field_choice.error());
    const ClaudeAuthField field = *field_choice == 1 ? ClaudeAuthField::ApiKey : ClaudeAuthField::AuthToken;
    const char* chosen = field == ClaudeAuthField::ApiKey ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
    const char* other = field == ClaudeAuthField::ApiKey ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY";

    std::string current_key = nonempty_string(env, chosen).value_or(nonempty_string(env, other).value_or(""));
    auto key = ask_secret(tr("API Key:", "API Key："), current_key, current_key.empty() ? "sk-ant-..." : "",
                          leave_empty_help());
    if (!key) return std::unexpected(key.error());

    std::string current_base = nonempty_string(env, "ANTHROPIC_BASE_URL").value_or("");
    auto base =
        ask_text(tr("Base URL:", "Base URL："), current_base,
                 current_base.empty() ? tr("e.g., ", "如 ") + "https://api.anthropic.com" : "", leave_empty_help());
    if (!base) return std::unexpected(base.error());

    auto configure_models = ask_confirm(tr("Configure model names?", "配置模型名称？"), false, leave_empty_help());
    if (!configure_models) return std::unexpected(configure_models.error());

    struct ModelPrompt {
        std::string message;
        const char* variable;
        std::string placeholder;
    };
    const std::string sonnet = tr("e.g., ", "如 ") + "claude-3-5-sonnet-20241022";
    const std::vector<ModelPrompt> model_prompts = {
        {tr("Default Model:", "默认模型："), "ANTHROPIC_MODEL", sonnet},
        {tr("Reasoning Model (Thinking)：", "推理模型 (Thinking)："), "ANTHROPIC_REASONING_MODEL", sonnet},
        {tr("Haiku Model:", "Haiku 模型："), "ANTHROPIC_DEFAULT_HAIKU_MODEL",
         tr("e.g., ", "如 ") + "claude-3-5-haiku-20241022"},
        {tr("Sonnet Model:", "Sonnet 模型："), "ANTHROPIC_DEFAULT_SONNET_MODEL", sonnet},
        {tr("Opus Model:", "Opus 模型："), "ANTHROPIC_DEFAULT_OPUS_MODEL",
         tr("e.g., ", "如 ") + "claude-3-opus-20240229"},
    };
    std::vector<std::string> model_answers;
    if (*configure_models) {
        for (const auto& mp : model_prompts) {
            const json::Value* v = env ? env->find(mp.variable) : nullptr;
            bool has = v && v->is_string();
            auto answer = ask_text(mp.message, has ? v->as_string() : "", has ? "" : mp.placeholder,
                                   tr("Leave empty to use Claude Code default", "留空使用 Claude Code 默认模型"));
            if (!answer) return std::unexpected(answer.error());
            model_answers.push_back(trimmed(*answer));
        }
    }

    const bool was_hidden = claude_attribution_hidden(settings);
    auto hide = ask_confirm(tr("Hide AI Attribution", "隐藏 AI 署名"), was_hidden);
    if (!hide) return std::unexpected(hide.error());

    json::Value out = copy_or_empty(settings);
    json::Value& out_env = ensure_object(out, "env");
    set_or_remove_string(out_env, chosen, *key);
    out_env.as_object().erase(other);
    set_or_remove_string(out_env, "ANTHROPIC_BASE_URL", *base);
    for (std::size_t i = 0; i < model_answers.size(); ++i)
        set_or_remove_string(out_env, model_prompts[i].variable, model_answers[i]);
    if (*hide && !was_hidden) {
        json::Object a;
        a.insert_or_assign("commit", json::Value(""));
        a.insert_or_assign("pr", json::Value(""));
        out.as_object().insert_or_assign("attribution", json::Value(std::move(a)));
    } else if (!*hide && was_hidden) {
        out.as_object().erase("attribution");
    }
    return ProviderSettingsInput{std::move(out), field};
}

// ---- Codex ------------------------------------------------------------------------------

error::Result<ProviderSettingsInput> prompt_codex_settings(const json::Value* settings) {
    print_header(tr("Configure Codex Provider:", "配置 Codex 供应商："));
    const json::Value* auth = object_member(settings, "auth");
    std::string current_key = nonempty_string(auth, "OPENAI_API_KEY").value_or("");
    std::string config_text;
    if (const json::Value* c = settings ? settings->find("config") : nullptr; c && c->is_string())
        config_text = c->as_string();
    std::optional<std::string> current_base, current_model;
    current_base = codex_config::effective_base_url(config_text);
    if (auto doc = toml_edit::parse_plain(config_text)) {
        if (const json::Value* m = doc->find("model"); m && m->is_string()) current_model = m->as_string();
    }

    auto key = ask_secret(tr("OpenAI API Key:", "OpenAI API Key："), current_key, current_key.empty() ? "sk-..." : "",
                          leave_empty_help());
    if (!key) return std::unexpected(key.error());
    const std::string example = "https://api.openai.com/v1";
    auto base = ask_text_until(tr("Base URL", "API 请求地址") + ":", current_base.value_or(""), example,
                               current_base ? "API endpoint (e.g., " + example + ")" : "API endpoint",
                               [](const std::string& answer) -> error::Status {
                                   if (!trimmed(answer).empty()) return {};
                                   return std::unexpected(core::CoreError::invalid_input(
                                       tr("API URL cannot be empty", "API 请求地址不能为空")));
                               });
    if (!base) return std::unexpected(base.error());
    std::string base_url = trimmed(*base);
    auto model_answer = ask_text(tr("Model", "模型") + ":", current_model.value_or(""), current_model ? "" : "gpt-5.4",
                                 current_model ? "Model name (e.g., gpt-5.4, o3)" : "Model name");
    if (!model_answer) return std::unexpected(model_answer.error());
    std::string model = trimmed(*model_answer);
    if (model.empty()) model = "gpt-5.4";
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();

    std::string text = trimmed(config_text).empty()
                           ? codex_config::build_provider_config_text(codex_config::provider_key_from_name("custom"),
                                                                      model, base_url, "responses")
                           : config_text;
    text = codex_config::update_provider_in_config_text(text, base_url, model, "responses", true, "OPENAI_API_KEY");

    json::Value out = copy_or_empty(settings);
    out.as_object().insert_or_assign("config", json::Value(text));
    std::string k = trimmed(*key);
    if (!k.empty()) {
        ensure_object(out, "auth").as_object().insert_or_assign("OPENAI_API_KEY", json::Value(k));
    } else if (json::Value* a = out.find("auth")) {
        if (a->is_object()) a->as_object().erase("OPENAI_API_KEY");
        if (!a->is_object() || a->as_object().empty()) out.as_object().erase("auth");
    }
    return ProviderSettingsInput{std::move(out), std::nullopt};
}

error::Result<json::Value> prompt_codex_official_settings(const json::Value* settings) {
    print_header(tr("Configure Codex Provider:", "配置 Codex 供应商："));
    print_line(
        paint("36", "OpenAI Official keeps the stored auth snapshot and uses the upstream empty official config."));
    return codex_official_settings(settings);
}

// ---- Gemini ------------------------------------------------------------------------------

error::Result<ProviderSettingsInput> prompt_gemini_settings(const json::Value* settings) {
    print_header(tr("Configure Gemini Provider:", "配置 Gemini 供应商："));
    const json::Value* env = object_member(settings, "env");
    const bool key_based = env && !env->as_object().empty();
    auto auth =
        ask_select(tr("Auth Type:", "认证类型："),
                   {tr("Google OAuth (Official)", "Google OAuth（官方）"), tr("Generic API Key", "通用 API Key")},
                   key_based ? 1 : 0, tr("Select authentication method for Gemini", "选择 Gemini 的认证方式"));
    if (!auth) return std::unexpected(auth.error());
    json::Value out = copy_or_empty(settings);
    if (*auth == 0) {
        print_line(paint(
            "33", tr("Using Google OAuth, API Key config will be cleared", "使用 Google OAuth，将清空 API Key 配置")));
        json::Value& e = ensure_object(out, "env");
        for (auto k : {"GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "GEMINI_MODEL"})
            e.as_object().erase(k);
        return ProviderSettingsInput{std::move(out), std::nullopt};
    }
    std::string current_key = nonempty_string(env, "GEMINI_API_KEY").value_or("");
    auto key = ask_secret(tr("Gemini API Key:", "Gemini API Key："), current_key,
                          current_key.empty() ? "AIza... or AQ..." : "",
                          tr("Generic Gemini API Key", "通用的 Gemini API Key"));
    if (!key) return std::unexpected(key.error());
    std::string current_base = nonempty_string(env, "GOOGLE_GEMINI_BASE_URL").value_or("");
    auto base = ask_text(tr("Base URL:", "Base URL："), current_base,
                         current_base.empty() ? tr("e.g., ", "如 ") + "https://generativelanguage.googleapis.com" : "",
                         tr("Leave empty to use official API", "留空使用官方 API"));
    if (!base) return std::unexpected(base.error());
    std::string current_model = nonempty_string(env, "GEMINI_MODEL").value_or("");
    auto model =
        ask_text(tr("Model", "模型") + ":", current_model, current_model.empty() ? "gemini-3-pro-preview" : "", "");
    if (!model) return std::unexpected(model.error());
    json::Value& e = ensure_object(out, "env");
    set_or_remove_string(e, "GEMINI_API_KEY", *key);
    set_or_remove_string(e, "GOOGLE_GEMINI_BASE_URL", *base);
    set_or_remove_string(e, "GEMINI_MODEL", *model);
    return ProviderSettingsInput{std::move(out), std::nullopt};
}

// ---- Hermes ------------------------------------------------------------------------------

error::Result<ProviderSettingsInput> prompt_hermes_settings(const json::Value* settings) {
    print_header(tr("App: Hermes", "应用: Hermes"));
    std::string mode = "chat_completions";
    if (settings) {
        for (auto k : {"api_mode", "apiMode"}) {
            if (const json::Value* v = settings->find(k)) {
                if (v->is_string()) mode = normalize_hermes_api_mode(v->as_string());
                break;
            }
        }
    }
    std::string endpoint = first_present_string(settings, {"base_url", "baseUrl", "baseURL", "endpoint"}).value_or("");
    std::string current_key = first_present_string(settings, {"api_key", "apiKey", "auth_token"}).value_or("");
    std::string models = models_text(settings);
    std::string delay;
    if (const json::Value* d = settings ? settings->find("rate_limit_delay") : nullptr; d && d->is_number()) {
        double x = d->as_f64();
        if (std::isfinite(x) && !(x < 0)) delay = fmt::format("{}", x);
    }

    const std::vector<std::string> modes = {"chat_completions", "anthropic_messages", "codex_responses",
                                            "bedrock_converse"};
    std::size_t start = 0;
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i] == mode) start = i;
    auto chosen = ask_select(tr("API Mode", "API 模式"), modes, start,
                             tr("Provider API protocol. Choose the format that matches your endpoint.",
                                "供应商 API 协议。请选择与端点匹配的格式。"));
    if (!chosen) return std::unexpected(chosen.error());
    auto url = ask_text(tr("API Endpoint", "API 端点"), endpoint, endpoint.empty() ? "https://api.example.com/v1" : "",
                        tr("Use an http:// or https:// address", "请使用 http:// 或 https:// 开头的地址"));
    if (!url) return std::unexpected(url.error());
    auto key =
        ask_secret(tr("API Key:", "API Key："), current_key, current_key.empty() ? "sk-..." : "", leave_empty_help());
    if (!key) return std::unexpected(key.error());
    json::Value models_value(json::Array{});
    auto models_answer =
        ask_text_until(tr("Models", "模型列表"), models == "[]" ? "" : models, kModelsPlaceholder,
                       tr("JSON array; leave empty or [] to omit models.", "JSON 数组；留空或 [] 表示不写入模型。"),
                       [&](const std::string& answer) -> error::Status {
                           models_value = json::Value(json::Array{});
                           std::string t = trimmed(answer);
                           if (t.empty()) return {};
                           auto parsed = json::parse_record(t);
                           if (!parsed) return std::unexpected(invalid_json(parsed.error()));
                           auto checked = validate_hermes_models(*parsed);
                           if (!checked) return std::unexpected(checked.error());
                           models_value = std::move(*checked);
                           return {};
                       });
    if (!models_answer) return std::unexpected(models_answer.error());
    auto delay_answer =
        ask_text(tr("Rate limit delay (seconds)", "请求间隔（秒）"), delay, delay.empty() ? "0.5" : "",
                 tr("Minimum delay in seconds between consecutive requests (optional). Leave empty for no limit.",
                    "连续请求间的最小间隔秒数（可选）。留空表示无限制。"));
    if (!delay_answer) return std::unexpected(delay_answer.error());
    auto built = build_hermes_settings(settings, modes[*chosen], *url, *key, models_value, *delay_answer);
    if (!built) return std::unexpected(built.error());
    return ProviderSettingsInput{std::move(*built), std::nullopt};
}

// ---- OpenClaw -------------------------------------------------------------------------------

error::Result<ProviderSettingsInput> prompt_openclaw_settings(const json::Value* settings) {
    print_header(tr("Configure OpenClaw Provider:", "配置 OpenClaw 供应商："));
    std::string protocol = text_or(settings, "api", "openai-completions");
    std::string current_key = nonempty_string(settings, "apiKey").value_or("");
    std::string current_base = nonempty_string(settings, "baseUrl").value_or("");
    bool send_ua = true;
    if (settings) {
        const json::Value* h = object_member(settings, "headers");
        send_ua = h && h->find("User-Agent");
    }
    std::string models = models_text(settings);

    std::vector<std::string> protocols = {"openai-completions", "openai-responses", "anthropic-messages",
                                          "google-generative-ai", "bedrock-converse-stream"};
    if (std::find(protocols.begin(), protocols.end(), protocol) == protocols.end())
        protocols.insert(protocols.begin(), protocol);
    std::size_t start =
        static_cast<std::size_t>(std::find(protocols.begin(), protocols.end(), protocol) - protocols.begin());
    auto chosen = ask_select(tr("API Protocol:", "API 协议："), protocols, start,
                             tr("Select the protocol compatible with the provider API", "选择与供应商接口兼容的协议"));
    if (!chosen) return std::unexpected(chosen.error());
    auto key =
        ask_secret(tr("API Key:", "API Key："), current_key, current_key.empty() ? "sk-..." : "", leave_empty_help());
    if (!key) return std::unexpected(key.error());
    auto base =
        ask_text(tr("Base URL:", "Base URL："), current_base, current_base.empty() ? "https://api.example.com/v1" : "",
                 tr("Provider API endpoint; leave empty to omit it", "供应商 API 端点，留空则不写入"));
    if (!base) return std::unexpected(base.error());
    auto ua = ask_confirm(tr("Send the default User-Agent?", "发送默认 User-Agent？"), send_ua,
                          tr("When enabled, writes headers.User-Agent; when disabled, removes it",
                             "启用后写入 headers.User-Agent；关闭后移除该请求头"));
    if (!ua) return std::unexpected(ua.error());
    // Every refusal (a JSON typo, no models, a schema error, an older key
    // spelling the save would refuse at the very end) asks again with the
    // answer kept, so none of the answers before it is lost.
    std::optional<json::Value> models_value;
    auto models_answer = ask_text_until(
        tr("Models JSON:", "模型列表 JSON："), models == "[]" ? "" : models, kModelsPlaceholder,
        tr("Enter a non-empty JSON array, for example ", "输入非空 JSON 数组，例如 ") + kModelsPlaceholder,
        [&](const std::string& answer) -> error::Status {
            models_value.reset();
            const std::string t = trimmed(answer);
            if (t.empty()) {
                // A stored provider given no models loses them; a new one needs some.
                if (settings) return {};
                return std::unexpected(core::CoreError::localized("provider.openclaw.models.missing",
                                                                  "OpenClaw 模型列表必须是非空 JSON 数组",
                                                                  "OpenClaw models must be a non-empty JSON array"));
            }
            auto read = json::parse_record(t);
            if (!read) return std::unexpected(invalid_json(read.error()));
            if (auto legacy = services::provider::openclaw_legacy_keys_error(json::Value::object({{"models", *read}})))
                return std::unexpected(*legacy);
            if (settings && read->is_array() && read->as_array().empty()) return {};
            read_context_sizes(*read);
            auto checked = validate_openclaw_models(*read);
            if (!checked) return std::unexpected(checked.error());
            models_value = std::move(*checked);
            return {};
        });
    if (!models_answer) return std::unexpected(models_answer.error());
    auto built = build_openclaw_settings(settings, protocols[*chosen], *key, *base, *ua,
                                         models_value ? &*models_value : nullptr);
    if (!built) return std::unexpected(built.error());
    return ProviderSettingsInput{std::move(*built), std::nullopt};
}

// ---- OpenCode -------------------------------------------------------------------------------

error::Result<ProviderSettingsInput> prompt_opencode_settings(const json::Value* settings) {
    print_header(tr("App: OpenCode", "应用: OpenCode"));
    std::string package = text_or(settings, "npm", "@ai-sdk/openai-compatible");
    const json::Value* options = object_member(settings, "options");
    std::string current_key = nonempty_string(options, "apiKey").value_or("");
    std::string current_base = nonempty_string(options, "baseURL").value_or("");
    std::optional<std::string> main_id;
    std::string main_name, context, output;
    if (const json::Value* models = object_member(settings, "models")) {
        main_id = pick_default_model(*models);
        if (main_id) {
            const json::Value* entry = models->find(*main_id);
            const json::Value* name = entry ? entry->find("name") : nullptr;
            main_name = name && name->is_string() ? name->as_string() : *main_id;
            const json::Value* limit = object_member(entry, "limit");
            // A size stored as text ("128k") is shown as stored and saved as its count.
            auto limit_text = [&](const char* k) -> std::string {
                const json::Value* v = limit ? limit->find(k) : nullptr;
                if (v && v->is_integer() && (v->is_u64() || v->as_i64() >= 0)) return std::to_string(v->as_u64());
                if (v && v->is_string()) return trimmed(v->as_string());
                return "";
            };
            context = limit_text("context");
            output = limit_text("output");
        }
    }

    OpenCodeAnswers a;
    auto ask = [](const std::string& msg, const std::string& initial, const std::string& placeholder,
                  const std::string& help, std::string& into) -> error::Status {
        auto r = ask_text(msg, initial, initial.empty() ? placeholder : "", help);
        if (!r) return std::unexpected(r.error());
        into = *r;
        return {};
    };
    if (auto ok = ask(tr("Provider / npm", "Provider / npm 包"), package, "",
                      tr("AI SDK provider npm package; leave empty for the OpenAI-compatible default.",
                         "AI SDK provider npm 包；留空使用 OpenAI-compatible 默认值。"),
                      a.package);
        !ok)
        return std::unexpected(ok.error());
    auto key =
        ask_secret(tr("API Key:", "API Key："), current_key, current_key.empty() ? "sk-..." : "", leave_empty_help());
    if (!key) return std::unexpected(key.error());
    a.api_key = *key;
    const std::string limit_help = tr("A whole number or a size such as 128k; leave empty to remove this limit.",
                                      "整数或 128k 这样的大小；留空会移除此限制。");
    for (const auto& step :
         std::initializer_list<std::tuple<std::string, std::string, std::string, std::string, std::string*>>{
             {tr("Base URL:", "Base URL："), current_base, "https://api.example.com/v1",
              tr("OpenCode provider options.baseURL; leave empty to omit it.",
                 "OpenCode provider options.baseURL；留空则不写入。"),
              &a.base_url},
             {tr("Main Model ID", "主模型 ID"), main_id.value_or(""), "gpt-4.1-mini",
              tr("Primary model key inside models; the model name is used when this is empty.",
                 "models 对象中的主模型键；留空时使用模型名称。"),
              &a.model_id},
             {tr("Main Model Name", "主模型名称"), main_name, "GPT 4.1 Mini",
              tr("OpenCode model display name; the model id is used when this is empty.",
                 "OpenCode 模型显示名称；留空时使用模型 ID。"),
              &a.model_name},
         }) {
        auto& [msg, initial, placeholder, help, into] = step;
        if (auto ok = ask(msg, initial, placeholder, help, *into); !ok) return std::unexpected(ok.error());
    }
    // A limit that is not wholly a size ("12x", "200 tokens") is asked again,
    // never cut to its first digits.
    for (const auto& [msg, initial, placeholder, into] :
         std::initializer_list<std::tuple<std::string, std::string, std::string, std::string*>>{
             {tr("Context Limit", "上下文限制"), context, "128000", &a.context_limit},
             {tr("Output Limit", "输出限制"), output, "8192", &a.output_limit},
         }) {
        auto r = ask_text_until(msg, initial, initial.empty() ? placeholder : "", limit_help,
                                [](const std::string& answer) -> error::Status {
                                    if (trimmed(answer).empty() || read_size(answer)) return {};
                                    return std::unexpected(core::CoreError::invalid_input(tr(
                                        "Not a size: " + trimmed(answer) + " (a whole number or a size such as 128k)",
                                        "不是有效的大小：" + trimmed(answer) + "（整数或 128k 这样的大小）")));
                                });
        if (!r) return std::unexpected(r.error());
        *into = *r;
    }
    a.previous_model_id = main_id;
    for (std::string* limit : {&a.context_limit, &a.output_limit})
        if (auto n = read_size(*limit)) *limit = std::to_string(*n);
    return ProviderSettingsInput{build_opencode_settings(settings, a), std::nullopt};
}

error::Result<ProviderSettingsInput> prompt_settings_for_app(core::AppType app, const json::Value* settings,
                                                             const core::ProviderMeta* meta, bool codex_official) {
    if (settings && !settings->is_object()) settings = nullptr;
    switch (app) {
        case core::AppType::Claude: return prompt_claude_settings(settings, meta);
        case core::AppType::Codex:
            if (codex_official || codex_settings_look_official(settings)) {
                auto s = prompt_codex_official_settings(settings);
                if (!s) return std::unexpected(s.error());
                return ProviderSettingsInput{std::move(*s), std::nullopt};
            }
            return prompt_codex_settings(settings);
        case core::AppType::Gemini: return prompt_gemini_settings(settings);
        case core::AppType::OpenCode: return prompt_opencode_settings(settings);
        case core::AppType::Hermes: return prompt_hermes_settings(settings);
        case core::AppType::OpenClaw: return prompt_openclaw_settings(settings);
    }
    return std::unexpected(core::CoreError::message("未知的应用").in_english("unknown app"));
}

error::Result<ProviderSettingsInput> prompt_new_provider_settings(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return prompt_claude_settings(nullptr, nullptr);
        case core::AppType::Codex: return prompt_codex_settings(nullptr);
        default: return prompt_settings_for_app(app, nullptr, nullptr, false);
    }
}

} // namespace brindle::cli::commands::provider_input
