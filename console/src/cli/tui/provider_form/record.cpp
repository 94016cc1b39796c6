// The form filled from a stored provider record (the record the form writes is record_writer.cpp).
#include "cli/tui/provider_form/internal.h"

#include <algorithm>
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
#include "services/codex_oauth/manager.h"
#include "services/codex_oauth/models.h"
#include "services/model_fetch/model_fetch.h"
#include "services/provider/live_merge.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "toml_edit/document.h"
#include "proxy_transform/provider_adapters.h"

namespace brindle::cli::tui::provider_form {

namespace {

// Loads a stored provider into a ProviderForm: the settings JSON, and for Claude and Codex also
// the meta, become the form's inputs and flags. fill_from_settings chooses one fill function by
// the form's app, and that function writes straight into the form it is given. Part of what is
// loaded is there for the later save, such as loaded_main_model, the id under which the main model
// was stored. defaults sets starting values without looking at a record, so a fill that runs after
// it replaces just the inputs it sets.
void fill_claude(ProviderForm& f, const core::Provider& provider, const Value& settings, const Value* meta) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    // The format is read as the proxy reads it (meta, the older settings
    // key, then the OpenRouter flag), so the form shows the route the
    // proxy takes and an unchanged save keeps it.
    f.api_format = api_format_kind(proxy_transform::claude::claude_api_format(provider));
    if (f.is_claude_codex_oauth()) {
        // The signed-in route overrides the format read above. The writer stores 2 as
        // "openai_responses".
        f.api_format = 2;
        // A missing or non-boolean codexFastMode leaves the form's own value in place.
        if (const Value* fast = meta->find("codexFastMode"); fast && fast->is_bool()) f.fast_mode = fast->as_bool();
        // An account id counts only if something is left after trimming. Otherwise bound_account
        // stays as it was, and with none set write_meta leaves accountId out of the binding.
        if (const Value* b = meta->find("authBinding"); b && b->is_object())
            if (const Value* id = b->find("accountId");
                id && id->is_string() && !text::trimmed(id->as_string()).empty())
                f.bound_account = text::trimmed(id->as_string());
    }
    const Value* env = settings.find("env");
    // The presence of apiKeyField decides, not its value. With apiKeyField "ANTHROPIC_AUTH_TOKEN"
    // the flag is false even if env also holds ANTHROPIC_API_KEY; env is consulted only when the
    // field is absent.
    const bool has_key_field = meta && meta->is_object() && meta->find("apiKeyField");
    f.uses_api_key = has_key_field ? str_of(meta->find("apiKeyField")) == "ANTHROPIC_API_KEY"
                                   : env && env->is_object() && env->find("ANTHROPIC_API_KEY");
    // Hidden attribution is stored as two empty strings, the form write_claude_settings gives it.
    // If either entry is missing, not a string or has text, the flag is false, so a custom text
    // does not open as hidden.
    if (const Value* attr = settings.find("attribution"); attr && attr->is_object()) {
        const Value* c = attr->find("commit");
        const Value* p = attr->find("pr");
        f.hide_attribution =
            c && p && c->is_string() && p->is_string() && c->as_string().empty() && p->as_string().empty();
    }
    // This return comes after the format, key and attribution flags on purpose of order: settings
    // without an env object still load those three.
    if (!env || !env->is_object()) return;
    // The key is looked up under the variable the flag selects and then under the other one. A key
    // found under the other name is therefore still shown, and a save moves it to the selected
    // name.
    const std::string primary = str_of(env->find(f.uses_api_key ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN"));
    set(kClaudeApiKey,
        primary.empty() ? str_of(env->find(f.uses_api_key ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY")) : primary);
    set(kClaudeBaseUrl, str_of(env->find("ANTHROPIC_BASE_URL")));
    const std::string main = str_of(env->find("ANTHROPIC_MODEL"));
    const std::string small = str_of(env->find("ANTHROPIC_SMALL_FAST_MODEL"));
    // Returns the first text that is not empty, so the order of the arguments is the order of
    // preference: Haiku tries the small model before the main one, Sonnet and Opus the reverse.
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

// A size as the form shows it: a whole number in decimal, a text ("128k")
// trimmed as stored, anything else empty.
std::string size_text(const Value* v) {
    if (v && v->is_string()) return text::trimmed(v->as_string());
    if (v && v->is_integer()) return json::to_string(*v);
    return {};
}

// A catalogue entry's text under `key` (else its older spelling): a string
// trimmed; a whole number only where `numbers` (a context window), as its
// decimal text; anything else empty. The table shows a size in its short form.
std::string catalog_text(const Value& entry, const char* key, const char* legacy, bool numbers) {
    const Value* v = entry.find(key);
    // The older spelling is used only when the newer key is absent. A newer key with an empty or
    // unusable value still wins and gives empty text.
    if (!v) v = entry.find(legacy);
    if (numbers) return size_text(v);
    if (v && v->is_string()) return text::trimmed(v->as_string());
    return {};
}

// Reads four separate parts: the TOML text under config, the key under auth, the reasoning hints
// in meta and the model catalogue. A config that does not parse skips only the block that needs
// the document; the key, the hints and the catalogue still load.
void fill_codex(ProviderForm& f, const core::Provider& provider, const Value& settings, const Value* meta) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    const std::string config = str_of(settings.find("config"));
    if (auto doc = toml_edit::Document::parse(text::trimmed(config))) {
        const auto& root = doc->root();
        // Without a string model the input keeps what it had, for instance the value set by
        // defaults.
        if (const auto* m = root.get("model"); m && m->is_string()) set(kCodexModel, *m->as_string());
        if (const auto* mp = root.get("model_provider"); mp && mp->is_string()) {
            // model_provider names the one table that matters. With model_provider = "acme" only
            // model_providers.acme is read, and the other provider tables have no effect on the
            // form.
            if (const auto* providers = root.get("model_providers"); providers && providers->is_table_like())
                if (const auto* t = providers->get(*mp->as_string()); t && t->is_table_like()) {
                    // A table without this key leaves the flag at the form's own value.
                    if (const auto* r = t->get("requires_openai_auth"); r && r->is_bool())
                        f.codex_requires_auth = r->as_bool().value_or(true);
                    if (const auto* e = t->get("env_key"); e && e->is_string()) set(kCodexEnvKey, *e->as_string());
                    // A provider stored with the chat wire API keeps it: the
                    // form would otherwise write "responses" on any save.
                    if (const auto* w = t->get("wire_api"); w && w->is_string())
                        f.codex_wire_responses = *w->as_string() != "chat";
                }
        }
    }
    // The address is the active provider's, read as the Codex config reader reads it.
    if (auto base = codex_config::extract_base_url(std::string_view(config))) set(kCodexBaseUrl, *base);
    if (const Value* auth = settings.find("auth"); auth && auth->is_object())
        set(kCodexApiKey, str_of(auth->find("OPENAI_API_KEY")));
    // Chat or Responses as the proxy decides it: meta, the older settings
    // keys, then the config's wire API. A record imported from a chat
    // config.toml has no meta yet and must still open as chat.
    f.api_format = proxy_transform::codex::provider_uses_chat_completions(provider) ? 1 : 2;
    // The hints stay optional so that a stored false differs from no entry at all. write_meta
    // depends on this: any hint that is set, even to false, makes it write an explicit "off"
    // object on the chat route instead of removing the entry.
    if (const Value* r = meta && meta->is_object() ? meta->find("codexChatReasoning") : nullptr; r && r->is_object()) {
        // A value of the wrong type counts as absent, here and in text_of below.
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
    // Rows are appended in stored order, and the order has meaning: on the chat route
    // write_codex_settings takes the first usable row as the config's model.
    if (const Value* mc = settings.find("modelCatalog"); mc && mc->is_object())
        if (const Value* models = mc->find("models"); models && models->is_array())
            for (const auto& m : models->as_array()) {
                if (!m.is_object()) continue;
                const std::string mid = text::trimmed(str_of(m.find("model")));
                // A row without a model id has nothing to be saved under, so it is not loaded.
                if (mid.empty()) continue;
                f.catalog.push_back({mid, catalog_text(m, "displayName", "display_name", false),
                                     catalog_text(m, "contextWindow", "context_window", true)});
            }
}

void fill_gemini(ProviderForm& f, const core::Provider&, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    const Value* env = settings.find("env");
    // True for any string under GEMINI_API_KEY, including an empty one. The flag matters beyond
    // display: when it is false, write_gemini_settings removes the key, address and model entries.
    f.gemini_api_key =
        env && env->is_object() && env->find("GEMINI_API_KEY") && env->find("GEMINI_API_KEY")->is_string();
    if (!env || !env->is_object()) return;
    set(kGeminiApiKey, str_of(env->find("GEMINI_API_KEY")));
    // GEMINI_BASE_URL is the fallback for an address that is missing or empty under the first
    // name.
    std::string base = str_of(env->find("GOOGLE_GEMINI_BASE_URL"));
    set(kGeminiBaseUrl, base.empty() ? str_of(env->find("GEMINI_BASE_URL")) : base);
    set(kGeminiModel, str_of(env->find("GEMINI_MODEL")));
}

void fill_opencode(ProviderForm& f, const core::Provider&, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    set(kPackageOrApi, str_of(settings.find("npm")));
    if (const Value* o = settings.find("options"); o && o->is_object()) {
        set(kApiKey, str_of(o->find("apiKey")));
        set(kBaseUrl, str_of(o->find("baseURL")));
    }
    if (const Value* models = settings.find("models"); models && models->is_object()) {
        // The models object has no mark for the main model, so one is chosen: the entry with the
        // most non-empty "limit" and "options" objects, a score from 0 to 2. Starting at -1 lets
        // even an entry that scores 0 be taken.
        const json::Member* best = nullptr;
        int best_extras = -1;
        for (const auto& m : models->as_object()) {
            int extras = 0;
            for (auto k : {"limit", "options"})
                if (const Value* x = m.second.find(k); x && x->is_object() && !x->as_object().empty()) ++extras;
            // A tie goes to the smaller id, which makes the choice independent of the order of the
            // entries. If "b" has a limit and "a" has neither object, "b" wins; if both have
            // neither, "a" wins.
            if (extras > best_extras || (extras == best_extras && best && m.first < best->first)) {
                best = &m;
                best_extras = extras;
            }
        }
        if (best) {
            // Remembered so that write_opencode_settings can remove this entry when the id is
            // changed or cleared in the form.
            f.loaded_main_model = best->first;
            set(kMainModelId, best->first);
            // A model without a name is shown under its id.
            const std::string name = str_of(best->second.find("name"));
            set(kMainModelName, name.empty() ? best->first : name);
            if (const Value* limit = best->second.find("limit"); limit && limit->is_object()) {
                set(kContextLimit, size_text(limit->find("context")));
                set(kOutputLimit, size_text(limit->find("output")));
            }
        }
    }
}

} // namespace

// Shows entry 0 of openclaw_models as the main model. The inputs and loaded_main_model are cleared
// first, so an empty list or an entry that is not an object leaves nothing behind from an earlier
// main model. The list must already be in the form when this is called.
void load_openclaw_main_model(ProviderForm& f) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    f.loaded_main_model.reset();
    for (int field : {kMainModelId, kMainModelName, kContextLimit}) set(field, {});
    if (!f.openclaw_models.is_array() || f.openclaw_models.as_array().empty()) return;
    const Value& m = f.openclaw_models.as_array()[0];
    if (!m.is_object()) return;
    // An entry without a string id still shows its name and context size, but loaded_main_model
    // stays empty, so the writer does not treat it as the loaded entry.
    if (const Value* id = m.find("id"); id && id->is_string()) {
        f.loaded_main_model = id->as_string();
        set(kMainModelId, id->as_string());
    }
    set(kMainModelName, str_of(m.find("name")));
    set(kContextLimit, size_text(m.find("contextWindow")));
}

namespace {

void fill_openclaw(ProviderForm& f, const core::Provider&, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    set(kApiKey, str_of(settings.find("apiKey")));
    set(kBaseUrl, str_of(settings.find("baseUrl")));
    const std::string api = str_of(settings.find("api"));
    set(kPackageOrApi, api.empty() ? std::string("openai-completions") : api);
    // The presence of the header sets the flag, whatever its value. The writer keeps a stored
    // value as long as the flag stays on.
    if (const Value* h = settings.find("headers"); h && h->is_object()) f.send_user_agent = h->find("User-Agent");
    if (const Value* models = settings.find("models"); models && models->is_array()) {
        // The whole list is copied, not just the entry on display, so the other models are there
        // to be written back.
        f.openclaw_models = *models;
        load_openclaw_main_model(f);
    }
}

void fill_hermes(ProviderForm& f, const core::Provider&, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    std::string mode = str_of(settings.find("api_mode"));
    if (mode.empty()) mode = str_of(settings.find("apiMode"));
    // A mode outside kHermesModes is not put into the input, which then keeps its earlier value.
    if (std::find(std::begin(kHermesModes), std::end(kHermesModes), mode) != std::end(kHermesModes))
        set(kHermesApiMode, mode);
    // The first spelling that is present ends the search, even if its value is empty. With both
    // base_url and endpoint stored, endpoint is ignored.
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
    // A negative or non-numeric delay is not shown, which matches the range write_hermes_settings
    // accepts.
    if (const Value* d = settings.find("rate_limit_delay"); d && d->is_number() && d->as_f64() >= 0) {
        // std::to_string writes six decimals, so the trailing zeros are cut: 0.5 gives "0.500000"
        // and then "0.5", and 2 gives "2.000000" and then "2". Cutting ends at the dot, so 10
        // stays "10" and does not shrink to "1".
        std::string s = std::to_string(d->as_f64());
        while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
            const bool dot = s.back() == '.';
            s.pop_back();
            if (dot) break;
        }
        set(kRateLimitDelay, s);
    }
}

} // namespace

void fill_from_settings(ProviderForm& f, const core::Provider& provider, const Value* meta) {
    const Value& settings = provider.settings_config;
    // Settings that are not an object leave the form as it is.
    if (!settings.is_object()) return;
    switch (f.app) {
        case core::AppType::Claude: fill_claude(f, provider, settings, meta); break;
        case core::AppType::Codex: fill_codex(f, provider, settings, meta); break;
        case core::AppType::Gemini: fill_gemini(f, provider, settings, meta); break;
        case core::AppType::OpenCode: fill_opencode(f, provider, settings, meta); break;
        case core::AppType::OpenClaw: fill_openclaw(f, provider, settings, meta); break;
        case core::AppType::Hermes: fill_hermes(f, provider, settings, meta); break;
    }
}

// Most inputs are set whatever the app is. kPackageOrApi depends on it, because OpenCode keeps a
// package name there and OpenClaw an API name.
void defaults(ProviderForm& f) {
    if (f.app == core::AppType::Codex) f.input(kCodexModel).set_text("gpt-5.4");
    f.input(kCodexEnvKey).set_text("OPENAI_API_KEY");
    f.input(kGeminiBaseUrl).set_text("https://generativelanguage.googleapis.com");
    f.input(kPackageOrApi)
        .set_text(f.app == core::AppType::OpenClaw ? "openai-completions" : "@ai-sdk/openai-compatible");
    f.input(kHermesApiMode).set_text("chat_completions");
    // Codex starts on Responses (2). For the others 0 is the plain format, for which write_meta
    // stores no apiFormat on a Claude record.
    f.api_format = f.app == core::AppType::Codex ? 2 : 0;
}

} // namespace brindle::cli::tui::provider_form
