/*
 * Turns a provider record into an editable form and back, draws it, handles its keys and saves it.
 * The fill functions read settings JSON into text inputs and flags, while the untouched record
 * stays in kept; to_provider_json then writes the fields over a copy of kept, and the previews,
 * editors and saving all work from that result. form_keys passes keys to the usage and routing
 * pages before its own panes, and pickers run as overlays that find the form again through
 * app.form. Loading sets kept before the fill functions run, since several form queries read it.
 * add_to registers the handlers.
 */
#include "cli/tui/provider_form/form.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/commands/provider_input.h"
#include "cli/commands/provider_templates.h"
#include "cli/i18n.h"
#include "cli/tui/dialogs.h"
#include "cli/tui/editor.h"
#include "cli/tui/entity_data.h"
#include "cli/tui/managed_accounts.h"
#include "cli/tui/provider_actions.h"
#include "cli/tui/jobs.h"
#include "cli/tui/modules.h"
#include "cli/tui/widgets.h"
#include "codex_config/codex_config.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/common_config.h"
#include "services/provider/edit.h"
#include "services/provider/snippet_update.h"
#include "services/codex_oauth/manager.h"
#include "services/codex_oauth/models.h"
#include "services/model_fetch/model_fetch.h"
#include "services/provider/live_merge.h"
#include "settings/settings.h"
#include "store/app_state.h"
#include "toml_edit/document.h"

namespace brindle::cli::tui::form {

using app::Action;
using app::App;
using i18n::tr;
using json::Value;

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:148.0) Gecko/20100101 Firefox/148.0";
constexpr const char* kCodexOfficialSite = "https://chatgpt.com/codex";
// The order mirrors the field ids: write_claude_settings pairs entry i with field kClaudeModel +
// i. Reordering one side alone would store a model under the wrong variable.
const char* const kClaudeModelKeys[] = {"ANTHROPIC_MODEL", "ANTHROPIC_REASONING_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL",
                                        "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL"};
// Both the list of accepted api_mode values and the order in which activate cycles through them.
// The cycle there uses the literal 4, which has to match this length.
const char* const kHermesModes[] = {"chat_completions", "anthropic_messages", "codex_responses", "bedrock_converse"};

// The casts to unsigned char are required: std::isspace is undefined for negative values, which
// the bytes of multi-byte characters become where char is signed.
std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// Works byte by byte and serves comparisons, such as "Official" with "official". It is no general
// case folding for text outside ASCII.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A null pointer and a value of another type both give empty text, so the result of find can be
// passed in directly.
std::string str_of(const Value* v) {
    return v && v->is_string() ? v->as_string() : std::string();
}

// Returns the object under a key and makes it one first when needed. A value of another type is
// replaced, not merged, so its content is lost. The reference points into parent.
Value& object_at(Value& parent, std::string_view key) {
    Value& v = parent[key];
    if (!v.is_object()) v = Value(json::Object{});
    return v;
}

// Blank input means the key is absent, not stored as an empty string. This is how clearing a field
// in the form removes the setting; other text is stored trimmed.
void set_or_remove(Value& obj, std::string_view key, std::string_view text) {
    const std::string t = trim(text);
    if (t.empty()) {
        if (obj.is_object()) obj.as_object().erase_ordered(key);
    } else obj[key] = Value(t);
}

void erase(Value& obj, std::string_view key) {
    if (obj.is_object()) obj.as_object().erase_ordered(key);
}

// Accepts plain decimal digits with an optional leading plus: " +42 " gives 42, while "-1", "4.5"
// and blank text give nullopt. The digit test comes before strtoull because that function would
// accept a minus sign and wrap the value.
std::optional<unsigned long long> parse_u64(std::string_view text) {
    std::string t = trim(text);
    if (!t.empty() && t.front() == '+') t.erase(0, 1);
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would reject a valid number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(t.c_str(), &end, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

// Text that is not a whole number removes the key just as blank text does. For an ordinary save of
// the OpenCode limits, check has already refused such text.
void set_u64_or_remove(Value& obj, std::string_view key, std::string_view text) {
    if (auto v = parse_u64(text)) obj[key] = Value(*v);
    else erase(obj, key);
}

// "base/v1//" becomes "base/v1", and text made of slashes alone becomes empty.
std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string format_label(int f) {
    switch (f) {
        case 1: return "OpenAI Chat Completions";
        case 2: return "OpenAI Responses";
        case 3: return "Gemini Native";
        default: return "Anthropic Messages";
    }
}

// Maps stored names to the codes used across the form: 1 chat, 2 responses, 3 Gemini, and 0 for
// Anthropic. Missing or unknown text also becomes 0, which matches write_meta, where format 0 is
// stored by leaving the key out.
int api_format_kind(std::string_view text) {
    if (text == "openai_chat") return 1;
    if (text == "openai_responses") return 2;
    if (text == "gemini_native") return 3;
    return 0;
}

// Unknown or blank field text falls back to the first mode, so the result is one of the four
// entries. The cycling in activate depends on that to find its index below 4.
std::string hermes_mode(const ProviderForm& f) {
    const std::string t = f.text(kHermesApiMode);
    for (auto m : kHermesModes)
        if (trim(t) == m) return m;
    return "chat_completions";
}

// Decides whether a new form starts with the common snippet attached. The snippet must parse and
// hold something: "{}" gives false for Claude and Gemini, and an empty TOML root does so for
// Codex. The remaining apps get false whatever the snippet holds.
bool snippet_usable(core::AppType app, const std::optional<std::string>& snippet) {
    if (!snippet) return false;
    const std::string t = trim(*snippet);
    if (t.empty()) return false;
    if (app == core::AppType::Claude || app == core::AppType::Gemini) {
        auto v = json::parse(t);
        return v && v->is_object() && !v->as_object().empty();
    }
    if (app == core::AppType::Codex) {
        auto doc = toml_edit::Document::parse(t);
        return doc && !doc->root().empty();
    }
    return false;
}

} // namespace

// The app matters for kId alone, which Hermes shows as a provider key. A field without a case gets
// an empty label.
std::string field_label(core::AppType app, int field) {
    switch (field) {
        case kId: return app == core::AppType::Hermes ? tr("Provider Key", "供应商标识") : "ID";
        case kName: return tr("Name", "名称");
        case kWebsite: return tr("Website URL (opt.):", "官网 URL（可选）：");
        case kNotes: return tr("Notes:", "备注：");
        case kClaudeBaseUrl:
        case kCodexBaseUrl:
        case kGeminiBaseUrl:
        case kBaseUrl: return tr("Base URL", "API 请求地址");
        case kClaudeApiFormat: return tr("API Format", "API 格式");
        case kClaudeApiKey:
        case kCodexApiKey:
        case kGeminiApiKey:
        case kApiKey:
        case kHermesApiKey: return "API Key";
        case kClaudeModelConfig: return tr("Claude Model Config", "Claude 模型配置");
        case kHideAttribution: return tr("Hide AI Attribution", "隐藏 AI 署名");
        case kCodexModel:
        case kGeminiModel: return tr("Model", "模型");
        case kGeminiAuthType: return tr("Auth Type:", "认证类型：");
        case kOpenClawApiMode: return tr("API Mode", "API 协议");
        case kOpenClawSendUserAgent: return tr("Send User-Agent", "发送 User-Agent");
        case kOpenClawModels:
        case kHermesModels: return tr("Models", "模型列表");
        case kPackageOrApi: return tr("Provider / npm", "Provider / npm 包");
        case kMainModelId: return tr("Main Model ID", "主模型 ID");
        case kMainModelName: return tr("Main Model Name", "主模型名称");
        case kContextLimit: return tr("Context Limit", "上下文限制");
        case kOutputLimit: return tr("Output Limit", "输出限制");
        case kHermesApiMode: return tr("API Mode", "API 模式");
        case kHermesBaseUrl: return tr("API Endpoint", "API 端点");
        case kRateLimitDelay: return tr("Rate limit delay (seconds)", "请求间隔（秒）");
        case kCommonConfigSnippet: return tr("Common Config Snippet", "通用配置片段");
        case kUsageQuery: return tr("Usage Query", "用量查询");
        case kChatGptAccount: return tr("ChatGPT Account", "ChatGPT 账号");
        case kCodexLocalRouting: return tr("Local Routing", "本地路由");
        case kFastMode: return tr("FAST mode", "FAST 模式");
        case kAttachCommonConfig: return tr("Attach Common Config", "添加通用配置");
        case kClaudeModel: return tr("Main Model", "主模型");
        case kClaudeReasoningModel: return tr("Reasoning Model (Thinking)", "推理模型 (Thinking)");
        case kClaudeHaikuModel: return tr("Default Haiku Model", "默认 Haiku 模型");
        case kClaudeSonnetModel: return tr("Default Sonnet Model", "默认 Sonnet 模型");
        case kClaudeOpusModel: return tr("Default Opus Model", "默认 Opus 模型");
        default: return {};
    }
}

// field_value masks the fields listed here while they are not being edited. A new key field has to
// be added, or the list would show it in clear text.
bool is_secret_field_id(int f) {
    return f == kClaudeApiKey || f == kCodexApiKey || f == kGeminiApiKey || f == kApiKey || f == kHermesApiKey;
}

// True sends Enter to text editing, false sends it to activate, so a new row must fit one of the
// two.
bool is_input_field(int f) {
    switch (f) {
        case kId:
        case kName:
        case kWebsite:
        case kNotes:
        case kClaudeBaseUrl:
        case kClaudeApiKey:
        case kCodexBaseUrl:
        case kCodexModel:
        case kCodexApiKey:
        case kGeminiApiKey:
        case kGeminiBaseUrl:
        case kGeminiModel:
        case kPackageOrApi:
        case kApiKey:
        case kBaseUrl:
        case kMainModelId:
        case kMainModelName:
        case kContextLimit:
        case kOutputLimit:
        case kHermesApiKey:
        case kHermesBaseUrl:
        case kRateLimitDelay: return true;
        // Covers the five Claude model fields through their consecutive ids instead of naming
        // them.
        default: return f >= kClaudeModel && f <= kClaudeOpusModel;
    }
}

ProviderForm::ProviderForm(core::AppType a) : app(a) {}

// Uses find on the map, so reading a field that was never filled gives empty text and does not
// create an entry.
std::string ProviderForm::text(int field) const {
    auto it = inputs.find(field);
    return it == inputs.end() ? std::string() : it->second.text;
}

// Reads the category from the loaded record rather than from an input, so typing in the form does
// not change the answer.
bool ProviderForm::is_claude_official() const {
    const Value* c = kept.find("category");
    return app == core::AppType::Claude && c && c->is_string() && lower(c->as_string()) == "official";
}

// Tries four signs in turn: the meta flag, the category, the website and the name. A flag that is
// false does not end the search. The last two come from the live inputs, so typing "OpenAI
// Official" as the name hides the Codex connection rows at the next key.
bool ProviderForm::is_codex_official() const {
    if (app != core::AppType::Codex) return false;
    if (const Value* meta = kept.find("meta"); meta && meta->is_object())
        if (const Value* o = meta->find("codexOfficial"); o && o->is_bool() && o->as_bool()) return true;
    if (const Value* c = kept.find("category"); c && c->is_string() && lower(c->as_string()) == "official") return true;
    if (lower(trim(text(kWebsite))) == kCodexOfficialSite) return true;
    return lower(trim(text(kName))) == "openai official";
}

// The order here is the order on screen, and f.selected is an index into it. The list is rebuilt
// per call and its length follows the toggles and the name, so callers clamp the cursor after
// fetching it.
std::vector<int> ProviderForm::visible_fields() const {
    std::vector<int> out;
    // Hermes and OpenClaw show the id row even for a stored provider; the other apps show it only
    // without an edited_id. A copy skips the first branch, but copy_form has reset edited_id, so
    // the second one still adds the row.
    if ((app == core::AppType::Hermes || app == core::AppType::OpenClaw) && !copy_source) out.push_back(kId);
    else if (!edited_id) out.push_back(kId);
    out.insert(out.end(), {kName, kWebsite, kNotes});
    switch (app) {
        case core::AppType::Claude:
            if (is_claude_codex_oauth()) out.insert(out.end(), {kChatGptAccount, kFastMode, kClaudeModelConfig});
            else if (!is_claude_official())
                out.insert(out.end(), {kClaudeBaseUrl, kClaudeApiFormat, kClaudeApiKey, kClaudeModelConfig});
            out.push_back(kHideAttribution);
            break;
        case core::AppType::Codex:
            // An official Codex provider has no connection rows, in line with
            // write_codex_settings, which takes the provider keys out of its config text.
            if (!is_codex_official())
                out.insert(out.end(), {kCodexBaseUrl, kCodexModel, kCodexLocalRouting, kCodexApiKey});
            break;
        case core::AppType::Gemini:
            out.push_back(kGeminiAuthType);
            if (gemini_api_key) out.insert(out.end(), {kGeminiApiKey, kGeminiBaseUrl, kGeminiModel});
            break;
        case core::AppType::OpenCode:
            out.insert(out.end(),
                       {kPackageOrApi, kApiKey, kBaseUrl, kMainModelId, kMainModelName, kContextLimit, kOutputLimit});
            break;
        case core::AppType::Hermes:
            out.insert(out.end(), {kHermesApiMode, kHermesBaseUrl, kHermesApiKey, kHermesModels, kRateLimitDelay});
            break;
        case core::AppType::OpenClaw:
            out.insert(out.end(), {kOpenClawApiMode, kApiKey, kBaseUrl, kMainModelId, kMainModelName, kContextLimit,
                                   kOpenClawSendUserAgent, kOpenClawModels});
            break;
    }
    // The same three apps for which write_meta may store commonConfigEnabled. Extending one list
    // without the other would show a switch that is not saved.
    if (app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini)
        out.insert(out.end(), {kCommonConfigSnippet, kAttachCommonConfig});
    out.push_back(kUsageQuery);
    return out;
}

// A true result implies that kept has a meta object with a string providerType. fill_claude relies
// on this when it reads meta without another null test.
bool ProviderForm::is_claude_codex_oauth() const {
    if (app != core::AppType::Claude) return false;
    const Value* meta = kept.find("meta");
    const Value* type = meta && meta->is_object() ? meta->find("providerType") : nullptr;
    return type && type->is_string() && type->as_string() == "codex_oauth";
}

// The address the usage section starts from. A ChatGPT account provider uses a fixed one, because
// its base URL row is not shown and may be blank.
std::string ProviderForm::base_url_text() const {
    switch (app) {
        case core::AppType::Claude:
            return is_claude_codex_oauth() ? std::string("https://chatgpt.com/backend-api/codex")
                                           : text(kClaudeBaseUrl);
        case core::AppType::Codex: return text(kCodexBaseUrl);
        case core::AppType::Gemini: return text(kGeminiBaseUrl);
        case core::AppType::Hermes: return text(kHermesBaseUrl);
        default: return text(kBaseUrl);
    }
}

// Tells whether a script entry is present, not whether it is usable. The pointer from find is what
// becomes the bool.
bool ProviderForm::stored_usage_script() const {
    const Value* meta = kept.find("meta");
    return meta && meta->is_object() && meta->find("usage_script");
}

// A name is required even when an id was typed. A typed id wins; otherwise one is generated from
// the name and the ids already taken. This does not write the id field, so save copies the result
// there before building the JSON.
std::optional<std::string> ProviderForm::effective_id() const {
    const std::string name = trim(text(kName));
    if (name.empty()) return std::nullopt;
    const std::string id = trim(text(kId));
    if (!id.empty()) return id;
    auto generated = commands::provider_input::generate_provider_id(app, name, taken_ids);
    if (trim(generated).empty()) return std::nullopt;
    return generated;
}

// Starts from a copy of kept, so keys the form knows nothing about survive a round trip. Previews,
// the baseline, the JSON editors and saving all go through this function, and being const it
// leaves the form as it was.
json::Value ProviderForm::to_provider_json() const {
    Value out = kept.is_object() ? kept : Value(json::Object{});
    out["id"] = Value(trim(text(kId)));
    out["name"] = Value(trim(text(kName)));
    set_or_remove(out, "websiteUrl", text(kWebsite));
    set_or_remove(out, "notes", text(kNotes));
    write_meta(out);
    // This reference points into out, so it is taken after write_meta has finished adding or
    // erasing keys there.
    Value& settings = object_at(out, "settingsConfig");
    switch (app) {
        case core::AppType::Claude: write_claude_settings(settings); break;
        case core::AppType::Codex: write_codex_settings(settings); break;
        case core::AppType::Gemini: write_gemini_settings(settings); break;
        case core::AppType::OpenCode: write_opencode_settings(settings); break;
        case core::AppType::OpenClaw: write_openclaw_settings(settings); break;
        case core::AppType::Hermes: write_hermes_settings(settings); break;
    }
    return out;
}

// Updates the meta object in place, keeping entries it does not manage. It reads the old state
// from kept and writes to out, so erasing a key here does not affect the tests made on it.
void ProviderForm::write_meta(Value& out) const {
    const Value* kept_meta = kept.find("meta");
    const bool has_meta = kept_meta && kept_meta->is_object();
    const bool common_app = app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
    const bool kept_flag = has_meta && (kept_meta->find("commonConfigEnabled") || kept_meta->find("applyCommonConfig"));
    // For a stored provider the flag is written only if the record already had it under either
    // name or the user used the switch. A plain edit therefore does not add a setting the record
    // lacked; a new provider of these three apps gets it.
    const bool uses_common = common_app && (!edited_id || common_explicit || kept_flag);
    const auto usage_json = usage_script_json(usage, stored_usage_script());
    // Without one of these reasons no meta object is created: a new OpenCode provider with no
    // usage script is saved without one.
    const bool needed = has_meta || uses_common || usage_json.has_value() ||
                        (app == core::AppType::Claude && !is_claude_official() && (api_format != 0 || uses_api_key)) ||
                        (app == core::AppType::Codex && !is_codex_official());
    if (needed) {
        Value& meta = object_at(out, "meta");
        // A record may carry the setting under this second name. It goes in both cases, and
        // commonConfigEnabled alone holds the value afterwards.
        erase(meta, "applyCommonConfig");
        if (uses_common) meta["commonConfigEnabled"] = Value(attach_common);
        else erase(meta, "commonConfigEnabled");
        if (usage_json) meta["usage_script"] = *usage_json;
        if (app == core::AppType::Claude) {
            // Format 0 is stored by leaving the key out, and fill_claude reads a missing key as 0,
            // so the choice survives saving and loading.
            if (!is_claude_official() && api_format != 0)
                meta["apiFormat"] = Value(api_format == 1   ? "openai_chat"
                                          : api_format == 2 ? "openai_responses"
                                                            : "gemini_native");
            else erase(meta, "apiFormat");
            if (!is_claude_official() && uses_api_key) meta["apiKeyField"] = Value("ANTHROPIC_API_KEY");
            else erase(meta, "apiKeyField");
            if (is_claude_codex_oauth()) {
                meta["providerType"] = Value("codex_oauth");
                json::Object binding;
                binding.insert_or_assign("source", Value("managed_account"));
                binding.insert_or_assign("authProvider", Value("codex_oauth"));
                // No bound account means following the default one, which is stored as a binding
                // without accountId. fill_claude then leaves bound_account empty again.
                if (bound_account) binding.insert_or_assign("accountId", Value(*bound_account));
                meta["authBinding"] = Value(std::move(binding));
                meta["codexFastMode"] = Value(fast_mode);
            }
        }
        // Entries are removed only where they name codex_oauth. Another provider type or account
        // binding that the form does not manage stays as it was.
        if (!is_claude_codex_oauth()) {
            if (const Value* t = meta.find("providerType"); t && t->is_string() && t->as_string() == "codex_oauth")
                erase(meta, "providerType");
            if (const Value* b = meta.find("authBinding"); b && b->is_object()) {
                const Value* ap = b->find("authProvider");
                if (ap && ap->is_string() && ap->as_string() == "codex_oauth") erase(meta, "authBinding");
            }
            erase(meta, "codexFastMode");
        }
        if (app == core::AppType::Codex) {
            const bool thinking = supports_thinking.value_or(false), effort = supports_effort.value_or(false);
            // Separates "set and switched off" from "not set at all". The first is stored as an
            // explicit object of negatives, the second removes the key.
            const bool any = supports_thinking || supports_effort || thinking_param || effort_param ||
                             effort_value_mode || output_format;
            // Effort implies thinking. With only supports_effort set and no parameters, this
            // writes supportsThinking true, supportsEffort true, thinkingParam "thinking",
            // effortParam "reasoning_effort", effortValueMode "passthrough" and outputFormat
            // "auto". With thinking alone, effortParam is "none" and the value mode is left out.
            if (!is_codex_official() && api_format == 1 && (thinking || effort)) {
                json::Object r;
                r.insert_or_assign("supportsThinking", Value(true));
                r.insert_or_assign("supportsEffort", Value(effort));
                r.insert_or_assign("thinkingParam", Value(thinking_param.value_or("thinking")));
                r.insert_or_assign("effortParam", Value(effort ? effort_param.value_or("reasoning_effort") : "none"));
                if (effort) r.insert_or_assign("effortValueMode", Value(effort_value_mode.value_or("passthrough")));
                r.insert_or_assign("outputFormat", Value(output_format.value_or("auto")));
                meta["codexChatReasoning"] = Value(std::move(r));
            } else if (!is_codex_official() && api_format == 1 && any) {
                json::Object r;
                r.insert_or_assign("supportsThinking", Value(false));
                r.insert_or_assign("supportsEffort", Value(false));
                r.insert_or_assign("thinkingParam", Value("none"));
                r.insert_or_assign("effortParam", Value("none"));
                r.insert_or_assign("outputFormat", Value(output_format.value_or("auto")));
                meta["codexChatReasoning"] = Value(std::move(r));
            } else erase(meta, "codexChatReasoning");
            // Other Codex providers get the format stored even for the default, unlike Claude,
            // where the default is an absent key.
            if (is_codex_official()) erase(meta, "apiFormat");
            else meta["apiFormat"] = Value(api_format == 1 ? "openai_chat" : "openai_responses");
        }
        // Erasing can leave nothing behind, and an empty meta object is not worth storing.
        if (meta.as_object().empty()) erase(out, "meta");
    }
}

void ProviderForm::write_claude_settings(Value& settings) const {
    Value& env = object_at(settings, "env");
    // The key goes under one of two variable names, and the other is erased so a switch of names
    // does not leave an old key beside the new one.
    const char* key = uses_api_key ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
    const char* other = uses_api_key ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY";
    set_or_remove(env, key, text(kClaudeApiKey));
    erase(env, other);
    set_or_remove(env, "ANTHROPIC_BASE_URL", text(kClaudeBaseUrl));
    // fill_claude shows fallbacks in blank model fields, so writing them back untouched would
    // store derived values. With ANTHROPIC_MODEL alone set to "m", the Sonnet field shows "m", but
    // no Sonnet variable is written until a model field is changed.
    if (models_touched) {
        for (int i = 0; i < 5; ++i) set_or_remove(env, kClaudeModelKeys[i], text(kClaudeModel + i));
        // Once the model fields are written, this variable has no field of its own; its value has
        // already served as a fallback when they were filled.
        erase(env, "ANTHROPIC_SMALL_FAST_MODEL");
    }
    // The format belongs in meta. Because fill_claude still reads api_format from the settings,
    // saving moves a value found here to meta.apiFormat.
    erase(settings, "api_format");
    erase(settings, "apiFormat");
    erase(settings, "openrouter_compat_mode");
    // Attribution texts of the user's own stay as they are unless the switch was used. Hidden is
    // stored as two empty strings, the exact pattern fill_claude recognises as on.
    if (attribution_touched) {
        if (hide_attribution) settings["attribution"] = Value::object({{"commit", Value("")}, {"pr", Value("")}});
        else erase(settings, "attribution");
    }
}

void ProviderForm::write_codex_settings(Value& settings) const {
    const std::string existing = str_of(settings.find("config"));
    if (is_codex_official()) {
        // Removes the provider keys from the config text. Should that fail, the text is kept,
        // trimmed, instead of being lost.
        auto stripped = codex_config::remove_provider_keys_from_config_text(existing);
        settings["config"] = Value(stripped ? *stripped : trim(existing));
        // Called for its effect alone: it makes sure an auth object exists, and leaves the entries
        // of an existing one in place.
        object_at(settings, "auth");
        erase(settings, "modelCatalog");
        return;
    }
    const std::string idtext = trim(text(kId));
    // The table name comes from the id, or from the name while the id is blank, as in the preview
    // of a form still being filled in. It matters only when the config is built from nothing
    // below.
    const std::string key = codex_config::provider_key_from_name(idtext.empty() ? trim(text(kName)) : idtext);
    const std::string base = strip_trailing_slashes(trim(text(kCodexBaseUrl)));
    json::Array catalog_json;
    std::vector<std::string> seen;
    for (const auto& e : catalog) {
        const std::string mid = trim(e.id);
        // Rows without an id are dropped, and the first of several rows with the same id wins. The
        // comparison respects case, unlike select_or_add_model_entry.
        if (mid.empty() || std::find(seen.begin(), seen.end(), mid) != seen.end()) continue;
        seen.push_back(mid);
        json::Object m;
        m.insert_or_assign("model", Value(mid));
        if (!trim(e.name).empty()) m.insert_or_assign("displayName", Value(trim(e.name)));
        const std::string ctx = trim(e.context);
        // Below 20 characters means at most 19 digits, which fit in 64 bits, so std::stoull cannot
        // throw here. Other text and zero leave contextWindow out while the model itself is kept.
        if (!ctx.empty() && std::all_of(ctx.begin(), ctx.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            ctx.size() < 20) {
            const auto n = std::stoull(ctx);
            if (n != 0) m.insert_or_assign("contextWindow", Value(static_cast<std::uint64_t>(n)));
        }
        catalog_json.push_back(Value(std::move(m)));
    }
    // The chat route needs at least one catalogue row. The first row then supplies the model in
    // place of the model field, so the order of the catalogue matters.
    const bool chat_route = api_format == 1 && !catalog_json.empty();
    // The front row is read only when the list is known to have one, and "model" was inserted into
    // each row above, so the pointer is not null.
    std::string model = chat_route ? catalog_json.front().find("model")->as_string() : trim(text(kCodexModel));
    if (model.empty()) model = "gpt-5.4";
    const std::string wire = codex_wire_responses ? "responses" : "chat";
    // Existing text is the starting point for the update below, and a full config is generated
    // only when there is none, so an edit works on what the user had.
    std::string config =
        trim(existing).empty() ? codex_config::build_provider_config_text(key, model, base, wire) : existing;
    config = codex_config::update_provider_in_config_text(config, base, model, wire, codex_requires_auth, "");
    settings["config"] = Value(config);
    // The catalogue is moved away here, so the model name had to be copied out of it earlier.
    if (chat_route) {
        json::Object mc;
        mc.insert_or_assign("models", Value(std::move(catalog_json)));
        settings["modelCatalog"] = Value(std::move(mc));
    } else erase(settings, "modelCatalog");
    const std::string api_key = trim(text(kCodexApiKey));
    // Clearing the key removes just that entry. The auth object disappears only if nothing else is
    // left in it, or if it was not an object at all.
    if (!api_key.empty()) object_at(settings, "auth")["OPENAI_API_KEY"] = Value(api_key);
    else if (Value* auth = settings.find("auth")) {
        if (auth->is_object()) erase(*auth, "OPENAI_API_KEY");
        if (!auth->is_object() || auth->as_object().empty()) erase(settings, "auth");
    }
}

void ProviderForm::write_gemini_settings(Value& settings) const {
    Value& env = object_at(settings, "env");
    if (gemini_api_key) {
        set_or_remove(env, "GEMINI_API_KEY", text(kGeminiApiKey));
        set_or_remove(env, "GOOGLE_GEMINI_BASE_URL", text(kGeminiBaseUrl));
        set_or_remove(env, "GEMINI_MODEL", text(kGeminiModel));
    } else {
        // Without key mode these variables are removed, the second base URL name included. A
        // GEMINI_API_KEY left behind would make fill_gemini load the provider in key mode again.
        for (auto k : {"GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "GEMINI_MODEL"}) erase(env, k);
    }
}

void ProviderForm::write_opencode_settings(Value& settings) const {
    const std::string npm = trim(text(kPackageOrApi));
    // The npm package is not optional in the settings, so blank text becomes the default adapter.
    settings["npm"] = Value(npm.empty() ? std::string("@ai-sdk/openai-compatible") : npm);
    Value& options = object_at(settings, "options");
    set_or_remove(options, "apiKey", text(kApiKey));
    set_or_remove(options, "baseURL", text(kBaseUrl));
    if (options.as_object().empty()) erase(settings, "options");
    // The models are edited as a separate copy and put back at the end if something is left, so an
    // emptied list leaves no key behind.
    Value models = settings.find("models") && settings.find("models")->is_object() ? *settings.find("models")
                                                                                   : Value(json::Object{});
    erase(settings, "models");
    std::string id = trim(text(kMainModelId));
    // A model name alone is enough: it then serves as the id too.
    if (id.empty()) id = trim(text(kMainModelName));
    // A changed id replaces the loaded model rather than adding a second one: with "a" loaded and
    // "b" typed, "a" is erased and "b" is written below.
    if (loaded_main_model && *loaded_main_model != id) erase(models, *loaded_main_model);
    if (!id.empty()) {
        Value entry(json::Object{});
        // Starts from the entry already stored under this id, so its further keys stay. It is
        // copied before the erase because old points into models.
        if (Value* old = models.find(id); old && old->is_object()) entry = *old;
        erase(models, id);
        const std::string name = trim(text(kMainModelName));
        entry["name"] = Value(name.empty() ? id : name);
        Value& limit = object_at(entry, "limit");
        set_u64_or_remove(limit, "context", text(kContextLimit));
        set_u64_or_remove(limit, "output", text(kOutputLimit));
        // With both limits blank, no empty limit object is stored.
        if (limit.as_object().empty()) erase(entry, "limit");
        models[id] = std::move(entry);
    }
    if (!models.as_object().empty()) settings["models"] = std::move(models);
}

void ProviderForm::write_openclaw_settings(Value& settings) const {
    for (auto k : {"npm", "options", "api_key", "base_url"}) erase(settings, k);
    set_or_remove(settings, "apiKey", text(kApiKey));
    set_or_remove(settings, "baseUrl", text(kBaseUrl));
    const std::string api = trim(text(kPackageOrApi));
    settings["api"] = Value(api.empty() ? std::string("openai-completions") : api);
    Value headers = settings.find("headers") && settings.find("headers")->is_object() ? *settings.find("headers")
                                                                                      : Value(json::Object{});
    erase(settings, "headers");
    if (send_user_agent) {
        // A User-Agent the provider already has is kept; the built-in one is added only where none
        // exists. Switching off removes either.
        if (!headers.find("User-Agent")) headers["User-Agent"] = Value(kUserAgent);
    } else erase(headers, "User-Agent");
    if (!headers.as_object().empty()) settings["headers"] = std::move(headers);
    // The list edited in the form takes precedence, and the models in the settings serve when it
    // is empty or not an array. The work is done on a copy that is written back at the end.
    json::Array list =
        openclaw_models.is_array() && !openclaw_models.as_array().empty()
            ? openclaw_models.as_array()
            : (settings.find("models") && settings.find("models")->is_array() ? settings.find("models")->as_array()
                                                                              : json::Array{});
    const std::string id = trim(text(kMainModelId));
    // Gives the position of the first object with this id. Positions become invalid once an
    // element is erased, which is why the code below corrects or looks them up again.
    auto index_of = [&](const std::string& want) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (str_of(list[i].find("id")) == want && list[i].is_object()) return i;
        return std::nullopt;
    };
    if (!id.empty()) {
        // Plain index and flag rather than an optional: GCC 12 cannot follow the
        // optional through the erase below and reports it as maybe uninitialised.
        const auto loaded = loaded_main_model ? index_of(*loaded_main_model) : std::nullopt;
        const bool has_loaded = loaded.has_value();
        std::size_t loaded_at = loaded.value_or(0);
        auto n = index_of(id);
        if (n && !(has_loaded && *n == loaded_at)) {
            // The typed id already exists in another entry, which is removed so the id does not
            // occur twice. With the loaded model at index 2 and the duplicate at 0, the erase
            // moves the loaded one to 1, hence the decrement.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*n));
            if (has_loaded && loaded_at > *n) --loaded_at;
        }
        std::size_t t;
        // The loaded entry is reused in place, keeping its position and extra keys. Failing that,
        // an entry with the typed id is used, and otherwise a new one is appended. fill_openclaw
        // takes the first entry as the main model, so position carries meaning.
        if (has_loaded) t = loaded_at;
        else if (auto again = index_of(id)) t = *again;
        else {
            list.emplace_back(json::Object{});
            t = list.size() - 1;
        }
        Value& e = list[t];
        if (!e.is_object()) e = Value(json::Object{});
        e["id"] = Value(id);
        set_or_remove(e, "name", text(kMainModelName));
        const std::string ctx = trim(text(kContextLimit));
        // Blank text removes the value under both spellings. A number up to 4294967295 is stored
        // under contextWindow, and other text leaves the stored value as it is.
        if (ctx.empty()) {
            erase(e, "contextWindow");
            erase(e, "context_window");
        } else if (auto v = parse_u64(ctx); v && *v <= 0xFFFFFFFFull) {
            erase(e, "context_window");
            e["contextWindow"] = Value(*v);
        }
    } else if (loaded_main_model) {
        // The main model id was cleared, so the model loaded as the main one leaves the list and
        // the others stay.
        if (auto l = index_of(*loaded_main_model)) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*l));
    }
    if (!list.empty()) settings["models"] = Value(std::move(list));
    else erase(settings, "models");
}

void ProviderForm::write_hermes_settings(Value& settings) const {
    // fill_hermes accepts these spellings, but only the underscore names are written, so saving
    // moves each value to one place.
    for (auto k : {"api", "apiKey", "apiMode", "baseUrl", "baseURL", "endpoint"}) erase(settings, k);
    settings["api_mode"] = Value(hermes_mode(*this));
    set_or_remove(settings, "base_url", strip_trailing_slashes(trim(text(kHermesBaseUrl))));
    set_or_remove(settings, "api_key", text(kHermesApiKey));
    if (hermes_models.is_array() && !hermes_models.as_array().empty()) settings["models"] = hermes_models;
    else erase(settings, "models");
    const std::string delay = trim(text(kRateLimitDelay));
    char* end = nullptr;
    // Blank text never reaches strtod, and end then stays null. The whole text must be used up by
    // the number: "1.5" is stored, while "1.5s", "inf" and "-1" remove the key.
    const double d = delay.empty() ? -1 : std::strtod(delay.c_str(), &end);
    if (delay.empty() || !end || *end != '\0' || !std::isfinite(d) || d < 0) erase(settings, "rate_limit_delay");
    else settings["rate_limit_delay"] = Value(d);
}

namespace {

void fill_claude(ProviderForm& f, const Value& settings, const Value* meta) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    std::string fmt;
    if (meta && meta->is_object()) fmt = str_of(meta->find("apiFormat"));
    // The settings are the second place to look, for records that keep the format there instead of
    // in meta.
    if (fmt.empty()) fmt = str_of(settings.find("api_format"));
    f.api_format = api_format_kind(fmt);
    if (f.is_claude_codex_oauth()) {
        // This kind of provider is fixed to the responses format whatever the record says, and its
        // format row is not offered. The reads of meta below are guarded by is_claude_codex_oauth,
        // which has seen the same object.
        f.api_format = 2;
        if (const Value* fast = meta->find("codexFastMode"); fast && fast->is_bool()) f.fast_mode = fast->as_bool();
        if (const Value* b = meta->find("authBinding"); b && b->is_object())
            if (const Value* id = b->find("accountId"); id && id->is_string() && !trim(id->as_string()).empty())
                f.bound_account = trim(id->as_string());
    }
    const Value* env = settings.find("env");
    const bool has_key_field = meta && meta->is_object() && meta->find("apiKeyField");
    // An explicit apiKeyField decides. Without it, the presence of ANTHROPIC_API_KEY in env tells
    // which variable the provider uses.
    f.uses_api_key = has_key_field ? str_of(meta->find("apiKeyField")) == "ANTHROPIC_API_KEY"
                                   : env && env->is_object() && env->find("ANTHROPIC_API_KEY");
    if (const Value* attr = settings.find("attribution"); attr && attr->is_object()) {
        const Value* c = attr->find("commit");
        const Value* p = attr->find("pr");
        // On means exactly two empty strings. One missing or non-empty text counts as off, and the
        // stored object then stays until the user toggles the switch.
        f.hide_attribution =
            c && p && c->is_string() && p->is_string() && c->as_string().empty() && p->as_string().empty();
    }
    if (!env || !env->is_object()) return;
    // When the expected variable is empty the other is shown instead, so a key stored under the
    // unexpected name is not lost; saving moves it to the chosen one.
    const std::string primary = str_of(env->find(f.uses_api_key ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN"));
    set(kClaudeApiKey,
        primary.empty() ? str_of(env->find(f.uses_api_key ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY")) : primary);
    set(kClaudeBaseUrl, str_of(env->find("ANTHROPIC_BASE_URL")));
    const std::string main = str_of(env->find("ANTHROPIC_MODEL"));
    const std::string small = str_of(env->find("ANTHROPIC_SMALL_FAST_MODEL"));
    // Haiku prefers the small model, Sonnet and Opus the main one. With main "m", small "s" and no
    // other variables, the fields show Haiku "s", Sonnet "m" and Opus "m". The reasoning model has
    // no fallback.
    auto first = [](std::initializer_list<std::string> v) {
        for (const auto& s : v)
            if (!s.empty()) return s;
        return std::string();
    };
    set(kClaudeModel, main);
    set(kClaudeReasoningModel, str_of(env->find("ANTHROPIC_REASONING_MODEL")));
    set(kClaudeHaikuModel, first({str_of(env->find("ANTHROPIC_DEFAULT_HAIKU_MODEL")), small, main}));
    set(kClaudeSonnetModel, first({str_of(env->find("ANTHROPIC_DEFAULT_SONNET_MODEL")), main, small}));
    set(kClaudeOpusModel, first({str_of(env->find("ANTHROPIC_DEFAULT_OPUS_MODEL")), main, small}));
}

void fill_codex(ProviderForm& f, const Value& settings, const Value* meta) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    const std::string config = str_of(settings.find("config"));
    // If the text does not parse, the model field keeps its default and the base URL stays blank.
    // The text itself is still held in kept.
    if (auto doc = toml_edit::Document::parse(trim(config))) {
        const auto& root = doc->root();
        if (const auto* m = root.get("model"); m && m->is_string()) set(kCodexModel, *m->as_string());
        // The connection values are in the table that model_provider names, so both the name and a
        // table of that name must exist.
        if (const auto* mp = root.get("model_provider"); mp && mp->is_string()) {
            if (const auto* providers = root.get("model_providers"); providers && providers->is_table_like())
                if (const auto* t = providers->get(*mp->as_string()); t && t->is_table_like()) {
                    if (const auto* b = t->get("base_url"); b && b->is_string()) set(kCodexBaseUrl, *b->as_string());
                    if (const auto* r = t->get("requires_openai_auth"); r && r->is_bool())
                        f.codex_requires_auth = r->as_bool().value_or(true);
                }
        }
    }
    if (const Value* auth = settings.find("auth"); auth && auth->is_object())
        set(kCodexApiKey, str_of(auth->find("OPENAI_API_KEY")));
    std::string fmt = meta && meta->is_object() ? str_of(meta->find("apiFormat")) : std::string();
    // Codex knows two formats here, and anything but "openai_chat" is read as responses, missing
    // text included.
    f.api_format = fmt == "openai_chat" ? 1 : 2;
    if (const Value* r = meta && meta->is_object() ? meta->find("codexChatReasoning") : nullptr; r && r->is_object()) {
        // Keeps three states: true, false and not stated. write_meta needs the third to tell a
        // provider without reasoning settings from one that has them switched off.
        auto flag = [&](const char* k) -> std::optional<bool> {
            const Value* v = r->find(k);
            return v && v->is_bool() ? std::optional(v->as_bool()) : std::nullopt;
        };
        auto text_of = [&](const char* k) -> std::optional<std::string> {
            const Value* v = r->find(k);
            return v && v->is_string() ? std::optional(v->as_string()) : std::nullopt;
        };
        f.supports_thinking = flag("supportsThinking");
        f.supports_effort = flag("supportsEffort");
        f.thinking_param = text_of("thinkingParam");
        f.effort_param = text_of("effortParam");
        f.effort_value_mode = text_of("effortValueMode");
        f.output_format = text_of("outputFormat");
    }
    if (const Value* mc = settings.find("modelCatalog"); mc && mc->is_object())
        if (const Value* models = mc->find("models"); models && models->is_array())
            for (const auto& m : models->as_array()) {
                // Entries that are no objects or have no model id are skipped. The two label keys
                // are read in either spelling, and a numeric context window becomes text because
                // the catalogue cells are edited as text.
                if (!m.is_object()) continue;
                const std::string mid = trim(str_of(m.find("model")));
                if (mid.empty()) continue;
                std::string name = trim(str_of(m.find("displayName")));
                if (name.empty()) name = trim(str_of(m.find("display_name")));
                const Value* ctx = m.find("contextWindow");
                if (!ctx) ctx = m.find("context_window");
                std::string context;
                if (ctx && ctx->is_string()) context = trim(ctx->as_string());
                else if (ctx && ctx->is_number()) context = json::to_string(*ctx);
                f.catalog.push_back({mid, name, context});
            }
}

void fill_gemini(ProviderForm& f, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    const Value* env = settings.find("env");
    // Key mode depends on the variable being present as a string, even an empty one. Without it
    // the form shows only the auth type of the Gemini rows.
    f.gemini_api_key =
        env && env->is_object() && env->find("GEMINI_API_KEY") && env->find("GEMINI_API_KEY")->is_string();
    if (!env || !env->is_object()) return;
    set(kGeminiApiKey, str_of(env->find("GEMINI_API_KEY")));
    // Either variable name may hold the address, the first taking precedence. Once env is an
    // object, the default address is overwritten, even with blank text.
    std::string base = str_of(env->find("GOOGLE_GEMINI_BASE_URL"));
    set(kGeminiBaseUrl, base.empty() ? str_of(env->find("GEMINI_BASE_URL")) : base);
    set(kGeminiModel, str_of(env->find("GEMINI_MODEL")));
}

void fill_opencode(ProviderForm& f, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    set(kPackageOrApi, str_of(settings.find("npm")));
    if (const Value* o = settings.find("options"); o && o->is_object()) {
        set(kApiKey, str_of(o->find("apiKey")));
        set(kBaseUrl, str_of(o->find("baseURL")));
    }
    if (const Value* models = settings.find("models"); models && models->is_object()) {
        const json::Member* best = nullptr;
        // Starting at -1 lets the first entry win against nothing, so a list with entries yields a
        // main model.
        int best_extras = -1;
        for (const auto& m : models->as_object()) {
            int extras = 0;
            for (auto k : {"limit", "options"})
                if (const Value* x = m.second.find(k); x && x->is_object() && !x->as_object().empty()) ++extras;
            // The main model is the entry with more filled "limit" and "options" objects, and the
            // smaller id breaks a tie. If "b" has a limit and "a" has neither, "b" wins 1 to 0; if
            // both have none, "a" wins. The result does not depend on the order in the file.
            if (extras > best_extras || (extras == best_extras && best && m.first < best->first)) {
                best = &m;
                best_extras = extras;
            }
        }
        if (best) {
            // Remembered so that write_opencode_settings can remove the old entry when the user
            // changes the id.
            f.loaded_main_model = best->first;
            set(kMainModelId, best->first);
            const std::string name = str_of(best->second.find("name"));
            set(kMainModelName, name.empty() ? best->first : name);
            if (const Value* limit = best->second.find("limit"); limit && limit->is_object()) {
                if (const Value* c = limit->find("context"); c && c->is_u64())
                    set(kContextLimit, std::to_string(c->as_u64()));
                if (const Value* o = limit->find("output"); o && o->is_u64())
                    set(kOutputLimit, std::to_string(o->as_u64()));
            }
        }
    }
}

void fill_openclaw(ProviderForm& f, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    set(kApiKey, str_of(settings.find("apiKey")));
    set(kBaseUrl, str_of(settings.find("baseUrl")));
    const std::string api = str_of(settings.find("api"));
    set(kPackageOrApi, api.empty() ? std::string("openai-completions") : api);
    // The pointer from find becomes the bool: the switch is on when the header exists, whatever
    // its value.
    if (const Value* h = settings.find("headers"); h && h->is_object()) f.send_user_agent = h->find("User-Agent");
    if (const Value* models = settings.find("models"); models && models->is_array()) {
        // The whole list is kept, not just the entry shown in the fields, so the other models are
        // written back when saving.
        f.openclaw_models = *models;
        if (!models->as_array().empty() && models->as_array()[0].is_object()) {
            // The first entry is treated as the main model. Without a string id no main model is
            // remembered, and the id field stays blank.
            const Value& m = models->as_array()[0];
            if (const Value* id = m.find("id"); id && id->is_string()) {
                f.loaded_main_model = id->as_string();
                set(kMainModelId, id->as_string());
            }
            set(kMainModelName, str_of(m.find("name")));
            if (const Value* c = m.find("contextWindow"); c && c->is_u64())
                set(kContextLimit, std::to_string(c->as_u64()));
        }
    }
}

void fill_hermes(ProviderForm& f, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    std::string mode = str_of(settings.find("api_mode"));
    if (mode.empty()) mode = str_of(settings.find("apiMode"));
    // An unknown mode leaves the default from defaults in the field, and saving then writes that
    // default.
    if (std::find(std::begin(kHermesModes), std::end(kHermesModes), mode) != std::end(kHermesModes))
        set(kHermesApiMode, mode);
    // The first key present decides, even if its value is no string, in which case the field
    // becomes blank. Later spellings are not consulted.
    for (auto k : {"base_url", "baseUrl", "baseURL", "endpoint"})
        if (const Value* v = settings.find(k)) {
            set(kHermesBaseUrl, str_of(v));
            break;
        }
    for (auto k : {"api_key", "apiKey", "auth_token"})
        if (const Value* v = settings.find(k)) {
            set(kHermesApiKey, str_of(v));
            break;
        }
    if (const Value* models = settings.find("models"); models && models->is_array()) f.hermes_models = *models;
    if (const Value* d = settings.find("rate_limit_delay"); d && d->is_number() && d->as_f64() >= 0) {
        std::string s = std::to_string(d->as_f64());
        // std::to_string prints six decimals: 1.5 gives "1.500000" and is cut to "1.5", and 20
        // gives "20.000000" and is cut to "20". Stopping at the dot protects the zeros of the
        // whole part.
        while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
            const bool dot = s.back() == '.';
            s.pop_back();
            if (dot) break;
        }
        set(kRateLimitDelay, s);
    }
}

void fill_from_settings(ProviderForm& f, const Value& settings, const Value* meta) {
    // Settings that are no object leave the form at its defaults.
    if (!settings.is_object()) return;
    switch (f.app) {
        case core::AppType::Claude: fill_claude(f, settings, meta); break;
        case core::AppType::Codex: fill_codex(f, settings, meta); break;
        case core::AppType::Gemini: fill_gemini(f, settings, meta); break;
        case core::AppType::OpenCode: fill_opencode(f, settings, meta); break;
        case core::AppType::OpenClaw: fill_openclaw(f, settings, meta); break;
        case core::AppType::Hermes: fill_hermes(f, settings, meta); break;
    }
}

// Must run before the fill functions, which overwrite these values. Some are set for apps that do
// not show the field; visible_fields hides those, and check tests addresses only in visible
// fields.
void defaults(ProviderForm& f) {
    if (f.app == core::AppType::Codex) f.input(kCodexModel).set_text("gpt-5.4");
    f.input(kGeminiBaseUrl).set_text("https://generativelanguage.googleapis.com");
    f.input(kPackageOrApi)
        .set_text(f.app == core::AppType::OpenClaw ? "openai-completions" : "@ai-sdk/openai-compatible");
    f.input(kHermesApiMode).set_text("chat_completions");
    f.api_format = f.app == core::AppType::Codex ? 2 : 0;
}

} // namespace

ProviderForm new_form(core::AppType app, const std::optional<std::string>& snippet, std::vector<std::string> taken) {
    ProviderForm f(app);
    defaults(f);
    f.taken_ids = std::move(taken);
    f.attach_common = snippet_usable(app, snippet);
    f.pane = 0;
    // Taken last, so the default values and the attach flag are part of the starting state.
    f.baseline = f.to_provider_json();
    return f;
}

// The order is fixed by what depends on what: defaults first, then kept, then the settings, since
// fill_claude asks is_claude_codex_oauth and that reads kept. The usage section follows because it
// needs the base URL just filled in, and the baseline comes last.
ProviderForm form_from_provider(core::AppType app, const core::Provider& provider,
                                const std::optional<std::string>& snippet) {
    ProviderForm f(app);
    defaults(f);
    f.input(kId).set_text(provider.id);
    f.edited_id = provider.id;
    f.input(kName).set_text(provider.name);
    f.input(kWebsite).set_text(provider.website_url.value_or(""));
    f.input(kNotes).set_text(provider.notes.value_or(""));
    f.kept = json::to_value(provider);
    if (!f.kept.is_object()) f.kept = Value(json::Object{});
    f.pane = 1;
    // Points into f.kept, so kept must not change until the settings have been read.
    const Value* meta = f.kept.find("meta");
    if (app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini) {
        // A stored flag counts as the user's choice and will be written again. Without one, a
        // non-blank snippet makes the switch start off, and no flag is written unless the user
        // touches it.
        if (provider.meta && provider.meta->common_config_enabled) {
            f.attach_common = *provider.meta->common_config_enabled;
            f.common_explicit = true;
        } else if (snippet && !trim(*snippet).empty()) {
            f.attach_common = false;
        }
    }
    fill_from_settings(f, provider.settings_config, meta);
    if (provider.meta && provider.meta->usage_script)
        fill_usage_section(f.usage, *provider.meta->usage_script, f.base_url_text());
    else
        auto_select_usage_template(f.usage, false, provider.meta ? provider.meta->provider_type : std::nullopt,
                                   f.base_url_text());
    // After the usage section is filled, because write_meta includes the script in this JSON.
    f.baseline = f.to_provider_json();
    return f;
}

// Loads the source like an edit and then cuts the tie to it. The baseline is still that of the
// source, taken before the new name and id were set.
ProviderForm copy_form(core::AppType app, const core::Provider& provider, const std::optional<std::string>& snippet,
                       std::vector<std::string> taken) {
    ProviderForm f = form_from_provider(app, provider, snippet);
    // Without edited_id, save submits the form as a new provider and check tests its id against
    // the taken ones.
    f.edited_id.reset();
    f.copy_source = provider.id;
    f.id_typed = false;
    f.input(kName).set_text(trim(provider.name) + " copy");
    if (f.kept.is_object())
        for (auto k : {"id", "createdAt", "inFailoverQueue"}) f.kept.as_object().erase_ordered(k);
    const std::string base = trim(provider.id) + "-copy";
    std::string id = base;
    // Tries "acme-copy" first, then "acme-copy-2", "acme-copy-3" and so on until one is free.
    for (int n = 2; std::find(taken.begin(), taken.end(), id) != taken.end(); ++n) id = base + "-" + std::to_string(n);
    f.input(kId).set_text(id);
    f.taken_ids = std::move(taken);
    return f;
}

std::vector<std::string> template_labels(core::AppType app) {
    std::vector<std::string> out;
    for (const auto& offer : commands::provider_input::template_offers(app)) out.push_back(offer.label);
    return out;
}

// Builds a whole new form from the chosen template and moves it over this one. State that must
// outlive the swap is copied over by hand, so a new field holding user or screen state needs a
// line in both branches.
void ProviderForm::apply_template(std::size_t index) {
    const auto offers = commands::provider_input::template_offers(app);
    if (offers.empty()) return;
    // Keeps the index inside the list; the empty list was handled just above, so size() - 1 does
    // not wrap.
    index = std::min(index, offers.size() - 1);
    template_index = index;
    const auto t = offers[index].template_id;
    if (t == commands::provider_input::ProviderTemplate::Custom) {
        // Resetting to a blank form would throw away a stored provider's values, so an edit
        // ignores this choice.
        if (edited_id) return;
        ProviderForm fresh(app);
        defaults(fresh);
        fresh.attach_common = attach_common;
        fresh.common_explicit = common_explicit;
        fresh.taken_ids = taken_ids;
        // The baseline stays that of the form as it was opened, and does not move to the
        // template's values.
        fresh.baseline = baseline;
        fresh.pane = pane;
        fresh.selected = selected;
        fresh.template_index = template_index;
        *this = std::move(fresh);
        return;
    }
    auto built = commands::provider_input::build_provider_from_template(app, t, taken_ids);
    // If the template cannot be built, the form stays as it was.
    if (!built) return;
    ProviderForm filled = form_from_provider(app, *built, std::nullopt);
    filled.edited_id = edited_id;
    filled.copy_source = copy_source;
    // The template's own id and creation time must not reach the new record. kept is known to be
    // an object here, because form_from_provider replaces other values with an empty one.
    filled.kept.as_object().erase_ordered("id");
    filled.kept.as_object().erase_ordered("createdAt");
    filled.taken_ids = taken_ids;
    filled.baseline = baseline;
    filled.pane = pane;
    filled.selected = selected;
    filled.template_index = index;
    filled.attach_common = attach_common;
    filled.common_explicit = common_explicit;
    // Makes write_claude_settings store the model fields, including those fill_claude filled from
    // a fallback.
    filled.models_touched = true;
    const std::string name = trim(filled.text(kName));
    if (!name.empty() && !edited_id)
        filled.input(kId).set_text(commands::provider_input::generate_provider_id(app, name, taken_ids));
    *this = std::move(filled);
}

// Returns the first problem as a text for the user, or nullopt. Once it has passed, effective_id
// holds a value, which save uses without testing again.
std::optional<std::string> check(const ProviderForm& f) {
    if (trim(f.text(kName)).empty()) return tr("Please fill in the provider name.", "请填写供应商名称。");
    auto id = f.effective_id();
    if (!id) return tr("Please fill in the provider ID.", "请填写供应商 ID。");
    // Only a form without edited_id can clash; a stored provider's own id is naturally in use.
    if (!f.edited_id && std::find(f.taken_ids.begin(), f.taken_ids.end(), *id) != f.taken_ids.end())
        return tr("Provider ID already exists: ", "供应商 ID 已存在: ") + *id;
    for (int field : {kContextLimit, kOutputLimit}) {
        const std::string t = trim(f.text(field));
        // Blank limits are allowed. The test is restricted to the two apps that write these
        // fields, so leftover text does not block the others.
        if (!t.empty() && !parse_u64(t) && (f.app == core::AppType::OpenCode || f.app == core::AppType::OpenClaw))
            return field_label(f.app, field) + tr(" must be a whole number.", " 必须是整数。");
    }
    for (int field : {kClaudeBaseUrl, kCodexBaseUrl, kGeminiBaseUrl, kBaseUrl, kHermesBaseUrl}) {
        // Base URL fields of other apps may hold text, such as the default Gemini address, so only
        // fields on screen are tested. Blank addresses pass.
        const auto fields = f.visible_fields();
        if (std::find(fields.begin(), fields.end(), field) == fields.end()) continue;
        const std::string t = trim(f.text(field));
        if (!t.empty() && !t.starts_with("http://") && !t.starts_with("https://"))
            return tr("Base URL must start with http:// or https://", "API 地址必须以 http:// 或 https:// 开头");
    }
    if (auto problem = check_usage_section(f.usage)) return problem;
    return std::nullopt;
}

// String values of secret-looking keys in a TOML text (Codex config.toml).
std::string redact_toml_text(const std::string& text) {
    std::string out;
    // Works on single lines instead of a parsed document, so text that is not valid TOML is still
    // shown and masked.
    for (const auto& line : editor::split_lines(text)) {
        const auto eq = line.find('=');
        std::string shown = line;
        if (eq != std::string::npos) {
            const std::string key = trim(line.substr(0, eq));
            const std::string value = trim(line.substr(eq + 1));
            // The key is what stands before the first equals sign, and only quoted values are
            // replaced. If is_secret_field accepts token, then token = "abc" is shown as token =
            // "[redacted]".
            if (!value.empty() && (value.front() == '"' || value.front() == '\'') &&
                services::provider::live_merge::is_secret_field(key))
                shown = line.substr(0, eq + 1) + " \"[redacted]\"";
        }
        out += shown + "\n";
    }
    // The loop ends each line with a newline, so the last one is taken off again when the original
    // text had none.
    if (!text.ends_with('\n') && !out.empty()) out.pop_back();
    return out;
}

// Returns a masked copy for display; saving and the editors use the unmasked JSON. Keys are judged
// at each depth, because objects and arrays are walked recursively.
json::Value redact_json(const json::Value& v) {
    if (v.is_array()) {
        json::Array out;
        for (const auto& e : v.as_array()) out.push_back(redact_json(e));
        return Value(std::move(out));
    }
    if (!v.is_object()) return v;
    json::Object out;
    for (const auto& [k, child] : v.as_object()) {
        // Only non-empty strings are masked, so a blank key still shows as blank.
        // partnerPromotionKey is exempt from the name test. A secret-looking key that holds an
        // object is not masked as a whole but searched further.
        if (child.is_string() && !child.as_string().empty() && services::provider::live_merge::is_secret_field(k) &&
            k != "partnerPromotionKey")
            out.insert_or_assign(k, Value("[redacted]"));
        else if (child.is_string() && k == "config")
            out.insert_or_assign(k, Value(redact_toml_text(child.as_string())));
        else out.insert_or_assign(k, redact_json(child));
    }
    return Value(std::move(out));
}

// Declared ahead because the key handling and drawing below call into pages that are defined
// further down.
std::optional<app::Action> request_models(App& app, const ProviderForm& f, int field);
void open_api_format_picker(App& app, const ProviderForm& f);
void open_claude_model_fields(App& app, std::size_t row);
void open_usage_section(App& app, ProviderForm& f);
void open_account_picker(App& app, const ProviderForm& f);
void open_model_table(App& app, ProviderForm& f);
void add_model_table_to(ModuleTable& t);
std::optional<app::Action> routing_keys(App& app, const data::UiData& data, ProviderForm& f, const KeyEvent& key);
void draw_routing(Buffer& b, const ui::Theme& t, const ProviderForm& f, Rect list);
void add_routing_to(ModuleTable& t);
std::optional<app::Action> usage_section_keys(App& app, ProviderForm& f, const KeyEvent& key);
void draw_usage_section(Buffer& b, const ui::Theme& t, const ProviderForm& f, Rect list);
void draw_usage_side(Buffer& b, const ui::Theme& t, const ProviderForm& f, Rect r);
std::string usage_hint_line(const UsageSection& u);
void add_usage_section_to(ModuleTable& t);
void add_account_picker_to(ModuleTable& t);
void add_form_overlays_to(ModuleTable& t);
void add_model_picker_to(ModuleTable& t);
void add_snippet_editor_to(ModuleTable& t);

namespace {

// Null means that no form, or one of another kind, is open. Handlers that run later, such as those
// of pickers and editors, look the form up again through this instead of keeping a pointer.
ProviderForm* form_of(App& app) {
    return dynamic_cast<ProviderForm*>(app.form.get());
}

const ProviderForm* form_of(const App& app) {
    return dynamic_cast<const ProviderForm*>(app.form.get());
}

// Leaves the screen to the form about to open. stashed is cleared too, because fetch_models parks
// the Hermes model table there and one from an earlier form must not stay behind.
void prepare(App& app) {
    app.filter_editing = false;
    app.overlay = {};
    app.stashed = {};
    app.content_focus = true;
    app.editor.reset();
}

std::vector<std::string> taken_ids(App& app) {
    std::vector<std::string> out;
    for (const auto& p : entities::of(app).providers) out.push_back(p.id);
    return out;
}

// A failed check shows its text and keeps the form open. Otherwise the form travels as JSON text,
// the same way an editor's content does, and save_provider parses it back.
Action save(App& app, ProviderForm& f) {
    if (auto problem = check(f)) {
        app.push_toast(*problem, app::ToastLevel::Warning);
        return {};
    }
    // check has confirmed that an effective id exists. It is put into the field because
    // to_provider_json writes the field's text, not the generated id.
    if (trim(f.text(kId)).empty()) f.input(kId).set_text(*f.effective_id());
    editor::EditorSubmit submit;
    submit.kind = f.edited_id ? editor::SubmitKind::ProviderEdit : editor::SubmitKind::ProviderAdd;
    submit.id = f.edited_id.value_or("");
    submit.app = f.app;
    return editor::save_action(submit, json::to_pretty_string(f.to_provider_json()));
}

// Enter (or Space) on a field that is not a text input.
void activate(App& app, ProviderForm& f, int field) {
    switch (field) {
        case kClaudeApiFormat: open_api_format_picker(app, f); break;
        case kClaudeModelConfig: open_claude_model_fields(app, 0); break;
        case kUsageQuery: open_usage_section(app, f); break;
        case kChatGptAccount: open_account_picker(app, f); break;
        case kCodexLocalRouting:
            if (!f.is_codex_official()) {
                f.section = 1;
                f.editing = false;
                // The list shrinks from four rows to one when the format leaves chat, so a
                // remembered cursor of 3 becomes 0. It has at least one row, so size() - 1 does
                // not wrap.
                f.routing_cursor = std::min(f.routing_cursor, f.routing_entries().size() - 1);
            }
            break;
        case kFastMode:
            if (f.is_claude_codex_oauth()) f.fast_mode = !f.fast_mode;
            break;
        case kHideAttribution:
            f.hide_attribution = !f.hide_attribution;
            // Without this mark write_claude_settings would leave the stored attribution alone.
            f.attribution_touched = true;
            break;
        case kGeminiAuthType: f.gemini_api_key = !f.gemini_api_key; break;
        case kOpenClawSendUserAgent: f.send_user_agent = !f.send_user_agent; break;
        case kAttachCommonConfig:
            f.attach_common = !f.attach_common;
            // Makes write_meta store the flag even for a provider that had none.
            f.common_explicit = true;
            break;
        case kHermesApiMode: {
            const std::string cur = hermes_mode(f);
            std::size_t i = 0;
            while (i < 4 && cur != kHermesModes[i]) ++i;
            // Moves to the next mode and wraps from the fourth to the first. hermes_mode returns
            // one of the four, so i is below 4 here.
            f.input(kHermesApiMode).set_text(kHermesModes[(i + 1) % 4]);
            break;
        }
        case kOpenClawModels: {
            editor::EditorSubmit s;
            s.kind = editor::SubmitKind::OpenClawModels;
            const Value models = f.openclaw_models;
            // Holds the form while open_editor runs and puts it back afterwards, so the form is
            // still there when the editor closes.
            auto keep = app.form;
            editor::open_editor(app, tr("OpenClaw Models", "OpenClaw 模型列表"), editor::EditorKind::Json,
                                json::to_pretty_string(models), s);
            app.form = keep;
            break;
        }
        case kHermesModels: open_model_table(app, f); break;
        case kCommonConfigSnippet: {
            editor::EditorSubmit s;
            s.kind = editor::SubmitKind::CommonConfig;
            s.app = f.app;
            s.extract_offered = true;
            std::string text = entities::of(app).common_snippet.value_or("");
            // Empty text is valid TOML, but the JSON apps need at least an empty object to start
            // from.
            if (trim(text).empty()) text = f.app == core::AppType::Codex ? "" : "{}\n";
            auto keep = app.form;
            editor::open_editor(app, tr("Common Snippet (", "通用片段 (") + std::string(core::app_id(f.app)) + ")",
                                f.app == core::AppType::Codex ? editor::EditorKind::Toml : editor::EditorKind::Json,
                                text, s);
            app.form = keep;
            break;
        }
        default: break;
    }
}

// The texts of the two Codex previews: settingsConfig.auth pretty-printed
// ("{}" when missing) and the settingsConfig.config string (empty otherwise).
struct CodexPreviews {
    std::string auth, config;
};

CodexPreviews codex_previews(const Value& provider_json) {
    CodexPreviews out{"{}", {}};
    const Value* settings = provider_json.find("settingsConfig");
    if (!settings || !settings->is_object()) return out;
    if (const Value* auth = settings->find("auth")) out.auth = json::to_pretty_string(*auth);
    if (const Value* config = settings->find("config"); config && config->is_string()) out.config = config->as_string();
    return out;
}

// Up/Down and Page Up/Down scroll the focused Codex preview, saturating at its
// last line; Enter opens it in the editor.
Action codex_preview_keys(App& app, ProviderForm& f, const KeyEvent& key) {
    // These are the real values, not the masked ones draw_preview shows, because Enter hands them
    // to an editor whose result goes back into the form.
    const CodexPreviews texts = codex_previews(f.to_provider_json());
    const bool config = f.codex_config_focused;
    int& scroll = config ? f.config_scroll : f.auth_scroll;
    const int last = std::max(0, static_cast<int>(editor::split_lines(config ? texts.config : texts.auth).size()) - 1);
    int step = 0;
    if (key.code == KeyCode::Up || key.is_char('k')) step = -1;
    else if (key.code == KeyCode::Down || key.is_char('j')) step = 1;
    else if (key.code == KeyCode::PageUp) step = -10;
    else if (key.code == KeyCode::PageDown) step = 10;
    // Clamped to the text's lines: with 8 lines the limit is 7, and Page Down from 3 asks for 13
    // and stops at 7.
    if (step != 0) scroll = std::clamp(scroll + step, 0, last);
    else if (key.code == KeyCode::Enter) {
        editor::EditorSubmit s;
        s.kind = config ? editor::SubmitKind::CodexConfig : editor::SubmitKind::CodexAuth;
        auto keep = app.form;
        if (config) editor::open_editor(app, "config.toml (TOML)", editor::EditorKind::Text, texts.config, s);
        else editor::open_editor(app, "auth.json (JSON)", editor::EditorKind::Json, texts.auth, s);
        app.form = keep;
    }
    return Action{};
}

// A nullopt result leaves the key to other handlers, and an empty Action says it was used. Saving
// is tested first so that it works from the usage and routing pages, which take the remaining keys
// themselves.
std::optional<Action> form_keys(App& app, const data::UiData& data, const KeyEvent& key) {
    ProviderForm* f = form_of(app);
    if (!f || app.editor) return std::nullopt;
    if (key.is_char('s', kControl) || key.is_char('S', kControl) || (key.code == KeyCode::Char && key.ch == 19))
        return save(app, *f);
    if (f->usage.open) return usage_section_keys(app, *f, key);
    if (f->section != 0) return routing_keys(app, data, *f, key);
    const auto fields = f->visible_fields();
    if (fields.empty()) return Action{};
    // Toggles and the typed name can shorten the list between two keys, so the index is corrected
    // before it is used.
    f->selected = std::min(f->selected, fields.size() - 1);
    const int field = fields[f->selected];
    if (f->editing) {
        // These keys end the edit, and Up, Down and Tab also move to a neighbouring row. They
        // return here, so a Tab that ends an edit does not switch panes as well.
        if (key.code == KeyCode::Enter || key.code == KeyCode::Esc || key.code == KeyCode::Tab ||
            key.code == KeyCode::Up || key.code == KeyCode::Down) {
            f->editing = false;
            if (key.code == KeyCode::Up && f->selected > 0) --f->selected;
            if ((key.code == KeyCode::Down || key.code == KeyCode::Tab) && f->selected + 1 < fields.size())
                ++f->selected;
            return Action{};
        }
        text_edit::EditOptions opts;
        if (field == kContextLimit || field == kOutputLimit || field == kRateLimitDelay)
            opts.filter = text_edit::digits_and_dot;
        if (field == kName) opts.max_chars = 120;
        // The text before the key, so that a key that leaves the name unchanged does not
        // regenerate the id.
        const std::string before_name = f->text(kName);
        if (f->input(field).handle_key(key, opts) == 1) {
            // From now on the id belongs to the user and no longer follows the name.
            if (field == kId) f->id_typed = true;
            if (field >= kClaudeModel && field <= kClaudeOpusModel) f->models_touched = true;
            if (field == kName && !f->id_typed && !f->edited_id && f->text(kName) != before_name) {
                const std::string name = trim(f->text(kName));
                f->input(kId).set_text(
                    name.empty() ? std::string()
                                 : commands::provider_input::generate_provider_id(f->app, name, f->taken_ids));
            }
        }
        return Action{};
    }
    if (key.code == KeyCode::Esc) {
        // The answer arrives in unsaved_form_answer. A form without changes closes at once.
        if (f->changed())
            app.open_confirm(app::ConfirmAction::UnsavedForm, tr("Unsaved Changes", "当前未保存"),
                             tr("Save the changes before leaving?", "离开前保存修改？"));
        else app.form.reset();
        return Action{};
    }
    if (key.code == KeyCode::Tab || key.code == KeyCode::BackTab) {
        // The stops of the focus cycle: templates (new providers only),
        // fields, the preview, and for Codex its config.toml half after the
        // auth.json one.
        std::vector<std::pair<int, bool>> stops;
        if (!f->edited_id) stops.emplace_back(0, false);
        stops.emplace_back(1, false);
        stops.emplace_back(2, false);
        if (f->app == core::AppType::Codex) stops.emplace_back(2, true);
        // The flag counts only in the preview pane; elsewhere a remembered focus on config.toml
        // would match no stop.
        const std::pair<int, bool> at{f->pane, f->pane == 2 && f->codex_config_focused};
        const auto it = std::find(stops.begin(), stops.end(), at);
        std::size_t i = it == stops.end() ? 0 : static_cast<std::size_t>(it - stops.begin());
        // Backwards adds the size before subtracting, because i is unsigned: from stop 0 of 4, (0
        // + 4 - 1) % 4 = 3. An unknown position is treated as stop 0.
        i = key.code == KeyCode::Tab ? (i + 1) % stops.size() : (i + stops.size() - 1) % stops.size();
        f->pane = stops[i].first;
        f->codex_config_focused = stops[i].second;
        return Action{};
    }
    if (f->pane == 0) {
        const auto labels = template_labels(f->app);
        if (key.code == KeyCode::Left && f->template_index > 0) --f->template_index;
        else if (key.code == KeyCode::Right && f->template_index + 1 < labels.size()) ++f->template_index;
        else if (key.code == KeyCode::Enter) {
            f->apply_template(f->template_index);
            // The rows may differ after a template was applied, so the focus starts again at the
            // first one.
            f->pane = 1;
            f->selected = 0;
        } else if (key.code == KeyCode::Down) f->pane = 1;
        return Action{};
    }
    if (f->pane == 2 && f->app == core::AppType::Codex) return codex_preview_keys(app, *f, key);
    if (f->pane == 2) {
        if (key.code == KeyCode::Up) f->preview_scroll = std::max(0, f->preview_scroll - 1);
        else if (key.code == KeyCode::Down) ++f->preview_scroll;
        else if (key.code == KeyCode::Enter) {
            editor::EditorSubmit s;
            s.kind = editor::SubmitKind::ProviderFormJson;
            auto keep = app.form;
            editor::open_editor(app, "JSON", editor::EditorKind::Json, json::to_pretty_string(f->to_provider_json()),
                                s);
            app.form = keep;
        }
        return Action{};
    }
    // From the first row Up continues into the template row, which exists for new providers only.
    if (key.code == KeyCode::Up) {
        if (f->selected > 0) --f->selected;
        else if (!f->edited_id) f->pane = 0;
    } else if (key.code == KeyCode::Down) {
        if (f->selected + 1 < fields.size()) ++f->selected;
    } else if (key.is_char('f') && (field == kCodexModel || field == kGeminiModel || field == kMainModelId ||
                                    (field >= kClaudeModel && field <= kClaudeOpusModel))) {
        return request_models(app, *f, field);
    } else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        if (is_input_field(field)) {
            // On a text row Space does nothing and Enter starts the edit, with the cursor behind
            // the last character. On the other rows both keys act.
            if (key.code == KeyCode::Enter) {
                f->editing = true;
                f->input(field).cursor = f->input(field).char_count();
            }
        } else activate(app, *f, field);
    }
    return Action{};
}

// ---- view ----

std::string field_value(const ProviderForm& f, int field, bool editing_this) {
    if (is_input_field(field)) {
        const std::string t = f.text(field);
        // Keys are masked unless this row is being edited. An empty key stays visibly empty, so
        // the user sees that it is missing.
        if (is_secret_field_id(field) && !editing_this && !t.empty()) return "[redacted]";
        return t;
    }
    switch (field) {
        case kClaudeApiFormat: return format_label(f.api_format);
        case kClaudeModelConfig: {
            int n = 0;
            // Counts the non-blank model fields, including those that show a fallback from
            // loading.
            for (int i = kClaudeModel; i <= kClaudeOpusModel; ++i) n += trim(f.text(i)).empty() ? 0 : 1;
            return tr("Configured ", "已配置 ") + std::to_string(n) + "/5";
        }
        case kHideAttribution: return f.hide_attribution ? tr("[x] on", "[x] 开") : tr("[ ] off", "[ ] 关");
        case kGeminiAuthType: return f.gemini_api_key ? "api_key" : "oauth";
        case kOpenClawSendUserAgent: return f.send_user_agent ? tr("[x] on", "[x] 开") : tr("[ ] off", "[ ] 关");
        case kAttachCommonConfig: return f.attach_common ? tr("[x] on", "[x] 开") : tr("[ ] off", "[ ] 关");
        case kHermesApiMode: return hermes_mode(f);
        case kOpenClawModels:
            return std::to_string(f.openclaw_models.is_array() ? f.openclaw_models.as_array().size() : 0) +
                   tr(" models (Enter to edit)", " 个模型（Enter 编辑）");
        case kHermesModels:
            return std::to_string(f.hermes_models.is_array() ? f.hermes_models.as_array().size() : 0) +
                   tr(" models (Enter: JSON)", " 个模型（Enter：JSON）");
        case kCommonConfigSnippet: return tr("Enter to edit", "Enter 编辑");
        case kChatGptAccount: return f.bound_account.value_or(tr("Follow default", "跟随默认账号"));
        case kCodexLocalRouting:
            return f.api_format == 1 ? "Chat · " + std::to_string(f.catalog.size()) + tr(" models", " 个模型")
                                     : std::string("Responses");
        case kFastMode: return f.fast_mode ? tr("[x] on", "[x] 开") : tr("[ ] off", "[ ] 关");
        case kUsageQuery:
            return f.usage.enabled ? tr("On · ", "已启用 · ") + usage_template_label(f.usage.kind)
                                   : tr("Off", "未启用");
        default: return {};
    }
}

// Lines of a text from a first line on, inside a box's inner area.
void draw_text_from(Buffer& b, Rect r, const std::string& text, int first) {
    const auto lines = editor::split_lines(text);
    int py = r.y;
    // A negative start counts as 0, and a start past the end draws nothing. Lines stop at the
    // bottom of the box and are cut at its right edge.
    for (std::size_t i = static_cast<std::size_t>(std::max(0, first)); i < lines.size() && py < r.bottom(); ++i)
        b.put(r.x + 1, py++, lines[i], Style{}, r.right());
}

// The preview beside the fields, with secrets redacted: the settings JSON, or
// for Codex auth.json over config.toml.
void draw_preview(Buffer& b, const ui::Theme& t, const ProviderForm& f, Rect side) {
    auto border = [&](bool focused) { return focused ? ui::fg(t.accent, true) : ui::fg(t.dim); };
    // Masking happens before the text is split into previews, so both Codex boxes are covered by
    // this one step.
    const Value shown = redact_json(f.to_provider_json());
    if (f.app != core::AppType::Codex) {
        Rect preview = ui::block(b, side, "JSON", border(f.pane == 2));
        draw_text_from(b, preview, json::to_pretty_string(shown), f.preview_scroll);
        return;
    }
    const CodexPreviews texts = codex_previews(shown);
    // The lower box takes the odd row: a height of 21 splits into 10 and 11.
    const int top_h = side.h / 2;
    Rect auth = ui::block(b, {side.x, side.y, side.w, top_h}, "auth.json (JSON) *",
                          border(f.pane == 2 && !f.codex_config_focused));
    draw_text_from(b, auth, texts.auth, f.auth_scroll);
    Rect config = ui::block(b, {side.x, side.y + top_h, side.w, side.h - top_h}, "config.toml (TOML)",
                            border(f.pane == 2 && f.codex_config_focused));
    draw_text_from(b, config, texts.config, f.config_scroll);
}

// The strip's line on the local-routing page for the selected row.
std::string routing_input_line(const ProviderForm& f) {
    const auto entries = f.routing_entries();
    if (entries.empty()) return {};
    const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    switch (entries[std::min(f.routing_cursor, entries.size() - 1)]) {
        case 0: return "local_routing = " + flag(f.api_format == 1);
        case 1:
            // Shows thinking as on when only effort is on, the same rule write_meta applies when
            // it stores the two.
            return "supportsThinking = " +
                   flag(f.supports_thinking.value_or(false) || f.supports_effort.value_or(false));
        case 2: return "supportsEffort = " + flag(f.supports_effort.value_or(false));
        default: return tr("Model Mapping", "模型映射");
    }
}

// The input strip: the selected row's value, or its text input while it is
// being edited (secrets stay hidden until then).
void draw_input_strip(Buffer& b, const ui::Theme& t, const ProviderForm& f, Rect r) {
    const auto& u = f.usage;
    const bool editing = u.open && u.editing;
    Rect in = ui::block(b, r, editing ? tr("Editing", "编辑中") : tr("Input", "输入"),
                        editing ? ui::fg(t.accent, true) : ui::fg(t.dim));
    // A strip that leaves no room inside its border is drawn as a frame alone.
    if (in.h <= 0) return;
    if (!u.open) {
        b.put(in.x + 1, in.y, routing_input_line(f), Style{}, in.right());
        return;
    }
    const auto fields = usage_fields(u);
    if (fields.empty()) return;
    const int field = fields[std::min(u.cursor, fields.size() - 1)];
    std::string line;
    switch (field) {
        case kUsageEnabled: line = std::string("enabled = ") + (u.enabled ? "true" : "false"); break;
        case kUsageTemplate: line = "templateType = " + usage_template_label(u.kind); break;
        case kUsageScript: line = tr("open", "打开") + " (" + usage_template_id(u.kind) + ")"; break;
        case kUsageCodingPlan: line = u.coding_plan; break;
        default:
            if (const auto* input = u.input(field)) {
                const bool secret = field == kUsageApiKey || field == kUsageAccessToken;
                // A stored secret shows the mask unless it is being edited. A blank one is drawn
                // as an empty input, since there is nothing to hide.
                if (editing || !secret || trim(input->text).empty()) {
                    ui::draw_input(b, in.x + 1, in.y, in.right(), *input, editing);
                    return;
                }
                line = "[redacted]";
            }
    }
    b.put(in.x + 1, in.y, line, Style{}, in.right());
}

// False means nothing was drawn: no provider form is open, or an editor covers it. True is
// returned even when there was too little room for the content.
bool draw_form(Buffer& b, const App& app, const data::UiData&, Rect area) {
    const ProviderForm* f = form_of(app);
    if (!f || app.editor) return false;
    const auto t = ui::make_theme(app.app_type);
    const std::string title = f->edited_id ? tr("Edit Provider", "编辑供应商") : tr("Add Provider", "新增供应商");
    Rect in = ui::block(b, area, " " + title + " · " + std::string(core::app_id(f->app)) + " ", ui::fg(t.accent, true));
    if (in.h <= 0) return true;
    int y = in.y;
    b.put(in.x + 1, y++,
          f->usage.open ? usage_hint_line(f->usage)
          : f->editing  ? tr("Enter/Esc finish editing", "Enter/Esc 结束编辑")
                        : tr("↑↓ move  Enter edit/toggle  Tab pane  Ctrl+S save  Esc back",
                             "↑↓ 移动  Enter 编辑/切换  Tab 切换区域  Ctrl+S 保存  Esc 返回"),
          ui::fg(t.dim), in.right());
    if (!f->edited_id && y < in.bottom()) {
        int x = b.put(in.x + 1, y, tr("Template: ", "模板: "), ui::fg(t.dim), in.right());
        const auto labels = template_labels(f->app);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            Style s = i == f->template_index && f->pane == 0 ? t.selected()
                      : i == f->template_index               ? Style{{}, {}, true, false}
                                                             : Style{};
            x = b.put(x, y, "[" + labels[i] + "]", s, in.right());
            x = b.put(x, y, " ", Style{}, in.right());
        }
        ++y;
    }
    if (y >= in.bottom()) return true;
    // The local-routing and usage-query pages show the selected row's input
    // in a strip along the bottom.
    const bool strip = f->usage.open || f->section == 1;
    // The strip takes the three bottom rows, so with a bottom of 20 it starts at 17. On a short
    // screen it starts no higher than y, leaving the lines above it intact.
    const int bottom = strip ? std::max(y, in.bottom() - 3) : in.bottom();
    if (strip) draw_input_strip(b, t, *f, {in.x, bottom, in.w, in.bottom() - bottom});
    // Shortening the area here keeps the later boxes, which reach to in.bottom(), above the strip.
    in.h = bottom - in.y;
    if (y >= in.bottom()) return true;
    // The fields get 55 percent of the width, at least 20 columns: of 100 columns, 55 go to the
    // list and 45 to the side. The list is cut to the real width where 20 would be too wide.
    const int fields_w = std::max(20, in.w * 11 / 20);
    const bool list_focused = f->usage.open ? f->usage.pane == kUsagePaneFields : f->pane == 1;
    Rect list = ui::block(b, {in.x, y, std::min(fields_w, in.w), in.bottom() - y}, tr("Fields", "字段"),
                          list_focused ? ui::fg(t.accent, true) : ui::fg(t.dim));
    const Rect side{in.x + fields_w, y, in.w - fields_w, in.bottom() - y};
    if (f->usage.open) {
        draw_usage_section(b, t, *f, list);
        draw_usage_side(b, t, *f, side);
        return true;
    }
    draw_preview(b, t, *f, side);
    if (f->section != 0) {
        draw_routing(b, t, *f, list);
        return true;
    }
    const auto fields = f->visible_fields();
    int label_w = 0;
    // Measured in display columns rather than bytes or characters, since Chinese labels take two
    // columns per character.
    for (int field : fields) label_w = std::max(label_w, text_width(field_label(f->app, field)));
    label_w = std::min(label_w + 1, list.w / 2);
    // Scrolls just enough to keep the cursor visible: with row 14 selected and 10 lines, drawing
    // starts at 5 and the cursor is on the last line.
    const int first = std::max(0, static_cast<int>(f->selected) - list.h + 1);
    for (int i = 0; i < list.h && first + i < static_cast<int>(fields.size()); ++i) {
        const auto idx = static_cast<std::size_t>(first + i);
        const int field = fields[idx];
        const int ry = list.y + i;
        const bool sel = f->pane == 1 && idx == f->selected;
        const bool editing_this = sel && f->editing;
        Style s = sel && !f->editing ? t.selected() : Style{};
        if (sel && !f->editing) b.fill({list.x, ry, list.w, 1}, s);
        b.put(list.x + 1, ry, field_label(f->app, field), sel ? s : ui::fg(t.dim), list.x + 1 + label_w);
        if (editing_this) {
            const bool masked = false; // the field being edited shows its text
            // at() throws for a field without an entry. form_keys goes through input(field) before
            // it draws a field as edited.
            ui::draw_input(b, list.x + 2 + label_w, ry, list.right(), f->inputs.at(field), true, masked);
        } else b.put(list.x + 2 + label_w, ry, field_value(*f, field, false), s, list.right());
    }
    return true;
}

// ---- saving ----

error::Status save_provider(ActionContext& ctx, const editor::EditorSubmit& submit, const std::string& text) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(error::message_error(tr("Invalid JSON: ", "JSON 无效：") + value.error().to_string()));
    auto provider = json::from_value<core::Provider>(*value);
    if (!provider)
        return std::unexpected(
            error::message_error(tr("Invalid JSON: ", "JSON 无效：") + provider.error().to_string()));
    auto state = store::AppState::create();
    if (!state) return std::unexpected(state.error());
    const core::AppType app = ctx.app.app_type;
    const auto policy = services::provider::LiveConflictPolicy::keep_local();
    if (submit.kind == editor::SubmitKind::ProviderAdd) {
        auto r = services::provider::add_provider(**state, app, *provider, policy);
        if (!r) return std::unexpected(r.error());
        ctx.app.push_toast(tr("Provider added.", "供应商已新增。"), app::ToastLevel::Success);
    } else {
        auto r = services::provider::update_provider(**state, app, *provider, policy);
        if (!r) return std::unexpected(r.error());
        ctx.app.push_toast(tr("Provider saved.", "供应商已保存。"), app::ToastLevel::Success);
    }
    // Reached only after the store accepted the change. The reload refreshes the loaded list, from
    // which taken_ids and the snippet are read.
    ctx.app.form.reset();
    entities::reload(ctx.app);
    return {};
}

error::Status save_form_json(ActionContext& ctx, const editor::EditorSubmit&, const std::string& text) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    auto value = json::parse(text);
    if (!value || !value->is_object())
        return std::unexpected(error::message_error(
            tr("Invalid JSON: ", "JSON 无效：") + (value ? std::string("not an object") : value.error().to_string())));
    Value edited = *value;
    const Value current = f->to_provider_json();
    // Leaving one of these keys out of the edited text does not delete it; the form's current
    // value is put back. A key that is present, even with another value, is taken as typed.
    for (auto k : {"icon", "meta", "category", "createdAt", "iconColor", "sortIndex", "updatedAt", "inFailoverQueue"})
        if (!edited.find(k))
            if (const Value* v = current.find(k)) edited[k] = *v;
    // The conversion doubles as validation: if it fails, the form is still unchanged.
    auto provider = json::from_value<core::Provider>(edited);
    if (!provider)
        return std::unexpected(
            error::message_error(tr("Invalid JSON: ", "JSON 无效：") + provider.error().to_string()));
    ProviderForm rebuilt = form_from_provider(f->app, *provider, std::nullopt);
    // Keeps the JSON as typed rather than the version converted to a provider and back, so keys
    // which that type does not carry survive.
    rebuilt.kept = edited;
    // The lines from here copy what the JSON does not express: which record is edited, the
    // baseline, and the focus and scroll state. The attach switch is copied too, because the form
    // was rebuilt without the snippet.
    rebuilt.edited_id = f->edited_id;
    rebuilt.copy_source = f->copy_source;
    rebuilt.baseline = f->baseline;
    rebuilt.pane = f->pane;
    rebuilt.codex_config_focused = f->codex_config_focused;
    rebuilt.auth_scroll = f->auth_scroll;
    rebuilt.config_scroll = f->config_scroll;
    rebuilt.selected = f->selected;
    rebuilt.attach_common = f->attach_common;
    rebuilt.common_explicit = f->common_explicit;
    rebuilt.taken_ids = f->taken_ids;
    rebuilt.models_touched = true;
    if (f->edited_id) {
        // A stored provider keeps its id even if the edited JSON names another one.
        rebuilt.input(kId).set_text(*f->edited_id);
        rebuilt.id_typed = true;
    }
    *f = std::move(rebuilt);
    return {};
}

// The Codex previews' editors: the edited auth object or config text goes
// into the form's settings, which then reads them like the whole JSON.
error::Status save_codex_part(ActionContext& ctx, const editor::EditorSubmit& submit, const char* key, Value part) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    Value whole = f->to_provider_json();
    // A missing or malformed settingsConfig is replaced by an empty object, so the edited part
    // always has a place to go.
    Value settings = whole.find("settingsConfig") && whole.find("settingsConfig")->is_object()
                         ? *whole.find("settingsConfig")
                         : Value(json::Object{});
    settings[key] = std::move(part);
    whole["settingsConfig"] = std::move(settings);
    // Passing through the whole-JSON path means the fields are read again from the new settings,
    // and both editors follow the same rules.
    return save_form_json(ctx, submit, json::to_string(whole));
}

error::Status save_codex_auth(ActionContext& ctx, const editor::EditorSubmit& submit, const std::string& text) {
    auto value = json::parse(text);
    if (!value || !value->is_object())
        return std::unexpected(error::message_error(
            tr("Invalid JSON: ", "JSON 无效：") + (value ? std::string("not an object") : value.error().to_string())));
    return save_codex_part(ctx, submit, "auth", std::move(*value));
}

error::Status save_codex_config(ActionContext& ctx, const editor::EditorSubmit& submit, const std::string& text) {
    // Config text goes in as a JSON string and is not parsed here; auth, in contrast, must parse
    // as an object before it is accepted.
    return save_codex_part(ctx, submit, "config", Value(text));
}

error::Status save_openclaw_models(ActionContext& ctx, const editor::EditorSubmit&, const std::string& text) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    auto value = json::parse(text);
    if (!value || !value->is_array())
        return std::unexpected(error::message_error(tr("Models must be a JSON array.", "模型列表必须是 JSON 数组。")));
    // Replaces the form's list only. The provider is written when the form is saved, and until
    // then a text that is no array leaves the old list in place.
    f->openclaw_models = *value;
    return {};
}

} // namespace

std::optional<Action> unsaved_form_answer(App& app, const data::UiData&, const app::Overlay&, char answer) {
    ProviderForm* f = form_of(app);
    if (!f) return std::nullopt; // another form's question
    // Goes through the normal save, so a form that fails check stays open with its warning. An
    // answer other than y or n keeps the form as it is.
    if (answer == 'y') return save(app, *f);
    if (answer == 'n') app.form.reset();
    return Action{};
}

// Adding and editing share one handler, which tells them apart by the submit kind. Pages with
// their own overlays, editors or actions register through the add_ functions, so a new page needs
// its call here to receive keys.
void add_to(ModuleTable& t) {
    t.screen_keys(form_keys);
    t.screen_view(draw_form);
    t.save(editor::SubmitKind::ProviderAdd, save_provider);
    t.save(editor::SubmitKind::ProviderEdit, save_provider);
    t.save(editor::SubmitKind::ProviderFormJson, save_form_json);
    t.save(editor::SubmitKind::OpenClawModels, save_openclaw_models);
    t.save(editor::SubmitKind::CodexAuth, save_codex_auth);
    t.save(editor::SubmitKind::CodexConfig, save_codex_config);
    add_model_picker_to(t);
    add_form_overlays_to(t);
    add_usage_section_to(t);
    add_account_picker_to(t);
    add_routing_to(t);
    add_model_table_to(t);
    add_snippet_editor_to(t);
}

} // namespace brindle::cli::tui::form

namespace brindle::cli::tui::provider_actions {

void open_add_form(app::App& app, const data::UiData&) {
    form::prepare(app);
    auto& ent = entities::of(app);
    app.form =
        std::make_shared<form::ProviderForm>(form::new_form(app.app_type, ent.common_snippet, form::taken_ids(app)));
}

// form_from_provider does not set the taken ids, so they are added afterwards. They do not block
// saving here, since check skips the duplicate test for a stored provider.
void open_edit_form(app::App& app, const data::UiData&, const core::Provider& provider) {
    form::prepare(app);
    auto f = form::form_from_provider(app.app_type, provider, entities::of(app).common_snippet);
    f.taken_ids = form::taken_ids(app);
    app.form = std::make_shared<form::ProviderForm>(std::move(f));
}

void open_copy_form(app::App& app, const data::UiData&, const core::Provider& provider) {
    form::prepare(app);
    app.form = std::make_shared<form::ProviderForm>(
        form::copy_form(app.app_type, provider, entities::of(app).common_snippet, form::taken_ids(app)));
}

} // namespace brindle::cli::tui::provider_actions

// ---- model picker ----

namespace brindle::cli::tui::form {

namespace {

// Both sides are normalised before the substring test, and an empty filter keeps the whole list.
// Row numbers in the picker refer to this shortened list, not to o.items.
std::vector<std::string> shown_models(const app::Overlay& o) {
    const std::string f = app::normalized_filter(o.filter);
    std::vector<std::string> out;
    for (const auto& m : o.items)
        if (f.empty() || app::normalized_filter(m).find(f) != std::string::npos) out.push_back(m);
    return out;
}

std::optional<app::Action> model_picker_keys(App& app, const data::UiData&, const KeyEvent& key) {
    auto& o = app.overlay;
    const auto shown = shown_models(o);
    const std::size_t row = shown.empty() ? 0 : std::min(o.row(), shown.size() - 1);
    // The field number says which page asked for the models. A Claude model field leads back to
    // the model overlay on the same row; the others close the picker.
    const bool claude_row = o.field >= kClaudeModel && o.field <= kClaudeOpusModel;
    if (key.code == KeyCode::Esc) {
        if (claude_row) open_claude_model_fields(app, static_cast<std::size_t>(o.field - kClaudeModel));
        else app.close_overlay();
        return Action{};
    }
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        if (shown.empty()) return Action{};
        const std::size_t next =
            key.code == KeyCode::Up ? (row > 0 ? row - 1 : 0) : std::min(row + 1, shown.size() - 1);
        // The arrows copy the model into the input but leave the filter alone, so the list does
        // not shrink to that one row while browsing.
        o.selected = next;
        o.input.set_text(shown[next]);
        return Action{};
    }
    if (key.code == KeyCode::Tab) {
        if (!shown.empty()) {
            o.input.set_text(shown[row]);
            // Tab sets the filter as well, so the list narrows to matches of the chosen model and
            // its first row is selected.
            o.filter = shown[row];
            o.selected = 0;
        }
        return Action{};
    }
    if (key.code == KeyCode::Enter) {
        // The typed text wins even if it is not in the list, which lets the user enter a model the
        // provider does not report. Blank text takes the first model shown.
        std::string value = trim(o.input.text);
        if (value.empty() && !shown.empty()) value = shown.front();
        // Copied out because o refers to app.overlay, which is replaced before the value is
        // stored.
        const int field = o.field;
        if (value.empty()) {
            if (claude_row) open_claude_model_fields(app, static_cast<std::size_t>(field - kClaudeModel));
            else app.close_overlay();
            return Action{};
        }
        if (claude_row) open_claude_model_fields(app, static_cast<std::size_t>(field - kClaudeModel));
        else app.close_overlay();
        if (auto* f = form_of(app)) {
            // The chosen model goes to the page that asked: a catalogue row for local routing, the
            // current row of the Hermes table, or else the text field itself.
            if (field == kCodexLocalRouting) f->catalog_cursor = f->select_or_add_model_entry(value);
            else if (field == kHermesModels) f->set_selected_model_cell(value);
            else f->input(field).set_text(value);
            // Marks the model variables for writing, which typing into the field would also have
            // done.
            if (claude_row) f->models_touched = true;
        }
        return Action{};
    }
    const std::string before = o.input.text;
    o.input.handle_key(key);
    // Filtering restarts from the top only when the text changed, so moving the cursor within the
    // input keeps the selected row.
    if (o.input.text != before) {
        o.filter = o.input.text;
        o.selected = 0;
    }
    return Action{};
}

void draw_model_picker(Buffer& b, const App& app, const data::UiData&) {
    const auto t = ui::make_theme(app.app_type);
    const auto& o = app.overlay;
    Rect in = ui::dialog_box(b, t, 70, 20, o.title);
    if (in.h < 5) return;
    Rect box = ui::block(b, {in.x, in.y, in.w, 3}, "", ui::fg(t.accent));
    ui::draw_input(b, box.x + 1, box.y, box.right(), o.input, true);
    // Three rows above belong to the input box and the last row to the key hints, hence the height
    // less 4.
    const Rect list{in.x, in.y + 3, in.w, in.h - 4};
    // The three states exclude each other in this order: still loading, then an error in lines,
    // then the models or a note that there are none.
    if (o.flag) b.put(list.x + 1, list.y, tr("Loading…", "加载中…"), ui::fg(t.dim), list.right());
    else if (!o.lines.empty()) b.put(list.x + 1, list.y, o.lines.front(), ui::fg(t.err), list.right());
    else {
        const auto shown = shown_models(o);
        if (shown.empty()) b.put(list.x + 1, list.y, tr("No models.", "没有模型。"), ui::fg(t.dim), list.right());
        else ui::draw_rows(b, t, list, shown, std::min(o.row(), shown.size() - 1));
    }
    b.put(in.x + 1, in.bottom() - 1,
          tr("↑↓ choose  Tab fill  Enter use  Esc cancel", "↑↓ 选择  Tab 填入  Enter 使用  Esc 取消"), ui::fg(t.dim),
          in.right());
}

// Numbers the fetches from 1. The counter is a plain static, and fetch_models takes the number
// before the job starts, not inside it.
std::uint64_t next_fetch_id() {
    static std::uint64_t n = 0;
    return ++n;
}

// Opens the picker at once in its loading state and fetches in a job. The answer comes back as a
// function run on the App, so the job itself holds copies of its inputs and does not touch the
// screen state.
error::Status fetch_models(ActionContext& ctx, app::Action& a) {
    const std::string base = a.args.at(0);
    // A blank or missing second argument becomes nullopt, so a provider without a key is asked
    // without one.
    const std::optional<std::string> key =
        a.args.size() > 1 && !a.args[1].empty() ? std::optional(a.args[1]) : std::nullopt;
    const std::string request = std::to_string(next_fetch_id());
    app::Overlay o;
    o.kind = app::Overlay::Kind::ModelPicker;
    o.title = tr("Models", "模型");
    o.field = static_cast<int>(a.number);
    o.flag = true; // loading
    o.args = {request};
    o.selected = 0;
    // The Hermes table is parked before the picker takes its place in app.overlay; otherwise the
    // table's overlay state would be overwritten.
    if (o.field == kHermesModels && ctx.app.overlay.kind == app::Overlay::Kind::ModelTable)
        ctx.app.stashed = ctx.app.overlay;
    ctx.app.overlay = std::move(o);
    const auto style = a.app == core::AppType::Claude   ? services::model_fetch::ModelHeaderStyle::Anthropic
                       : a.app == core::AppType::Gemini ? services::model_fetch::ModelHeaderStyle::Google
                                                        : services::model_fetch::ModelHeaderStyle::Bearer;
    const bool account_models = a.flag;
    spawn_job([base, key, style, request, account_models]() -> JobResult {
        std::expected<std::vector<std::string>, std::string> r;
        if (account_models) {
            // In this mode the second argument carries the account id, not an API key, and the
            // base address is empty. nullopt stands for an unbound account.
            auto models = services::codex_oauth::fetch_codex_models(key);
            if (!models) r = std::unexpected(models.error());
            else {
                std::vector<std::string> ids;
                for (const auto& m : *models) ids.push_back(m.id);
                r = ids;
            }
        } else r = services::model_fetch::fetch_provider_models(base, key, style);
        return [r, request](App& ui) {
            auto& p = ui.overlay;
            // Only the picker of this request takes the answer.
            if (p.kind != app::Overlay::Kind::ModelPicker || p.args != std::vector{request}) return;
            p.flag = false;
            if (r) p.items = *r;
            else p.lines = {tr("Fetch failed: ", "获取失败: ") + r.error()};
        };
    });
    return {};
}

} // namespace

// Turns the form's connection fields into a FetchModels action and leaves the fetch to its
// handler. The field number travels along in a.number and comes back as the overlay's field, which
// tells the picker where to store the choice.
std::optional<app::Action> request_models(App& app, const ProviderForm& f, int field) {
    if (f.is_claude_codex_oauth()) {
        // The models the bound (or default) ChatGPT account may use.
        app::Action a;
        a.kind = app::ActionKind::FetchModels;
        // Two arguments are passed here as well, so fetch_models reads the account from the same
        // position as a key. a.flag tells it which of the two it is.
        a.args = {"", f.bound_account.value_or("")};
        a.flag = true;
        a.number = field;
        a.app = f.app;
        return a;
    }
    std::string base, key;
    switch (f.app) {
        case core::AppType::Claude:
            base = f.text(kClaudeBaseUrl);
            key = f.text(kClaudeApiKey);
            break;
        case core::AppType::Codex:
            base = f.text(kCodexBaseUrl);
            key = f.text(kCodexApiKey);
            break;
        case core::AppType::Gemini:
            base = f.text(kGeminiBaseUrl);
            key = f.text(kGeminiApiKey);
            break;
        case core::AppType::Hermes:
            base = f.text(kHermesBaseUrl);
            key = f.text(kHermesApiKey);
            break;
        default:
            base = f.text(kBaseUrl);
            key = f.text(kApiKey);
            break;
    }
    base = trim(base);
    key = trim(key);
    // Both values are needed here, and the message names the missing one. The empty Action uses up
    // the key without starting a fetch.
    if (base.empty() || key.empty()) {
        app.push_toast(base.empty() && key.empty()
                           ? tr("Please fill in API endpoint and API Key first", "请先填写 API 端点和 API Key")
                       : base.empty() ? tr("Please fill in API endpoint first", "请先填写 API 端点")
                                      : tr("Please fill in API Key first", "请先填写 API Key"),
                       app::ToastLevel::Warning);
        return app::Action{};
    }
    app::Action a;
    a.kind = app::ActionKind::FetchModels;
    a.args = {base, key};
    a.number = field;
    a.app = f.app;
    return a;
}

void add_model_picker_to(ModuleTable& t) {
    t.overlay_keys(app::Overlay::Kind::ModelPicker, model_picker_keys);
    t.overlay_view(app::Overlay::Kind::ModelPicker, draw_model_picker);
    t.action(app::ActionKind::FetchModels, fetch_models);
}

} // namespace brindle::cli::tui::form

// ---- common-config snippet editor ----

namespace brindle::cli::tui::form {

namespace {

// Gives the open editor only if it is editing the common snippet. The format and extract actions
// use it to do nothing when another editor is open.
editor::EditorState* snippet_editor(App& app) {
    auto* ed = app.editor ? static_cast<editor::EditorState*>(app.editor.get()) : nullptr;
    return ed && ed->submit.kind == editor::SubmitKind::CommonConfig ? ed : nullptr;
}

error::Status save_snippet(ActionContext& ctx, const editor::EditorSubmit& submit, const std::string& text) {
    // Blank text becomes nullopt and not an empty string, so clearing the editor stands for having
    // no snippet.
    const std::optional<std::string> snippet = trim(text).empty() ? std::nullopt : std::optional<std::string>(text);
    // Validated before the store is opened, so a malformed snippet is reported without a write.
    if (auto st = services::provider::validate_common_config_snippet(submit.app, snippet); !st) return st;
    auto state = store::AppState::create();
    if (!state) return std::unexpected(state.error());
    if (auto st = services::provider::set_common_config_snippet(**state, submit.app, snippet,
                                                                services::provider::LiveConflictPolicy::keep_local());
        !st)
        return st;
    ctx.app.push_toast(tr("Common config saved.", "通用配置已保存。"), app::ToastLevel::Success);
    // Refreshes the loaded snippet, which open forms read when they preview or merge it.
    entities::reload(ctx.app);
    return {};
}

error::Status format_snippet(ActionContext& ctx, app::Action&) {
    auto* ed = snippet_editor(ctx.app);
    if (!ed) return {};
    if (ed->submit.app == core::AppType::Codex) {
        // Codex text is only checked, and stays as the user laid it out. JSON below is parsed and
        // printed anew, with blank text treated as an empty object.
        auto doc = toml_edit::Document::parse(ed->text());
        if (!doc)
            return std::unexpected(error::message_error(tr("Invalid TOML: ", "TOML 无效：") + doc.error().message));
        return {};
    }
    auto v = json::parse(trim(ed->text()).empty() ? "{}" : ed->text());
    if (!v) return std::unexpected(error::message_error(tr("Invalid JSON: ", "JSON 无效：") + v.error().to_string()));
    ed->set_text(json::to_pretty_string(*v));
    return {};
}

error::Status extract_snippet(ActionContext& ctx, app::Action&) {
    auto* ed = snippet_editor(ctx.app);
    auto* f = form_of(ctx.app);
    if (!ed || !f) return {};
    // Uses the form's present values, saved or not. The result replaces the editor's text and
    // reaches the store only when the user saves the snippet.
    const Value json = f->to_provider_json();
    const Value* settings = json.find("settingsConfig");
    auto snippet =
        services::provider::extract_common_config_snippet(f->app, settings ? *settings : Value(json::Object{}));
    if (!snippet) return std::unexpected(snippet.error());
    ed->set_text(*snippet);
    return {};
}

} // namespace

void add_snippet_editor_to(ModuleTable& t) {
    t.save(editor::SubmitKind::CommonConfig, save_snippet);
    t.action(app::ActionKind::FormatCommonConfig, format_snippet);
    t.action(app::ActionKind::ExtractCommonConfig, extract_snippet);
}

} // namespace brindle::cli::tui::form

// ---- API format picker and the Claude model fields ----

namespace brindle::cli::tui::form {

namespace {

// The formats offered for a form's app, in the picker's order.
std::vector<int> api_format_rows(core::AppType app) {
    // Rows and format codes differ: for Codex, row 0 is format 2 and row 1 is format 1. A picker
    // row therefore has to be looked up here before it is stored.
    if (app == core::AppType::Codex) return {2, 1};
    return {0, 1, 2, 3};
}

std::string codex_format_label(int f) {
    return f == 1 ? "OpenAI Chat Completions" : "OpenAI Responses";
}

// True for the formats that need a notice: chat for Codex, and everything except the native format
// 0 for the others.
bool format_needs_proxy(core::AppType app, int format) {
    return app == core::AppType::Codex ? format == 1 : format != 0;
}

// Row order equals the order of the model field ids, since the overlay adds the row number to
// kClaudeModel.
const char* const kClaudeRowLabels[][2] = {{"Main Model", "主模型"},
                                           {"Reasoning Model (Thinking)", "推理模型 (Thinking)"},
                                           {"Default Haiku Model", "默认 Haiku 模型"},
                                           {"Default Sonnet Model", "默认 Sonnet 模型"},
                                           {"Default Opus Model", "默认 Opus 模型"}};

std::string claude_row_label(std::size_t row) {
    row = std::min<std::size_t>(row, 4);
    return tr(kClaudeRowLabels[row][0], kClaudeRowLabels[row][1]);
}

std::optional<Action> api_format_keys(App& app, const data::UiData& data, const KeyEvent& key) {
    auto& o = app.overlay;
    ProviderForm* f = form_of(app);
    const auto rows = api_format_rows(f ? f->app : app.app_type);
    const std::size_t row = std::min(o.row(), rows.size() - 1);
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min(row + 1, rows.size() - 1);
    else if (key.code == KeyCode::Esc) app.overlay = {};
    else if (key.code == KeyCode::Enter) {
        // Closed before the notice below is opened, so that closing cannot remove the notice. row
        // was worked out earlier and does not depend on the overlay any more.
        app.overlay = {};
        if (!f) return Action{};
        const int before = f->api_format;
        f->api_format = rows[row];
        // No notice when the format stayed the same, when traffic is already routed through the
        // proxy, or when the new format works without it.
        if (f->api_format == before || data.proxy.routed || !format_needs_proxy(f->app, f->api_format)) return Action{};
        if (f->app == core::AppType::Codex)
            app.open_confirm(app::ConfirmAction::Notice, tr("Proxy Required", "需开启代理"),
                             tr("Switched to " + codex_format_label(f->api_format) +
                                    ".\nThis format requires local route mapping.\nKeep the local proxy enabled "
                                    "while using this provider.",
                                "已切换为 " + codex_format_label(f->api_format) +
                                    "。\n该格式需要本地路由映射。\n使用该供应商时请保持本地代理开启。"));
        else
            app.open_confirm(
                app::ConfirmAction::Notice, tr("Proxy Required", "需开启代理"),
                tr("Switched to " + format_label(f->api_format) +
                       ".\nThis format requires the local proxy.\nPress P on the home page to open local proxy.",
                   "已切换为 " + format_label(f->api_format) +
                       "。\n该格式需开启本地代理使用。\n请在主页按 P 打开本地代理。"));
    }
    return Action{};
}

void draw_api_format(Buffer& b, const App& app, const data::UiData&) {
    const auto t = ui::make_theme(app.app_type);
    const ProviderForm* f = form_of(const_cast<App&>(app));
    const core::AppType form_app = f ? f->app : app.app_type;
    const auto rows = api_format_rows(form_app);
    std::vector<std::string> labels;
    for (int r : rows) {
        const std::string label = form_app == core::AppType::Codex ? codex_format_label(r) : format_label(r);
        // The filled dot marks the format in use, while the highlighted row is the cursor; the two
        // differ until Enter is pressed.
        labels.push_back((f && f->api_format == r ? "● " : "○ ") + label);
    }
    Rect in = ui::dialog_box(b, t, 58, 10, tr("API Format", "API 格式"));
    if (in.h < 3) return;
    ui::draw_rows(b, t, {in.x + 2, in.y + 1, std::max(0, in.w - 4), in.h - 3}, labels,
                  std::min(app.overlay.row(), rows.size() - 1));
    b.put(in.x + 1, in.bottom() - 1, tr("↑↓ select  Enter apply  Esc close", "↑↓ 选择  Enter 应用  Esc 关闭"),
          ui::fg(t.dim), in.right());
}

std::optional<Action> claude_fields_keys(App& app, const data::UiData&, const KeyEvent& key) {
    auto& o = app.overlay;
    ProviderForm* f = form_of(app);
    // The overlay edits Claude fields directly, so without a Claude form beneath it there is
    // nothing to act on and it closes.
    if (!f || f->app != core::AppType::Claude) {
        app.overlay = {};
        return Action{};
    }
    const std::size_t row = std::min<std::size_t>(o.row(), 4);
    o.selected = row;
    const int field = kClaudeModel + static_cast<int>(row);
    // A non-zero sub means the row is being edited. Enter and Esc then end the edit and not the
    // overlay, and letters such as a go into the text instead of starting their commands.
    if (o.sub != 0) {
        if (key.code == KeyCode::Enter || key.code == KeyCode::Esc) o.sub = 0;
        else if (f->input(field).handle_key(key) == 1) f->models_touched = true;
        return Action{};
    }
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min<std::size_t>(row + 1, 4);
    else if (key.is_char(' ')) {
        o.sub = 1;
        f->input(field).cursor = f->input(field).char_count();
    } else if (key.code == KeyCode::Esc) app.overlay = {};
    else if (key.is_char('a')) {
        // Filling from a blank field would wipe the other four, so it is refused before the
        // question is asked.
        if (trim(f->text(field)).empty()) {
            app.push_toast(tr("Selected field is empty, nothing to fill", "当前字段为空，无法填充"),
                           app::ToastLevel::Warning);
            return Action{};
        }
        const std::string label = claude_row_label(row);
        app.open_confirm(
            app::ConfirmAction::FillAllModelFields, tr("Fill All Models", "填充全部模型"),
            tr("Fill all Claude model fields from \"" + label + "\"?\nExisting values will be overwritten.",
               "将「" + label + "」的值填充到所有 Claude 模型字段？\n现有值将被覆盖。"),
            {std::to_string(row)});
    } else if (key.code == KeyCode::Enter) {
        return request_models(app, *f, field);
    }
    return Action{};
}

void draw_claude_fields(Buffer& b, const App& app, const data::UiData&) {
    const auto t = ui::make_theme(app.app_type);
    const auto& o = app.overlay;
    const Rect area = b.area();
    // The dialog takes 78 by 62 percent of the screen, but at least 40 by 12: a screen of 120 by
    // 40 gives 93 by 24 after integer division.
    Rect in = ui::dialog_box(b, t, std::max(40, area.w * 78 / 100), std::max(12, area.h * 62 / 100),
                             tr("Claude Model Configuration", "Claude 模型配置"));
    if (in.h < 6) return;
    const bool editing = o.sub != 0;
    b.put(in.x + 1, in.y,
          editing ? tr("←→/Home/End move  Esc/Enter exit edit", "←→/Home/End 移动  Esc/Enter 退出编辑")
                  : tr("↑↓ select  Space edit  a fill all  Enter fetch model  Esc close",
                       "↑↓ 选择  Space 编辑  a 填充全部  Enter 获取模型  Esc 关闭"),
          ui::fg(t.dim), in.right());
    const ProviderForm* f = form_of(const_cast<App&>(app));
    // Five rows are set aside: the hint and a gap above, and the three-row input box below.
    Rect table{in.x, in.y + 2, in.w, in.h - 5};
    if (!f) {
        b.put(table.x + 1, table.y, tr("Provider not found.", "未找到该供应商。"), ui::fg(t.dim), table.right());
        return;
    }
    Rect rows_area = ui::block(b, table, tr("Fields", "字段"), ui::fg(t.dim));
    int label_w = 0;
    for (std::size_t i = 0; i < 5; ++i) label_w = std::max(label_w, text_width(claude_row_label(i)));
    label_w += 2;
    if (rows_area.h > 0) {
        b.put(rows_area.x, rows_area.y, tr(" Field", " 字段"), ui::fg(t.dim, true), rows_area.x + label_w);
        b.put(rows_area.x + label_w + 1, rows_area.y, tr("Value", "值"), ui::fg(t.dim, true), rows_area.right());
    }
    const std::size_t sel = std::min<std::size_t>(o.row(), 4);
    // The header takes the first row, hence the extra 1 in the bound; rows that do not fit are
    // left out.
    for (std::size_t i = 0; i < 5 && static_cast<int>(i) + 1 < rows_area.h; ++i) {
        const int y = rows_area.y + 1 + static_cast<int>(i);
        const bool on = i == sel;
        Style s = on ? t.selected() : Style{};
        if (on) b.fill({rows_area.x, y, rows_area.w, 1}, s);
        b.put(rows_area.x, y, " " + claude_row_label(i), s, rows_area.x + label_w);
        b.put(rows_area.x + label_w + 1, y, trim(f->text(kClaudeModel + static_cast<int>(i))), s, rows_area.right());
    }
    Rect box{in.x, in.bottom() - 3, in.w, 3};
    Rect edit = ui::block(b, box, editing ? tr("Editing", "编辑中") : tr("Input", "输入"),
                          editing ? ui::fg(t.accent, true) : ui::fg(t.dim));
    if (edit.h <= 0) return;
    if (editing) {
        ui::draw_input(b, edit.x + 1, edit.y, edit.right(), f->inputs.at(kClaudeModel + static_cast<int>(sel)), true);
    } else {
        const std::string a = tr("Press ", "按 "), c = tr(" to auto-fetch models from API.", " 从 API 自动获取模型。");
        // The 5 is the width of the word Enter, which is drawn separately in its own colour, so
        // the sum centres the three pieces as one line.
        const int w = text_width(a) + 5 + text_width(c);
        int x = edit.x + std::max(0, (edit.w - w) / 2);
        x = b.put(x, edit.y, a, ui::fg(t.dim), edit.right());
        x = b.put(x, edit.y, "Enter", ui::fg(t.accent, true), edit.right());
        b.put(x, edit.y, c, ui::fg(t.dim), edit.right());
    }
}

std::optional<Action> fill_all_answered(App& app, const data::UiData&, const app::Overlay& closed, char answer) {
    std::size_t row = 0;
    if (!closed.args.empty()) row = static_cast<std::size_t>(std::atoi(closed.args[0].c_str()));
    if (answer == 'y') {
        if (ProviderForm* f = form_of(app)) {
            // Copied before the loop, and a row outside 0 to 4 gives blank text. The source field
            // is skipped, since it already holds the value.
            const std::string value = row <= 4 ? f->text(kClaudeModel + static_cast<int>(row)) : std::string();
            for (int i = kClaudeModel; i <= kClaudeOpusModel; ++i)
                if (i != kClaudeModel + static_cast<int>(row)) f->input(i).set_text(value);
            f->models_touched = true;
        }
    }
    // Runs whatever the answer was, so the user returns to the model overlay on the row the
    // question came from.
    open_claude_model_fields(app, row);
    return Action{};
}

} // namespace

void open_api_format_picker(App& app, const ProviderForm& f) {
    const auto rows = api_format_rows(f.app);
    std::size_t row = 0;
    // The cursor starts on the format in use. A format the app does not offer leaves it on the
    // first row.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == f.api_format) row = i;
    app::Overlay o;
    o.kind = app::Overlay::Kind::ApiFormatPicker;
    o.title = tr("API Format", "API 格式");
    o.selected = row;
    app.overlay = std::move(o);
}

void open_claude_model_fields(App& app, std::size_t row) {
    app::Overlay o;
    o.kind = app::Overlay::Kind::ClaudeModelFields;
    o.title = tr("Claude Model Configuration", "Claude 模型配置");
    o.selected = std::min<std::size_t>(row, 4);
    app.overlay = std::move(o);
}

void add_form_overlays_to(ModuleTable& t) {
    t.overlay_keys(app::Overlay::Kind::ApiFormatPicker, api_format_keys);
    t.overlay_view(app::Overlay::Kind::ApiFormatPicker, draw_api_format);
    t.overlay_keys(app::Overlay::Kind::ClaudeModelFields, claude_fields_keys);
    t.overlay_view(app::Overlay::Kind::ClaudeModelFields, draw_claude_fields);
    t.confirm(app::ConfirmAction::FillAllModelFields, fill_all_answered);
}

} // namespace brindle::cli::tui::form

// ---- usage-query section ----

namespace brindle::cli::tui::form {

namespace {

// Both numbers as they will be stored.
void normalise_numbers(UsageSection& u) {
    u.timeout.set_text(std::to_string(parse_usage_query_number(u.timeout.text, 10, false)));
    u.interval.set_text(std::to_string(parse_usage_query_number(u.interval.text, 0, true)));
}

void open_extractor_editor(App& app, ProviderForm& f) {
    // Templates without a script pane have no code to edit, so the call does nothing for them.
    if (!f.usage.has_script_panes()) return;
    editor::EditorSubmit s;
    s.kind = editor::SubmitKind::UsageScript;
    auto keep = app.form;
    editor::open_editor(app, tr("Extractor Code", "提取器代码"), editor::EditorKind::Text, f.usage.script, s);
    app.form = keep;
}

std::optional<Action> template_picker_keys(App& app, const data::UiData&, const KeyEvent& key) {
    auto& o = app.overlay;
    ProviderForm* f = form_of(app);
    if (!f) {
        app.overlay = {};
        return Action{};
    }
    const auto kinds = usage_template_choices();
    const std::size_t row = std::min(o.row(), kinds.size() - 1);
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min(row + 1, kinds.size() - 1);
    else if (key.code == KeyCode::Esc) app.overlay = {};
    else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        // The base URL is handed over because a template may need the provider's address. touched
        // is set after it, marking the section as changed by the user.
        apply_usage_template(f->usage, kinds[row], f->base_url_text());
        f->usage.touched = true;
        app.overlay = {};
    }
    return Action{};
}

void draw_template_picker(Buffer& b, const App& app, const data::UiData&) {
    const auto t = ui::make_theme(app.app_type);
    const ProviderForm* f = form_of(const_cast<App&>(app));
    std::vector<std::string> rows;
    for (int k : usage_template_choices())
        rows.push_back((f && f->usage.kind == k ? "● " : "○ ") + usage_template_label(k));
    Rect in = ui::dialog_box(b, t, 58, 10, tr("Preset template", "预设模板"));
    if (in.h < 3) return;
    ui::draw_rows(b, t, {in.x + 2, in.y + 1, std::max(0, in.w - 4), in.h - 3}, rows,
                  std::min(app.overlay.row(), rows.size() - 1));
    b.put(in.x + 1, in.bottom() - 1, tr("↑↓ select  Enter apply  Esc close", "↑↓ 选择  Enter 应用  Esc 关闭"),
          ui::fg(t.dim), in.right());
}

error::Status save_script(ActionContext& ctx, const editor::EditorSubmit&, const std::string& text) {
    if (ProviderForm* f = form_of(ctx.app)) {
        // Changes the form only; the script reaches the provider when the form is saved.
        f->usage.script = text;
        f->usage.touched = true;
    }
    return {};
}

error::Status acknowledge_notice(ActionContext&, app::Action&) {
    return settings::mark_usage_confirmed();
}

} // namespace

void open_usage_section(App& app, ProviderForm& f) {
    auto_select_usage_template(
        f.usage, f.stored_usage_script(),
        [&]() -> std::optional<std::string> {
            const Value* meta = f.kept.find("meta");
            const Value* type = meta ? meta->find("providerType") : nullptr;
            if (type && type->is_string()) return type->as_string();
            return std::nullopt;
        }(),
        f.base_url_text());
    f.usage.open = true;
    f.usage.editing = false;
    f.usage.pane = kUsagePaneFields;
    const auto n = usage_fields(f.usage).size();
    // Another template may have fewer fields than the one the cursor was last used with. The
    // subtraction relies on the list having at least one field.
    f.usage.cursor = std::min(f.usage.cursor, n - 1);
    // An unset confirmation counts as not given, so the notice returns at each opening until
    // acknowledge_notice has stored it.
    if (!settings::get_settings().usage_confirmed.value_or(false))
        app.open_confirm(app::ConfirmAction::UsageQueryNotice, tr("Configure Usage Query", "配置用量查询"),
                         tr("Usage query requires a custom script or API parameters. Please make sure you have "
                            "obtained the necessary information from your provider.\n\nIf unsure how to configure, "
                            "please consult your provider's documentation first.",
                            "用量查询需要配置专用的查询脚本或 API 参数，请确保您已从供应商处获取相关信息。\n\n"
                            "如不确定如何配置，请先查阅供应商文档。"));
}

namespace {

void open_script_help(App& app) {
    dialogs::open_text_view(app, app::Overlay::Kind::TextView, tr("Script writing instructions:", "脚本编写说明："),
                            usage_script_help());
}

// Leaving a field being edited; the two numbers are written as they will be stored.
void leave_usage_edit(UsageSection& u, int field) {
    // Tested before editing is cleared, since the rewrite of the numbers should happen only when
    // an edit is really ending.
    if (u.editing && (field == kUsageTimeout || field == kUsageInterval)) normalise_numbers(u);
    u.editing = false;
}

void back_to_main(UsageSection& u) {
    u.open = false;
    u.editing = false;
    u.pane = kUsagePaneFields;
}

} // namespace

// Tab is handled before everything else, so it also ends an edit. Then come the script and help
// panes, then text editing, and last the commands of the field list.
std::optional<Action> usage_section_keys(App& app, ProviderForm& f, const KeyEvent& key) {
    auto& u = f.usage;
    const auto fields = usage_fields(u);
    u.cursor = std::min(u.cursor, fields.size() - 1);
    const int field = fields[u.cursor];
    if (key.code == KeyCode::Tab) {
        leave_usage_edit(u, field);
        // The cycle is fields, script, help and back to the fields; a template without script
        // panes stays on the fields.
        if (!u.has_script_panes()) u.pane = kUsagePaneFields;
        else
            u.pane = u.pane == kUsagePaneFields   ? kUsagePaneScript
                     : u.pane == kUsagePaneScript ? kUsagePaneHelp
                                                  : kUsagePaneFields;
        return Action{};
    }
    if (u.pane != kUsagePaneFields) {
        // The pane may be left over from a template that had a script. The focus goes back to the
        // fields, and the key is used up by that.
        if (!u.has_script_panes()) {
            u.pane = kUsagePaneFields;
            return Action{};
        }
        if (key.code == KeyCode::Enter) {
            if (u.pane == kUsagePaneScript) open_extractor_editor(app, f);
            else open_script_help(app);
        } else if (key.code == KeyCode::Esc || key.is_char('q')) back_to_main(u);
        return Action{};
    }
    // While editing, q, j, k and Space are text, which is why their commands are tested only after
    // this block.
    if (u.editing) {
        if (key.code == KeyCode::Enter || key.code == KeyCode::Esc) {
            leave_usage_edit(u, field);
            return Action{};
        }
        text_edit::EditOptions opts;
        if (field == kUsageTimeout || field == kUsageInterval) opts.filter = text_edit::digits_and_dot;
        if (auto* in = u.input(field); in && in->handle_key(key, opts) == 1) u.touched = true;
        return Action{};
    }
    if (key.code == KeyCode::Up || key.is_char('k')) u.cursor = u.cursor > 0 ? u.cursor - 1 : 0;
    else if (key.code == KeyCode::Down || key.is_char('j')) u.cursor = std::min(u.cursor + 1, fields.size() - 1);
    else if (key.code == KeyCode::Esc || key.is_char('q')) back_to_main(u);
    else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        switch (field) {
            case kUsageEnabled:
                u.enabled = !u.enabled;
                u.touched = true;
                break;
            case kUsageTemplate: {
                const auto kinds = usage_template_choices();
                std::size_t row = 0;
                // Opens the picker on the template in use, or on the first row if it is not among
                // the choices.
                for (std::size_t i = 0; i < kinds.size(); ++i)
                    if (kinds[i] == u.kind) row = i;
                app::Overlay o;
                o.kind = app::Overlay::Kind::TemplatePicker;
                o.title = tr("Preset template", "预设模板");
                o.selected = row;
                app.overlay = std::move(o);
                break;
            }
            case kUsageCodingPlan: {
                const std::string cur = trim(u.coding_plan);
                // Three values form a ring, and the comparison is exact after trimming. Blank or
                // unknown text starts at the same value that the last branch names.
                u.coding_plan = cur == "kimi"      ? "zhipu"
                                : cur == "zhipu"   ? "minimax"
                                : cur == "minimax" ? "kimi"
                                                   : "zhipu";
                u.touched = true;
                break;
            }
            case kUsageScript: open_extractor_editor(app, f); break;
            default:
                // Null for fields that are no text input, which are then left alone. Otherwise the
                // edit starts behind the last character.
                if (auto* in = u.input(field)) {
                    u.editing = true;
                    in->cursor = in->char_count();
                }
                break;
        }
    }
    return Action{};
}

std::string usage_hint_line(const UsageSection& u) {
    const auto fields = usage_fields(u);
    // Clamped for reading alone, as the section is const here. The field decides whether Enter is
    // described as toggle, open or edit.
    const int field = fields[std::min(u.cursor, fields.size() - 1)];
    std::vector<std::pair<std::string, std::string>> hints;
    if (u.has_script_panes()) hints.emplace_back("Tab", tr("next pane", "切换窗口"));
    hints.emplace_back("Ctrl+S", tr("save", "保存"));
    hints.emplace_back("Esc", tr("back", "返回"));
    if (u.pane == kUsagePaneFields || !u.has_script_panes()) {
        hints.emplace_back("↑↓", tr("select", "选择"));
        if (u.editing) {
            hints.emplace_back("←→", tr("move", "移动"));
            hints.emplace_back("Enter", tr("exit edit", "退出编辑"));
        } else if (field == kUsageEnabled || field == kUsageTemplate || field == kUsageCodingPlan)
            hints.emplace_back("Enter", tr("toggle", "启用/禁用"));
        else if (field == kUsageScript) hints.emplace_back("Enter", tr("open", "打开"));
        else hints.emplace_back("Enter", tr("edit", "编辑"));
    } else if (u.pane == kUsagePaneScript) hints.emplace_back("Enter", tr("open", "打开"));
    else hints.emplace_back("Enter", tr("view", "查看"));
    std::string out;
    // Joins key and label with one space and the pairs with two, without a separator in front of
    // the first.
    for (const auto& [k, label] : hints) out += (out.empty() ? "" : "  ") + k + " " + label;
    return out;
}

void draw_usage_section(Buffer& b, const ui::Theme& t, const ProviderForm& f, Rect list) {
    const auto& u = f.usage;
    const auto fields = usage_fields(u);
    if (list.h <= 0) return;
    int label_w = 0;
    for (int field : fields) label_w = std::max(label_w, text_width(usage_field_label(u, field)));
    label_w = std::min(label_w + 1, list.w / 2);
    b.put(list.x + 1, list.y, tr("Field", "字段"), ui::fg(t.dim, true), list.x + 1 + label_w);
    b.put(list.x + 2 + label_w, list.y, tr("Value", "值"), ui::fg(t.dim, true), list.right());
    const std::size_t sel = std::min(u.cursor, fields.size() - 1);
    // The row is highlighted only while the field list has the focus, so two panes do not both
    // look active.
    const bool focused = u.pane == kUsagePaneFields || !u.has_script_panes();
    // One line goes to the column titles: a height of 6 shows at most 5 fields.
    for (std::size_t i = 0; i < fields.size() && static_cast<int>(i) + 1 < list.h; ++i) {
        const int field = fields[i];
        const int y = list.y + 1 + static_cast<int>(i);
        const bool on = i == sel && focused;
        Style s = on ? t.selected() : Style{};
        if (on) b.fill({list.x, y, list.w, 1}, s);
        b.put(list.x + 1, y, usage_field_label(u, field), on ? s : ui::fg(t.dim), list.x + 1 + label_w);
        // The value comes from value_text rather than the raw input, so what is shown for a field
        // is decided in one place.
        b.put(list.x + 2 + label_w, y, u.value_text(field), s, list.right());
    }
}

// Beside the fields: the extractor code over the script writing instructions,
// or a note for the templates without a script.
void draw_usage_side(Buffer& b, const ui::Theme& t, const ProviderForm& f, Rect r) {
    const auto& u = f.usage;
    auto border = [&](int pane) { return u.pane == pane ? ui::fg(t.accent, true) : ui::fg(t.dim); };
    if (!u.has_script_panes()) {
        Rect in = ui::block(b, r, tr("Info", "说明"), ui::fg(t.dim));
        std::string note;
        // The note appears only for an enabled query; other templates without a script show an
        // empty box.
        if (u.enabled && u.kind == 3)
            note =
                tr("Auto OAuth authentication, no manual credentials needed", "自动使用 OAuth 认证，无需手动配置凭证");
        else if (u.enabled && u.kind == 4)
            note = tr("Automatically uses the provider's API Key and Base URL to query Token Plan quota",
                      "自动使用供应商的 API Key 和 Base URL 查询 Token Plan 额度");
        if (in.h > 0 && !note.empty()) b.put(in.x + 1, in.y, note, ui::fg(t.dim), in.right());
        return;
    }
    // The code gets 58 percent of the height and the help the rest: 50 rows split into 29 and 21.
    const int top_h = r.h * 58 / 100;
    Rect code = ui::block(b, {r.x, r.y, r.w, top_h},
                          tr("Extractor code | Return object should include remaining quota fields",
                             "提取器代码 | 返回对象需包含剩余额度等字段"),
                          border(kUsagePaneScript));
    std::vector<std::string> lines;
    if (u.kind == 5) {
        lines.push_back(tr("Automatically uses the provider's API Key to query account balance",
                           "自动使用供应商的 API Key 查询账户余额"));
        // An empty line separates the note from the code, and is left out when there is no code.
        if (!trim(u.script).empty()) lines.emplace_back();
    }
    for (auto& l : editor::split_lines(u.script)) {
        // Text with Windows line endings would otherwise send a carriage return to the terminal
        // within the row.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
    }
    for (int i = 0; i < code.h && i < static_cast<int>(lines.size()); ++i)
        b.put(code.x + 1, code.y + i, lines[static_cast<std::size_t>(i)], ui::fg(t.dim), code.right());
    Rect help = ui::block(b, {r.x, r.y + top_h, r.w, r.h - top_h}, tr("Script writing instructions:", "脚本编写说明："),
                          border(kUsagePaneHelp));
    const auto help_lines = usage_script_help();
    for (int i = 0; i < help.h && i < static_cast<int>(help_lines.size()); ++i)
        b.put(help.x + 1, help.y + i, help_lines[static_cast<std::size_t>(i)], Style{}, help.right());
}

void add_usage_section_to(ModuleTable& t) {
    t.overlay_keys(app::Overlay::Kind::TemplatePicker, template_picker_keys);
    t.overlay_view(app::Overlay::Kind::TemplatePicker, draw_template_picker);
    t.save(editor::SubmitKind::UsageScript, save_script);
    t.action(app::ActionKind::AcknowledgeUsageNotice, acknowledge_notice);
}

} // namespace brindle::cli::tui::form

// ---- ChatGPT account picker ----

namespace brindle::cli::tui::form {

namespace {

// The accounts the picker offers: those of the App's snapshot when it was read
// for the picker's auth provider (none before the worker answered).
std::vector<services::codex_oauth::CodexAccountSummary> picker_accounts(const App& app) {
    // The overlay names the auth provider in its first argument, with the Codex one as the
    // default, so the list matches the accounts the picker was opened for.
    const std::string provider = app.overlay.args.empty() ? std::string(accounts::kCodexOAuth) : app.overlay.args[0];
    if (const auto* snapshot = accounts::snapshot_for(app, provider)) return snapshot->accounts;
    return {};
}

std::optional<Action> account_picker_keys(App& app, const data::UiData&, const KeyEvent& key) {
    auto& o = app.overlay;
    const auto accounts = picker_accounts(app);
    // With sub equal to 1 there is an extra first row for following the default account, so
    // account i stands in row i + 1.
    const std::size_t rows = accounts.size() + (o.sub == 1 ? 1 : 0);
    if (rows == 0) {
        app.overlay = {};
        return Action{};
    }
    const std::size_t row = std::min(o.row(), rows - 1);
    o.selected = row;
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min(row + 1, rows - 1);
    else if (key.code == KeyCode::Esc) app.overlay = {};
    else if (key.code == KeyCode::Enter) {
        // Read before the overlay is cleared, because o refers to it. accounts is a local copy and
        // stays valid.
        const bool follow_row = o.sub == 1;
        app.overlay = {};
        if (ProviderForm* f = form_of(app); f && follow_row) {
            // Row 0 removes the binding, and write_meta then stores no accountId. Row 2 binds
            // accounts[1].
            if (row == 0) f->bound_account.reset();
            else f->bound_account = accounts[row - 1].id;
        }
    }
    return Action{};
}

void draw_account_picker(Buffer& b, const App& app, const data::UiData&) {
    const auto t = ui::make_theme(app.app_type);
    const auto& o = app.overlay;
    const ProviderForm* f = form_of(const_cast<App&>(app));
    const std::string provider = o.args.empty() ? std::string(accounts::kCodexOAuth) : o.args[0];
    const auto* snapshot = accounts::snapshot_for(app, provider);
    std::vector<std::string> rows;
    if (o.sub == 1)
        rows.push_back(std::string(f && !f->bound_account ? "● " : "○ ") + tr("Follow default", "跟随默认账号"));
    if (snapshot)
        for (const auto& a : snapshot->accounts) {
            std::string row = std::string(f && f->bound_account == a.id ? "● " : "○ ") + a.login;
            if (snapshot->default_account_id == a.id) row += " (" + tr("default", "默认") + ")";
            rows.push_back(row);
        }
    const std::size_t accounts_n = snapshot ? snapshot->accounts.size() : 0;
    // Five lines are added for the frame, hint and spacing: three accounts plus the default row
    // give 9. The height stays between 8 and 18.
    const int h = std::clamp(static_cast<int>(accounts_n) + (o.sub == 1 ? 1 : 0) + 5, 8, 18);
    Rect in = ui::dialog_box(b, t, 62, h, tr("ChatGPT Account", "ChatGPT 账号"));
    if (in.h < 3) return;
    b.put(in.x + 1, in.y, tr("↑↓ select  Enter apply  Esc close", "↑↓ 选择  Enter 应用  Esc 关闭"), ui::fg(t.dim),
          in.right());
    Rect body{in.x, in.y + 2, in.w, in.h - 2};
    auto centred = [&](const std::string& text) {
        b.put(body.x + std::max(0, (body.w - text_width(text)) / 2), body.y + std::max(0, body.h / 2 - 1), text,
              ui::fg(t.dim), body.right());
    };
    // Without a snapshot the accounts are unknown rather than absent, so the note is drawn in
    // place of the rows, the default row included.
    if (!snapshot) centred(tr("Not loaded", "未加载"));
    else if (rows.empty()) centred(tr("Not authenticated", "未认证"));
    else ui::draw_rows(b, t, {body.x + 1, body.y, body.w - 2, body.h}, rows, std::min(o.row(), rows.size() - 1));
}

} // namespace

void open_account_picker(App& app, const ProviderForm& f) {
    // Other providers have no account binding, and the overlay would have nothing to change.
    if (!f.is_claude_codex_oauth()) return;
    app::Overlay o;
    o.kind = app::Overlay::Kind::AccountPicker;
    o.title = tr("ChatGPT Account", "ChatGPT 账号");
    o.args = {accounts::kCodexOAuth};
    o.sub = 1;
    o.selected = 0;
    app.overlay = std::move(o);
}

void add_account_picker_to(ModuleTable& t) {
    t.overlay_keys(app::Overlay::Kind::AccountPicker, account_picker_keys);
    t.overlay_view(app::Overlay::Kind::AccountPicker, draw_account_picker);
}

} // namespace brindle::cli::tui::form

// ---- Codex local routing and model catalogue ----

namespace brindle::cli::tui::form {

// The codes mean format, thinking, effort and catalogue, and are what routing_keys and
// draw_routing switch on. There is at least the format row, so callers may use size() - 1.
std::vector<int> ProviderForm::routing_entries() const {
    if (app == core::AppType::Codex && !is_codex_official() && api_format == 1) return {0, 1, 2, 3};
    return {0};
}

// Finds the model without regard to case and otherwise appends it with the spelling given. Returns
// the row to select; blank text keeps the current cursor.
std::size_t ProviderForm::select_or_add_model_entry(const std::string& id) {
    const std::string want = trim(id);
    if (want.empty()) return catalog_cursor;
    for (std::size_t i = 0; i < catalog.size(); ++i)
        if (lower(trim(catalog[i].id)) == lower(want)) return i;
    catalog.push_back({want, "", ""});
    return catalog.size() - 1;
}

namespace {

const char* const kCatalogColumns[][2] = {
    {"Model ID", "模型 ID"}, {"Display Name", "显示名称"}, {"Context Window", "上下文窗口"}};

// Columns other than 0 and 1 mean the context cell. The result refers to the entry passed in, so
// assigning to it changes that entry.
std::string& catalog_cell(ProviderForm::CatalogEntry& e, int column) {
    return column == 0 ? e.id : column == 1 ? e.name : e.context;
}

void open_mapping_dialog(App& app, const ProviderForm& f, bool new_entry) {
    const int column = new_entry ? 0 : f.catalog_column;
    std::string initial;
    if (!new_entry && f.catalog_cursor < f.catalog.size()) {
        // A copy, because f is const here and catalog_cell needs an entry it may hand out for
        // writing.
        auto e = f.catalog[f.catalog_cursor];
        initial = catalog_cell(e, column);
    }
    app.open_text_input(tr("Model Mapping", "模型映射"), tr(kCatalogColumns[column][0], kCatalogColumns[column][1]),
                        app::kModelMappingCell, initial);
    // Set after open_text_input, which prepares the overlay these values are stored in. They tell
    // mapping_submitted which cell to change, or that a new row is wanted.
    app.overlay.column = static_cast<std::uint8_t>(column);
    app.overlay.mode = new_entry ? 0 : 1;
    app.overlay.index = f.catalog_cursor;
}

app::Action mapping_submitted(App& app, const data::UiData&, const app::Overlay& closed, const std::string& text) {
    ProviderForm* f = form_of(app);
    if (!f) return {};
    const std::string value = trim(text);
    // Mode 1 edits the cell at the stored position, which is tested against the present size, and
    // blank text empties that cell. Mode 0 adds a row, and blank text adds none.
    if (closed.mode & 1) {
        if (closed.index < f->catalog.size()) catalog_cell(f->catalog[closed.index], closed.column) = value;
    } else if (!value.empty()) {
        ProviderForm::CatalogEntry e;
        catalog_cell(e, closed.column) = value;
        f->catalog.push_back(e);
        f->catalog_cursor = f->catalog.size() - 1;
    }
    return {};
}

void switch_codex_format(App& app, const data::UiData& data, ProviderForm& f) {
    f.api_format = f.api_format == 1 ? 2 : 1;
    // Leaving chat cuts the list from four rows to one, so the cursor is brought back into range
    // at once.
    f.routing_cursor = std::min(f.routing_cursor, f.routing_entries().size() - 1);
    if (f.api_format == 1 && !data.proxy.routed)
        app.open_confirm(
            app::ConfirmAction::Notice, tr("Proxy Required", "需开启代理"),
            tr("Switched to OpenAI Chat Completions.\nThis format requires local route mapping.\nKeep the "
               "local proxy enabled while using this provider.",
               "已切换为 OpenAI Chat Completions。\n该格式需要本地路由映射。\n使用该供应商时请保持本地代理开启。"));
}

std::string on_off(const std::optional<bool>& v) {
    return v.value_or(false) ? tr("[x] on", "[x] 开") : tr("[ ] off", "[ ] 关");
}

} // namespace

std::optional<app::Action> routing_keys(App& app, const data::UiData& data, ProviderForm& f, const KeyEvent& key) {
    if (f.section == 2) {
        const std::size_t n = f.catalog.size();
        // Corrects the cursor before any key uses it. An empty catalogue holds it at 0, and the
        // branches that touch a row test n first.
        f.catalog_cursor = n == 0 ? 0 : std::min(f.catalog_cursor, n - 1);
        if (key.code == KeyCode::Up || key.is_char('k'))
            f.catalog_cursor = f.catalog_cursor > 0 ? f.catalog_cursor - 1 : 0;
        else if (key.code == KeyCode::Down || key.is_char('j')) {
            if (n > 0) f.catalog_cursor = std::min(f.catalog_cursor + 1, n - 1);
        } else if (key.code == KeyCode::Left) f.catalog_column = std::max(0, f.catalog_column - 1);
        else if (key.code == KeyCode::Right) f.catalog_column = std::min(2, f.catalog_column + 1);
        else if (key.code == KeyCode::Backspace || key.code == KeyCode::Delete) {
            if (n > 0) {
                f.catalog.erase(f.catalog.begin() + static_cast<std::ptrdiff_t>(f.catalog_cursor));
                // After the last of three rows is deleted the cursor moves from 2 to 1; in the
                // middle it stays and points to the next row.
                f.catalog_cursor = f.catalog.empty() ? 0 : std::min(f.catalog_cursor, f.catalog.size() - 1);
            }
        } else if (key.code == KeyCode::Enter) {
            if (n > 0) open_mapping_dialog(app, f, false);
        } else if (key.is_char('+') || key.is_char('a')) open_mapping_dialog(app, f, true);
        else if (key.is_char('f')) {
            const std::string base = trim(f.text(kCodexBaseUrl));
            // Only the address is required here. A blank key is passed on, and fetch_models turns
            // it into a request without one.
            if (base.empty()) {
                app.push_toast(tr("Please fill in API endpoint first", "请先填写 API 端点"), app::ToastLevel::Warning);
                return Action{};
            }
            Action a;
            a.kind = app::ActionKind::FetchModels;
            a.args = {base, trim(f.text(kCodexApiKey))};
            // This field number makes the picker add the chosen model to the catalogue instead of
            // writing it into a text field.
            a.number = kCodexLocalRouting;
            a.app = core::AppType::Codex;
            return a;
        } else if (key.code == KeyCode::Esc) f.section = 1;
        return Action{};
    }
    const auto entries = f.routing_entries();
    f.routing_cursor = std::min(f.routing_cursor, entries.size() - 1);
    const int entry = entries[f.routing_cursor];
    if (key.code == KeyCode::Up || key.is_char('k')) f.routing_cursor = f.routing_cursor > 0 ? f.routing_cursor - 1 : 0;
    else if (key.code == KeyCode::Down || key.is_char('j'))
        f.routing_cursor = std::min(f.routing_cursor + 1, entries.size() - 1);
    else if (key.code == KeyCode::Esc) f.section = 0;
    else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        switch (entry) {
            case 0: switch_codex_format(app, data, f); break;
            case 1:
                if (!f.supports_thinking.value_or(false) && !f.supports_effort.value_or(false))
                    f.supports_thinking = true;
                else {
                    // The row shows thinking as on when either flag is set, so switching it off
                    // has to clear both, or effort would keep it on.
                    f.supports_thinking = false;
                    f.supports_effort = false;
                }
                break;
            case 2:
                if (f.supports_effort.value_or(false)) {
                    f.supports_effort = false;
                    f.effort_param = "none";
                } else {
                    f.supports_effort = true;
                    // Effort needs thinking, so both are set. A parameter of "none", left by
                    // switching effort off, is replaced, while a custom name is kept.
                    f.supports_thinking = true;
                    if (!f.effort_param || *f.effort_param == "none") f.effort_param = "reasoning_effort";
                }
                break;
            case 3:
                f.section = 2;
                f.catalog_cursor = f.catalog.empty() ? 0 : std::min(f.catalog_cursor, f.catalog.size() - 1);
                break;
        }
    }
    return Action{};
}

void draw_routing(Buffer& b, const ui::Theme& t, const ProviderForm& f, Rect list) {
    if (list.h <= 0) return;
    if (f.section == 2) {
        b.put(list.x + 1, list.y,
              tr("Model Catalog · ↑↓←→ select  Enter edit  a add  Del remove  f fetch  Esc back",
                 "模型目录 · ↑↓←→ 选择  Enter 编辑  a 新增  Del 删除  f 获取  Esc 返回"),
              ui::fg(t.accent, true), list.right());
        // Three equal columns, at least 6 wide: a list of 62 columns gives 20 each. On a narrower
        // list the last columns run into the clipped edge.
        const int cw = std::max(6, (list.w - 2) / 3);
        for (int c = 0; c < 3 && list.h > 1; ++c)
            b.put(list.x + 1 + c * cw, list.y + 1, tr(kCatalogColumns[c][0], kCatalogColumns[c][1]),
                  ui::fg(t.dim, true), list.x + (c + 1) * cw);
        if (f.catalog.empty() && list.h > 2)
            b.put(list.x + 1, list.y + 2,
                  tr("No models. Press a to add or f to fetch.", "暂无模型。按 a 新增或 f 获取。"), ui::fg(t.dim),
                  list.right());
        // The title and the column heads use two lines, so a height of 10 shows up to 8 models.
        for (std::size_t i = 0; i < f.catalog.size() && static_cast<int>(i) + 2 < list.h; ++i) {
            const int y = list.y + 2 + static_cast<int>(i);
            auto e = f.catalog[i];
            for (int c = 0; c < 3; ++c) {
                const bool on = i == f.catalog_cursor && c == f.catalog_column;
                const std::string& cell = catalog_cell(e, c);
                b.put(list.x + 1 + c * cw, y, cell.empty() ? "-" : cell, on ? t.selected() : Style{},
                      list.x + (c + 1) * cw);
            }
        }
        return;
    }
    b.put(list.x + 1, list.y, tr("Local Routing · Enter toggle/open  Esc back", "本地路由 · Enter 切换/打开  Esc 返回"),
          ui::fg(t.accent, true), list.right());
    const auto entries = f.routing_entries();
    const std::size_t sel = std::min(f.routing_cursor, entries.size() - 1);
    for (std::size_t i = 0; i < entries.size() && static_cast<int>(i) + 1 < list.h; ++i) {
        const int y = list.y + 1 + static_cast<int>(i);
        std::string label, value;
        switch (entries[i]) {
            case 0:
                label = tr("API Format", "API 格式");
                value = f.api_format == 1 ? "OpenAI Chat Completions" : "OpenAI Responses";
                break;
            case 1:
                label = "supportsThinking";
                value = on_off(f.supports_thinking);
                break;
            case 2:
                label = "supportsEffort";
                value = on_off(f.supports_effort);
                break;
            default:
                label = tr("Model Catalog", "模型目录");
                value = std::to_string(f.catalog.size()) + tr(" models", " 个模型");
                break;
        }
        const bool on = i == sel;
        Style s = on ? t.selected() : Style{};
        if (on) b.fill({list.x, y, list.w, 1}, s);
        // Labels are cut at column 20 and values start at 21, so the two do not overlap.
        b.put(list.x + 1, y, label, on ? s : ui::fg(t.dim), list.x + 20);
        b.put(list.x + 21, y, value, s, list.right());
    }
}

void add_routing_to(ModuleTable& t) {
    t.text_submit(app::kModelMappingCell, mapping_submitted);
}

} // namespace brindle::cli::tui::form

// ---- Hermes model table ----

namespace brindle::cli::tui::form {

namespace {

// Indexed by cell % 3. The table numbers its cells row by row, three to a model, and cell / 3
// gives the model.
const char* const kModelCellKeys[] = {"id", "name", "context_length"};

// Zero for other apps and for a list that is no array. The functions below rely on a cell inside
// this count before they call as_array.
std::size_t model_rows(const ProviderForm& f) {
    return f.app == core::AppType::Hermes && f.hermes_models.is_array() ? f.hermes_models.as_array().size() : 0;
}

// A decimal number without sign (a leading "+" allowed) that fits in 64 bits.
std::optional<std::uint64_t> unsigned_number(const std::string& t) {
    std::string digits = t.starts_with('+') ? t.substr(1) : t;
    // The largest 64-bit number has 20 digits, so longer text is refused at once, leading zeros
    // included.
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With n at
        // 1844674407370955161 the digit 5 still fits and gives the maximum, while 6 lowers the
        // limit to 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::string cell_text(const ProviderForm& f, std::size_t cell) {
    // Cell 7 is model 2, column 1, its name. Cells past the end, rows that are no objects and
    // values that are neither text nor number give blank text.
    if (cell >= f.model_cell_count()) return {};
    const Value& row = f.hermes_models.as_array()[cell / 3];
    const Value* v = row.is_object() ? row.find(kModelCellKeys[cell % 3]) : nullptr;
    if (!v) return {};
    if (v->is_string()) return v->as_string();
    if (v->is_number()) return json::to_string(*v);
    return {};
}

std::optional<Action> model_table_keys(App& app, const data::UiData&, const KeyEvent& key) {
    auto& o = app.overlay;
    ProviderForm* f = form_of(app);
    if (!f || f->app != core::AppType::Hermes) {
        if (key.code == KeyCode::Esc) app.overlay = {};
        return Action{};
    }
    const std::size_t cells = f->model_cell_count();
    if (o.sub != 0) {
        if (key.code == KeyCode::Esc || key.code == KeyCode::Enter) o.sub = 0;
        else if (f->model_cell < cells && f->model_cell_input.handle_key(key) == 1)
            f->set_model_cell(static_cast<int>(f->model_cell % 3), f->model_cell / 3, f->model_cell_input.text);
        return Action{};
    }
    if (key.code == KeyCode::Backspace || key.code == KeyCode::Delete || key.is_char('d') || key.is_char('D')) {
        if (cells > 0) {
            auto& rows = f->hermes_models.as_array();
            // Deletes the whole model, whichever of its three cells is selected. With two models
            // and cell 4 selected, three cells remain and the cursor moves to 2.
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(f->model_cell / 3));
            const std::size_t left = f->model_cell_count();
            f->model_cell = left == 0 ? 0 : std::min(f->model_cell, left - 1);
            // The input still holds the deleted model's text, and is filled again from the cell
            // now selected.
            f->load_selected_model_cell();
        }
    } else if (key.code == KeyCode::Up || key.is_char('k')) {
        if (f->model_cell > 0) --f->model_cell;
        f->load_selected_model_cell();
    } else if (key.code == KeyCode::Down || key.is_char('j')) {
        if (f->model_cell + 1 < cells) ++f->model_cell;
        f->load_selected_model_cell();
    } else if (key.is_char('a') || key.is_char('A')) f->add_empty_model_row();
    else if (key.is_char('f') || key.is_char('F')) return request_models(app, *f, kHermesModels);
    else if (key.is_char(' ') || key.code == KeyCode::Enter) {
        // An empty table has no cell to edit, so the key does nothing there.
        if (f->model_cell < cells) {
            f->load_selected_model_cell();
            o.sub = 1;
        }
    } else if (key.code == KeyCode::Esc) {
        f->model_cell_input.set_text("");
        app.overlay = {};
    }
    return Action{};
}

void draw_model_table(Buffer& b, const App& app, const data::UiData&) {
    const auto t = ui::make_theme(app.app_type);
    const ProviderForm* f = form_of(const_cast<App&>(app));
    if (!f) return;
    const std::string name = trim(f->text(kName));
    Rect in = ui::dialog_box(b, t, 86, 24, name.empty() ? "Hermes Models" : "Hermes Models: " + name);
    if (in.h < 8) return;
    const bool editing = app.overlay.sub != 0;
    b.put(in.x + 1, in.y,
          editing ? tr("←→/Home/End move  Enter/Esc exit edit", "←→/Home/End 移动  Enter/Esc 退出编辑")
                  : tr("↑↓ select  Enter edit  f fetch model  a add  d delete  Esc close",
                       "↑↓ 选择  Enter 编辑  f 获取模型  a 新增  d 删除  Esc 关闭"),
          ui::fg(t.dim), in.right());
    Rect table = ui::block(b, {in.x, in.y + 1, in.w, in.h - 6}, tr("Models", "模型列表"), ui::fg(t.dim));
    const std::size_t cells = f->model_cell_count();
    if (cells == 0) {
        b.put(table.x + 1, table.y + 1,
              tr("No models configured. Switching to this provider won't change the default model.",
                 "暂无模型配置。切换到此供应商时将不会更新默认模型。"),
              ui::fg(t.dim), table.right());
    } else {
        const char* labels[][2] = {
            {"Model ID", "模型 ID"}, {"Display Name", "显示名称"}, {"Context Length", "上下文长度"}};
        // Scrolls by cells, not by models: with cell 20 selected and 18 lines, drawing starts at
        // 3.
        const int first = std::max(0, static_cast<int>(f->model_cell) - table.h + 1);
        for (int i = 0; i < table.h && static_cast<std::size_t>(first + i) < cells; ++i) {
            const auto cell = static_cast<std::size_t>(first + i);
            const bool on = cell == f->model_cell;
            Style s = on ? t.selected() : Style{};
            if (on) b.fill({table.x, table.y + i, table.w, 1}, s);
            // The first model is labelled as the default and later ones as alternates, on their id
            // line only. Numbers count from 1, so cell 4 is the display name of model 2.
            const std::string label =
                std::string(cell % 3 == 0 ? (cell == 0 ? tr("Default ", "默认 ") : tr("Alternate ", "备用 ")) : "  ") +
                tr(labels[cell % 3][0], labels[cell % 3][1]) + " " + std::to_string(cell / 3 + 1);
            b.put(table.x + 1, table.y + i, label, on ? s : ui::fg(t.dim), table.x + 26);
            b.put(table.x + 27, table.y + i, cell_text(*f, cell), s, table.right());
        }
    }
    b.put(in.x + 1, in.bottom() - 4,
          cells > 0 ? tr("On switch, the first model is written to top-level model.default.",
                         "切换到此供应商时，第一个模型会写入顶层 model.default。")
                    : tr("Fetch models, then select a model for the current model ID row",
                         "获取模型列表后，可在当前模型 ID 行选择模型"),
          ui::fg(t.dim), in.right());
    Rect box = ui::block(b, {in.x, in.bottom() - 3, in.w, 3}, editing ? tr("Editing", "编辑中") : tr("Input", "输入"),
                         editing ? ui::fg(t.accent, true) : ui::fg(t.dim));
    if (box.h <= 0) return;
    if (cells == 0)
        b.put(box.x + 1, box.y, tr("Add an empty model row", "添加一个空模型行"), ui::fg(t.dim), box.right());
    else ui::draw_input(b, box.x + 1, box.y, box.right(), f->model_cell_input, editing);
}

} // namespace

std::size_t ProviderForm::model_cell_count() const {
    return model_rows(*this) * 3;
}

// Writes one cell and ignores rows outside the table or forms of other apps. A row that is no
// object is replaced by an empty one first.
void ProviderForm::set_model_cell(int column, std::size_t row, const std::string& text) {
    if (app != core::AppType::Hermes || row >= model_rows(*this)) return;
    Value& r = hermes_models.as_array()[row];
    if (!r.is_object()) r = Value(json::Object{});
    if (column == 2) {
        const std::string t = trim(text);
        // A whole number is stored as a number, so "+32000" becomes 32000, and other text is kept
        // as a string. Because the cell is written per key, half-typed text is thus not lost.
        // Blank text removes the key.
        if (t.empty()) erase(r, "context_length");
        else if (auto n = unsigned_number(t)) r["context_length"] = Value(*n);
        else r["context_length"] = Value(t);
        return;
    }
    r[kModelCellKeys[column]] = Value(text);
}

void ProviderForm::add_empty_model_row() {
    if (app != core::AppType::Hermes) return;
    if (!hermes_models.is_array()) hermes_models = Value(json::Array{});
    json::Object row;
    row.insert_or_assign("id", Value(""));
    row.insert_or_assign("name", Value(""));
    hermes_models.as_array().push_back(Value(std::move(row)));
    // Selects the id cell of the new row: with three models it is (3 - 1) * 3 = 6.
    model_cell = (model_rows(*this) - 1) * 3;
    load_selected_model_cell();
}

void ProviderForm::set_selected_model_cell(const std::string& text) {
    if (app != core::AppType::Hermes || trim(text).empty()) return;
    // With an empty table no cell is selected, so a row is created for the fetched model to go
    // into.
    if (model_cell >= model_cell_count()) add_empty_model_row();
    // The model id goes into the selected row even when another of its cells has the cursor: from
    // cell 5, row 1 is filled and the cursor moves to cell 3.
    const std::size_t row = model_cell / 3;
    set_model_cell(0, row, text);
    model_cell = row * 3;
    load_selected_model_cell();
}

// Has to follow each change of model_cell. Otherwise the input would keep the previous cell's
// text, and the next typed key would write that text into the new cell.
void ProviderForm::load_selected_model_cell() {
    model_cell_input.set_text(cell_text(*this, model_cell));
}

void open_model_table(App& app, ProviderForm& f) {
    if (f.app != core::AppType::Hermes) return;
    f.editing = false;
    const std::size_t cells = f.model_cell_count();
    // The list may have become shorter since the table was last open, for example through the JSON
    // editor, so the remembered cell is clamped before it is loaded.
    f.model_cell = cells == 0 ? 0 : std::min(f.model_cell, cells - 1);
    f.load_selected_model_cell();
    app::Overlay o;
    o.kind = app::Overlay::Kind::ModelTable;
    o.title = "Hermes Models";
    app.overlay = std::move(o);
}

void add_model_table_to(ModuleTable& t) {
    t.overlay_keys(app::Overlay::Kind::ModelTable, model_table_keys);
    t.overlay_view(app::Overlay::Kind::ModelTable, draw_model_table);
}

} // namespace brindle::cli::tui::form
