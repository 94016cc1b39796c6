#include "services/provider/switch_journal.h"

#include <spdlog/spdlog.h>

#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "gemini_config/gemini_config.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/live_holder.h"
#include "services/provider/write_job.h"
#include "device_settings/claude_paths.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"

namespace brindle::services::provider {

namespace {

constexpr const char* kLog = "[brindle_lib::services::provider] ";
constexpr core::AppType kSwitchApps[] = {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini};

std::string record_key(core::AppType app) {
    return "pending_live_switch_" + std::string(core::app_id(app));
}

// Finishes a switch whose database commit went through: the target written over
// what the outgoing provider left in the files, its stored copy refreshed, the
// device setting written. Nothing is copied into the outgoing provider.
error::Status finish_switch(app_state::AppState& state, core::AppType app, const PendingSwitch& pending) {
    core::MultiAppConfig config = state.config();
    const core::ProviderManager* m = config.find_manager(app);
    const core::Provider* target = m ? m->providers.find(pending.target) : nullptr;
    if (!target) return {}; // deleted since: nothing left to finish
    state.edit_config([&](core::MultiAppConfig& c) {
        if (core::ProviderManager* own = c.find_manager(app)) own->current = pending.target;
    });

    ProviderWriteJob job;
    job.app = app;
    job.provider = *target;
    job.snippet = config.common_config_snippets.of(app);
    job.previous_snippet = job.snippet;
    job.sync_mcp = true;
    job.refresh_snapshot = true;
    job.replaces_holder = true;
    auto holder = find_live_holder(app, *m, pending.from);
    if (!holder) return std::unexpected(holder.error());
    // Files written half-way match no provider: what the outgoing provider left
    // is still recognised by its values.
    std::optional<std::string> base_id = *holder ? *holder : pending.from;
    if (base_id)
        if (const core::Provider* p = m->providers.find(*base_id)) job.holder = *p;

    auto snapshot = capture_live_snapshot(app);
    if (!snapshot) return std::unexpected(snapshot.error());
    job.live_snapshot = std::move(*snapshot);
    auto ready = prepare_live_apply(state, std::move(job), LiveConflictPolicy::use_incoming());
    if (!ready) return std::unexpected(ready.error());
    if (auto st = run_post_commit(state, *ready); !st) {
        (void)restore_live_snapshot(ready->live_snapshot);
        return st;
    }
    return device_settings::set_current_provider(app, pending.target);
}

} // namespace

error::Status record_pending_switch(database::Database& db, core::AppType app, const PendingSwitch& pending) {
    json::Object record;
    record.push_back_unique("target", json::Value(pending.target));
    if (pending.from) record.push_back_unique("from", json::Value(*pending.from));
    return database::dao::settings::set_setting(db, record_key(app), json::to_string(json::Value(std::move(record))));
}

error::Status clear_pending_switch(database::Database& db, core::AppType app) {
    return database::dao::settings::delete_setting(db, record_key(app));
}

error::Result<std::optional<PendingSwitch>> pending_switch(database::Database& db, core::AppType app) {
    auto text = database::dao::settings::get_setting(db, record_key(app));
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<PendingSwitch>();
    auto value = json::parse(**text);
    const json::Value* target = value && value->is_object() ? value->find("target") : nullptr;
    if (!target || !target->is_string()) return std::optional<PendingSwitch>();
    PendingSwitch pending{target->as_string(), std::nullopt};
    if (const json::Value* from = value->find("from"); from && from->is_string()) pending.from = from->as_string();
    return std::optional<PendingSwitch>(std::move(pending));
}

void sweep_switch_temp_files() {
    file_layer::sweep_stale_temp_files(config_dir::get_app_config_dir(), {"settings.json"});
    file_layer::sweep_stale_temp_files(device_settings::get_claude_settings_path().parent_path(),
                                       {"settings.json", "config.json"});
    file_layer::sweep_stale_temp_files(
        codex_config::get_codex_config_dir(),
        {"auth.json", "config.toml", codex_config::get_model_catalog_path().filename().c_str()});
    file_layer::sweep_stale_temp_files(gemini_config::get_gemini_env_path().parent_path(), {".env", "settings.json"});
}

void recover_interrupted_switches(app_state::AppState& state) {
    sweep_switch_temp_files();
    std::optional<app_state::StoreLock> lock;
    for (core::AppType app : kSwitchApps) {
        auto pending = pending_switch(*state.db, app);
        if (!pending) {
            spdlog::warn("{}Cannot read the {} switch record: {}", kLog, core::app_id(app),
                         pending.error().to_string());
            continue;
        }
        if (!*pending) continue;
        if (!lock) {
            auto taken = app_state::StoreLock::acquire(true);
            if (!taken) {
                spdlog::warn("{}{}", kLog, taken.error().to_string());
                return;
            }
            lock.emplace(std::move(*taken));
            if (!lock->held()) {
                spdlog::debug("{}A switch is running in another process; its record is left to it", kLog);
                return;
            }
        }
        // Read again under the lock: the switch may have ended meanwhile.
        auto again = pending_switch(*state.db, app);
        if (!again || !*again) continue;
        const PendingSwitch& p = **again;
        auto current = database::dao::providers::get_current_provider(*state.db, core::app_id(app));
        if (!current) {
            spdlog::warn("{}Cannot read the current {} provider: {}", kLog, core::app_id(app),
                         current.error().to_string());
            continue;
        }
        if (current->value_or("") != p.target) {
            // The database never took the switch, so no file was written either.
            spdlog::info("{}An interrupted {} switch to '{}' had changed nothing; dropped", kLog, core::app_id(app),
                         p.target);
            (void)clear_pending_switch(*state.db, app);
            continue;
        }
        if (auto st = finish_switch(state, app, p); !st) {
            spdlog::warn("{}Cannot finish the interrupted {} switch to '{}': {}", kLog, core::app_id(app), p.target,
                         st.error().to_string());
            continue;
        }
        spdlog::info("{}Finished the interrupted {} switch to '{}'", kLog, core::app_id(app), p.target);
        (void)clear_pending_switch(*state.db, app);
    }
}

} // namespace brindle::services::provider
