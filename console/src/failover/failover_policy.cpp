#include "failover/failover_policy.h"

#include "database/dao/failover.h"
#include "database/dao/provider_store.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "json/reader.h"
#include "proxy_service/failover_live.h"
#include "proxy_service/hot_switch.h"
#include "proxy_service/live_backup.h"
#include "proxy_service/live_config.h"
#include "proxy_service/runtime_sessions.h"
#include "proxy_service/service.h"
#include "proxy_service/state_lock.h"
#include "proxy_service/takeover.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "language/language.h"

namespace brindle::failover {

namespace {

namespace pdao = database::dao::proxy;
using Outcome = std::expected<void, std::string>;

// The id of the first queued provider.
std::expected<std::string, std::string> first_failover_queue_provider(database::Database& db, const std::string& app) {
    auto queue = database::dao::failover::get_failover_queue(db, app);
    if (!queue)
        return std::unexpected(
            language::step_failed("load failover queue for " + app, "读取 " + app + " 的故障转移队列", queue.error()));
    if (queue->empty()) return std::unexpected(language::text("failover queue is empty", "故障转移队列为空"));
    return queue->front().provider_id;
}

Outcome set_auto_failover_flag(database::Database& db, core::AppType app, bool value) {
    return proxy_service::set_auto_failover_flag(db, app, value);
}

// A session that the system manages in the background serves the app and
// answers as itself.
bool app_has_live_managed_session(database::Database& db, core::AppType app) {
    auto s = proxy_service::runtime_session_for_app(db, app);
    return s && s->kind == core::ProxyRuntimeKind::ManagedExternal && proxy_service::runtime_session_alive(*s) &&
           proxy_service::probe_runtime_session(*s).outcome == proxy_service::ProbeOutcome::Verified;
}

struct CurrentProviders {
    std::optional<std::string> database;
    std::optional<std::string> device;
};

Outcome restore_current_provider(database::Database& db, core::AppType app, const CurrentProviders& saved) {
    const std::string id(core::app_id(app));
    if (!saved.database) {
        if (auto ok = database::dao::provider_store::clear_current(db, app); !ok)
            return std::unexpected(
                language::step_failed("clear current provider for " + id, "清除 " + id + " 的当前供应商", ok.error()));
    } else if (auto ok = database::dao::provider_store::set_current(db, app, *saved.database); !ok) {
        return std::unexpected(
            language::step_failed("restore current provider for " + id, "恢复 " + id + " 的当前供应商", ok.error()));
    }
    if (auto ok = device_settings::set_current_provider(app, saved.device); !ok)
        return std::unexpected(language::step_failed("restore local current provider for " + id,
                                                     "恢复 " + id + " 的本地当前供应商", ok.error()));
    return {};
}

} // namespace

// The refusal of every managed route, as the route operations return it: this
// build starts no background proxy session on any system.
std::string managed_only() {
    return language::text("managed proxy sessions are not available: this build runs no background proxy sessions",
                          "后台代理会话不可用: 此版本不运行后台代理会话");
}

std::string managed_sessions_unavailable(core::AppType app) {
    const std::string id(core::app_id(app));
    return managed_only() +
           language::text(" (run `brindle proxy serve --takeover " + id +
                              "` in another terminal to route the app through the proxy in the "
                              "foreground)",
                          "（请在另一个终端运行 `brindle proxy serve --takeover " + id + "`，在前台让该应用经过代理）");
}

namespace {

// Turning the managed route on: its preparatory steps run, then it ends with
// the refusal, since background proxy sessions are not part of this build.
Outcome set_managed_app_route_on(const database::DatabasePtr& handle, core::AppType app) {
    database::Database& db = *handle;
    const std::string id(core::app_id(app));
    const std::string foreground_running =
        language::text("proxy is already running in foreground mode; stop the current runtime before attaching "
                       "another app to a managed session",
                       "代理已在前台模式运行；请先停止当前运行，再将其他应用接入后台会话");
    proxy_service::ProxyService service(handle);
    if (service.holds_server()) return std::unexpected(foreground_running);
    if (auto single = proxy_service::load_single_runtime_session(db);
        single && single->kind == core::ProxyRuntimeKind::ManagedExternal)
        (void)proxy_service::clear_runtime_session(db);
    if (auto status = service.status(true);
        status.running && status.active_workers.empty() && proxy_service::load_runtime_sessions(db, true).empty())
        return std::unexpected(foreground_running);
    auto effective = app_state::get_effective_current_provider(db, app);
    if (!effective)
        return std::unexpected(language::step_failed("load effective current provider for " + id,
                                                     "读取 " + id + " 的当前供应商", effective.error()));
    if (*effective)
        if (auto ok = database::dao::provider_store::set_current(db, app, **effective); !ok)
            return std::unexpected(language::step_failed("persist current provider " + **effective + " for " + id,
                                                         "保存 " + id + " 的当前供应商 " + **effective, ok.error()));
    return std::unexpected(managed_only());
}

Outcome set_managed_app_route_off(const database::DatabasePtr& db, core::AppType app) {
    if (auto session = proxy_service::runtime_session_for_app(*db, app)) {
        if (session->kind != core::ProxyRuntimeKind::ManagedExternal) return std::unexpected(managed_only());
        if (proxy_service::runtime_session_alive(*session) &&
            proxy_service::probe_runtime_session(*session).outcome == proxy_service::ProbeOutcome::Verified)
            return std::unexpected(managed_only());
        if (auto removed = proxy_service::remove_runtime_session_for_app(*db, app); !removed) return removed;
    }
    auto lock = proxy_service::state_coordination::acquire_state_lock();
    if (!lock) return std::unexpected(lock.error());
    proxy_service::ProxyService service(db);
    if (auto released = proxy_service::release_app_takeover(service, app, false); !released)
        return std::unexpected(released.error());
    auto any = pdao::count_enabled_apps(*db);
    if (!any) return std::unexpected(language::step_failed("check active takeovers", "检查进行中的接管", any.error()));
    if (!*any)
        if (auto off = proxy_service::set_global_proxy_switch(*db, false); !off) return std::unexpected(off.error());
    (void)proxy_service::remove_runtime_session_for_app(*db, app);
    return {};
}

} // namespace

Outcome set_managed_route(const database::DatabasePtr& db, core::AppType app, bool enabled) {
    auto routed = enabled ? set_managed_app_route_on(db, app) : set_managed_app_route_off(db, app);
    // The user is told what does route an app in this build.
    if (!routed && routed.error() == managed_only()) return std::unexpected(managed_sessions_unavailable(app));
    return routed;
}

error::Result<bool> is_required_last_entry(database::Database& db, const std::string& app, const std::string& id) {
    auto row = pdao::get_app_proxy_config(db, app);
    if (!row) return std::unexpected(row.error());
    if (!row->auto_failover_enabled) return false;
    auto queue = database::dao::failover::get_failover_queue(db, app);
    if (!queue) return std::unexpected(queue.error());
    return queue->size() == 1 && queue->front().provider_id == id;
}

error::Result<bool> add_to_queue(database::Database& db, const std::string& app, const std::string& id) {
    // The queue itself takes any id; an id that names no provider is refused here.
    auto provider = database::dao::providers::get_provider_by_id(db, id, app);
    if (!provider) return std::unexpected(provider.error());
    if (!*provider) return std::unexpected(database::dao::providers::provider_not_found(id, app));
    auto queued = database::dao::failover::is_in_failover_queue(db, app, id);
    if (!queued) return std::unexpected(queued.error());
    if (*queued) return false;
    if (auto ok = database::dao::failover::add_to_failover_queue(db, app, id); !ok) return std::unexpected(ok.error());
    return true;
}

error::Result<bool> remove_from_queue(database::Database& db, const std::string& app, const std::string& id) {
    auto queued = database::dao::failover::is_in_failover_queue(db, app, id);
    if (!queued) return std::unexpected(queued.error());
    if (!*queued) return false;
    auto last = is_required_last_entry(db, app, id);
    if (!last) return std::unexpected(last.error());
    if (*last) return std::unexpected(core::CoreError::invalid_input(database::dao::failover::kLastMemberText));
    if (auto ok = database::dao::failover::remove_from_failover_queue(db, app, id); !ok)
        return std::unexpected(ok.error());
    return true;
}

bool proxy_running(database::Database& db) {
    auto status = proxy_service::recorded_proxy_status(db, false);
    return status && status->running;
}

std::expected<std::map<std::string, bool>, std::string> takeover_status(database::Database& db) {
    auto flags = proxy_service::load_app_route_flags(db);
    if (!flags) return std::unexpected(flags.error());
    return std::map<std::string, bool>{{"claude", flags->claude}, {"codex", flags->codex}, {"gemini", flags->gemini}};
}

error::Result<FailoverEnableState> failover_enable_state(database::Database& db, core::AppType app) {
    auto queue = database::dao::failover::get_failover_queue(db, core::app_id(app));
    if (!queue) return std::unexpected(queue.error());
    const bool running = proxy_service::recorded_proxy_status(db, true).value_or(core::ProxyStatus{}).running;
    auto flags = proxy_service::load_app_route_flags(db);
    if (!flags) return std::unexpected(error::message_error(flags.error()));
    return FailoverEnableState{queue->empty(), running, flags->of(app)};
}

namespace {

// Rebuilds the app's failover snapshots from its live backup, then moves the
// proxy's target (and the taken-over files) to the first queued provider, so
// failover starts from the head of the queue with files that match it. The
// result is the backup as it was before the move (which the move updates).
std::expected<std::optional<json::Value>, std::string>
prepare_failover_target(const database::DatabasePtr& db, core::AppType app, const std::string& first) {
    if (auto ok = proxy_service::refresh_failover_live_snapshots(*db, app); !ok) return std::unexpected(ok.error());
    auto before = proxy_service::load_existing_live_backup(*db, app);
    if (!before) return std::unexpected(before.error());
    proxy_service::ProxyService service(db);
    if (auto ok = proxy_service::switch_running_proxy_target(service, app, first); !ok)
        return std::unexpected(ok.error());
    return *before;
}

} // namespace

Outcome set_auto_failover_enabled(const database::DatabasePtr& db, core::AppType app, bool enabled) {
    const std::string id(core::app_id(app));
    if (!enabled) return set_auto_failover_flag(*db, app, false);
    auto first = first_failover_queue_provider(*db, id);
    if (!first) return std::unexpected(first.error());
    if (auto parsed = proxy_service::takeover_app_from_str(id); !parsed) return std::unexpected(parsed.error());
    if (!app_has_live_managed_session(*db, app))
        return std::unexpected(language::text("automatic failover requires daemon-managed proxy routing for this app",
                                              "自动故障转移需要该应用由后台代理路由"));
    auto row = pdao::get_app_proxy_config(*db, id);
    if (!row)
        return std::unexpected(
            language::step_failed("load proxy config for " + id, "读取 " + id + " 的代理配置", row.error()));
    if (!row->enabled)
        return std::unexpected(language::text("automatic failover requires proxy takeover for this app to be enabled",
                                              "自动故障转移需要先为该应用开启代理接管"));
    if (auto ok = prepare_failover_target(db, app, *first); !ok) return std::unexpected(ok.error());
    return set_auto_failover_flag(*db, app, true);
}

Outcome enable_proxy_with_failover(const database::DatabasePtr& db, core::AppType app) {
    const std::string id(core::app_id(app));
    CurrentProviders saved;
    bool was_taken_over = false;
    std::optional<json::Value> own_backup; // the app's own files, saved by the takeover
    {
        auto lock = proxy_service::state_coordination::acquire_state_lock();
        if (!lock) return std::unexpected(lock.error());
        auto first = first_failover_queue_provider(*db, id);
        if (!first) return std::unexpected(first.error());
        if (auto parsed = proxy_service::takeover_app_from_str(id); !parsed) return std::unexpected(parsed.error());
        auto current = database::dao::providers::get_current_provider(*db, id);
        if (!current)
            return std::unexpected(language::step_failed("load current provider for " + id,
                                                         "读取 " + id + " 的当前供应商", current.error()));
        saved = CurrentProviders{*current, device_settings::get_current_provider(app)};
        auto active = proxy_service::app_takeover_active(*db, app);
        if (!active) return std::unexpected(active.error());
        was_taken_over = *active;
        auto prepared = prepare_failover_target(db, app, *first);
        if (!prepared) return std::unexpected(prepared.error());
        own_backup = std::move(*prepared);
    }

    auto routed = set_managed_app_route_on(db, app);
    if (routed) return set_auto_failover_flag(*db, app, true);
    // A foreground takeover carries no failover: the hint names no command.
    if (routed.error() == managed_only())
        routed = std::unexpected(managed_only() +
                                 language::text(" (automatic failover needs one)", "（自动故障转移需要后台会话）"));

    // Undo what the attempt changed. The switch to the first queued provider
    // wrote takeover files for an app no proxy serves: give the app its own
    // files back (backup, flags, snapshots). A takeover that was already in
    // place is left to the proxy that made it; only its failover switch goes.
    // Both current-provider records return to what they were.
    auto rollback = [&]() -> Outcome {
        auto lock = proxy_service::state_coordination::acquire_state_lock();
        if (!lock) return std::unexpected(lock.error());
        if (!was_taken_over) {
            // The move updated the backup to the first queued provider: the app's
            // own files go back instead.
            if (own_backup)
                if (auto ok = proxy_service::save_live_backup_value(*db, app, *own_backup); !ok) return ok;
            proxy_service::ProxyService service(db);
            if (auto released = proxy_service::release_app_takeover(service, app, false); !released)
                return std::unexpected(released.error());
        } else if (auto off = set_auto_failover_flag(*db, app, false); !off) {
            return off;
        }
        return restore_current_provider(*db, app, saved);
    }();
    if (!rollback)
        return std::unexpected(language::text(
            "enable proxy and auto failover failed: " + routed.error() + "; rollback failed: " + rollback.error(),
            "启用代理和自动故障转移失败: " + routed.error() + "；回滚失败: " + rollback.error()));

    return routed;
}

} // namespace brindle::failover
