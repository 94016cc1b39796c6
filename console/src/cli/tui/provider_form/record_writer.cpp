// The provider JSON record written from the form: the meta and each app's settings (see record_writer.h).
#include "cli/tui/provider_form/record_writer.h"

#include "cli/tui/provider_form/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codex_config/codex_config.h"

namespace brindle::cli::tui::provider_form {

// Builds the provider JSON to be saved by copying the kept record and writing the form's values
// over it, so entries the form does not handle survive an edit. provider_json sets the common
// fields, lets write_meta decide about the meta, and then hands settingsConfig to the one writer
// for the form's app. Entries the form does handle are either set or erased, so a cleared input
// does not leave its old value behind. Several writers depend on what loading left in the form,
// such as loaded_main_model, models_touched and attribution_touched. The form itself is only read.
json::Value RecordWriter::provider_json() const {
    Value out = form_.kept.is_object() ? form_.kept : Value(json::Object{});
    out["id"] = Value(text::trimmed(form_.text(kId)));
    out["name"] = Value(text::trimmed(form_.text(kName)));
    set_or_remove(out, "websiteUrl", form_.text(kWebsite));
    set_or_remove(out, "notes", form_.text(kNotes));
    write_meta(out);
    // This is a reference into out, so what the writers change is already part of the returned
    // record.
    Value& settings = object_at(out, "settingsConfig");
    switch (form_.app) {
        case core::AppType::Claude: write_claude_settings(settings); break;
        case core::AppType::Codex: write_codex_settings(settings); break;
        case core::AppType::Gemini: write_gemini_settings(settings); break;
        case core::AppType::OpenCode: write_opencode_settings(settings); break;
        case core::AppType::OpenClaw: write_openclaw_settings(settings); break;
        case core::AppType::Hermes: write_hermes_settings(settings); break;
    }
    return out;
}

// Writes meta only when there is a reason to have one. A record without meta, and with nothing to
// put there, is saved without it.
void RecordWriter::write_meta(Value& out) const {
    const Value* kept_meta = form_.kept.find("meta");
    const bool has_meta = kept_meta && kept_meta->is_object();
    const bool common_app =
        form_.app == core::AppType::Claude || form_.app == core::AppType::Codex || form_.app == core::AppType::Gemini;
    // Either spelling counts, and by presence alone: a stored false is still a choice the record
    // made and must be kept up to date.
    const bool kept_flag = has_meta && (kept_meta->find("commonConfigEnabled") || kept_meta->find("applyCommonConfig"));
    // A new record, an explicit choice in the form or an existing flag leads to
    // commonConfigEnabled being written. An edited record that never had the flag does not gain
    // one by being saved.
    const bool uses_common = common_app && (!form_.edited_id || form_.common_explicit || kept_flag);
    const auto usage_json = usage_script_json(form_.usage, form_.stored_usage_script());
    // A Claude record on format 0 without the API key field needs no meta of its own, whereas a
    // Codex record that is not official needs one each time, because its apiFormat is stored
    // there.
    const bool needed = has_meta || uses_common || usage_json.has_value() ||
                        (form_.app == core::AppType::Claude && !form_.is_claude_official() &&
                         (form_.api_format != 0 || form_.uses_api_key)) ||
                        (form_.app == core::AppType::Codex && !form_.is_codex_official());
    if (needed) {
        Value& meta = object_at(out, "meta");
        // The older spelling has already been counted in kept_flag. It is dropped so that the
        // state is stored under one name only.
        erase(meta, "applyCommonConfig");
        if (uses_common) meta["commonConfigEnabled"] = Value(form_.attach_common);
        else erase(meta, "commonConfigEnabled");
        // Without a new script, a usage_script already in the kept meta stays.
        if (usage_json) meta["usage_script"] = *usage_json;
        if (form_.app == core::AppType::Claude) {
            // Format 0 is expressed by having no apiFormat. 1 is stored as "openai_chat", 2 as
            // "openai_responses" and other values as "gemini_native".
            if (!form_.is_claude_official() && form_.api_format != 0)
                meta["apiFormat"] = Value(form_.api_format == 1   ? "openai_chat"
                                          : form_.api_format == 2 ? "openai_responses"
                                                                  : "gemini_native");
            else erase(meta, "apiFormat");
            // The signed-in route has no key of its own, so a field naming the key variable is
            // removed there.
            if (!form_.is_claude_official() && !form_.is_claude_codex_oauth() && form_.uses_api_key)
                meta["apiKeyField"] = Value("ANTHROPIC_API_KEY");
            else erase(meta, "apiKeyField");
            if (form_.is_claude_codex_oauth()) {
                meta["providerType"] = Value("codex_oauth");
                // The binding is built anew rather than edited, so an account id from an earlier
                // save does not remain when no account is bound now.
                json::Object binding;
                binding.insert_or_assign("source", Value("managed_account"));
                binding.insert_or_assign("authProvider", Value("codex_oauth"));
                if (form_.bound_account) binding.insert_or_assign("accountId", Value(*form_.bound_account));
                meta["authBinding"] = Value(std::move(binding));
                meta["codexFastMode"] = Value(form_.fast_mode);
            }
        }
        // Clears what the signed-in route leaves in meta once the form is no longer on it.
        // providerType and authBinding go only if they name "codex_oauth"; values that belong to
        // some other kind of provider are kept.
        if (!form_.is_claude_codex_oauth()) {
            if (const Value* t = meta.find("providerType"); t && t->is_string() && t->as_string() == "codex_oauth")
                erase(meta, "providerType");
            if (const Value* b = meta.find("authBinding"); b && b->is_object()) {
                const Value* ap = b->find("authProvider");
                if (ap && ap->is_string() && ap->as_string() == "codex_oauth") erase(meta, "authBinding");
            }
            erase(meta, "codexFastMode");
        }
        if (form_.app == core::AppType::Codex) {
            // An unset hint counts as false here, while `any` below records whether a hint was set
            // at all. The two together separate "off" from "not stated".
            const bool thinking = form_.supports_thinking.value_or(false),
                       effort = form_.supports_effort.value_or(false);
            const bool any = form_.supports_thinking || form_.supports_effort || form_.thinking_param ||
                             form_.effort_param || form_.effort_value_mode || form_.output_format;
            // Effort alone also turns thinking on. With only supports_effort true, the object gets
            // supportsThinking true, supportsEffort true, thinkingParam "thinking", effortParam
            // "reasoning_effort", effortValueMode "passthrough" and outputFormat "auto".
            if (!form_.is_codex_official() && form_.api_format == 1 && (thinking || effort)) {
                json::Object r;
                r.insert_or_assign("supportsThinking", Value(true));
                r.insert_or_assign("supportsEffort", Value(effort));
                r.insert_or_assign("thinkingParam", Value(form_.thinking_param.value_or("thinking")));
                // Without effort the parameter is "none" and effortValueMode is left out, whatever
                // text the form still holds for them.
                r.insert_or_assign("effortParam",
                                   Value(effort ? form_.effort_param.value_or("reasoning_effort") : "none"));
                if (effort)
                    r.insert_or_assign("effortValueMode", Value(form_.effort_value_mode.value_or("passthrough")));
                r.insert_or_assign("outputFormat", Value(form_.output_format.value_or("auto")));
                meta["codexChatReasoning"] = Value(std::move(r));
            } else if (!form_.is_codex_official() && form_.api_format == 1 && any) {
                // Hints were set but both abilities are off, so this is stored as an explicit
                // "off". Of the texts only the output format is taken from the form. With no hint
                // at all, or off the chat route, the object is removed instead.
                json::Object r;
                r.insert_or_assign("supportsThinking", Value(false));
                r.insert_or_assign("supportsEffort", Value(false));
                r.insert_or_assign("thinkingParam", Value("none"));
                r.insert_or_assign("effortParam", Value("none"));
                r.insert_or_assign("outputFormat", Value(form_.output_format.value_or("auto")));
                meta["codexChatReasoning"] = Value(std::move(r));
            } else erase(meta, "codexChatReasoning");
            if (form_.is_codex_official()) erase(meta, "apiFormat");
            else meta["apiFormat"] = Value(form_.api_format == 1 ? "openai_chat" : "openai_responses");
        }
        // The erasures above can empty the object. An OpenCode record whose meta held only
        // applyCommonConfig, for example, ends up here and is saved without meta.
        if (meta.as_object().empty()) erase(out, "meta");
    }
}

// Edits env in place, so variables not named here stay as stored.
void RecordWriter::write_claude_settings(Value& settings) const {
    Value& env = object_at(settings, "env");
    if (form_.is_claude_codex_oauth()) {
        // The signed-in ChatGPT account is the credential; the form shows no
        // key or address row, so none of an earlier setup is kept.
        erase(env, "ANTHROPIC_AUTH_TOKEN");
        erase(env, "ANTHROPIC_API_KEY");
        env["ANTHROPIC_BASE_URL"] = Value(form_.base_url_text());
    } else {
        // The key goes under the selected variable and the other variable is erased, so the record
        // does not carry two credentials that could differ.
        const char* key = form_.uses_api_key ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
        const char* other = form_.uses_api_key ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY";
        set_or_remove(env, key, form_.text(kClaudeApiKey));
        erase(env, other);
        set_or_remove(env, "ANTHROPIC_BASE_URL", form_.text(kClaudeBaseUrl));
    }
    if (form_.models_touched) {
        // The five model inputs must have consecutive numbers from kClaudeModel on, in the same
        // order as kClaudeModelKeys. Moving one of them without the other stores a model under the
        // wrong variable.
        for (int i = 0; i < 5; ++i) set_or_remove(env, kClaudeModelKeys[i], form_.text(kClaudeModel + i));
        erase(env, "ANTHROPIC_SMALL_FAST_MODEL");
    }
    // The format lives in meta now. Format 0 is stored there as no entry, so an older key left in
    // the settings could decide the format at the next load.
    erase(settings, "api_format");
    erase(settings, "apiFormat");
    erase(settings, "openrouter_compat_mode");
    // Only a changed switch is written, because the form holds just hidden or not hidden and could
    // not restore a custom commit or pr text.
    if (form_.attribution_touched) {
        if (form_.hide_attribution) settings["attribution"] = Value::object({{"commit", Value("")}, {"pr", Value("")}});
        else erase(settings, "attribution");
    }
}

// Produces the config text, the auth object and the model catalogue. The official provider takes a
// short path that removes the custom provider's parts and returns early.
void RecordWriter::write_codex_settings(Value& settings) const {
    const std::string existing = str_of(settings.find("config"));
    if (form_.is_codex_official()) {
        auto stripped = codex_config::remove_provider_keys_from_config_text(existing);
        // If the provider keys cannot be stripped, the stored text is kept, trimmed.
        settings["config"] = Value(stripped ? *stripped : text::trimmed(existing));
        // Called for its effect on settings, not its result: auth is to be present as an object,
        // with whatever it already holds.
        object_at(settings, "auth");
        erase(settings, "modelCatalog");
        return;
    }
    const std::string idtext = text::trimmed(form_.text(kId));
    // The provider key comes from the id, or from the name when the id is blank.
    const std::string key =
        codex_config::provider_key_from_name(idtext.empty() ? text::trimmed(form_.text(kName)) : idtext);
    const std::string base = strip_trailing_slashes(text::trimmed(form_.text(kCodexBaseUrl)));
    json::Array catalog_json;
    // Ids are compared after trimming and the first row wins: "m1", " m1 " and "m2" give two
    // entries, and the name and size of the second row are dropped.
    std::vector<std::string> seen;
    for (const auto& e : form_.catalog) {
        const std::string mid = text::trimmed(e.id);
        if (mid.empty() || std::find(seen.begin(), seen.end(), mid) != seen.end()) continue;
        seen.push_back(mid);
        json::Object m;
        m.insert_or_assign("model", Value(mid));
        if (!text::trimmed(e.name).empty()) m.insert_or_assign("displayName", Value(text::trimmed(e.name)));
        // A size reads as the form shows it ("200k", "1.5m"); a text that
        // reads as none is kept as typed rather than lost on save.
        const std::string context = text::trimmed(e.context);
        if (auto n = parse_token_count(context)) m.insert_or_assign("contextWindow", Value(*n));
        else if (!context.empty()) m.insert_or_assign("contextWindow", Value(context));
        catalog_json.push_back(Value(std::move(m)));
    }
    // The chat route needs at least one usable catalogue row. Format 1 with only blank rows writes
    // no modelCatalog and takes the model from its input.
    const bool chat_route = form_.api_format == 1 && !catalog_json.empty();
    // On the chat route the first catalogue row sets the model and the model input is not used.
    // find cannot come back empty, since each entry was given "model" above. The text is copied
    // here, before the array is moved into the settings further down.
    std::string model =
        chat_route ? catalog_json.front().find("model")->as_string() : text::trimmed(form_.text(kCodexModel));
    if (model.empty()) model = "gpt-5.4";
    const std::string wire = form_.codex_wire_responses ? "responses" : "chat";
    // A text is built from scratch only when none is stored. Both cases then go through
    // update_provider_in_config_text, because that call is the one given the auth flag and the env
    // key name.
    std::string config =
        text::trimmed(existing).empty() ? codex_config::build_provider_config_text(key, model, base, wire) : existing;
    config = codex_config::update_provider_in_config_text(config, base, model, wire, form_.codex_requires_auth,
                                                          text::trimmed(form_.text(kCodexEnvKey)));
    settings["config"] = Value(config);
    if (chat_route) {
        json::Object mc;
        mc.insert_or_assign("models", Value(std::move(catalog_json)));
        settings["modelCatalog"] = Value(std::move(mc));
    } else erase(settings, "modelCatalog");
    const std::string api_key = text::trimmed(form_.text(kCodexApiKey));
    if (!api_key.empty()) object_at(settings, "auth")["OPENAI_API_KEY"] = Value(api_key);
    else if (Value* auth = settings.find("auth")) {
        // A cleared key removes only its own entry, so other content of auth survives. If auth is
        // empty after that, or was not an object, it goes as a whole: {"OPENAI_API_KEY": "k"}
        // disappears, while an object with a further entry stays.
        if (auth->is_object()) erase(*auth, "OPENAI_API_KEY");
        if (!auth->is_object() || auth->as_object().empty()) erase(settings, "auth");
    }
}

void RecordWriter::write_gemini_settings(Value& settings) const {
    Value& env = object_at(settings, "env");
    if (form_.gemini_api_key) {
        set_or_remove(env, "GEMINI_API_KEY", form_.text(kGeminiApiKey));
        set_or_remove(env, "GOOGLE_GEMINI_BASE_URL", form_.text(kGeminiBaseUrl));
        set_or_remove(env, "GEMINI_MODEL", form_.text(kGeminiModel));
    } else {
        // Without an API key the address and model are dropped too, including the older address
        // name that fill_gemini still reads. Other env entries stay.
        for (auto k : {"GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "GEMINI_MODEL"}) erase(env, k);
    }
}

// Edits the one main model shown in the form and leaves the other entries of models as stored.
void RecordWriter::write_opencode_settings(Value& settings) const {
    const std::string npm = text::trimmed(form_.text(kPackageOrApi));
    settings["npm"] = Value(npm.empty() ? std::string("@ai-sdk/openai-compatible") : npm);
    Value& options = object_at(settings, "options");
    set_or_remove(options, "apiKey", form_.text(kApiKey));
    set_or_remove(options, "baseURL", form_.text(kBaseUrl));
    // The object was needed as a place to write to; if nothing was put in it, it is not stored.
    // The options reference must not be used after this.
    if (options.as_object().empty()) erase(settings, "options");
    // The map is taken out as a copy, changed, and put back at the end only if it has entries, so
    // an empty models object is not saved.
    Value models = settings.find("models") && settings.find("models")->is_object() ? *settings.find("models")
                                                                                   : Value(json::Object{});
    erase(settings, "models");
    // With no id typed, the name serves as the id.
    std::string id = text::trimmed(form_.text(kMainModelId));
    if (id.empty()) id = text::trimmed(form_.text(kMainModelName));
    // Removes the entry under its old id after a rename: loaded "a" and typed "b" leaves no "a".
    // When both id and name are cleared, id is empty and this line deletes the loaded model.
    if (form_.loaded_main_model && *form_.loaded_main_model != id) erase(models, *form_.loaded_main_model);
    if (!id.empty()) {
        Value entry(json::Object{});
        // The stored entry is copied before the erase, since old points into models. Starting from
        // the copy keeps fields the form does not show, such as the model's options.
        if (Value* old = models.find(id); old && old->is_object()) entry = *old;
        erase(models, id);
        const std::string name = text::trimmed(form_.text(kMainModelName));
        entry["name"] = Value(name.empty() ? id : name);
        Value& limit = object_at(entry, "limit");
        set_size_or_remove(limit, "context", form_.text(kContextLimit));
        set_u64_or_remove(limit, "output", form_.text(kOutputLimit));
        // With both sizes cleared and nothing else in it, limit is not stored.
        if (limit.as_object().empty()) erase(entry, "limit");
        models[id] = std::move(entry);
    }
    if (!models.as_object().empty()) settings["models"] = std::move(models);
}

void RecordWriter::write_openclaw_settings(Value& settings) const {
    // These spellings are not the ones written below, so they are removed rather than left beside
    // apiKey, baseUrl and api.
    for (auto k : {"npm", "options", "api_key", "base_url"}) erase(settings, k);
    set_or_remove(settings, "apiKey", form_.text(kApiKey));
    set_or_remove(settings, "baseUrl", form_.text(kBaseUrl));
    const std::string api = text::trimmed(form_.text(kPackageOrApi));
    settings["api"] = Value(api.empty() ? std::string("openai-completions") : api);
    Value headers = settings.find("headers") && settings.find("headers")->is_object() ? *settings.find("headers")
                                                                                      : Value(json::Object{});
    erase(settings, "headers");
    if (form_.send_user_agent) {
        // A stored User-Agent value is kept; kUserAgent is used only when there is none.
        if (!headers.find("User-Agent")) headers["User-Agent"] = Value(kUserAgent);
    } else erase(headers, "User-Agent");
    if (!headers.as_object().empty()) settings["headers"] = std::move(headers);
    // The form's list is preferred, and the stored one is used when the form has no entries.
    json::Array list =
        form_.openclaw_models.is_array() && !form_.openclaw_models.as_array().empty()
            ? form_.openclaw_models.as_array()
            : (settings.find("models") && settings.find("models")->is_array() ? settings.find("models")->as_array()
                                                                              : json::Array{});
    const std::string id = text::trimmed(form_.text(kMainModelId));
    // Gives the position of the first object with this id. Positions are used because the list is
    // changed below, and each erase can shift them.
    auto index_of = [&](const std::string& want) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (str_of(list[i].find("id")) == want && list[i].is_object()) return i;
        return std::nullopt;
    };
    if (!id.empty()) {
        // Plain index and flag rather than an optional: GCC 12 cannot follow the
        // optional through the erase below and reports it as maybe uninitialised.
        const auto loaded = form_.loaded_main_model ? index_of(*form_.loaded_main_model) : std::nullopt;
        const bool has_loaded = loaded.has_value();
        std::size_t loaded_at = loaded.value_or(0);
        auto n = index_of(id);
        // The typed id may already belong to a different entry. That entry is removed so the id
        // does not occur twice after the loaded entry takes it over.
        if (n && !(has_loaded && *n == loaded_at)) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*n));
            // Erasing an earlier element moves the loaded entry down by one. With the loaded entry
            // at 2 and the other at 0, the loaded one is at 1 afterwards; without this step the
            // wrong entry would be edited.
            if (has_loaded && loaded_at > *n) --loaded_at;
        }
        std::size_t t;
        if (has_loaded) t = loaded_at;
        else if (auto again = index_of(id)) t = *again;
        else {
            list.emplace_back(json::Object{});
            t = list.size() - 1;
        }
        // Taken only after the erase and the append above, since either of them can invalidate a
        // reference into the array.
        Value& e = list[t];
        if (!e.is_object()) e = Value(json::Object{});
        e["id"] = Value(id);
        set_or_remove(e, "name", form_.text(kMainModelName));
        const std::string ctx = text::trimmed(form_.text(kContextLimit));
        if (ctx.empty()) {
            // A cleared size removes both spellings, so the older one cannot bring the value back.
            erase(e, "contextWindow");
            erase(e, "context_window");
        } else if (auto v = typed_size(ctx); v && *v <= 0xFFFFFFFFull) {
            // Reached only for a text that reads as a size of at most 4294967295. For any other
            // text both stored spellings stay untouched.
            erase(e, "context_window");
            e["contextWindow"] = Value(*v);
        }
    } else if (form_.loaded_main_model) {
        // Clearing the id deletes the model that was loaded. The remaining entries keep their
        // order.
        if (auto l = index_of(*form_.loaded_main_model)) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*l));
    }
    if (!list.empty()) settings["models"] = Value(std::move(list));
    else erase(settings, "models");
}

void RecordWriter::write_hermes_settings(Value& settings) const {
    // Most of these are spellings fill_hermes accepts when loading. They are removed because the
    // values are written below as api_mode, base_url and api_key.
    for (auto k : {"api", "apiKey", "apiMode", "baseUrl", "baseURL", "endpoint"}) erase(settings, k);
    settings["api_mode"] = Value(hermes_mode(form_));
    set_or_remove(settings, "base_url", strip_trailing_slashes(text::trimmed(form_.text(kHermesBaseUrl))));
    set_or_remove(settings, "api_key", form_.text(kHermesApiKey));
    // Here the form's list is final: if it is empty, stored models are removed, unlike in
    // write_openclaw_settings, which falls back to the stored list.
    if (form_.hermes_models.is_array() && !form_.hermes_models.as_array().empty())
        settings["models"] = form_.hermes_models;
    else erase(settings, "models");
    const std::string delay = text::trimmed(form_.text(kRateLimitDelay));
    char* end = nullptr;
    // A blank input skips the conversion and leaves end null.
    const double d = delay.empty() ? -1 : std::strtod(delay.c_str(), &end);
    // The number must use up the whole text, so "1.5" is stored and "1.5s" is not. strtod also
    // reads "inf" and "nan", which the finite check turns away. Zero is a valid delay; a refused
    // text removes the stored one.
    if (delay.empty() || !end || *end != '\0' || !std::isfinite(d) || d < 0) erase(settings, "rate_limit_delay");
    else settings["rate_limit_delay"] = Value(d);
}

} // namespace brindle::cli::tui::provider_form
