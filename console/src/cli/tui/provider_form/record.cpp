// The provider JSON record written from the form (meta and each app's settings) and the form filled from one.
#include "cli/tui/provider_form/internal.h"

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
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "toml_edit/document.h"

namespace brindle::cli::tui::form {

json::Value ProviderForm::to_provider_json() const {
    Value out = kept.is_object() ? kept : Value(json::Object{});
    out["id"] = Value(trim(text(kId)));
    out["name"] = Value(trim(text(kName)));
    set_or_remove(out, "websiteUrl", text(kWebsite));
    set_or_remove(out, "notes", text(kNotes));
    write_meta(out);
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

void ProviderForm::write_meta(Value& out) const {
    const Value* kept_meta = kept.find("meta");
    const bool has_meta = kept_meta && kept_meta->is_object();
    const bool common_app = app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
    const bool kept_flag = has_meta && (kept_meta->find("commonConfigEnabled") || kept_meta->find("applyCommonConfig"));
    const bool uses_common = common_app && (!edited_id || common_explicit || kept_flag);
    const auto usage_json = usage_script_json(usage, stored_usage_script());
    const bool needed = has_meta || uses_common || usage_json.has_value() ||
                        (app == core::AppType::Claude && !is_claude_official() && (api_format != 0 || uses_api_key)) ||
                        (app == core::AppType::Codex && !is_codex_official());
    if (needed) {
        Value& meta = object_at(out, "meta");
        erase(meta, "applyCommonConfig");
        if (uses_common) meta["commonConfigEnabled"] = Value(attach_common);
        else erase(meta, "commonConfigEnabled");
        if (usage_json) meta["usage_script"] = *usage_json;
        if (app == core::AppType::Claude) {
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
                if (bound_account) binding.insert_or_assign("accountId", Value(*bound_account));
                meta["authBinding"] = Value(std::move(binding));
                meta["codexFastMode"] = Value(fast_mode);
            }
        }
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
            const bool any = supports_thinking || supports_effort || thinking_param || effort_param ||
                             effort_value_mode || output_format;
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
            if (is_codex_official()) erase(meta, "apiFormat");
            else meta["apiFormat"] = Value(api_format == 1 ? "openai_chat" : "openai_responses");
        }
        if (meta.as_object().empty()) erase(out, "meta");
    }
}

void ProviderForm::write_claude_settings(Value& settings) const {
    Value& env = object_at(settings, "env");
    const char* key = uses_api_key ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
    const char* other = uses_api_key ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY";
    set_or_remove(env, key, text(kClaudeApiKey));
    erase(env, other);
    set_or_remove(env, "ANTHROPIC_BASE_URL", text(kClaudeBaseUrl));
    if (models_touched) {
        for (int i = 0; i < 5; ++i) set_or_remove(env, kClaudeModelKeys[i], text(kClaudeModel + i));
        erase(env, "ANTHROPIC_SMALL_FAST_MODEL");
    }
    erase(settings, "api_format");
    erase(settings, "apiFormat");
    erase(settings, "openrouter_compat_mode");
    if (attribution_touched) {
        if (hide_attribution) settings["attribution"] = Value::object({{"commit", Value("")}, {"pr", Value("")}});
        else erase(settings, "attribution");
    }
}

void ProviderForm::write_codex_settings(Value& settings) const {
    const std::string existing = str_of(settings.find("config"));
    if (is_codex_official()) {
        auto stripped = codex_config::remove_provider_keys_from_config_text(existing);
        settings["config"] = Value(stripped ? *stripped : trim(existing));
        object_at(settings, "auth");
        erase(settings, "modelCatalog");
        return;
    }
    const std::string idtext = trim(text(kId));
    const std::string key = codex_config::provider_key_from_name(idtext.empty() ? trim(text(kName)) : idtext);
    const std::string base = strip_trailing_slashes(trim(text(kCodexBaseUrl)));
    json::Array catalog_json;
    std::vector<std::string> seen;
    for (const auto& e : catalog) {
        const std::string mid = trim(e.id);
        if (mid.empty() || std::find(seen.begin(), seen.end(), mid) != seen.end()) continue;
        seen.push_back(mid);
        json::Object m;
        m.insert_or_assign("model", Value(mid));
        if (!trim(e.name).empty()) m.insert_or_assign("displayName", Value(trim(e.name)));
        if (auto n = parse_token_count(e.context)) m.insert_or_assign("contextWindow", Value(*n));
        catalog_json.push_back(Value(std::move(m)));
    }
    const bool chat_route = api_format == 1 && !catalog_json.empty();
    std::string model = chat_route ? catalog_json.front().find("model")->as_string() : trim(text(kCodexModel));
    if (model.empty()) model = "gpt-5.4";
    const std::string wire = codex_wire_responses ? "responses" : "chat";
    std::string config =
        trim(existing).empty() ? codex_config::build_provider_config_text(key, model, base, wire) : existing;
    config = codex_config::update_provider_in_config_text(config, base, model, wire, codex_requires_auth, "");
    settings["config"] = Value(config);
    if (chat_route) {
        json::Object mc;
        mc.insert_or_assign("models", Value(std::move(catalog_json)));
        settings["modelCatalog"] = Value(std::move(mc));
    } else erase(settings, "modelCatalog");
    const std::string api_key = trim(text(kCodexApiKey));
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
        for (auto k : {"GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "GEMINI_MODEL"}) erase(env, k);
    }
}

void ProviderForm::write_opencode_settings(Value& settings) const {
    const std::string npm = trim(text(kPackageOrApi));
    settings["npm"] = Value(npm.empty() ? std::string("@ai-sdk/openai-compatible") : npm);
    Value& options = object_at(settings, "options");
    set_or_remove(options, "apiKey", text(kApiKey));
    set_or_remove(options, "baseURL", text(kBaseUrl));
    if (options.as_object().empty()) erase(settings, "options");
    Value models = settings.find("models") && settings.find("models")->is_object() ? *settings.find("models")
                                                                                   : Value(json::Object{});
    erase(settings, "models");
    std::string id = trim(text(kMainModelId));
    if (id.empty()) id = trim(text(kMainModelName));
    if (loaded_main_model && *loaded_main_model != id) erase(models, *loaded_main_model);
    if (!id.empty()) {
        Value entry(json::Object{});
        if (Value* old = models.find(id); old && old->is_object()) entry = *old;
        erase(models, id);
        const std::string name = trim(text(kMainModelName));
        entry["name"] = Value(name.empty() ? id : name);
        Value& limit = object_at(entry, "limit");
        set_u64_or_remove(limit, "context", text(kContextLimit));
        set_u64_or_remove(limit, "output", text(kOutputLimit));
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
        if (!headers.find("User-Agent")) headers["User-Agent"] = Value(kUserAgent);
    } else erase(headers, "User-Agent");
    if (!headers.as_object().empty()) settings["headers"] = std::move(headers);
    json::Array list =
        openclaw_models.is_array() && !openclaw_models.as_array().empty()
            ? openclaw_models.as_array()
            : (settings.find("models") && settings.find("models")->is_array() ? settings.find("models")->as_array()
                                                                              : json::Array{});
    const std::string id = trim(text(kMainModelId));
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
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*n));
            if (has_loaded && loaded_at > *n) --loaded_at;
        }
        std::size_t t;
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
        if (ctx.empty()) {
            erase(e, "contextWindow");
            erase(e, "context_window");
        } else if (auto v = parse_token_count(ctx); v && *v <= 0xFFFFFFFFull) {
            erase(e, "context_window");
            e["contextWindow"] = Value(*v);
        }
    } else if (loaded_main_model) {
        if (auto l = index_of(*loaded_main_model)) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*l));
    }
    if (!list.empty()) settings["models"] = Value(std::move(list));
    else erase(settings, "models");
}

void ProviderForm::write_hermes_settings(Value& settings) const {
    for (auto k : {"api", "apiKey", "apiMode", "baseUrl", "baseURL", "endpoint"}) erase(settings, k);
    settings["api_mode"] = Value(hermes_mode(*this));
    set_or_remove(settings, "base_url", strip_trailing_slashes(trim(text(kHermesBaseUrl))));
    set_or_remove(settings, "api_key", text(kHermesApiKey));
    if (hermes_models.is_array() && !hermes_models.as_array().empty()) settings["models"] = hermes_models;
    else erase(settings, "models");
    const std::string delay = trim(text(kRateLimitDelay));
    char* end = nullptr;
    const double d = delay.empty() ? -1 : std::strtod(delay.c_str(), &end);
    if (delay.empty() || !end || *end != '\0' || !std::isfinite(d) || d < 0) erase(settings, "rate_limit_delay");
    else settings["rate_limit_delay"] = Value(d);
}

namespace {

void fill_claude(ProviderForm& f, const Value& settings, const Value* meta) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    std::string fmt;
    if (meta && meta->is_object()) fmt = str_of(meta->find("apiFormat"));
    if (fmt.empty()) fmt = str_of(settings.find("api_format"));
    f.api_format = api_format_kind(fmt);
    if (f.is_claude_codex_oauth()) {
        f.api_format = 2;
        if (const Value* fast = meta->find("codexFastMode"); fast && fast->is_bool()) f.fast_mode = fast->as_bool();
        if (const Value* b = meta->find("authBinding"); b && b->is_object())
            if (const Value* id = b->find("accountId"); id && id->is_string() && !trim(id->as_string()).empty())
                f.bound_account = trim(id->as_string());
    }
    const Value* env = settings.find("env");
    const bool has_key_field = meta && meta->is_object() && meta->find("apiKeyField");
    f.uses_api_key = has_key_field ? str_of(meta->find("apiKeyField")) == "ANTHROPIC_API_KEY"
                                   : env && env->is_object() && env->find("ANTHROPIC_API_KEY");
    if (const Value* attr = settings.find("attribution"); attr && attr->is_object()) {
        const Value* c = attr->find("commit");
        const Value* p = attr->find("pr");
        f.hide_attribution =
            c && p && c->is_string() && p->is_string() && c->as_string().empty() && p->as_string().empty();
    }
    if (!env || !env->is_object()) return;
    const std::string primary = str_of(env->find(f.uses_api_key ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN"));
    set(kClaudeApiKey,
        primary.empty() ? str_of(env->find(f.uses_api_key ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY")) : primary);
    set(kClaudeBaseUrl, str_of(env->find("ANTHROPIC_BASE_URL")));
    const std::string main = str_of(env->find("ANTHROPIC_MODEL"));
    const std::string small = str_of(env->find("ANTHROPIC_SMALL_FAST_MODEL"));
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
    if (auto doc = toml_edit::Document::parse(trim(config))) {
        const auto& root = doc->root();
        if (const auto* m = root.get("model"); m && m->is_string()) set(kCodexModel, *m->as_string());
        if (const auto* mp = root.get("model_provider"); mp && mp->is_string()) {
            if (const auto* providers = root.get("model_providers"); providers && providers->is_table_like())
                if (const auto* t = providers->get(*mp->as_string()); t && t->is_table_like()) {
                    if (const auto* r = t->get("requires_openai_auth"); r && r->is_bool())
                        f.codex_requires_auth = r->as_bool().value_or(true);
                }
        }
    }
    // The address is the active provider's, read as the Codex config reader reads it.
    if (auto base = codex_config::extract_base_url(std::string_view(config))) set(kCodexBaseUrl, *base);
    if (const Value* auth = settings.find("auth"); auth && auth->is_object())
        set(kCodexApiKey, str_of(auth->find("OPENAI_API_KEY")));
    std::string fmt = meta && meta->is_object() ? str_of(meta->find("apiFormat")) : std::string();
    f.api_format = fmt == "openai_chat" ? 1 : 2;
    if (const Value* r = meta && meta->is_object() ? meta->find("codexChatReasoning") : nullptr; r && r->is_object()) {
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
                if (!m.is_object()) continue;
                const std::string mid = trim(str_of(m.find("model")));
                if (mid.empty()) continue;
                std::string name = trim(str_of(m.find("displayName")));
                if (name.empty()) name = trim(str_of(m.find("display_name")));
                const Value* ctx = m.find("contextWindow");
                if (!ctx) ctx = m.find("context_window");
                std::string context;
                if (ctx && ctx->is_string()) context = compact_token_count(ctx->as_string());
                else if (ctx && ctx->is_number()) context = compact_token_count(json::to_string(*ctx));
                f.catalog.push_back({mid, name, context});
            }
}

void fill_gemini(ProviderForm& f, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    const Value* env = settings.find("env");
    f.gemini_api_key =
        env && env->is_object() && env->find("GEMINI_API_KEY") && env->find("GEMINI_API_KEY")->is_string();
    if (!env || !env->is_object()) return;
    set(kGeminiApiKey, str_of(env->find("GEMINI_API_KEY")));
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
        int best_extras = -1;
        for (const auto& m : models->as_object()) {
            int extras = 0;
            for (auto k : {"limit", "options"})
                if (const Value* x = m.second.find(k); x && x->is_object() && !x->as_object().empty()) ++extras;
            if (extras > best_extras || (extras == best_extras && best && m.first < best->first)) {
                best = &m;
                best_extras = extras;
            }
        }
        if (best) {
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
    if (const Value* h = settings.find("headers"); h && h->is_object()) f.send_user_agent = h->find("User-Agent");
    if (const Value* models = settings.find("models"); models && models->is_array()) {
        f.openclaw_models = *models;
        if (!models->as_array().empty() && models->as_array()[0].is_object()) {
            const Value& m = models->as_array()[0];
            if (const Value* id = m.find("id"); id && id->is_string()) {
                f.loaded_main_model = id->as_string();
                set(kMainModelId, id->as_string());
            }
            set(kMainModelName, str_of(m.find("name")));
            if (const Value* c = m.find("contextWindow"); c && c->is_u64())
                set(kContextLimit, compact_token_count(std::to_string(c->as_u64())));
        }
    }
}

void fill_hermes(ProviderForm& f, const Value& settings, const Value*) {
    auto set = [&](int field, const std::string& v) { f.input(field).set_text(v); };
    std::string mode = str_of(settings.find("api_mode"));
    if (mode.empty()) mode = str_of(settings.find("apiMode"));
    if (std::find(std::begin(kHermesModes), std::end(kHermesModes), mode) != std::end(kHermesModes))
        set(kHermesApiMode, mode);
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
        while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
            const bool dot = s.back() == '.';
            s.pop_back();
            if (dot) break;
        }
        set(kRateLimitDelay, s);
    }
}

} // namespace

void fill_from_settings(ProviderForm& f, const Value& settings, const Value* meta) {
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

void defaults(ProviderForm& f) {
    if (f.app == core::AppType::Codex) f.input(kCodexModel).set_text("gpt-5.4");
    f.input(kGeminiBaseUrl).set_text("https://generativelanguage.googleapis.com");
    f.input(kPackageOrApi)
        .set_text(f.app == core::AppType::OpenClaw ? "openai-completions" : "@ai-sdk/openai-compatible");
    f.input(kHermesApiMode).set_text("chat_completions");
    f.api_format = f.app == core::AppType::Codex ? 2 : 0;
}

} // namespace brindle::cli::tui::form
