#include "services/provider/edit.h"

#include <chrono>

#include "database/dao/providers.h"
#include "services/provider/commit.h"
#include "services/provider/common_config.h"
#include "services/provider/live_lookup.h"
#include "services/provider/live.h"
#include "services/provider/switch.h"
#include "services/provider/switch_journal.h"
#include "services/provider/validate.h"
#include "services/provider/write_job.h"
#include "text/clock.h"
#include "text/text.h"

namespace brindle::services::provider {

namespace {

bool is_switch_mode(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
}

// C3: copy the tool's files and prepare the write; nothing is changed yet. The
// post-commit step also syncs MCP servers where a switch would (the switch-mode
// tools and OpenCode) and skills.
error::Result<ProviderWriteJob> prepare(app_state::AppState& state, core::AppType app, const core::Provider& provider,
                                        const core::Provider* previous, const std::optional<std::string>& snippet,
                                        const LiveConflictPolicy& policy) {
    auto before = capture_live_snapshot(app);
    if (!before) return std::unexpected(before.error());
    ProviderWriteJob job;
    job.app = app;
    job.provider = provider;
    if (previous) job.previous = *previous;
    job.snippet = snippet;
    job.previous_snippet = snippet;
    job.live_snapshot = std::move(*before);
    job.sync_mcp = is_switch_mode(app) || app == core::AppType::OpenCode;
    return prepare_live_apply(state, std::move(job), policy);
}

error::Status commit(app_state::AppState& state, const core::MultiAppConfig& snapshot,
                     const core::MultiAppConfig& working, const std::optional<ProviderWriteJob>& job) {
    if (!job) return commit_working_copy(state, snapshot, working, nullptr, nullptr);
    return commit_working_copy(
        state, snapshot, working, [&] { return run_post_commit(state, *job); }, &job->live_snapshot);
}

// The current provider the database holds for a tool whose files follow a
// switch; none for the other tools, whose providers are all written.
error::Result<std::optional<std::string>> stored_current(app_state::AppState& state, core::AppType app) {
    if (!is_switch_mode(app)) return std::optional<std::string>();
    return database::dao::providers::get_current_provider(*state.db, core::app_id(app));
}

// Whether an edit changes what the tool's files hold of the provider: its
// settings as written there (with the common snippet where it applies) and,
// for Gemini, the sign-in its name picks. A new name or note stays in the
// store, and the files are not written again for it.
bool reaches_live_files(core::AppType app, const core::Provider& before, const core::Provider& after,
                        const std::optional<std::string>& snippet) {
    if (!is_switch_mode(app)) return !live_merge::json_equal(before.settings_config, after.settings_config);
    if (app == core::AppType::Gemini && gemini_uses_sign_in(before) != gemini_uses_sign_in(after)) return true;
    auto was = build_live_snapshot(app, before, snippet, true);
    auto now = build_live_snapshot(app, after, snippet, true);
    return !was || !now || !live_merge::json_equal(*was, *now);
}

core::CoreError not_found(const std::string& id) {
    return error::core_error_localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id);
}

} // namespace

namespace {

error::Result<bool> add_locked(app_state::AppState& state, core::AppType app, core::Provider provider,
                               const LiveConflictPolicy& policy) {
    if (auto st = require_provider_id(provider.id); !st) return std::unexpected(st.error());
    normalize_claude_provider_models(app, provider);
    attach_coding_plan_usage_script(app, provider);
    if (auto st = validate_settings(app, provider); !st) return std::unexpected(st.error());

    const bool switch_mode = is_switch_mode(app);
    const auto db_current = stored_current(state, app);
    if (!db_current) return std::unexpected(db_current.error());

    const core::MultiAppConfig snapshot = state.config();
    core::MultiAppConfig working = snapshot;
    const std::optional<std::string> snippet = working.common_config_snippets.of(app);
    common_config::normalize_provider_before_save(app, provider, snippet);

    if (!switch_mode) {
        if (app == core::AppType::OpenClaw && !provider.created_at && is_bare_provider(provider))
            provider.created_at = text::now_ms();
        mark_live_config_managed(provider, true);
    }
    if (auto st = validate_provider_key(app, provider.id); !st) return std::unexpected(st.error());

    core::ProviderManager& manager = working.ensure_manager(app);
    if (switch_mode) manager.current = db_current->value_or("");
    if (manager.providers.find(provider.id))
        return std::unexpected(error::core_error_localized("provider.id.exists", "供应商 ID 已存在: " + provider.id,
                                                           "Provider ID already exists: " + provider.id));
    manager.providers.insert_or_assign(provider.id, provider);
    // The first provider of a tool without a current one becomes current.
    if (switch_mode && !*db_current) manager.current = provider.id;

    std::optional<ProviderWriteJob> live;
    if (!switch_mode || manager.current == provider.id) {
        auto prepared = prepare(state, app, provider, nullptr, snippet, policy);
        if (!prepared) return std::unexpected(prepared.error());
        live = std::move(*prepared);
    }
    // A first provider becomes current: on record before the database changes,
    // so a kill before its files are written is finished by the next command,
    // as an interrupted switch is.
    const bool becomes_current = switch_mode && manager.current == provider.id;
    if (becomes_current)
        if (auto st = record_pending_switch(*state.db, app, {provider.id, std::nullopt}); !st)
            return std::unexpected(st.error());
    auto committed = commit(state, snapshot, working, live);
    if (becomes_current) {
        const std::string key = committed ? "" : std::string(committed.error().key());
        if (key != "config.save.rollback_failed" && key != "post_commit.rollback_failed")
            (void)clear_pending_switch(*state.db, app);
    }
    if (!committed) return std::unexpected(committed.error());
    return true;
}

} // namespace

error::Result<bool> add_provider(app_state::AppState& state, core::AppType app, core::Provider provider,
                                 const LiveConflictPolicy& policy) {
    // The id is checked against the providers stored now, under the store
    // lock held until the tool's files are written: two adds at once never
    // take one id, and neither drops the other's provider.
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    return add_locked(state, app, std::move(provider), policy);
}

error::Result<bool> update_provider(app_state::AppState& state, core::AppType app, core::Provider provider,
                                    const LiveConflictPolicy& policy) {
    // The edit lands on the provider as stored now, not as read when the
    // command started (it may have waited at its prompt meanwhile).
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    normalize_claude_provider_models(app, provider);
    if (auto st = validate_settings(app, provider); !st) return std::unexpected(st.error());

    const bool switch_mode = is_switch_mode(app);
    std::optional<std::string> device_current;
    if (switch_mode) {
        auto d = app_state::get_effective_current_provider(*state.db, app);
        if (!d) return std::unexpected(d.error());
        device_current = std::move(*d);
    }
    const auto db_current = stored_current(state, app);
    if (!db_current) return std::unexpected(db_current.error());

    const core::MultiAppConfig snapshot = state.config();
    core::MultiAppConfig working = snapshot;
    const std::optional<std::string> snippet = working.common_config_snippets.of(app);
    core::ProviderManager* manager = working.find_manager(app);
    if (!manager) return std::unexpected(app_not_found_error(app));
    core::Provider* stored = manager->providers.find(provider.id);
    if (!stored) return std::unexpected(not_found(provider.id));
    if (switch_mode) manager->current = db_current->value_or("");

    const bool is_current = switch_mode && device_current == provider.id;
    bool common_on = false;
    if (is_current && snippet) {
        std::string_view s = *snippet;
        bool blank = ::brindle::text::trim(s, ::brindle::text::kLineSpace).empty();
        if (!blank)
            common_on = (stored->meta && stored->meta->common_config_enabled == true) ||
                        current_provider_uses_common_config(app, *stored, *snippet);
    }

    if (!provider.meta && stored->meta) provider.meta = stored->meta;
    if (app == core::AppType::OpenClaw && !provider.created_at && is_bare_provider(provider))
        provider.created_at = text::now_ms();
    if (common_on) {
        if (!provider.meta) provider.meta.emplace();
        if (!provider.meta->common_config_enabled) provider.meta->common_config_enabled = true;
    }
    common_config::normalize_provider_before_save(app, provider, snippet);

    bool write_live = is_current;
    if (!switch_mode) {
        // An edit never adds an additive-mode provider to the live file; it refreshes
        // it only where it already is.
        const std::optional<bool>* wanted = nullptr;
        if (provider.meta && provider.meta->live_config_managed) wanted = &provider.meta->live_config_managed;
        else if (stored->meta && stored->meta->live_config_managed) wanted = &stored->meta->live_config_managed;
        const bool wanted_absent = wanted && **wanted == false;
        auto present = live_merge::provider_exists_in_live(app, provider.id);
        if (!present && !wanted_absent) return std::unexpected(present.error());
        write_live = present && *present;
        mark_live_config_managed(provider, write_live);
    }

    core::Provider previous = *stored;
    *stored = provider;
    std::optional<ProviderWriteJob> live;
    if (write_live && reaches_live_files(app, previous, provider, snippet)) {
        auto prepared = prepare(state, app, provider, &previous, snippet, policy);
        if (!prepared) return std::unexpected(prepared.error());
        live = std::move(*prepared);
    }
    if (auto st = commit(state, snapshot, working, live); !st) return std::unexpected(st.error());
    return true;
}

} // namespace brindle::services::provider
