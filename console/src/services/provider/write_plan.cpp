// Preparing a provider's write into its tool's live files (read, merge, check;
// nothing written) and applying the prepared plan.
#include "codex_config/codex_config.h"
#include "core/opencode.h"
#include "hermes_config/hermes_config.h"
#include "json/record.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "services/provider/common_config.h"
#include "services/provider/live.h"
#include "services/provider/live_holder.h"
#include "services/provider/validate.h"
#include "device_settings/claude_paths.h"
#include "file_layer/json_files.h"
#include "device_settings/settings.h"
#include "text/text.h"

namespace brindle::services::provider {

namespace {

// A missing file becomes an empty object, so the merge meets no local values. A file that exists
// but does not parse is returned as an error; treating it as empty would let the write replace the
// user's content.
error::Result<json::Value> read_json_or_empty(const std::filesystem::path& path) {
    if (!live_common::path_exists(path)) return json::Value(json::Object{});
    return file_layer::read_json_file(path);
}

// What the tool's snippet put into the live document comes out before the
// provider is merged in: the previous snippet always, and the current one as
// well when it does not apply to this provider (so a provider without common
// config does not keep it). A snippet that cannot be used leaves the
// provider's stored settings in place of the live document.
struct SnippetPair {
    // Both snippets are references, so the pair must not outlive the optionals it was built from.
    // prepare_live_write builds it on its own stack and passes it down.
    const std::optional<std::string>& current;
    const std::optional<std::string>& previous;
    // Worked out once in prepare_live_write, so the stripping and the merge agree on whether the
    // current snippet belongs to this provider.
    bool applies;
};

// With previous A and current B, a provider that uses common config loses just A here, and B comes
// in again with the merge. One that does not use it loses both A and B. A snippet that is present
// on neither side leaves the document to the strip function's handling of an absent one.
json::Value strip_common_from_live(core::AppType app, const core::Provider& provider, json::Value live,
                                   const SnippetPair& snippets) {
    json::Value fallback = provider.settings_config;
    // Compared without surrounding whitespace, so "a = 1" and "a = 1" with a trailing newline are
    // the same snippet. Two absent snippets do not count as the same.
    const bool same =
        snippets.previous && snippets.current && text::trim(*snippets.previous) == text::trim(*snippets.current);
    // A snippet that stays and applies to this provider would only be taken out
    // to be merged back: it stays where the user has it (comments and order too).
    if (same && snippets.applies) return live;
    live = common_config::strip_common_config_or_fallback(app, provider, live, snippets.previous, fallback);
    // When both snippets are equal the first pass has already taken the text out, so a second one
    // is not needed.
    if (!snippets.applies && !same)
        live = common_config::strip_common_config_or_fallback(app, provider, live, snippets.current, fallback);
    return live;
}

// What the provider as it stood before an edit gave its tool's files: the base
// of the edit's three-way merge, so only what the edit changed reaches them.
error::Result<json::Value> edit_base(core::AppType app, const core::Provider& previous, const SnippetPair& snippets) {
    // Uses the current snippet, as the new value does. Built with the previous one, a difference
    // between the snippets would look like something the edit had changed.
    return build_live_snapshot(app, previous, snippets.current, true);
}

// Merges the provider into settings.json in one of three ways: over the replaced provider's values
// for a switch, three-way from the earlier provider for an edit, or without a base for a plain
// write. A switch wins when both a replaced and a previous provider are given.
error::Result<LiveWritePlan> prepare_claude(const core::Provider& provider, const core::Provider* previous,
                                            const SnippetPair& snippets, bool apply_common,
                                            const LiveConflictPolicy& policy, const ReplacedProvider* replaced) {
    const std::optional<std::string>& snippet = snippets.current;
    LiveWritePlan plan;
    // A tool without its config directory is left alone. The plan goes back as created, and
    // applying it writes nothing.
    if (!brindle::live_common::app_config_dir_exists(core::AppType::Claude)) return plan;
    auto value = build_live_snapshot(core::AppType::Claude, provider, snippet, apply_common);
    if (!value) return std::unexpected(value.error());
    auto live = read_json_or_empty(device_settings::get_claude_settings_path());
    if (!live) return std::unexpected(live.error());
    json::Value stripped = strip_common_from_live(core::AppType::Claude, provider, std::move(*live), snippets);
    error::Result<json::Value> merged;
    if (replaced) {
        // Stays empty when the files match no known provider. The merge then gets no base and
        // cannot tell the old provider's values from the user's by comparison.
        std::optional<json::Value> base;
        if (replaced->holder) {
            base = replaced->holder->settings_config;
            normalize_claude_model_env(*base);
        }
        // Besides the base, the merge is told which paths belong to a provider by their nature, as
        // opposed to settings the user keeps across providers.
        merged = live_merge::merge_provider_over_base(core::AppType::Claude, "settings.json", std::move(stripped),
                                                      base ? &*base : nullptr, *value,
                                                      provider_owned_paths(core::AppType::Claude), policy);
    } else if (previous) {
        // Just what differs between this base and the new value is meant to reach the file, so
        // keys the edit did not touch keep the user's values.
        auto base = edit_base(core::AppType::Claude, *previous, snippets);
        if (!base) return std::unexpected(base.error());
        merged = live_merge::merge_edit_into_live(core::AppType::Claude, "settings.json", std::move(stripped), *base,
                                                  *value, policy);
    } else {
        merged = live_merge::merge_provider_into_live(core::AppType::Claude, "settings.json", std::move(stripped),
                                                      *value, policy);
    }
    if (!merged) return std::unexpected(merged.error());
    // The kind is set last, so any earlier return leaves a plan that does not claim a document to
    // write.
    plan.kind = LiveWritePlan::Kind::Claude;
    plan.document = std::move(*merged);
    return plan;
}

// The holder's `config` text and `auth` value as stored.
std::optional<std::string> holder_config_text(const ReplacedProvider* replaced) {
    // Two kinds of absence are kept apart: no usable holder gives no value and so no base, while a
    // holder without a `config` string gives empty text, a base in which no key was set.
    if (!replaced || !replaced->holder || !replaced->holder->settings_config.is_object()) return std::nullopt;
    const json::Value* c = replaced->holder->settings_config.find("config");
    return c && c->is_string() ? std::optional<std::string>(c->as_string()) : std::optional<std::string>("");
}

// The pointer leads into the holder's own settings and is good for as long as that provider lives.
// Null stands for no holder as well as for a holder without `auth`.
const json::Value* holder_auth(const ReplacedProvider* replaced) {
    if (!replaced || !replaced->holder || !replaced->holder->settings_config.is_object()) return nullptr;
    return replaced->holder->settings_config.find("auth");
}

// The config text and auth value an edited Codex provider gave the files
// before the edit, in the form they were written (the catalog applied, the
// key as bearer token when the sign-in is kept).
struct CodexEditBase {
    std::string config;
    // Null when the earlier provider had no `auth`; plan_codex_auth turns that into an empty
    // object before merging.
    json::Value auth;
};

// Repeats for the earlier provider the steps prepare_codex takes for the new one, catalog first
// and bearer token second. Any difference in these steps would show up in the merge as a change
// the user or the edit had made.
error::Result<CodexEditBase> codex_edit_base(const core::Provider& previous, const SnippetPair& snippets,
                                             bool key_as_token) {
    auto value = edit_base(core::AppType::Codex, previous, snippets);
    if (!value) return std::unexpected(value.error());
    const json::Value* config = value->find("config");
    const json::Value* auth = value->find("auth");
    CodexEditBase base{config && config->is_string() ? config->as_string() : std::string(),
                       auth ? *auth : json::Value()};
    // A catalog or token that cannot be built for the earlier provider leaves the base text as it
    // is. Old settings with a fault must not block an edit that may be correcting them; for the
    // new provider the same failures are returned as errors.
    if (auto catalog = codex_config::build_model_catalog(previous.settings_config, base.config))
        base.config = catalog->first;
    if (key_as_token && auth)
        if (auto with_token = codex_config::set_bearer_token_in_config_text(*auth, base.config))
            base.config = std::move(*with_token);
    return base;
}

// What becomes of auth.json when the provider's key is written there: kept,
// written or removed, with the values the user set by hand in it settled by
// the policy (an edit: only a changed key goes in, three-way).
error::Status plan_codex_auth(LiveWritePlan& plan, const json::Value& auth, const ReplacedProvider* replaced,
                              const CodexEditBase* edited, const LiveConflictPolicy& policy) {
    // Content and credentials are two questions. null and {} have no content and lead to removal
    // of the file, while an object with other members can have content and still carry no
    // credentials.
    bool has_content = !auth.is_null() && !(auth.is_object() && auth.as_object().empty());
    bool has_credentials = codex_config::auth_json_has_credentials(auth);
    auto auth_path = codex_config::get_codex_auth_path();
    bool exists = live_common::path_exists(auth_path);
    // The auth value is set for a write alone; a delete leaves plan.auth as it was, and applying
    // the plan does not read it then.
    auto write_or_delete = [&](const json::Value& v, bool content) {
        plan.auth_action = content ? CodexAuthAction::Write : CodexAuthAction::Delete;
        if (content) plan.auth = v;
    };
    if (edited) {
        // The edit left the key alone: auth.json stays as it is.
        if (live_merge::json_equal(edited->auth, auth)) return {};
        // A three-way merge needs a file and new credentials. An edit that removes the key, or
        // finds no auth.json, goes on to the general cases below, where no provider is being
        // replaced.
        if (exists && has_credentials) {
            auto file = file_layer::read_json_file(auth_path);
            if (!file) return std::unexpected(file.error());
            const json::Value base = edited->auth.is_null() ? json::Value(json::Object{}) : edited->auth;
            auto m = live_merge::merge_edit_into_live(core::AppType::Codex, "auth.json", std::move(*file), base, auth,
                                                      policy);
            if (!m) return std::unexpected(m.error());
            write_or_delete(*m, true);
            return {};
        }
    }
    const json::Value* left_by_holder = holder_auth(replaced);
    if (exists && replaced && replaced->holder) {
        // auth.json exactly as the replaced provider left it is that provider's
        // (kept in its stored settings): the new provider's credentials replace it.
        auto file = file_layer::read_json_file(auth_path);
        if (!file) return std::unexpected(file.error());
        const json::Value empty = json::Value(json::Object{});
        // The whole document must match, and a holder without stored auth matches an empty object.
        // If the file and the holder both have key "a", the new provider's auth replaces it
        // without a question; if the new auth is {}, the file is removed. One added member makes
        // them differ and leads to the cases below.
        if (live_merge::json_equal(*file, left_by_holder ? *left_by_holder : empty)) {
            write_or_delete(auth, has_content);
            return {};
        }
    }
    // Reached when there is no file, or when it is not exactly what the replaced provider left.
    // The credentials are merged into the existing content, and the policy settles values that
    // differ.
    if (has_credentials) {
        json::Value base = json::Value(json::Object{});
        if (exists) {
            auto file = file_layer::read_json_file(auth_path);
            if (!file) return std::unexpected(file.error());
            base = std::move(*file);
        }
        auto m = live_merge::merge_provider_into_live(core::AppType::Codex, "auth.json", std::move(base), auth, policy);
        if (!m) return std::unexpected(m.error());
        write_or_delete(*m, true);
    } else if (exists) {
        auto file = file_layer::read_json_file(auth_path);
        if (!file) return std::unexpected(file.error());
        // With equal content the choice depends on whether there is any: an auth.json of {}
        // against a provider auth of {} ends in a delete, while equal content without credentials
        // is written back as it is.
        if (live_merge::json_equal(*file, auth)) {
            write_or_delete(*file, has_content);
        } else {
            // With no credentials to merge by key, the file as a whole is one conflict. Both sides
            // are masked, because the conflict is shown to whoever settles it and auth.json can
            // hold secrets.
            LiveConflict c{"auth.json", "<root>", live_merge::mask_secret(json::to_string(*file)),
                           live_merge::mask_secret(json::to_string(auth)), core::AppType::Codex};
            auto use = live_merge::resolve_single_conflict(std::move(c), policy);
            if (!use) return std::unexpected(use.error());
            // Taking the provider's side writes or removes the file according to its content.
            // Keeping the local side plans a write of what was just read, so the content stays.
            if (*use) write_or_delete(auth, has_content);
            else write_or_delete(*file, true);
        }
    } else {
        // No file and no credentials: content of some other kind is written, and empty auth
        // becomes a delete with nothing there to delete.
        write_or_delete(auth, has_content);
    }
    return {};
}

// Plans config.toml and auth.json together. The provider's text gets the model catalog and
// possibly a bearer token, the live text loses the common snippet, and the two are merged;
// auth.json is planned last, and not at all when the sign-in is preserved.
error::Result<LiveWritePlan> prepare_codex(const core::Provider& provider, const core::Provider* previous,
                                           const SnippetPair& snippets, bool apply_common,
                                           const LiveConflictPolicy& policy, const ReplacedProvider* replaced) {
    const std::optional<std::string>& snippet = snippets.current;
    LiveWritePlan plan;
    if (!brindle::live_common::app_config_dir_exists(core::AppType::Codex)) return plan;
    auto value = build_live_snapshot(core::AppType::Codex, provider, snippet, apply_common);
    if (!value) return std::unexpected(value.error());
    const json::Value* auth = value->find("auth");
    if (!auth)
        return std::unexpected(error::config_error("Codex 供应商配置缺少 'auth' 字段")
                                   .in_english("Codex provider config is missing the 'auth' field"));
    auto catalog = codex_config::build_model_catalog(provider.settings_config, value->find("config")->as_string());
    if (!catalog) return std::unexpected(catalog.error());
    // The catalog step returns a pair: the config text to merge, used here, and the catalog
    // itself, which goes into the plan near the end.
    std::string text = catalog->first;
    bool handle_auth = true;
    // With the preserve setting on, a provider that is not official puts its key into config.toml
    // as a bearer token, and auth.json keeps the user's official sign-in. An official provider
    // goes through auth.json in either case.
    if (!is_official_provider(provider) && device_settings::get_preserve_codex_official_auth_on_switch()) {
        auto with_token = codex_config::set_bearer_token_in_config_text(*auth, text);
        if (!with_token) return std::unexpected(with_token.error());
        text = std::move(*with_token);
        handle_auth = false;
    }
    auto live_text = codex_config::read_codex_config_text();
    if (!live_text) return std::unexpected(live_text.error());
    // A live file that is not TOML is refused here, before the snippet strip
    // could fall back to the provider's settings and replace the file.
    if (auto ok = codex_config::validate_config_toml(*live_text); !ok) return std::unexpected(ok.error());
    // The text is wrapped as {"config": text}, the shape of a Codex provider's settings, because
    // the shared strip function works on such documents. It is unwrapped again right after.
    json::Value wrapped = json::Value::object({{"config", json::Value(std::move(*live_text))}});
    wrapped = strip_common_from_live(core::AppType::Codex, provider, std::move(wrapped), snippets);
    const json::Value* stripped = wrapped.is_object() ? wrapped.find("config") : nullptr;
    std::string live_config = stripped && stripped->is_string() ? stripped->as_string() : std::string();
    // A value here implies that both replaced and its holder are set, which the check just below
    // depends on when it dereferences them.
    std::optional<std::string> base_text = holder_config_text(replaced);
    // With the sign-in preserved the outgoing provider's key was written as its
    // bearer token too: the base carries it as the file does.
    if (base_text && !handle_auth && !is_official_provider(*replaced->holder))
        if (const json::Value* held = holder_auth(replaced))
            if (auto with_token = codex_config::set_bearer_token_in_config_text(*held, *base_text))
                base_text = std::move(*with_token);
    std::optional<CodexEditBase> edited;
    if (previous && !replaced) {
        // An official provider's key was not written as a token, so its base must not show one;
        // otherwise the merge would see a token missing from the file.
        auto b = codex_edit_base(*previous, snippets, !handle_auth && !is_official_provider(*previous));
        if (!b) return std::unexpected(b.error());
        edited = std::move(*b);
    }
    // The same three ways as for Claude, on TOML text. A replaced provider comes first, then the
    // edit base, then a merge with no base.
    auto merged =
        replaced ? live_merge::merge_toml_over_base("config.toml", live_config, base_text ? &*base_text : nullptr, text,
                                                    provider_owned_paths(core::AppType::Codex), policy)
        : edited ? live_merge::merge_toml_edit_into_live("config.toml", live_config, edited->config, text, policy)
                 : live_merge::merge_toml_into_live("config.toml", live_config, text, policy);
    if (!merged) return std::unexpected(merged.error());
    plan.kind = LiveWritePlan::Kind::Codex;
    plan.config_text = std::move(*merged);
    plan.catalog = std::move(catalog->second);
    // Set before the early return, which needs it to leave auth.json alone, and relied on by
    // plan_codex_auth when an edit did not change the key.
    plan.auth_action = CodexAuthAction::Keep;
    if (!handle_auth) return plan;

    if (auto st = plan_codex_auth(plan, *auth, replaced, edited ? &*edited : nullptr, policy); !st)
        return std::unexpected(st.error());
    return plan;
}

} // namespace

// Decides between Google sign-in and an API key from the promotion key or, without a match there,
// from the name. "Google" and "google work" count as sign-in, "googly" does not. Renaming a
// provider can therefore change which variables and which auth type are written for it.
bool gemini_uses_sign_in(const core::Provider& provider) {
    auto lower = [](std::string s) {
        // std::tolower is undefined for negative values, which bytes of non-ASCII names can be as
        // plain char, hence the cast to unsigned char.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    if (provider.meta && provider.meta->partner_promotion_key &&
        lower(*provider.meta->partner_promotion_key) == "google-official")
        return true;
    std::string name = lower(provider.name);
    // rfind with position 0 tests for a prefix. The trailing space in it keeps names that merely
    // start with the same letters from matching.
    return name == "google" || name.rfind("google ", 0) == 0;
}

namespace {

// The provider's variables for .env (none for a sign-in provider), checked.
error::Result<gemini_config::EnvMap> gemini_provider_env(const json::Value& snapshot, bool sign_in) {
    // Returns before validation, so a sign-in provider is not refused for lacking an API key.
    if (sign_in) return gemini_config::EnvMap{};
    if (auto ok = gemini_config::validate_gemini_settings(snapshot); !ok) return std::unexpected(ok.error());
    gemini_config::EnvMap env = gemini_config::settings_json_to_env(snapshot);
    // An entirely empty set of variables is accepted, but a set with, for instance, just
    // GEMINI_MODEL is refused: without the key those variables could not work in API key mode.
    if (!env.empty() && !env.contains("GEMINI_API_KEY"))
        return std::unexpected(error::core_error_localized("gemini.validation.missing_api_key",
                                                           "Gemini 配置缺少必需字段: GEMINI_API_KEY",
                                                           "Gemini config missing required field: GEMINI_API_KEY"));
    return env;
}

// The live .env as the new provider's variables go over it: without the
// previous common snippet, and without the key variables for a sign-in provider.
error::Result<gemini_config::EnvMap> live_gemini_env(const core::Provider& provider, const SnippetPair& snippets,
                                                     bool sign_in) {
    auto live_env = gemini_config::read_gemini_env();
    if (!live_env) return std::unexpected(live_env.error());
    // An absent or blank snippet put nothing into the file, so the conversion to JSON and back is
    // skipped.
    if (snippets.previous && !text::is_blank(*snippets.previous)) {
        // Only the previous snippet leaves the .env; the current one is merged over it.
        json::Value env_doc = gemini_config::env_to_settings_json(*live_env);
        // No fallback document is passed here, unlike in strip_common_from_live, so the provider's
        // stored settings do not take the place of the live variables.
        env_doc = common_config::strip_common_config_or_fallback(core::AppType::Gemini, provider, env_doc,
                                                                 snippets.previous, std::nullopt);
        live_env = gemini_config::settings_json_to_env(env_doc);
    }
    // These variables are dropped before merge_gemini_env sees the map, so they go without a
    // conflict. Left in place, an API key could still be picked up by a tool set to sign in.
    if (sign_in)
        for (const char* k : {"GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "GEMINI_MODEL"})
            live_env->erase(k);
    return live_env;
}

// The provider's variables merged into the live .env: what the replaced
// provider left goes or changes without a question, anything else the user
// set is a conflict for `policy` (all of them reported at once when it fails).
error::Status merge_gemini_env(gemini_config::EnvMap& live_env, const gemini_config::EnvMap& provider_env,
                               const ReplacedProvider* replaced, const LiveConflictPolicy& policy) {
    // What the replaced provider wrote into .env (its values, as stored).
    gemini_config::EnvMap holder_env;
    // Without a known holder this map stays empty, so no live value counts as left behind and each
    // difference becomes a question for the policy.
    if (replaced && replaced->holder)
        holder_env = gemini_config::settings_json_to_env(replaced->holder->settings_config);
    // The name and the value must both match. A key the user changed by hand since the last write
    // is thereby treated as the user's.
    auto left_by_holder = [&](const std::string& k, const std::string& v) {
        auto h = holder_env.find(k);
        return h != holder_env.end() && h->second == v;
    };
    std::vector<LiveConflict> found;
    // Removal belongs to a switch. In a plain write, variables the provider does not mention stay
    // in the file.
    if (replaced) {
        // Provider variables the new provider does not set leave the file.
        std::vector<std::string> leaving;
        // Names are gathered first and erased in a second loop, because erasing from the map while
        // iterating over it would invalidate the iterator in use.
        for (const auto& [k, v] : live_env)
            if (gemini_provider_env_key(k) && !provider_env.contains(k)) leaving.push_back(k);
        for (const auto& k : leaving) {
            const std::string& v = live_env.at(k);
            if (!left_by_holder(k, v)) {
                std::string local = live_merge::is_secret_field(k) ? live_merge::mask_secret(v) : v;
                LiveConflict c{".env", k, local, "<removed>", core::AppType::Gemini};
                // Under the Fail policy conflicts are gathered instead of returned one at a time,
                // so a single error can list all of them, removals and changes together.
                if (policy.kind == LiveConflictPolicy::Kind::Fail) {
                    found.push_back(std::move(c));
                    continue;
                }
                auto use = live_merge::resolve_conflict(c, policy);
                if (!use) return std::unexpected(use.error());
                // The user's value was chosen: the variable stays in .env although the new
                // provider does not set it.
                if (!*use) continue;
            }
            live_env.erase(k);
        }
    }
    for (const auto& [k, v] : provider_env) {
        auto it = live_env.find(k);
        if (it == live_env.end()) {
            live_env[k] = v;
            continue;
        }
        if (it->second == v) continue;
        // Example: the holder stored u1 and .env has u1, so the new provider's u2 replaces it
        // silently. If .env has u9, someone changed it, and the pair u9 and u2 becomes a conflict.
        if (replaced && left_by_holder(k, it->second)) {
            it->second = v;
            continue;
        }
        std::string local = it->second, incoming = v;
        // Values of secret fields are masked on both sides of the conflict; the comparison above
        // used the real ones, and a chosen value is written unmasked.
        if (live_merge::is_secret_field(k)) {
            local = live_merge::mask_secret(local);
            incoming = live_merge::mask_secret(incoming);
        }
        LiveConflict c{".env", k, local, incoming, core::AppType::Gemini};
        if (policy.kind == LiveConflictPolicy::Kind::Fail) {
            found.push_back(std::move(c));
            continue;
        }
        auto use = live_merge::resolve_conflict(c, policy);
        if (!use) return std::unexpected(use.error());
        if (*use) it->second = v;
    }
    // live_env may already be partly changed at this point. prepare_gemini returns the error
    // without using the map, so the half-merged state goes nowhere.
    if (!found.empty()) return std::unexpected(live_merge::conflicts_error(found));
    return {};
}

// The provider's settings.json part: its "config" with the sign-in type set.
error::Result<json::Value> gemini_settings_config(const json::Value& snapshot, bool sign_in) {
    json::Value c = json::Value(json::Object{});
    // A missing `config` and one set to null both start from an empty object. Any other value that
    // is not an object is refused, as the sign-in type could not be set inside it.
    if (const json::Value* cfg = snapshot.find("config"); cfg && !cfg->is_null()) {
        if (!cfg->is_object())
            return std::unexpected(error::core_error_localized(
                "gemini.validation.invalid_config", "Gemini 配置格式错误: config 必须是对象或 null",
                "Gemini config invalid: config must be an object or null"));
        c = *cfg;
    }
    // The subscript adds a null member when `security` is missing, which the next step turns into
    // an object. Members already there are kept. For no config and an API key the result is
    // {"security": {"auth": {"selectedType": "gemini-api-key"}}}.
    json::Value& security = c.as_object()["security"];
    if (security.is_null()) security = json::Value(json::Object{});
    if (!security.is_object())
        return std::unexpected(error::core_error_localized("gemini.validation.invalid_security",
                                                           "Gemini 配置格式错误: security 必须是对象",
                                                           "Gemini config invalid: security must be an object"));
    json::Value& auth = security.as_object()["auth"];
    if (auth.is_null()) auth = json::Value(json::Object{});
    if (!auth.is_object())
        return std::unexpected(error::core_error_localized("gemini.validation.invalid_security_auth",
                                                           "Gemini 配置格式错误: security.auth 必须是对象",
                                                           "Gemini config invalid: security.auth must be an object"));
    // Overrides a type found in the stored config, because the provider's mode, not an old
    // captured setting, decides how the tool signs in.
    auth.as_object().insert_or_assign("selectedType", json::Value(sign_in ? "oauth-personal" : "gemini-api-key"));
    return c;
}

// The live settings.json with the provider's part merged in.
error::Result<json::Value> merge_gemini_settings(const json::Value& c, const ReplacedProvider* replaced,
                                                 const LiveConflictPolicy& policy) {
    auto live_settings = read_json_or_empty(gemini_config::get_gemini_settings_path());
    if (!live_settings) return std::unexpected(live_settings.error());
    // A plain write has no base, so a different sign-in type in the file is a matter for the
    // policy.
    if (!replaced)
        return live_merge::merge_provider_into_live(core::AppType::Gemini, "settings.json", std::move(*live_settings),
                                                    c, policy);
    // The sign-in type is the outgoing provider's as much as its key: as it
    // left it, it follows the new provider without a question.
    std::optional<json::Value> base;
    // The base must show the type that was written for the holder, which gemini_settings_config
    // sets at write time and the stored config may lack. From an API key holder to a sign-in
    // provider, "gemini-api-key" in both base and file lets it change to "oauth-personal".
    if (replaced->holder) {
        const json::Value* stored =
            replaced->holder->settings_config.is_object() ? replaced->holder->settings_config.find("config") : nullptr;
        base = stored && stored->is_object() ? *stored : json::Value(json::Object{});
        json::Value& sec = base->as_object()["security"];
        // A malformed `security` or `auth` in the holder's settings is replaced by an empty object
        // here and not refused: this is just a base for comparison and is not written.
        if (!sec.is_object()) sec = json::Value(json::Object{});
        json::Value& a = sec.as_object()["auth"];
        if (!a.is_object()) a = json::Value(json::Object{});
        a.as_object().insert_or_assign(
            "selectedType", json::Value(gemini_uses_sign_in(*replaced->holder) ? "oauth-personal" : "gemini-api-key"));
    }
    // The predicate names no path as the provider's by nature, so in settings.json the comparison
    // with the base is what marks a value as the old provider's.
    return live_merge::merge_provider_over_base(
        core::AppType::Gemini, "settings.json", std::move(*live_settings), base ? &*base : nullptr, c,
        [](std::string_view) { return false; }, policy);
}

} // namespace

namespace {

// Gives the variables the JSON form that the shared three-way merge expects; env_from_json is the
// way back.
json::Value env_as_json(const gemini_config::EnvMap& env) {
    json::Object o;
    for (const auto& [k, v] : env) o.insert_or_assign(k, json::Value(v));
    return json::Value(std::move(o));
}

// Members that are not strings are dropped, since a .env variable can be nothing else, and a
// document that is not an object gives an empty map.
gemini_config::EnvMap env_from_json(const json::Value& doc) {
    gemini_config::EnvMap env;
    if (const json::Object* o = doc.if_object())
        for (const auto& [k, v] : *o)
            if (v.is_string()) env[k] = v.as_string();
    return env;
}

// An edit of the provider .env and settings.json hold: only the variables and
// settings the edit changed go into them (three-way, the provider as stored
// before the edit as the base).
error::Status merge_gemini_edit(LiveWritePlan& plan, const core::Provider& previous, const SnippetPair& snippets,
                                const gemini_config::EnvMap& provider_env, const json::Value& settings,
                                const LiveConflictPolicy& policy) {
    // Expects plan.env to hold the live variables already: they are the local side of the first
    // merge and are replaced by its result. The document is set at the end from settings.json.
    auto was = edit_base(core::AppType::Gemini, previous, snippets);
    if (!was) return std::unexpected(was.error());
    const bool was_sign_in = gemini_uses_sign_in(previous);
    // The earlier provider's mode is tested on its own, since the edit may have moved it from an
    // API key to sign-in or back.
    auto base_env = gemini_provider_env(*was, was_sign_in);
    // Earlier settings that no longer validate give an empty base and not an error, so an edit
    // that repairs them can still be written. Values already in the file then look like the user's
    // own.
    auto env = live_merge::merge_edit_into_live(core::AppType::Gemini, ".env", env_as_json(plan.env),
                                                env_as_json(base_env ? *base_env : gemini_config::EnvMap{}),
                                                env_as_json(provider_env), policy);
    if (!env) return std::unexpected(env.error());
    plan.env = env_from_json(*env);
    // The same leniency applies to the settings part: an invalid earlier `config` is replaced by
    // an empty object as the base.
    auto base_settings = gemini_settings_config(*was, was_sign_in);
    auto live_settings = read_json_or_empty(gemini_config::get_gemini_settings_path());
    if (!live_settings) return std::unexpected(live_settings.error());
    auto merged = live_merge::merge_edit_into_live(core::AppType::Gemini, "settings.json", std::move(*live_settings),
                                                   base_settings ? *base_settings : json::Value(json::Object{}),
                                                   settings, policy);
    if (!merged) return std::unexpected(merged.error());
    plan.document = std::move(*merged);
    return {};
}

// Plans .env and settings.json together with the auth type. The provider's side is built and
// validated in full before any merging, so a faulty provider is reported ahead of conflicts.
error::Result<LiveWritePlan> prepare_gemini(const core::Provider& provider, const core::Provider* previous,
                                            const SnippetPair& snippets, bool apply_common,
                                            const LiveConflictPolicy& policy, const ReplacedProvider* replaced) {
    LiveWritePlan plan;
    const bool sign_in = gemini_uses_sign_in(provider);
    // Set before the directory check, because applying the plan uses the mode in the auth-only
    // case as well.
    plan.gemini_api_key_mode = !sign_in;
    if (!brindle::live_common::app_config_dir_exists(core::AppType::Gemini)) {
        // Without the Gemini directory no variables or settings are planned and the auth type is
        // still set. The provider's settings are not validated on this path.
        plan.kind = LiveWritePlan::Kind::GeminiAuthOnly;
        return plan;
    }
    auto s = build_live_snapshot(core::AppType::Gemini, provider, snippets.current, apply_common);
    if (!s) return std::unexpected(s.error());
    auto provider_env = gemini_provider_env(*s, sign_in);
    if (!provider_env) return std::unexpected(provider_env.error());
    auto live_env = live_gemini_env(provider, snippets, sign_in);
    if (!live_env) return std::unexpected(live_env.error());
    auto c = gemini_settings_config(*s, sign_in);
    if (!c) return std::unexpected(c.error());
    plan.kind = LiveWritePlan::Kind::Gemini;
    if (previous && !replaced) {
        // Must come before merge_gemini_edit, which reads the live variables from the plan.
        plan.env = std::move(*live_env);
        if (auto st = merge_gemini_edit(plan, *previous, snippets, *provider_env, *c, policy); !st)
            return std::unexpected(st.error());
        return plan;
    }
    // The two files are settled one after the other: with the Fail policy, conflicts in .env are
    // returned before settings.json has been looked at.
    if (auto st = merge_gemini_env(*live_env, *provider_env, replaced, policy); !st) return std::unexpected(st.error());
    auto merged = merge_gemini_settings(*c, replaced, policy);
    if (!merged) return std::unexpected(merged.error());
    plan.document = std::move(*merged);
    plan.env = std::move(*live_env);
    return plan;
}

// Merges one provider's entry into the whole opencode.json, whose other members go back as they
// were read. Snippets and replaced providers play no part, since entries live next to each other
// under their ids.
error::Result<LiveWritePlan> prepare_opencode(const core::Provider& provider, const core::Provider* previous,
                                              const LiveConflictPolicy& policy) {
    const json::Value& settings = provider.settings_config;
    json::Value entry = settings;
    // Stored settings may be a complete opencode.json instead of a single entry. For id "p1",
    // {"provider": {"p1": {...}}} yields the inner object; when the id is not in there, the
    // settings are used as they are.
    if (settings.is_object() && (settings.find("$schema") || settings.find("provider"))) {
        const json::Value* p = settings.find("provider");
        const json::Value* inner = p && p->is_object() ? p->find(provider.id) : nullptr;
        if (inner) entry = *inner;
    }
    // An entry of opencode.json's "provider" map is an object; anything else
    // (an import of broken text, a number) would leave OpenCode a provider it
    // cannot read.
    if (!entry.is_object())
        return std::unexpected(error::core_error_localized("provider.opencode.settings.not_object",
                                                           "OpenCode 配置必须是 JSON 对象",
                                                           "OpenCode configuration must be a JSON object"));
    live_common::sizes_as_numbers_opencode(entry);
    json::Value incoming = entry;
    std::optional<json::Value> base;
    std::vector<std::string> owned;
    // Going through the record gives the entry its typed form. An entry the record cannot read is
    // still written, in its raw form, with the earlier settings as an equally raw base.
    if (auto rec = json::from_value<core::OpenCodeProviderConfig>(entry)) {
        incoming = json::to_value(*rec);
        // A stored entry the record does not read ("128k" where a number
        // goes) is still what brindle wrote last: the base as stored.
        if (previous) {
            if (auto prev = json::from_value<core::OpenCodeProviderConfig>(previous->settings_config))
                base = json::to_value(*prev);
            else base = previous->settings_config;
        }
        // Remembers members the provider leaves unset, so that old values of them in the file can
        // be removed below instead of lingering as if the user had added them.
        if (!rec->name) owned.push_back("name");
        if (!rec->modalities) owned.push_back("modalities");
    } else if (previous) {
        base = previous->settings_config;
    }
    auto doc = opencode_config::read_config();
    if (!doc) return std::unexpected(doc.error());
    // A null document, with nothing in it, is treated as an empty object; other roots that are not
    // objects are refused below.
    if (doc->is_null()) *doc = json::Value(json::Object{});
    LiveWritePlan plan;
    plan.kind = LiveWritePlan::Kind::OpenCode;
    if (!doc->is_object())
        return std::unexpected(
            error::config_error("opencode.json 根必须是对象").in_english("opencode.json root must be an object"));
    json::Object& root = doc->as_object();
    if (!root.contains("provider")) root.insert_or_assign("provider", json::Value(json::Object{}));
    json::Value* providers = root.find("provider");
    // A "provider" member that is no object takes no entry: the file is left
    // as it was, not written again.
    if (!providers->is_object()) return LiveWritePlan{};
    json::Value* live = providers->as_object().find(provider.id);
    // No entry under this id means nothing of the user's to conflict with, so it goes in as it is,
    // for an edit as well.
    if (!live) {
        providers->as_object().insert_or_assign(provider.id, incoming);
        plan.document = std::move(*doc);
        return plan;
    }
    std::string target = "opencode.json provider." + provider.id;
    // With no base and no members to clear, the plain merge is enough.
    if (owned.empty() && !base) {
        auto merged = live_merge::merge_provider_into_live(core::AppType::OpenCode, target, *live, incoming, policy);
        if (!merged) return std::unexpected(merged.error());
        *live = std::move(*merged);
    } else {
        json::Value b = base ? *base : json::Value(json::Object{});
        for (const auto& key : owned) {
            if (incoming.is_object() && incoming.find(key)) continue;
            // Puts the live value into the base so that it counts as written by the provider. With
            // "name": "Old" in the file, no name in the provider and none in the base, base and
            // file then agree on "Old", and its absence from the new entry reads as a removal, not
            // as a conflict.
            if (b.is_object() && !b.find(key) && live->is_object())
                if (const json::Value* v = live->find(key)) b.as_object().insert_or_assign(key, *v);
        }
        // The merge works on a copy and gathers conflicts in `found`. The entry inside the
        // document is replaced once it is known that there are none.
        json::Value copy = *live;
        std::vector<LiveConflict> found;
        if (auto st = live_merge::merge_json_node_with_base(copy, &b, incoming, "", target, policy, found); !st)
            return std::unexpected(st.error());
        if (!found.empty()) return std::unexpected(live_merge::conflicts_error(found));
        *live = std::move(copy);
    }
    plan.document = std::move(*doc);
    return plan;
}

// Reading errors name the round-trip document, as the section writer does.
core::CoreError reworded_openclaw_error(core::CoreError e) {
    // Both prefixes and the error kind must match, otherwise the error passes through unchanged.
    // "Config error: Failed to parse OpenClaw config as JSON5: bad token" keeps "bad token" and
    // gets the round-trip wording in front. Applying the plan uses it too, so reading and writing
    // report alike.
    constexpr std::string_view kind = "Config error: ", said = "Failed to parse OpenClaw config as JSON5: ";
    const std::string text = e.to_english_string();
    if (e.kind() == core::CoreError::Kind::Config && text.starts_with(std::string(kind) + std::string(said))) {
        const std::string why = text.substr(kind.size() + said.size());
        return error::config_error("无法将 OpenClaw 配置解析为可回写的 JSON5 文档: " + why)
            .in_english("Failed to parse OpenClaw config as round-trip JSON5 document: " + why);
    }
    return e;
}

// Builds the provider's entry, merges it into models.providers and plans the `models` section
// alone, not the whole file. The stored settings pass through the typed record on the way, so
// settings it refuses end in an error before the document is changed.
error::Result<LiveWritePlan> prepare_openclaw(const core::Provider& provider, const core::Provider* previous,
                                              const LiveConflictPolicy& policy) {
    LiveWritePlan plan;
    const json::Value& s = provider.settings_config;
    // Settings that are not an object (an import of broken text, a number)
    // can become no entry of openclaw.json: refused, not reported as added.
    if (!s.is_object()) return std::unexpected(parse_openclaw_provider_settings(s).error());
    // Settings that would write nothing give a plan that changes nothing, without the file being
    // read.
    if (openclaw_settings_write_nothing(s)) return plan;
    auto doc = openclaw_config::read_config_value();
    if (!doc) return std::unexpected(reworded_openclaw_error(doc.error()));
    // A number the entry holds as Infinity or NaN is null in the stored
    // settings (JSON has no such number): the entry's own stands for it.
    json::Value settings = s;
    // Points into doc and is used again further down. When it is set, models.providers already
    // exists as an object, so none of the defaults below is inserted over what it points to.
    const json::Value* live_entry = nullptr;
    if (const json::Value* live = doc->is_object() ? doc->find("models") : nullptr; live && live->is_object())
        if (const json::Value* list = live->find("providers"); list && list->is_object())
            live_entry = list->find(provider.id);
    if (live_entry) live_merge::take_live_numbers(settings, *live_entry);
    auto rec = parse_openclaw_provider_settings(settings);
    if (!rec) return std::unexpected(rec.error());
    // Checked before the merge, on the new provider by itself; models present in the file do not
    // make up for an entry that fails this check.
    if (auto st = require_openclaw_models(provider.id, *rec); !st) return std::unexpected(st.error());
    json::Value v = json::to_value(*rec);
    // Repeated after the conversion, because writing the record out as JSON would again turn such
    // numbers into null.
    if (live_entry) live_merge::take_live_numbers(v, *live_entry);
    json::Object& root = openclaw_config::ensure_json_object(*doc);
    // A file without a `models` section gets one with mode "merge" and an empty provider list. An
    // existing section keeps its mode.
    if (!root.contains("models"))
        root.insert_or_assign("models",
                              json::Value::object({{"mode", "merge"}, {"providers", json::Value(json::Object{})}}));
    json::Object& models = openclaw_config::ensure_json_object(root["models"]);
    if (!models.contains("providers")) models.insert_or_assign("providers", json::Value(json::Object{}));
    json::Object& providers = openclaw_config::ensure_json_object(models["providers"]);
    const std::string target = "openclaw.json models.providers." + provider.id;
    std::optional<json::Value> base;
    // An earlier provider is of use just when the file still has its entry. If the user deleted
    // it, the edited provider is added anew.
    if (previous && live_entry) {
        // An edit: the entry as the provider stood before it, in the form it was written.
        json::Value was = previous->settings_config;
        live_merge::take_live_numbers(was, *live_entry);
        // Earlier settings the parser refuses leave the base unset, and the edit falls back to a
        // merge without one.
        if (auto prev = parse_openclaw_provider_settings(was)) {
            base = json::to_value(*prev);
            live_merge::take_live_numbers(*base, *live_entry);
        }
    }
    if (json::Value* existing = providers.find(provider.id)) {
        auto merged =
            base ? live_merge::merge_edit_into_live(core::AppType::OpenClaw, target, *existing, *base, v, policy)
                 : live_merge::merge_provider_into_live(core::AppType::OpenClaw, target, *existing, v, policy);
        if (!merged) return std::unexpected(merged.error());
        *existing = std::move(*merged);
    } else {
        providers.insert_or_assign(provider.id, std::move(v));
    }
    plan.kind = LiveWritePlan::Kind::OpenClaw;
    // Just the `models` object is kept, matching write_config_section, which is given that section
    // name when the plan is applied.
    plan.document = json::Value(models);
    return plan;
}

// Plans the complete custom_providers list. upsert_custom_provider brings the settings into the
// file's form and hands the existing entry and the desired one to a callback, where the merge
// takes place.
error::Result<LiveWritePlan> prepare_hermes(const core::Provider& provider, const core::Provider* previous,
                                            const LiveConflictPolicy& policy) {
    if (!provider.settings_config.is_object())
        return std::unexpected(error::core_error_localized("provider.hermes.settings.not_object",
                                                           "Hermes 配置必须是 JSON 对象",
                                                           "Hermes configuration must be a JSON object"));
    std::string target = "config.yaml custom_providers." + provider.id;
    LiveWritePlan plan;
    // An edit: the entry the provider gave before it, in the form the file
    // takes it, is the base of the merge.
    std::optional<json::Value> base;
    // Run for its callback alone: it notes the earlier provider in the file's form and returns the
    // live entry unchanged, and the resulting list is dropped. If the callback is not reached,
    // base stays empty and the merge below works without one.
    if (previous && previous->settings_config.is_object())
        (void)hermes_config::upsert_custom_provider(provider.id, previous->settings_config,
                                                    [&](json::Value live, const json::Value& desired) {
                                                        base = desired;
                                                        return error::Result<json::Value>(std::move(live));
                                                    });
    // The list returned here becomes the plan's document. plan.hermes_added is filled by the same
    // call and is needed later when the section is written.
    auto list = hermes_config::upsert_custom_provider(
        provider.id, provider.settings_config,
        [&](json::Value live, const json::Value& desired) {
            if (base)
                return live_merge::merge_edit_into_live(core::AppType::Hermes, target, std::move(live), *base, desired,
                                                        policy);
            return live_merge::merge_provider_into_live(core::AppType::Hermes, target, std::move(live), desired,
                                                        policy);
        },
        &plan.hermes_added);
    if (!list) return std::unexpected(list.error());
    plan.kind = LiveWritePlan::Kind::Hermes;
    plan.document = std::move(*list);
    return plan;
}

} // namespace

namespace live_merge {

// The single way into the per-tool planners. `previous` marks an edit, `replaced` a switch, and
// neither a plain write. Files are read and merged here, and changes wait for
// apply_live_write_plan.
error::Result<LiveWritePlan> prepare_live_write(core::AppType app, const core::Provider& provider,
                                                const core::Provider* previous,
                                                const std::optional<std::string>& snippet,
                                                const std::optional<std::string>& previous_snippet, bool apply_common,
                                                const LiveConflictPolicy& policy, const ReplacedProvider* replaced) {
    // The provider's own settings and the caller's flag decide together whether the current
    // snippet applies.
    const SnippetPair snippets{snippet, previous_snippet, common_config_applies(provider, snippet, apply_common)};
    switch (app) {
        case core::AppType::Claude: return prepare_claude(provider, previous, snippets, apply_common, policy, replaced);
        case core::AppType::Codex: return prepare_codex(provider, previous, snippets, apply_common, policy, replaced);
        case core::AppType::Gemini: return prepare_gemini(provider, previous, snippets, apply_common, policy, replaced);
        // The remaining three take neither snippets nor a replaced provider, as their entries
        // stand side by side in the file.
        case core::AppType::OpenCode: return prepare_opencode(provider, previous, policy);
        case core::AppType::OpenClaw: return prepare_openclaw(provider, previous, policy);
        case core::AppType::Hermes: return prepare_hermes(provider, previous, policy);
    }
    return LiveWritePlan{};
}

} // namespace live_merge

// Writes without any common snippet.
error::Status write_provider_to_live(core::AppType app, const core::Provider& provider,
                                     const LiveConflictPolicy& policy) {
    return write_provider_to_live(app, provider, std::nullopt, policy);
}

// Prepares and applies in one go, for callers with no database commit in between. There is no
// earlier provider, no previous snippet and no holder, so differing values in the files are left
// to the policy. A conflict that fails returns before the first write.
error::Status write_provider_to_live(core::AppType app, const core::Provider& provider,
                                     const std::optional<std::string>& snippet, const LiveConflictPolicy& policy) {
    auto plan = live_merge::prepare_live_write(app, provider, nullptr, snippet, std::nullopt, true, policy);
    if (!plan) return std::unexpected(plan.error());
    return apply_live_write_plan(*plan);
}

// Writes what was planned without merging again, so changes made to a planned file since the plan
// was prepared are not taken into account. A plan that covers several files stops at the first
// failure, and those already written stay written.
error::Status apply_live_write_plan(const LiveWritePlan& plan) {
    switch (plan.kind) {
        case LiveWritePlan::Kind::Skip: return {};
        case LiveWritePlan::Kind::Claude: {
            // The finished document, not the provider, is tested for credentials: a token the user
            // keeps in settings.json also gets the file written as secret.
            const LiveIdentity id = identity_of(core::AppType::Claude, plan.document);
            const bool secret = id.contains("ANTHROPIC_AUTH_TOKEN") || id.contains("ANTHROPIC_API_KEY");
            return live_common::write_json_file(device_settings::get_claude_settings_path(), plan.document, secret);
        }
        case LiveWritePlan::Kind::Codex: {
            // The catalog goes first. If it cannot be written, config.toml and auth.json are still
            // as they were, and no config is left that depends on a missing catalog.
            if (auto st = codex_config::write_model_catalog_if_present({plan.config_text, plan.catalog}); !st)
                return st;
            switch (plan.auth_action) {
                // Keep writes config.toml by itself; the other two actions pass auth and config to
                // one call, with an absent auth standing for removal.
                case CodexAuthAction::Keep: return codex_config::write_codex_config_text(plan.config_text);
                case CodexAuthAction::Write: return codex_config::write_codex_live_atomic(plan.auth, plan.config_text);
                case CodexAuthAction::Delete:
                    return codex_config::write_codex_live_atomic(std::nullopt, plan.config_text);
            }
            return {};
        }
        case LiveWritePlan::Kind::Gemini:
            // Variables first, then settings, then the auth type, so the tool is switched to API
            // key mode after the key is in .env.
            if (auto st = gemini_config::write_gemini_env_atomic(plan.env); !st) return st;
            if (auto st = live_common::write_json_file(gemini_config::get_gemini_settings_path(), plan.document); !st)
                return st;
            return set_gemini_auth_type(plan.gemini_api_key_mode);
        case LiveWritePlan::Kind::GeminiAuthOnly: return set_gemini_auth_type(plan.gemini_api_key_mode);
        case LiveWritePlan::Kind::OpenCode: return opencode_config::write_config(plan.document);
        case LiveWritePlan::Kind::Hermes: {
            auto written = hermes_config::write_section_locked("custom_providers", plan.document, plan.hermes_added);
            if (!written) return std::unexpected(written.error());
            return {};
        }
        case LiveWritePlan::Kind::OpenClaw: {
            auto written = openclaw_config::write_config_section("models", plan.document);
            // The section writer can meet the same parse error as the planner did, so it is
            // reworded here too.
            if (!written) return std::unexpected(reworded_openclaw_error(written.error()));
            return {};
        }
    }
    return {};
}

} // namespace brindle::services::provider
