/*
 * Carries a provider change from a working copy of the configuration through to the tool's live
 * files. prepare_switch picks the provider whose values those files hold, copies hand edits back
 * into the outgoing one and returns a ProviderWriteJob; prepare_live_apply fills that job's
 * outcome with either a merge plan or a proxy backup value. run_post_commit then acts on whichever
 * outcome it finds, syncs MCP servers, re-reads the files into the stored provider and syncs
 * skills. The calls must come in that order, with the configuration saved before the last one,
 * because the final refresh edits and persists the shared AppState.
 */
#include "services/provider/write_job.h"

#include <spdlog/spdlog.h>

#include "codex_config/codex_config.h"
#include "database/dao/proxy.h"
#include "gemini_config/gemini_config.h"
#include "hermes_config/hermes_config.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "services/mcp_servers/mcp_service.h"
#include "services/provider/codex.h"
#include "services/provider/codex_seed.h"
#include "services/provider/common_config.h"
#include "services/provider/live_holder.h"
#include "services/provider/rollback.h"
#include "services/provider/validate.h"
#include "services/skill/skill_service.h"
#include "device_settings/claude_paths.h"
#include "file_layer/json_files.h"
#include "text/text.h"

namespace brindle::services::provider {

namespace {

constexpr const char* kLog = "[brindle_lib::services::provider] ";

// These three tools have one current provider whose values fill the live files, so changing
// provider means replacing another one's values. For the other tools providers sit side by side as
// entries under their ids. The answer also decides which tools can have a proxy backup.
bool is_switch_mode(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
}

core::CoreError not_found(const std::string& id) {
    return error::core_error_localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id);
}

// Gemini's live value: the .env variables plus settings.json as `config`.
error::Result<json::Value> capture_gemini_live() {
    auto env = gemini_config::read_gemini_env();
    if (!env) return std::unexpected(env.error());
    json::Value captured = gemini_config::env_to_settings_json(*env);
    // A missing settings.json is recorded as an empty object, so `config` is present in each
    // captured object. A settings.json that exists but cannot be read fails the whole capture
    // instead.
    if (captured.is_object()) {
        auto settings = read_json_if_exists(gemini_config::get_gemini_settings_path());
        if (!settings) return std::unexpected(settings.error());
        captured.as_object().insert_or_assign("config",
                                              *settings ? std::move(**settings) : json::Value(json::Object{}));
    }
    return captured;
}

// auth.json when it exists, else the provider's stored `auth`.
error::Result<std::optional<json::Value>> codex_auth_or_stored(const core::Provider& provider) {
    auto file = read_json_if_exists(codex_config::get_codex_auth_path());
    if (!file) return std::unexpected(file.error());
    // The inner optional tells whether the file exists, so an auth.json that holds just {} still
    // wins over the stored value.
    if (*file) return file;
    const json::Value* stored = provider.settings_config.is_object() ? provider.settings_config.find("auth") : nullptr;
    return stored ? std::optional<json::Value>(*stored) : std::nullopt;
}

// An absent part is left out of the object rather than written as null: with no auth and the text
// "a = 1" the result is {"config": "a = 1"}.
json::Value codex_value(const std::optional<json::Value>& auth, const std::optional<std::string>& config) {
    json::Object out;
    if (auth) out.insert_or_assign("auth", *auth);
    if (config) out.insert_or_assign("config", json::Value(*config));
    return json::Value(std::move(out));
}

// Hand edits made in the live files go back into the provider they were made
// for before another provider replaces them.
error::Status backfill_outgoing(core::MultiAppConfig& working, core::AppType app, const std::string& outgoing_id) {
    // An unknown app or a provider that is gone counts as success, since there is nothing to copy
    // the files into.
    core::ProviderManager* m = working.find_manager(app);
    core::Provider* outgoing = m ? m->providers.find(outgoing_id) : nullptr;
    if (!outgoing) return {};
    const std::optional<std::string> snippet = working.common_config_snippets.of(app);
    switch (app) {
        case core::AppType::Claude: {
            auto path = device_settings::get_claude_settings_path();
            if (!live_common::path_exists(path)) return {};
            auto settings = file_layer::read_json_file(path);
            if (!settings) return std::unexpected(settings.error());
            // The same normalization is applied to the holder's settings in prepare_claude and to
            // the file in refresh_snapshot, so the documents compared later share one form.
            normalize_claude_model_env(*settings);
            outgoing->settings_config =
                common_config::strip_live_settings_for_provider(app, *outgoing, *settings, snippet);
            return {};
        }
        case core::AppType::Gemini: {
            // The .env file alone decides: without it nothing is captured, even when a
            // settings.json exists.
            if (!live_common::path_exists(gemini_config::get_gemini_env_path())) return {};
            auto captured = capture_gemini_live();
            if (!captured) return std::unexpected(captured.error());
            auto stored = store_captured_settings(app, *outgoing, std::move(*captured), snippet);
            if (!stored) return std::unexpected(stored.error());
            outgoing->settings_config = std::move(*stored);
            return {};
        }
        case core::AppType::Codex: {
            const bool has_config = live_common::path_exists(codex_config::get_codex_config_path());
            // Either Codex file is enough to go on. With both missing the provider keeps its
            // stored settings.
            if (!has_config && !live_common::path_exists(codex_config::get_codex_auth_path())) return {};
            auto auth = codex_auth_or_stored(*outgoing);
            if (!auth) return std::unexpected(auth.error());
            if (!has_config) {
                outgoing->settings_config = codex_value(*auth, std::nullopt);
                return {};
            }
            auto text = live_common::read_text_if_exists(codex_config::get_codex_config_path());
            if (!text) return std::unexpected(text.error());
            // A config.toml that disappears between the existence check and this read is treated
            // as empty text, not as an error.
            std::string config_text = text->value_or("");
            if (auto st = codex::backfill_codex_common_config(working, config_text); !st) return st;
            // The derivation runs on a copy, so a failure in it leaves the outgoing provider's own
            // record as it was.
            core::Provider copy = *outgoing;
            copy.settings_config = codex_value(*auth, config_text);
            // The snippet is looked up in working again instead of using the one copied at the
            // top, because the common back-fill just before was handed working and this reading
            // follows any change it makes there.
            auto rederived = rederive_with_common_snippet(app, copy, working.common_config_snippets.of(app));
            if (!rederived) return std::unexpected(rederived.error());
            *outgoing = std::move(*rederived);
            return {};
        }
        default: return {};
    }
}

// Whether the live files carry a key or address that another provider uses
// where the outgoing one has a different value.
error::Result<bool> live_files_mix_providers(core::AppType app, const core::ProviderManager& m,
                                             const std::string& outgoing_id) {
    // Compares field by field instead of whole identities, to notice files that pair one
    // provider's key with another's address. With outgoing A (k1, u1) and other B (k2, u2), live
    // files holding k2 and u1 give true, because k2 is B's and A has k1. Files holding k9 and u1
    // give false: k9 belongs to nobody stored, so it reads as a hand edit.
    auto live = identity_of_live_files(app);
    if (!live) return std::unexpected(live.error());
    const core::Provider* outgoing = m.providers.find(outgoing_id);
    // An outgoing id that is not stored gets an empty identity, so a single value shared with
    // another provider is then enough to report a mix.
    const LiveIdentity mine = outgoing ? identity_of(app, outgoing->settings_config) : LiveIdentity{};
    for (const auto& [id, p] : m.providers) {
        if (id == outgoing_id) continue;
        const LiveIdentity theirs = identity_of(app, p.settings_config);
        for (const auto& [field, value] : *live) {
            // An empty live value proves nothing about who wrote it, and it would match each
            // provider that leaves the field empty.
            if (value.empty()) continue;
            auto t = theirs.find(field);
            auto o = mine.find(field);
            // A value the outgoing provider also has is no sign of mixing. Two providers behind
            // the same address therefore differ here by key alone.
            if (t != theirs.end() && t->second == value && (o == mine.end() || o->second != value)) return true;
        }
    }
    return false;
}

error::Status save_state(app_state::AppState& state) {
    return state.persist_config_to_db();
}

// Replaces the stored settings of `id` (a provider removed meanwhile is skipped).
error::Status store_refreshed_settings(app_state::AppState& state, core::AppType app, const std::string& id,
                                       json::Value settings) {
    // The provider is looked up inside the edit, in the configuration as it is now, and just its
    // settings are replaced. Its name, meta and other fields keep changes made since the caller
    // read it.
    state.edit_config([&](core::MultiAppConfig& c) {
        core::ProviderManager* m = c.find_manager(app);
        if (core::Provider* p = m ? m->providers.find(id) : nullptr) p->settings_config = std::move(settings);
    });
    return save_state(state);
}

// Returns a detached copy of the provider together with the tool's snippet from the same reading
// of the state. `snippet` may be null when the caller does not want it, and it is left untouched
// when the provider is not found.
error::Result<core::Provider> stored_provider(app_state::AppState& state, core::AppType app, const std::string& id,
                                              std::optional<std::string>* snippet) {
    core::MultiAppConfig c = state.config();
    const core::ProviderManager* m = c.find_manager(app);
    const core::Provider* p = m ? m->providers.find(id) : nullptr;
    if (!p) return std::unexpected(not_found(id));
    if (snippet) *snippet = c.common_config_snippets.of(app);
    return *p;
}

core::CoreError missing_live_provider(core::AppType app, const std::string& id) {
    switch (app) {
        case core::AppType::OpenCode:
            return error::core_error_localized("opencode.live.missing_provider",
                                               "OpenCode live 配置中缺少供应商: " + id,
                                               "OpenCode live config missing provider: " + id);
        case core::AppType::Hermes:
            return error::core_error_localized("hermes.live.missing_provider", "Hermes live 配置中缺少供应商: " + id,
                                               "Hermes live config missing provider: " + id);
        default:
            return error::core_error_localized("openclaw.live.missing_provider",
                                               "OpenClaw live 配置中缺少供应商: " + id,
                                               "OpenClaw live config missing provider: " + id);
    }
}

// Rebuilds the stored Codex provider from the live config.toml and auth.json. The text is split
// into a common part, which can become the tool's snippet when none is stored, and the provider's
// own part without MCP tables. All reading and parsing is done before the state is edited, so an
// unreadable file changes nothing stored.
error::Status refresh_codex(app_state::AppState& state, const std::string& id) {
    auto text = codex_config::read_validated_codex_config_text();
    if (!text) return std::unexpected(text.error());
    auto common = codex::extract_codex_common_config(*text);
    if (!common) return std::unexpected(common.error());
    auto own = codex::strip_codex_mcp_tables(*text);
    if (!own) return std::unexpected(own.error());

    std::optional<std::string> stored_snippet;
    auto copy = stored_provider(state, core::AppType::Codex, id, &stored_snippet);
    if (!copy) return std::unexpected(copy.error());
    auto auth = codex_auth_or_stored(*copy);
    if (!auth) return std::unexpected(auth.error());
    // The provider's stored config text narrows the common part first, before that part can be
    // offered to all Codex providers as the shared snippet.
    if (const json::Value* c = copy->settings_config.is_object() ? copy->settings_config.find("config") : nullptr;
        c && c->is_string())
        *common = codex_config::without_provider_template_keys(*common, c->as_string());
    // A stored snippet of only whitespace counts as none. With "  " stored and "x = 1" found in
    // the file, the effective snippet becomes "x = 1"; with "y = 2" stored, it stays "y = 2".
    const bool stored_blank = !stored_snippet || text::is_blank(*stored_snippet);
    std::optional<std::string> effective = stored_snippet;
    if (stored_blank && !text::is_blank(*common)) effective = *common;

    json::Value captured = codex_value(*auth, *own);
    const json::Value stored_settings = copy->settings_config;
    std::optional<std::string> category = effective_category(*copy);
    // The captured parts are worked over against the settings as they were stored, which is why
    // those are held apart until copy takes the captured value. A failure is logged and the
    // refresh goes on.
    if (auto st = codex_config::prepare_live_parts_from_settings(
            captured, stored_settings, codex_config::settings_have_api_key(category, stored_settings));
        !st)
        spdlog::warn("{}Failed to restore Codex settings while refreshing '{}': {}", kLog, id, st.error().to_string());
    // A provider without a category does not compare equal here, so this step is for those
    // explicitly in the official one. Its failure is logged too and does not stop the refresh.
    if (category == "official")
        if (auto st = codex_config::strip_placeholder_custom_provider(captured); !st)
            spdlog::warn("{}Failed to strip unified session bucket while refreshing '{}': {}", kLog, id,
                         st.error().to_string());
    copy->settings_config = std::move(captured);

    // Carries an error out of the edit callback, whose own return holds no status. When it is set,
    // the save below is skipped.
    error::Status inner;
    state.edit_config([&](core::MultiAppConfig& c) {
        core::Provider record = *copy;
        std::optional<std::string>& snippet = c.common_config_snippets.of(core::AppType::Codex);
        // Blankness is tested again on the configuration being edited, not on the copy read
        // earlier: a snippet stored in the meantime is kept and not overwritten with the file's
        // common part.
        if (!text::is_blank(*common) && (!snippet || text::is_blank(*snippet))) {
            snippet = *common;
            codex::attach_seeded_snippet(c);
            if (!record.meta) record.meta.emplace();
            // Only an unset choice is turned on. A provider whose common config was explicitly
            // switched off stays off.
            if (!record.meta->common_config_enabled) record.meta->common_config_enabled = true;
            codex::normalize_codex_providers(c, std::nullopt, snippet);
            // record is still a copy outside c, so the normalization of c's providers does not
            // reach it. It is derived here with the same snippet before it replaces the stored
            // provider.
            auto rederived = rederive_with_common_snippet(core::AppType::Codex, record, snippet);
            if (!rederived) {
                inner = std::unexpected(rederived.error());
                return;
            }
            record = std::move(*rederived);
        } else {
            // With a snippet already stored, or no common text in the file, nothing is seeded and
            // the record is normalized against the effective snippet alone.
            common_config::normalize_provider_before_save(core::AppType::Codex, record, effective);
        }
        core::ProviderManager* m = c.find_manager(core::AppType::Codex);
        if (core::Provider* p = m ? m->providers.find(id) : nullptr) *p = std::move(record);
    });
    if (!inner) return inner;
    return save_state(state);
}

// Stores what the live files hold after a write, so the provider's record matches the files,
// merged user values included. A missing Claude or Gemini file is an error here, whereas
// backfill_outgoing passes over it: the snapshot was asked for and cannot be made.
error::Status refresh_snapshot(app_state::AppState& state, core::AppType app, const std::string& id) {
    switch (app) {
        case core::AppType::Claude: {
            auto path = device_settings::get_claude_settings_path();
            if (!live_common::path_exists(path))
                return std::unexpected(
                    error::core_error_localized("claude.live.missing", "Claude 设置文件不存在，无法刷新快照",
                                                "Claude settings file missing; cannot refresh snapshot"));
            auto settings = file_layer::read_json_file(path);
            if (!settings) return std::unexpected(settings.error());
            normalize_claude_model_env(*settings);
            std::optional<std::string> snippet;
            auto copy = stored_provider(state, app, id, &snippet);
            if (!copy) return std::unexpected(copy.error());
            return store_refreshed_settings(
                state, app, id, common_config::strip_live_settings_for_provider(app, *copy, *settings, snippet));
        }
        case core::AppType::Gemini: {
            if (!live_common::path_exists(gemini_config::get_gemini_env_path()))
                return std::unexpected(
                    error::core_error_localized("gemini.live.missing", "Gemini .env 文件不存在，无法刷新快照",
                                                "Gemini .env file missing; cannot refresh snapshot"));
            auto captured = capture_gemini_live();
            if (!captured) return std::unexpected(captured.error());
            std::optional<std::string> snippet;
            auto copy = stored_provider(state, app, id, &snippet);
            if (!copy) return std::unexpected(copy.error());
            auto stored = store_captured_settings(app, *copy, std::move(*captured), snippet);
            if (!stored) return std::unexpected(stored.error());
            return store_refreshed_settings(state, app, id, std::move(*stored));
        }
        case core::AppType::Codex: return refresh_codex(state, id);
        case core::AppType::OpenCode:
        case core::AppType::Hermes:
        case core::AppType::OpenClaw: {
            // These tools list their providers by id, so the entry is copied as it stands in the
            // file, with no snippet to take out of it.
            auto entries = app == core::AppType::OpenCode ? opencode_config::get_providers()
                           : app == core::AppType::Hermes
                               ? hermes_config::read_custom_providers(hermes_config::WithForms::Yes)
                               : openclaw_config::get_providers();
            if (!entries) return std::unexpected(entries.error());
            const json::Value* entry = entries->find(id);
            if (!entry) return std::unexpected(missing_live_provider(app, id));
            return store_refreshed_settings(state, app, id, *entry);
        }
    }
    return {};
}

} // namespace

// Changes just the working copy and returns a job; storing the copy is up to the caller. With no
// outgoing id, or an empty one, nothing is back-filled.
error::Result<ProviderWriteJob> prepare_switch(core::MultiAppConfig& working, core::AppType app, const std::string& id,
                                               const std::optional<std::string>& outgoing_id,
                                               const std::optional<std::string>& caller_snippet) {
    ProviderWriteJob job;
    job.app = app;
    if (is_switch_mode(app)) {
        // The snapshot is taken before working is touched, so that live files which cannot be
        // captured stop the switch early, ahead of the check for an unknown id.
        auto copy = capture_live_snapshot(app);
        if (!copy) return std::unexpected(copy.error());
        job.live_snapshot = std::move(*copy);
    }
    core::ProviderManager* m = working.find_manager(app);
    if (!m) return std::unexpected(app_not_found_error(app));
    if (!m->providers.find(id)) return std::unexpected(not_found(id));

    if (!is_switch_mode(app)) {
        // Side-by-side tools keep `current` unchanged and replace nobody, so no holder is searched
        // for and no back-fill is made. The mark is set before job.provider is copied, which lets
        // the job carry it.
        mark_live_config_managed(*m->providers.find(id), true);
        auto copy = capture_live_snapshot(app);
        if (!copy) return std::unexpected(copy.error());
        job.live_snapshot = std::move(*copy);
        job.provider = *m->providers.find(id);
        job.snippet = working.common_config_snippets.of(app);
        job.sync_mcp = app == core::AppType::OpenCode;
        job.hermes_model_section = app == core::AppType::Hermes;
        return job;
    }

    // Whose values the files hold decides both the back-fill and what the merge
    // may replace without asking.
    std::optional<std::string> preferred;
    if (outgoing_id && !outgoing_id->empty()) preferred = *outgoing_id;
    auto holder = find_live_holder(app, *m, preferred);
    if (!holder) return std::unexpected(holder.error());
    // Stays true even when no holder is found. The merge then gets a replaced provider without a
    // base, which is a different case from a plain write.
    job.replaces_holder = true;
    // Files that match no provider were last written for the recorded one: its
    // values tell the untouched keys from hand edits (nothing is copied into it).
    const std::optional<std::string>& base_id = *holder ? *holder : preferred;
    // Copied before the back-fill on purpose: the merge needs the values as stored. Taken
    // afterwards, a hand-edited key would already be part of the holder and look untouched, so it
    // would be replaced without a question.
    if (const core::Provider* base = base_id ? m->providers.find(*base_id) : nullptr) job.holder = *base;
    // Switching to the provider that is already the recorded one copies nothing back into it.
    if (preferred && *preferred != id) {
        // Files that match no provider were last written for the outgoing one
        // and then edited by hand (an address or key changed): those edits
        // belong to it. Files that hold another provider's values, whole or
        // paired with the outgoing one's (what a write cut short leaves), are
        // not copied into it.
        bool edited_by_hand = false;
        if (!*holder) {
            auto mixed = live_files_mix_providers(app, *m, *preferred);
            if (!mixed) return std::unexpected(mixed.error());
            edited_by_hand = !*mixed;
        }
        // Example: with A outgoing, files that hold A are copied into A. Files that match nobody
        // are copied into A too when no value in them is another provider's. Files that hold B
        // leave A as stored, with a warning, and the switch goes on.
        if (*holder == preferred || edited_by_hand) {
            if (auto st = backfill_outgoing(working, app, *preferred); !st) return std::unexpected(st.error());
        } else {
            spdlog::warn("{}The {} live files do not hold provider '{}' (they hold {}); its stored settings are left "
                         "as they are",
                         kLog, core::app_id(app), *preferred, *holder ? "'" + **holder + "'" : "no known provider");
        }
    }
    // Looked up again because backfill_outgoing could modify working through its reference.
    m = working.find_manager(app);
    m->current = id;
    // Provider and snippet are taken after the back-fill, which for Codex is handed the whole
    // working configuration; earlier copies could be out of date.
    job.provider = *m->providers.find(id);
    job.snippet = working.common_config_snippets.of(app);
    // The snippet the files were last written with. Its values are taken out of the live documents
    // before the new provider is merged in.
    job.previous_snippet = caller_snippet;
    job.sync_mcp = true;
    job.refresh_snapshot = true;
    return job;
}

// Takes the job by value and hands it back with its outcome filled. On an error the job is gone
// and no file has changed, so the caller can drop the whole operation.
error::Result<ProviderWriteJob> prepare_live_apply(app_state::AppState&, ProviderWriteJob job,
                                                   const LiveConflictPolicy& policy) {
    if (job.proxy_takeover) {
        // The job's snippet: a snippet being set is not stored yet.
        auto backup = build_proxy_live_backup(job.app, job.provider, job.snippet);
        if (!backup) return std::unexpected(backup.error());
        job.outcome = std::move(*backup);
        return job;
    }
    // An unset flag or a provider without meta counts as not enabled; just an explicit true
    // applies the snippet.
    const bool apply_common = job.provider.meta && job.provider.meta->common_config_enabled == true;
    // Points into the job, which lives through the call. A null holder inside it means the files
    // match no known provider, while passing no ReplacedProvider at all means this is not a
    // switch.
    const ReplacedProvider replaced{job.holder ? &*job.holder : nullptr};
    auto plan = live_merge::prepare_live_write(job.app, job.provider, job.previous ? &*job.previous : nullptr,
                                               job.snippet, job.previous_snippet, apply_common, policy,
                                               job.replaces_holder ? &replaced : nullptr);
    if (!plan) return std::unexpected(plan.error());
    // After a switch the files must carry the new provider's values. A plan where the settled
    // conflicts kept too much of the old ones is refused here, before anything is stored.
    if (job.replaces_holder)
        if (auto st = check_plan_holds(job.app, *plan, job.provider, job.snippet, apply_common); !st)
            return std::unexpected(st.error());
    job.outcome = std::move(*plan);
    return job;
}

// The type held in the outcome selects the work: a JSON value is stored as the proxy's backup, a
// plan is written to the files, and an empty outcome does neither. The first failing step ends the
// function, and steps already finished are not undone.
error::Status run_post_commit(app_state::AppState& state, const ProviderWriteJob& job) {
    if (const json::Value* backup = std::get_if<json::Value>(&job.outcome)) {
        if (auto st = store_proxy_live_backup(state, job.app, *backup); !st) return std::unexpected(st.error());
    } else if (const LiveWritePlan* plan = std::get_if<LiveWritePlan>(&job.outcome)) {
        if (auto st = apply_live_write_plan(*plan); !st) return st;
        // Runs after the plan has been applied, so the provider's entry is in the file before the
        // model section is set from it.
        if (job.app == core::AppType::Hermes && job.hermes_model_section) {
            auto pointed =
                hermes_config::apply_provider_to_model_section(job.provider.id, job.provider.settings_config);
            if (!pointed) return std::unexpected(pointed.error());
        }
    }
    if (job.sync_mcp)
        if (auto st = sync_mcp_servers(state); !st) return st;
    // Skipped when the tool's directory is missing, since the plan wrote no settings there and the
    // refresh would fail on absent files. Under a takeover the outcome went to the backup, so
    // there is nothing new to read back.
    if (!job.proxy_takeover && job.refresh_snapshot && brindle::live_common::app_config_dir_exists(job.app))
        if (auto st = refresh_snapshot(state, job.app, job.provider.id); !st) return st;
    sync_skills_best_effort("同步 Skills 失败: ");
    return {};
}

// The captured settings are put into a copy of the provider because the normalization works on a
// whole provider. Just the settings come back, and the caller's provider is unchanged.
error::Result<json::Value> store_captured_settings(core::AppType app, const core::Provider& provider,
                                                   json::Value captured, const std::optional<std::string>& snippet) {
    core::Provider copy = provider;
    copy.settings_config = std::move(captured);
    common_config::normalize_provider_before_save(app, copy, snippet);
    return std::move(copy.settings_config);
}

// Differs from store_captured_settings in that the whole provider is returned, so whatever the
// inference sets beyond the settings is kept as well.
error::Result<core::Provider> rederive_with_common_snippet(core::AppType app, const core::Provider& provider,
                                                           const std::optional<std::string>& snippet) {
    core::Provider copy = provider;
    common_config::infer_and_normalize_provider(app, copy, snippet);
    return copy;
}

error::Result<json::Value> build_proxy_live_backup(core::AppType app, const core::Provider& provider,
                                                   const std::optional<std::string>& snippet) {
    const std::string id(core::app_id(app));
    if (!is_switch_mode(app))
        return std::unexpected(error::message_error("该应用不支持代理接管: " + id)
                                   .in_english("proxy takeover not supported for app: " + id));
    // The snippet is requested with the flag set to true whatever the job's own setting says;
    // edit_base builds its value the same way.
    auto value = build_live_snapshot(app, provider, snippet, true);
    if (!value)
        return std::unexpected(
            core::CoreError::wrapping("从供应商构建 " + id + " 的 live 快照失败: ",
                                      "build " + id + " live snapshot from provider failed: ", value.error()));
    return std::move(*value);
}

// The backup is saved as JSON text under the app's id.
error::Status store_proxy_live_backup(app_state::AppState& state, core::AppType app, const json::Value& backup) {
    const std::string id(core::app_id(app));
    if (auto st = database::dao::proxy::save_live_backup(*state.db, id, json::to_string(backup)); !st)
        return std::unexpected(core::CoreError::wrapping(
            "保存 " + id + " 的 live 备份失败: ", "save " + id + " live backup failed: ", st.error()));
    return {};
}

error::Status sync_mcp_servers(app_state::AppState& state) {
    // A configuration without the unified server list has no servers of brindle's
    // to write; a provider change must not fail over it.
    if (!state.config().mcp.servers) return {};
    return services::mcp_servers::sync_all_enabled(state);
}

void sync_skills_best_effort(const char* context) {
    if (auto st = services::skill::sync_to_app_best_effort(); !st)
        spdlog::warn("{}{}{}", kLog, context, st.error().to_string());
}

} // namespace brindle::services::provider
