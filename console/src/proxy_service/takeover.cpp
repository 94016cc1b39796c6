#include "proxy_service/takeover.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "database/dao/failover.h"
#include "proxy_service/codex_takeover.h"
#include "proxy_service/live_backup.h"
#include "proxy_service/state_lock.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace dao = database::dao;

namespace {

Expected<dao::proxy::AppProxyConfig> load_config(database::Database& db, core::AppType app) {
    auto cfg = dao::proxy::get_app_proxy_config(db, core::app_id(app));
    if (!cfg)
        return std::unexpected(language::step_failed(fmt::format("load proxy config for {}", core::app_id(app)),
                                                     fmt::format("读取 {} 的代理配置", core::app_id(app)),
                                                     cfg.error()));
    return std::move(*cfg);
}

Expected<bool> has_backup(database::Database& db, core::AppType app) {
    auto row = dao::proxy::get_live_backup(db, core::app_id(app));
    if (!row)
        return std::unexpected(language::step_failed(fmt::format("load live backup for {}", core::app_id(app)),
                                                     fmt::format("读取 {} 的实时备份", core::app_id(app)),
                                                     row.error()));
    return row->has_value();
}

Expected<> set_enabled(database::Database& db, dao::proxy::AppProxyConfig cfg) {
    if (cfg.enabled) return {};
    cfg.enabled = true;
    if (auto st = dao::proxy::update_app_proxy_config(db, cfg); !st)
        return std::unexpected(language::step_failed(fmt::format("set takeover flag for {}", cfg.app_type),
                                                     fmt::format("设置 {} 的接管标记", cfg.app_type), st.error()));
    return {};
}

// Backup written back (and removed), else the current provider's files when the
// placeholder is still there.
Expected<> give_files_back(database::Database& db, core::AppType app, bool backup, bool taken_over,
                           const OwnAddresses& own) {
    if (backup) {
        if (auto r = restore_live_from_backup(db, app); !r) return r;
        return delete_live_backup(db, app);
    }
    if (taken_over) return restore_live_from_current_provider(db, app, own);
    return {};
}

// The recorded run serving the app, when it is alive: its endpoint.
std::optional<ProxyEndpoint> live_run_for(database::Database& db, core::AppType app) {
    auto session = runtime_session_for_app(db, app);
    if (!session || !runtime_session_alive(*session)) return std::nullopt;
    return proxy_endpoint(session->address, session->port);
}

} // namespace

Expected<> takeover_app(ProxyService& service, core::AppType app, const ProxyEndpoint& endpoint) {
    database::Database& db = service.db();
    if (!is_takeover_app(app))
        return std::unexpected(language::text(fmt::format("proxy takeover is not supported for {}", core::app_id(app)),
                                              fmt::format("代理接管不支持 {}", core::app_id(app))));
    auto cfg = load_config(db, app);
    if (!cfg) return std::unexpected(cfg.error());
    if (cfg->auto_failover_enabled) {
        auto queue = dao::failover::get_failover_queue(db, core::app_id(app));
        if (!queue)
            return std::unexpected(language::step_failed(fmt::format("load failover queue for {}", core::app_id(app)),
                                                         fmt::format("读取 {} 的故障转移队列", core::app_id(app)),
                                                         queue.error()));
        if (queue->empty())
            return std::unexpected(language::text(
                "cannot enable proxy because automatic failover is enabled and the failover queue is empty",
                "无法启用代理: 已开启自动故障转移，但故障转移队列为空"));
    }
    if (!read_live_config(app)) {
        auto current = load_effective_current_provider(db, app);
        if (!current) return std::unexpected(current.error());
        if (!*current)
            return std::unexpected(language::text("cannot enable proxy because no active provider is selected",
                                                  "无法启用代理: 未选择当前供应商"));
    }
    auto source = live_settings_for_backup(db, app, std::nullopt);
    if (!source) return std::unexpected(source.error());
    if (auto r = save_new_live_backup(db, app, *source); !r) return r;
    if (source->from_live)
        if (auto r = sync_live_token_to_provider(db, app, source->value); !r) return r;
    json::Value value = std::move(source->value);
    if (auto r = apply_takeover_to_live(db, app, value, endpoint, source->provider); !r) return r;
    auto written = app == core::AppType::Codex ? write_codex_live_for_provider(value, source->provider)
                                               : write_live_config(app, value);
    if (!written) return written;
    return set_enabled(db, *cfg);
}

Expected<> clear_proxy_routing_flags(database::Database& db, dao::proxy::AppProxyConfig config) {
    if (!config.enabled && !config.auto_failover_enabled) return {};
    config.enabled = false;
    config.auto_failover_enabled = false;
    if (auto st = dao::proxy::update_app_proxy_config(db, config); !st)
        return std::unexpected(language::step_failed(fmt::format("clear proxy routing flags for {}", config.app_type),
                                                     fmt::format("清除 {} 的代理路由标记", config.app_type),
                                                     st.error()));
    return {};
}

Expected<> set_auto_failover_flag(database::Database& db, core::AppType app, bool value) {
    auto cfg = load_config(db, app);
    if (!cfg) return std::unexpected(cfg.error());
    cfg->auto_failover_enabled = value;
    if (auto st = dao::proxy::update_app_proxy_config(db, *cfg); !st)
        return std::unexpected(language::step_failed(fmt::format("update proxy config for {}", core::app_id(app)),
                                                     fmt::format("更新 {} 的代理配置", core::app_id(app)), st.error()));
    return {};
}

Expected<> delete_failover_live_snapshots(database::Database& db, core::AppType app) {
    if (auto st = dao::proxy::delete_failover_live_snapshot(db, core::app_id(app)); !st)
        return std::unexpected(
            language::step_failed(fmt::format("delete failover live snapshots for {}", core::app_id(app)),
                                  fmt::format("删除 {} 的故障转移实时快照", core::app_id(app)), st.error()));
    return {};
}

Expected<> release_app_takeover(ProxyService& service, core::AppType app, bool stop_when_idle) {
    database::Database& db = service.db();
    auto cfg = load_config(db, app);
    if (!cfg) return std::unexpected(cfg.error());
    auto backup = has_backup(db, app);
    if (!backup) return std::unexpected(backup.error());
    const bool taken_over = live_config_taken_over(app);
    if (!taken_over && !*backup && !cfg->enabled) {
        if (auto r = clear_proxy_routing_flags(db, *cfg); !r) return r;
        return delete_failover_live_snapshots(db, app);
    }
    if (auto r = give_files_back(db, app, *backup, taken_over, own_addresses(db)); !r) return r;
    if (auto r = clear_proxy_routing_flags(db, *cfg); !r) return r;
    if (auto r = delete_failover_live_snapshots(db, app); !r) return r;
    if (auto st = dao::proxy::clear_provider_health(db, core::app_id(app)); !st)
        return std::unexpected(language::step_failed(fmt::format("clear provider health for {}", core::app_id(app)),
                                                     fmt::format("清除 {} 的供应商健康状态", core::app_id(app)),
                                                     st.error()));
    if (!stop_when_idle) return {};
    auto any = dao::proxy::count_enabled_apps(db);
    if (!any) return std::unexpected(language::step_failed("check active takeovers", "检查进行中的接管", any.error()));
    if (*any) return {};
    if (auto r = service.stop(); !r && r.error() != not_running_error()) return r;
    return {};
}

Expected<> stop_and_restore_all(ProxyService& service, std::optional<std::chrono::milliseconds> grace) {
    auto lock = state_coordination::acquire_state_lock();
    if (!lock) return std::unexpected(lock.error());
    if (auto r = service.stop(grace); !r) spdlog::warn("stop proxy runtime before restore failed: {}", r.error());
    for (core::AppType app : kTakeoverApps)
        if (auto r = release_app_takeover(service, app, false); !r) return r;
    return {};
}

Expected<> reconcile_takeovers_at_startup(ProxyService& service) {
    auto lock = state_coordination::acquire_state_lock();
    if (!lock) return std::unexpected(lock.error());
    database::Database& db = service.db();
    for (core::AppType app : kTakeoverApps) {
        auto cfg = load_config(db, app);
        if (!cfg) return std::unexpected(cfg.error());
        auto backup = has_backup(db, app);
        if (!backup) return std::unexpected(backup.error());
        const bool taken_over = live_config_taken_over(app);
        if (auto run = live_run_for(db, app)) {
            // A proxy still serves the app: keep the takeover, pointed where it listens now.
            if (taken_over) {
                if (auto r = takeover_app(service, app, *run); !r) return r;
            } else if (*backup) {
                if (auto r = set_enabled(db, *cfg); !r) return r;
            }
            if (auto r = set_global_proxy_switch(db, true); !r) return r;
            continue;
        }
        if (taken_over || *backup || cfg->enabled)
            if (auto r = give_files_back(db, app, *backup, taken_over, own_addresses(db)); !r) return r;
        if (auto r = clear_proxy_routing_flags(db, *cfg); !r) return r;
        if (auto r = delete_failover_live_snapshots(db, app); !r) return r;
    }
    return {};
}

Expected<bool> app_takeover_active(database::Database& db, core::AppType app) {
    auto cfg = load_config(db, app);
    if (!cfg) return std::unexpected(cfg.error());
    if (cfg->enabled) return true;
    auto backup = has_backup(db, app);
    if (!backup) return std::unexpected(backup.error());
    if (*backup) return true;
    return live_config_taken_over(app);
}

} // namespace brindle::proxy_service
