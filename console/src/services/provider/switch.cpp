#include "services/provider/switch.h"

#include <spdlog/spdlog.h>

#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/dao/settings.h"
#include "services/provider/commit.h"
#include "services/provider/switch_journal.h"
#include "services/provider/validate.h"
#include "services/provider/write_job.h"
#include "device_settings/settings.h"

namespace brindle::services::provider {

namespace {

core::CoreError provider_not_found(const std::string& id) {
    return error::core_error_localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id);
}

bool is_switch_mode(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
}

// Whether the proxy holds the tool's live files (a stored live backup counts).
error::Result<bool> taken_over(app_state::AppState& state, core::AppType app) {
    auto backup = database::dao::proxy::get_live_backup(*state.db, core::app_id(app));
    if (backup && *backup) return true;
    return proxy_takeover_active(state, app);
}

} // namespace

error::Status switch_provider(app_state::AppState& state, core::AppType app, const std::string& id,
                              const LiveConflictPolicy& policy) {
    if (auto st = require_provider_id(id); !st) return st;
    const bool switch_mode = is_switch_mode(app);
    // One change of providers at a time across processes, from a fresh read; a
    // record left by a killed switch is repaired first, so this one starts
    // from stores that agree.
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    if (switch_mode) {
        auto in_db = database::dao::providers::get_all_providers(*state.db, core::app_id(app));
        if (!in_db) return std::unexpected(in_db.error());
        if (!in_db->contains(id)) return std::unexpected(provider_not_found(id));

        auto proxy = taken_over(state, app);
        if (!proxy) return std::unexpected(proxy.error());
        if (*proxy) {
            // taken_over() answered from this state's proxy service, so it is there.
            if (auto st = state.proxy_service->hot_switch(app, id); !st)
                return std::unexpected(core::CoreError::wrapping("热切换失败: ", "Hot switch failed: ", st.error()));
            state.note_written([&](core::MultiAppConfig& c) {
                if (core::ProviderManager* m = c.find_manager(app)) m->current = id;
            });
            return {};
        }
    }

    if (switch_mode)
        if (auto left = pending_switch(*state.db, app); left && *left) {
            recover_interrupted_switches(state);
            if (auto st = state.reload_from_db(); !st) return st;
        }

    // Switch-mode tools: the device's current provider (its hand edits are
    // back-filled) and the snippet as stored, which may still be in the files.
    std::optional<std::string> device_current, snippet;
    if (switch_mode) {
        auto current = app_state::get_effective_current_provider(*state.db, app);
        if (!current) return std::unexpected(current.error());
        device_current = std::move(*current);
        auto stored = database::dao::settings::get_common_config_snippet(*state.db, core::app_id(app));
        if (!stored) return std::unexpected(stored.error());
        snippet = std::move(*stored);
    }

    // C1: the restore point and the working copy.
    const core::MultiAppConfig snapshot = state.config();
    core::MultiAppConfig working = snapshot;
    auto job = prepare_switch(working, app, id, device_current, snippet);
    if (!job) return std::unexpected(job.error());
    // C3: the write prepared (every conflict settled) before anything is stored.
    auto ready = prepare_live_apply(state, std::move(*job), policy);
    if (!ready) return std::unexpected(ready.error());

    // Every file the switch writes is checked before the first write: the
    // device setting last of all would otherwise fail after the database and
    // the tool's files had changed.
    if (switch_mode)
        if (auto st = device_settings::check_writable(); !st) return st;

    // The target is on record before any store changes; it stays until the
    // device setting agrees, so a kill at any point is repaired at the next start.
    if (switch_mode)
        if (auto st = record_pending_switch(*state.db, app, {id, device_current}); !st) return st;

    // C4-C6: swap in memory, save, write the live files; any failure puts back
    // configuration, database and files.
    if (auto st = commit_working_copy(
            state, snapshot, working, [&] { return run_post_commit(state, *ready); }, &ready->live_snapshot);
        !st) {
        // Everything was put back: nothing to repair. A failed rollback keeps the
        // record for the next start.
        const std::string key(st.error().key());
        if (switch_mode && key != "config.save.rollback_failed" && key != "post_commit.rollback_failed")
            (void)clear_pending_switch(*state.db, app);
        return st;
    }
    if (!switch_mode) return {};
    if (auto st = device_settings::set_current_provider(app, id); !st) {
        // The database and the tool's files hold the switch; the record stays
        // for the next command, which writes the device setting.
        const std::string name(core::app_display_name(app)), why = st.error().to_string();
        return std::unexpected(error::core_error_localized(
            "provider.switch.device_setting_failed",
            "已在数据库和 " + name + " 的配置文件中切换到 '" + id + "'，但无法写入本机设置: " + why +
                "；下一个命令会补上它",
            "Switched the database and " + name + "'s files to '" + id +
                "', but the device setting could not be written: " + why + "; the next command finishes it"));
    }
    return clear_pending_switch(*state.db, app);
}

error::Result<bool> proxy_takeover_active(app_state::AppState& state, core::AppType app) {
    // Answering "not held" without asking would let a switch write files the
    // running proxy holds, so a program without the proxy's answer stops here.
    if (!state.proxy_service)
        return std::unexpected(error::message_error("无法判断本地代理是否接管了 " + std::string(core::app_id(app)) +
                                                    " 的文件: 代理服务未安装")
                                   .in_english("cannot tell whether the local proxy holds the files of " +
                                               std::string(core::app_id(app)) +
                                               ": the proxy service is not installed"));
    return state.proxy_service->takeover_active(app);
}

} // namespace brindle::services::provider
