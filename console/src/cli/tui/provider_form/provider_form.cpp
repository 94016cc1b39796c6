// The provider form itself: its fields, labels and visible rows, new and stored forms, templates, checks and
// redaction, and the form's own answers (the record it saves through RecordWriter, the routing rows, the Hermes
// model cells).
#include "cli/tui/provider_form/internal.h"

#include "cli/tui/provider_form/record_writer.h"
#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "cli/commands/provider_input.h"
#include "cli/commands/provider_templates.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/provider_actions.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "codex_config/codex_config.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/common_config.h"
#include "services/provider/edit.h"
#include "services/provider/snippet_update.h"
#include "services/provider/validate.h"
#include "services/codex_oauth/manager.h"
#include "services/codex_oauth/models.h"
#include "services/model_fetch/model_fetch.h"
#include "services/provider/live_merge.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "text/text.h"
#include "toml_edit/document.h"

namespace brindle::cli::tui::provider_form {

namespace {

// A command-line prompt as a form label: its closing ":" or "：" left out.
std::string prompt_label(std::string prompt) {
    // Sizes are in bytes, so the full-width colon is removed whole. The loop also takes repeated
    // colons, but a space before the colon would stay.
    for (std::string_view colon : {":", "："})
        while (prompt.ends_with(colon)) prompt.resize(prompt.size() - colon.size());
    return prompt;
}

} // namespace

// Several field ids share one label because each app has its own id for the same thing. check also
// starts its whole-number message with this label.
std::string field_label(core::AppType app, int field) {
    switch (field) {
        case kId: return app == core::AppType::Hermes ? tr("Provider Key", "供应商标识") : "ID";
        case kName: return tr("Name", "名称");
        case kWebsite: return prompt_label(tr("Website URL (opt.):", "官网 URL（可选）："));
        case kNotes: return prompt_label(tr("Notes:", "备注："));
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
        case kGeminiAuthType: return prompt_label(tr("Auth Type:", "认证类型："));
        case kCodexWireApi: return prompt_label(tr("API Format:", "API 格式："));
        case kCodexRequiresAuth: return prompt_label(tr("Auth Mode:", "认证方式："));
        case kCodexEnvKey: return prompt_label(tr("Environment Variable Name:", "环境变量名称："));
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
        // The separator ids end up here and have an empty label.
        default: return {};
    }
}

// kCodexEnvKey is left out on purpose of this list's rule: it holds the name of a variable, not a
// key.
bool is_secret_field_id(int f) {
    return f == kClaudeApiKey || f == kCodexApiKey || f == kGeminiApiKey || f == kApiKey || f == kHermesApiKey;
}

// visible_fields mixes these ids with the real fields, so code that walks the rows has to tell
// them apart.
bool is_separator_field(int f) {
    return f == kHermesSeparator || f == kCommonConfigSeparator || f == kUsageSeparator;
}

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
        case kCodexEnvKey:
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
        // Covers the five Claude model fields as a range, which works only while their ids stay
        // consecutive, with kClaudeModel first and kClaudeOpusModel last.
        default: return f >= kClaudeModel && f <= kClaudeOpusModel;
    }
}

// Sets the app only. new_form, form_from_provider and the Custom template each call defaults on
// the result before using it.
ProviderForm::ProviderForm(core::AppType a) : app(a) {}

std::string ProviderForm::text(int field) const {
    // Uses find rather than indexing, so asking for a field that has no input gives empty text and
    // does not create one.
    auto it = inputs.find(field);
    return it == inputs.end() ? std::string() : it->second.text;
}

bool ProviderForm::is_claude_official() const {
    const Value* c = kept.find("category");
    return app == core::AppType::Claude && c && c->is_string() && lower(c->as_string()) == "official";
}

// Any one of four signs is enough: the flag in meta, the category, the website or the name. The
// last two come from the inputs, so typing "OpenAI Official" as the name changes which fields
// visible_fields lists and lifts the base URL check.
bool ProviderForm::is_codex_official() const {
    if (app != core::AppType::Codex) return false;
    // Only a true flag settles the question; a false or missing one lets the later signs decide.
    if (const Value* meta = kept.find("meta"); meta && meta->is_object())
        if (const Value* o = meta->find("codexOfficial"); o && o->is_bool() && o->as_bool()) return true;
    if (const Value* c = kept.find("category"); c && c->is_string() && lower(c->as_string()) == "official") return true;
    if (lower(text::trimmed(text(kWebsite))) == kCodexOfficialSite) return true;
    return lower(text::trimmed(text(kName))) == "openai official";
}

// The order of the result is the order of the rows. It depends on the app, the kept record, some
// inputs and gemini_api_key, so a list held from before a change to one of these may no longer fit
// the form.
std::vector<int> ProviderForm::visible_fields() const {
    std::vector<int> out;
    // Only Hermes and OpenClaw name their providers by a key the user types;
    // the other apps' ids are made from the name, and so is a copy's.
    if ((app == core::AppType::Hermes || app == core::AppType::OpenClaw) && !copy_source) out.push_back(kId);
    out.insert(out.end(), {kName, kWebsite, kNotes});
    switch (app) {
        case core::AppType::Claude:
            // The OAuth case is tested before the official one and wins if a record matches both.
            // It lists an account in place of a key and has no base URL row, since base_url_text
            // gives a fixed address for it.
            if (is_claude_codex_oauth()) out.insert(out.end(), {kChatGptAccount, kFastMode, kClaudeModelConfig});
            else if (!is_claude_official())
                out.insert(out.end(), {kClaudeBaseUrl, kClaudeApiFormat, kClaudeApiKey, kClaudeModelConfig});
            out.push_back(kHideAttribution);
            break;
        case core::AppType::Codex:
            if (!is_codex_official())
                // The wire API, auth mode and key variable are kept as stored
                // (the preview's TOML edits them), never listed as fields.
                out.insert(out.end(), {kCodexBaseUrl, kCodexModel, kCodexLocalRouting, kCodexApiKey});
            break;
        case core::AppType::Gemini:
            out.push_back(kGeminiAuthType);
            // Without the API key auth type, the key, URL and model rows are hidden, but their
            // inputs are not cleared.
            if (gemini_api_key) out.insert(out.end(), {kGeminiApiKey, kGeminiBaseUrl, kGeminiModel});
            break;
        case core::AppType::OpenCode:
            out.insert(out.end(),
                       {kPackageOrApi, kApiKey, kBaseUrl, kMainModelId, kMainModelName, kContextLimit, kOutputLimit});
            break;
        case core::AppType::Hermes:
            out.insert(out.end(), {kHermesApiMode, kHermesBaseUrl, kHermesApiKey, kHermesModels, kHermesSeparator,
                                   kRateLimitDelay});
            break;
        case core::AppType::OpenClaw:
            out.insert(out.end(), {kOpenClawApiMode, kApiKey, kBaseUrl, kOpenClawSendUserAgent, kOpenClawModels});
            break;
    }
    // These are the same three apps for which snippet_usable and form_from_provider consider a
    // common-config snippet.
    if (app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini)
        out.insert(out.end(), {kCommonConfigSeparator, kCommonConfigSnippet, kAttachCommonConfig});
    out.insert(out.end(), {kUsageSeparator, kUsageQuery});
    return out;
}

bool ProviderForm::is_claude_codex_oauth() const {
    if (app != core::AppType::Claude) return false;
    const Value* meta = kept.find("meta");
    const Value* type = meta && meta->is_object() ? meta->find("providerType") : nullptr;
    // Compared exactly, unlike the category, which is lowered first.
    return type && type->is_string() && type->as_string() == "codex_oauth";
}

// Gives the usage section an address without it having to know which input the app uses. The text
// is returned as typed, untrimmed.
std::string ProviderForm::base_url_text() const {
    switch (app) {
        case core::AppType::Claude:
            return is_claude_codex_oauth() ? std::string("https://chatgpt.com/backend-api/codex")
                                           : text(kClaudeBaseUrl);
        case core::AppType::Codex: return text(kCodexBaseUrl);
        case core::AppType::Gemini: return text(kGeminiBaseUrl);
        case core::AppType::Hermes: return text(kHermesBaseUrl);
        // OpenCode and OpenClaw share this field.
        default: return text(kBaseUrl);
    }
}

bool ProviderForm::stored_usage_script() const {
    const Value* meta = kept.find("meta");
    // Looks only for the key; what the script contains or whether it is switched on plays no part.
    return meta && meta->is_object() && meta->find("usage_script");
}

// A name is required even when an id was typed. A typed id then wins, and otherwise one is made
// from the name with the taken ids at hand. check reports an empty result as a missing name.
std::optional<std::string> ProviderForm::effective_id() const {
    const std::string name = text::trimmed(text(kName));
    if (name.empty()) return std::nullopt;
    const std::string id = text::trimmed(text(kId));
    if (!id.empty()) return id;
    auto generated = commands::provider_input::generate_provider_id(app, name, taken_ids);
    if (text::trimmed(generated).empty()) return std::nullopt;
    return generated;
}

// Whether the stored common-config snippet holds anything a new form attaches.
static bool snippet_usable(core::AppType app, const std::optional<std::string>& snippet) {
    if (!snippet) return false;
    const std::string t = text::trimmed(*snippet);
    if (t.empty()) return false;
    if (app == core::AppType::Claude || app == core::AppType::Gemini) {
        // Text that does not parse, an array, or an empty object "{}" all count as nothing to
        // attach.
        auto v = json::parse(t);
        return v && v->is_object() && !v->as_object().empty();
    }
    if (app == core::AppType::Codex) {
        auto doc = toml_edit::Document::parse(t);
        return doc && !doc->root().empty();
    }
    return false;
}

ProviderForm new_form(core::AppType app, const std::optional<std::string>& snippet, std::vector<std::string> taken) {
    ProviderForm f(app);
    defaults(f);
    f.taken_ids = std::move(taken);
    // The switch starts on only if the stored snippet has content for this app, so an empty
    // snippet is not attached to a new provider.
    f.attach_common = snippet_usable(app, snippet);
    f.pane = 0;
    // Taken last, once the defaults and the switch are set. Whatever is set after this point can
    // count as a change by the user.
    f.baseline = f.to_provider_json();
    return f;
}

// Fills the form in layers: defaults, the stored name and texts, the whole record in kept, then
// the app's settings and the usage section. copy_form and apply_template both build on it and then
// replace the parts that identify the provider.
ProviderForm form_from_provider(core::AppType app, const core::Provider& provider,
                                const std::optional<std::string>& snippet) {
    ProviderForm f(app);
    defaults(f);
    f.input(kId).set_text(provider.id);
    f.edited_id = provider.id;
    f.input(kName).set_text(provider.name);
    f.input(kWebsite).set_text(provider.website_url.value_or(""));
    f.input(kNotes).set_text(provider.notes.value_or(""));
    // The whole record is kept as JSON, not just what has an input. It must be set before the
    // steps below, because is_claude_codex_oauth, and through it base_url_text, reads the provider
    // type from it.
    f.kept = json::to_value(provider);
    // Later code, such as apply_template, calls as_object on kept without testing, so it must be
    // an object from here on.
    if (!f.kept.is_object()) f.kept = Value(json::Object{});
    f.pane = 1;
    // Points into f.kept, so kept must not be replaced before fill_from_settings has used it.
    const Value* meta = f.kept.find("meta");
    if (app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini) {
        // A stored switch decides by itself, whether on or off, and is marked explicit. The
        // snippet is compared with the settings only when no switch was stored.
        if (provider.meta && provider.meta->common_config_enabled) {
            f.attach_common = *provider.meta->common_config_enabled;
            f.common_explicit = true;
        } else if (snippet) {
            // A provider saved before the switch existed attaches the snippet
            // when its settings already hold it.
            f.attach_common =
                services::provider::common_config::snippet_is_applied(app, provider.settings_config, *snippet);
        }
    }
    // Must come before the usage section: base_url_text reads the URL inputs, which have not
    // received the stored address until the settings are read.
    fill_from_settings(f, provider, meta);
    if (provider.meta && provider.meta->usage_script)
        fill_usage_section(f.usage, *provider.meta->usage_script, f.base_url_text());
    else
        auto_select_usage_template(f.usage, false, provider.meta ? provider.meta->provider_type : std::nullopt,
                                   f.base_url_text());
    f.baseline = f.to_provider_json();
    return f;
}

// Starts as the form of the stored provider and then loses what ties it to that one. The baseline
// is not taken again, so it still describes the original and the copy differs from it at once, if
// only by its name.
ProviderForm copy_form(core::AppType app, const core::Provider& provider, const std::optional<std::string>& snippet,
                       std::vector<std::string> taken) {
    ProviderForm f = form_from_provider(app, provider, snippet);
    f.edited_id.reset();
    // Besides naming the origin, this makes visible_fields leave out the id row, also for Hermes
    // and OpenClaw.
    f.copy_source = provider.id;
    f.id_typed = false;
    f.input(kName).set_text(text::trimmed(provider.name) + " copy");
    // These three belong to the original record and must not pass to the copy.
    if (f.kept.is_object())
        for (auto k : {"id", "createdAt", "inFailoverQueue"}) f.kept.as_object().erase_ordered(k);
    const std::string base = text::trimmed(provider.id) + "-copy";
    std::string id = base;
    // Counts up from 2 until an id is free: for "acme", with "acme-copy" and "acme-copy-2" taken,
    // the copy becomes "acme-copy-3".
    for (int n = 2; std::find(taken.begin(), taken.end(), id) != taken.end(); ++n) id = base + "-" + std::to_string(n);
    // With kId filled, effective_id returns this id instead of generating one from the name.
    f.input(kId).set_text(id);
    // Moved only now, since the search above still needed the list.
    f.taken_ids = std::move(taken);
    return f;
}

// The labels keep the order of the offers, so a position in this list is the index apply_template
// expects for the same app.
std::vector<std::string> template_labels(core::AppType app) {
    std::vector<std::string> out;
    for (const auto& offer : commands::provider_input::template_offers(app)) out.push_back(offer.label);
    return out;
}

namespace {

// What a template leaves as the user had it: a Claude partner its key,
// models and switches; a Codex partner its key; a Gemini partner its key and
// model; Google OAuth everything but the name, website and auth type. An
// OpenCode RunAPI provider starts on Claude Sonnet.
void keep_untouched_fields(const ProviderForm& typed, ProviderForm& filled,
                           commands::provider_input::ProviderTemplate t) {
    const auto app = typed.app;
    using T = commands::provider_input::ProviderTemplate;
    const bool partner = commands::provider_input::is_partner_template(t);
    // Makes the listed fields equal to the user's form, absence included: a field the user's form
    // lacks is erased, so no template value is left behind in it.
    auto keep = [&](std::initializer_list<int> fields) {
        for (int field : fields)
            if (auto it = typed.inputs.find(field); it != typed.inputs.end()) filled.inputs[field] = it->second;
            else filled.inputs.erase(field);
    };
    if (app == core::AppType::Claude && partner) {
        keep({kClaudeApiKey, kClaudeModel, kClaudeReasoningModel, kClaudeHaikuModel, kClaudeSonnetModel,
              kClaudeOpusModel});
        // These are plain members rather than inputs, so keep does not reach them and each is
        // copied by hand.
        filled.api_format = typed.api_format;
        // apply_template sets this flag to true just before calling here; for a Claude partner the
        // user's own value replaces it.
        filled.models_touched = typed.models_touched;
        filled.hide_attribution = typed.hide_attribution;
        filled.attribution_touched = typed.attribution_touched;
        filled.bound_account = typed.bound_account;
        filled.fast_mode = typed.fast_mode;
    } else if (app == core::AppType::Codex && partner) {
        keep({kCodexApiKey, kCodexEnvKey});
    } else if (app == core::AppType::Codex) {
        // OpenAI Official and DeepSeek name no variable of their own.
        filled.input(kCodexEnvKey).set_text({});
    } else if (app == core::AppType::Gemini && partner) {
        keep({kGeminiApiKey, kGeminiModel});
    } else if (app == core::AppType::Gemini && t == T::GoogleOauth) {
        keep({kGeminiApiKey, kGeminiBaseUrl, kGeminiModel, kNotes});
    } else if (app == core::AppType::OpenCode && t == T::RunApi) {
        // The package leads the settings and the endpoint leads its options,
        // as the form writes a new OpenCode provider.
        if (Value* settings = filled.kept.find("settingsConfig"); settings && settings->is_object()) {
            // Rebuilds the object because key order is insertion order. The four known keys go
            // first and the rest follow in their old order: "models", "npm", "x" becomes "npm",
            // "models", "x".
            json::Object ordered;
            for (auto key : {"npm", "name", "options", "models"})
                if (const Value* v = settings->find(key)) ordered.insert_or_assign(key, *v);
            // The find test skips keys already placed, so each appears once and keeps its
            // position.
            for (const auto& [key, v] : settings->as_object())
                if (!ordered.find(key)) ordered.insert_or_assign(key, v);
            if (Value* options = ordered.find("options"); options && options->is_object())
                if (const Value* base = options->find("baseURL")) {
                    // The same rebuild for options, with baseURL first. Options without a baseURL
                    // are left as they are.
                    json::Object first;
                    first.insert_or_assign("baseURL", *base);
                    for (const auto& [key, v] : options->as_object())
                        if (key != "baseURL") first.insert_or_assign(key, v);
                    *options = Value(std::move(first));
                }
            *settings = Value(std::move(ordered));
        }
        filled.input(kMainModelId).set_text("claude-sonnet-4-6");
        filled.input(kMainModelName).set_text("Claude Sonnet 4.6");
        filled.input(kContextLimit).set_text({});
        filled.input(kOutputLimit).set_text({});
        // Set to the same id as the main model input above; change the two together.
        filled.loaded_main_model = "claude-sonnet-4-6";
    }
}

// What a form keeps when a template replaces it: the user's place in it
// (pane, row, template), what it is compared with on leaving, the ids taken,
// the common-config switch and the usage-query section.
void carry_across_template(const ProviderForm& from, ProviderForm& to) {
    to.attach_common = from.attach_common;
    to.common_explicit = from.common_explicit;
    to.taken_ids = from.taken_ids;
    // Keeping the old baseline means that what a template fills in counts as a change to the form.
    to.baseline = from.baseline;
    to.pane = from.pane;
    to.selected = from.selected;
    to.template_index = from.template_index;
    // Overwrites the usage section that form_from_provider chose for the template, so a query the
    // user has set up survives.
    to.usage = from.usage;
}

} // namespace

// Builds a second form and replaces this one with it at the very end. Until then the old form is
// still read for what must be carried over; anything not carried over or kept is lost.
void ProviderForm::apply_template(std::size_t index) {
    const auto offers = commands::provider_input::template_offers(app);
    if (offers.empty()) return;
    // An index past the end selects the last offer. The empty list was handled above, so size() -
    // 1 cannot wrap.
    index = std::min(index, offers.size() - 1);
    // Set before the new form is made, because carry_across_template copies it from here.
    template_index = index;
    const auto t = offers[index].template_id;
    if (t == commands::provider_input::ProviderTemplate::Custom) {
        // For a provider being edited, Custom leaves its fields alone, as starting from defaults
        // would wipe them.
        if (edited_id) return;
        ProviderForm fresh(app);
        defaults(fresh);
        carry_across_template(*this, fresh);
        *this = std::move(fresh);
        return;
    }
    auto built = commands::provider_input::build_provider_from_template(app, t, taken_ids);
    // If the template cannot be built, the fields stay as they were.
    if (!built) return;
    // No snippet is passed because the common-config switch is carried over from the current form
    // just below.
    ProviderForm filled = form_from_provider(app, *built, std::nullopt);
    // form_from_provider has set edited_id to the built provider's id. The current form's value
    // must go back, or a new provider would look like an edit of a stored one.
    filled.edited_id = edited_id;
    filled.copy_source = copy_source;
    // The id and creation time were made for the template's provider and must not stay in the kept
    // record.
    filled.kept.as_object().erase_ordered("id");
    filled.kept.as_object().erase_ordered("createdAt");
    carry_across_template(*this, filled);
    filled.models_touched = true;
    // Comes after the two steps above, so the user's values win over what the template and those
    // steps have set.
    keep_untouched_fields(*this, filled, t);
    const std::string name = text::trimmed(filled.text(kName));
    // The id follows the template's name and avoids the taken ones. A provider being edited gets
    // no new id here.
    if (!name.empty() && !edited_id)
        filled.input(kId).set_text(commands::provider_input::generate_provider_id(app, name, taken_ids));
    *this = std::move(filled);
}

namespace {

// Hermes' delay between requests: blank, or a decimal number (no hex form)
// that is finite and not below zero.
bool valid_rate_limit(const std::string& text) {
    if (text.empty()) return true;
    std::string_view digits = text;
    // from_chars does not accept a leading plus, so "+0.5" is valid only because it is removed
    // here.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
    // The end test refuses trailing text such as "1.5s". The finite test is needed because
    // from_chars also reads "inf" and "nan" as numbers.
    return ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(v) && v >= 0;
}

} // namespace

namespace {

// The path ("settingsConfig.env.KEY") of the first key or string in `v` that
// is not UTF-8, if any.
std::optional<std::string> first_invalid_text(const Value& v, const std::string& at) {
    // Goes depth first in the record's own order and stops at the first bad text. The path grows
    // on the way down, for example "settingsConfig.models[1].name".
    if (v.is_string()) return ::brindle::text::is_valid_utf8(v.as_string()) ? std::nullopt : std::optional(at);
    if (v.is_array()) {
        for (std::size_t i = 0; i < v.as_array().size(); ++i)
            if (auto p = first_invalid_text(v.as_array()[i], at + "[" + std::to_string(i) + "]")) return p;
    } else if (v.is_object()) {
        for (const auto& [key, value] : v.as_object()) {
            // At the top level there is no parent path, so no dot is put in front.
            const std::string here = at.empty() ? key : at + "." + key;
            if (!::brindle::text::is_valid_utf8(key)) return here;
            if (auto p = first_invalid_text(value, here)) return p;
        }
    }
    return std::nullopt;
}

} // namespace

// Returns the message for the first problem, or nothing when the form can be saved. The order
// matters: the name comes first because the id is derived from it, and the UTF-8 test comes last
// because it builds the whole record.
std::optional<std::string> check(const ProviderForm& f) {
    const std::string no_name =
        tr("Please fill in name. id will be generated automatically.", "请填写 name，id 会自动生成。");
    if (text::trimmed(f.text(kName)).empty()) return no_name;
    // These two apps use the key in kId, so it must be present and well formed. A copy passes too,
    // although its id row is hidden, because copy_form has filled kId.
    const bool keyed = f.app == core::AppType::Hermes || f.app == core::AppType::OpenClaw;
    const std::string key = text::trimmed(f.text(kId));
    if (keyed && key.empty()) return no_name;
    if (keyed && !services::provider::validate_provider_key(f.app, key))
        return tr("Provider key can only contain lowercase letters, numbers, and hyphens",
                  "供应商标识只能包含小写字母、数字和连字符");
    // Official Codex providers are let through because visible_fields shows them no base URL to
    // fill in.
    if (f.app == core::AppType::Codex && !f.is_codex_official() && text::trimmed(f.text(kCodexBaseUrl)).empty())
        return tr("API URL cannot be empty", "API 请求地址不能为空");
    if (f.app == core::AppType::Hermes) {
        if (!valid_rate_limit(text::trimmed(f.text(kRateLimitDelay))))
            return tr("Rate limit delay must be a number greater than or equal to 0",
                      "请求间隔必须是大于等于 0 的数字");
        if (auto bad = validate_endpoint_url(f.text(kHermesBaseUrl))) return bad;
        // A Hermes provider is saved under the key it was given, with no
        // further checks of the form's own.
    } else {
        // The usage section is checked only on this path, so a Hermes form is not held back by it.
        if (auto problem = check_usage_section(f.usage)) return problem;
        // An id already in use is the save's to refuse: it names it and the form stays open.
        if (!f.effective_id()) return no_name;
    }
    // Both limits may be blank. Bad text is reported only for OpenCode and OpenClaw; for the other
    // apps the loop has no effect.
    for (int field : {kContextLimit, kOutputLimit}) {
        const std::string t = text::trimmed(f.text(field));
        // A context size may be typed short ("128k"); an output limit is a count.
        const bool ok = field == kContextLimit ? typed_size(t).has_value() : parse_u64(t).has_value();
        if (!t.empty() && !ok && (f.app == core::AppType::OpenCode || f.app == core::AppType::OpenClaw))
            return field_label(f.app, field) + tr(" must be a whole number.", " 必须是整数。");
    }
    // A stored value the form does not edit may hold bytes that are not
    // UTF-8; the record cannot be written then, so its place is named (the
    // JSON preview edits it).
    if (auto path = first_invalid_text(f.to_provider_json(), ""))
        return tr("Not valid UTF-8 text, edit it in the JSON preview: ",
                  "不是有效的 UTF-8 文本，请在 JSON 预览中修改：") +
               *path;
    return std::nullopt;
}

// String values of secret-looking keys in a TOML text (Codex config.toml).
std::string redact_toml_text(const std::string& text) {
    // Works line by line on the text instead of parsing it, so a config that is not valid TOML can
    // still be shown, with its comments and layout.
    std::string out;
    for (const auto& line : frame::editor::split_lines(text)) {
        // The first equals sign divides key and value, so a value may contain more of them. Lines
        // without one, such as table headers, pass unchanged.
        const auto eq = line.find('=');
        std::string shown = line;
        if (eq != std::string::npos) {
            const std::string key = text::trimmed(line.substr(0, eq));
            const std::string value = text::trimmed(line.substr(eq + 1));
            // Only quoted strings under a secret key are replaced. Everything after the equals
            // sign goes, a trailing comment included.
            if (!value.empty() && (value.front() == '"' || value.front() == '\'') &&
                services::provider::live_merge::is_secret_field(key))
                shown = line.substr(0, eq + 1) + " \"[redacted]\"";
        }
        out += shown + "\n";
    }
    // The loop ends each line with a newline, so the last is taken off again if the source had
    // none.
    if (!text.ends_with('\n') && !out.empty()) out.pop_back();
    return out;
}

// Builds a copy for display and leaves the input as it was. Its result must not be saved, as the
// placeholders would replace the real values.
json::Value redact_json(const json::Value& v) {
    if (v.is_array()) {
        json::Array out;
        for (const auto& e : v.as_array()) out.push_back(redact_json(e));
        return Value(std::move(out));
    }
    if (!v.is_object()) return v;
    json::Object out;
    for (const auto& [k, child] : v.as_object()) {
        // An empty secret stays empty, so the reader can tell a missing key from a hidden one.
        // partnerPromotionKey is exempt by name and shown as it is.
        if (child.is_string() && !child.as_string().empty() && services::provider::live_merge::is_secret_field(k) &&
            k != "partnerPromotionKey")
            out.insert_or_assign(k, Value("[redacted]"));
        else if (child.is_string() && k == "config")
            out.insert_or_assign(k, Value(redact_toml_text(child.as_string())));
        else out.insert_or_assign(k, redact_json(child));
    }
    return Value(std::move(out));
}

// Builds the record from the form's current state on each call. The baseline, check and a later
// comparison must all go through it so that they see the same shape.
json::Value ProviderForm::to_provider_json() const {
    return RecordWriter(*this).provider_json();
}

std::vector<int> ProviderForm::routing_entries() const {
    // Rows 1 to 3 appear only for a Codex provider that is not official and has api_format 1; in
    // other cases row 0 stands alone.
    if (app == core::AppType::Codex && !is_codex_official() && api_format == 1) return {0, 1, 2, 3};
    return {0};
}

// Returns a position in catalog without moving catalog_cursor; that is left to the caller. Blank
// text returns the current cursor, which may not be a valid index if the catalog is empty.
std::size_t ProviderForm::select_or_add_model_entry(const std::string& id) {
    const std::string want = text::trimmed(id);
    if (want.empty()) return catalog_cursor;
    for (std::size_t i = 0; i < catalog.size(); ++i)
        if (lower(text::trimmed(catalog[i].id)) == lower(want)) return i;
    // Reached only when no entry matches with case and outer spaces ignored, so " GPT-X " finds an
    // existing "gpt-x" instead of adding a second. A new entry has its other two texts empty.
    catalog.push_back({want, "", ""});
    return catalog.size() - 1;
}

// Other apps report zero cells, which makes the loops and range tests of the model table do
// nothing for them.
std::size_t ProviderForm::model_cell_count() const {
    return app == core::AppType::Hermes ? model_row_count(hermes_models) * 3 : 0;
}

void ProviderForm::set_model_cell(int column, std::size_t row, const std::string& text) {
    if (app == core::AppType::Hermes) set_model_row_cell(hermes_models, column, row, text);
}

void ProviderForm::add_empty_model_row() {
    if (app != core::AppType::Hermes) return;
    append_empty_model_row(hermes_models);
    // Selects the id of the new row, the last one. With two models before, the count is now 3 and
    // cell 6 is selected. The append guarantees at least one row, so the subtraction cannot wrap.
    model_cell = (model_row_count(hermes_models) - 1) * 3;
    load_selected_model_cell();
}

// Writes the id of the selected model, whichever of its cells is selected, and leaves its name and
// context length alone.
void ProviderForm::set_selected_model_cell(const std::string& text) {
    if (app != core::AppType::Hermes || text::trimmed(text).empty()) return;
    // With no model to write to, a row is added first. That also moves model_cell, so the row
    // below must be worked out afterwards.
    if (model_cell >= model_cell_count()) add_empty_model_row();
    const std::size_t row = model_cell / 3;
    set_model_cell(0, row, text);
    // Moves the selection to the id just written: from cell 5, in row 1, to cell 3.
    model_cell = row * 3;
    load_selected_model_cell();
}

// Copies the selected cell into the input. It has to run after a change to model_cell or to the
// rows, or the input box shows the old cell's text. A cell out of range loads empty text.
void ProviderForm::load_selected_model_cell() {
    model_cell_input.set_text(app == core::AppType::Hermes ? model_cell_text(hermes_models, model_cell) : "");
}

} // namespace brindle::cli::tui::provider_form
