#include "proxy_service/failover_live.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy_service/codex_takeover.h"
#include "proxy_service/live_backup.h"
#include "proxy_service/state_lock.h"
#include "services/provider/live_merge.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "threads/threads.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace dao = database::dao;

namespace {

Expected<std::vector<core::Provider>> load_failover_queue_providers(database::Database& db, core::AppType app) {
    auto queue = dao::failover::get_failover_queue(db, core::app_id(app));
    if (!queue)
        return std::unexpected(language::step_failed(fmt::format("load failover queue for {}", core::app_id(app)),
                                                     fmt::format("读取 {} 的故障转移队列", core::app_id(app)),
                                                     queue.error()));
    std::vector<core::Provider> out;
    for (const auto& item : *queue) {
        auto p = dao::providers::get_provider_by_id(db, item.provider_id, core::app_id(app));
        if (!p)
            return std::unexpected(language::step_failed(
                fmt::format("load failover provider {} for {}", item.provider_id, core::app_id(app)),
                fmt::format("读取 {} 的故障转移供应商 {}", core::app_id(app), item.provider_id), p.error()));
        if (!*p)
            return std::unexpected(language::text("failover provider does not exist: " + item.provider_id,
                                                  "故障转移供应商不存在: " + item.provider_id));
        out.push_back(std::move(**p));
    }
    return out;
}

// Whether the proxy holds the app's files: its flag, a backup row or the placeholder.
bool holds_files(database::Database& db, core::AppType app) {
    if (dao::proxy::get_proxy_flags(db, core::app_id(app)).first) return true;
    auto backup = dao::proxy::get_live_backup(db, core::app_id(app));
    if (backup && *backup) return true;
    return live_config_taken_over(app);
}

} // namespace

Expected<json::Value> build_failover_live_snapshot(database::Database& db, core::AppType app, const json::Value& base,
                                                   const core::Provider& provider) {
    auto settings = build_live_snapshot_from_provider(db, app, provider);
    if (!settings) return std::unexpected(settings.error());
    if (auto r = apply_codex_unified_session_bucket(app, provider, *settings); !r) return std::unexpected(r.error());
    return merge_snapshot_into_live_backup(app, base, *settings);
}

Expected<> save_failover_live_snapshot(database::Database& db, core::AppType app, const std::string& provider_id,
                                       const json::Value& value) {
    if (auto st = dao::proxy::save_failover_live_snapshot(db, core::app_id(app), provider_id, json::to_string(value),
                                                          dao::proxy::rfc3339_utc_now());
        !st)
        return std::unexpected(language::step_failed(
            fmt::format("save {} failover live snapshot for {}", core::app_id(app), provider_id),
            fmt::format("保存 {} 供应商 {} 的故障转移实时快照", core::app_id(app), provider_id), st.error()));
    return {};
}

Expected<> refresh_failover_live_snapshots(database::Database& db, core::AppType app) {
    auto providers = load_failover_queue_providers(db, app);
    if (!providers) return std::unexpected(providers.error());
    auto base = ensure_live_backup(db, app, std::nullopt);
    if (!base) return std::unexpected(base.error());
    if (auto st = dao::proxy::delete_failover_live_snapshot(db, core::app_id(app)); !st)
        return std::unexpected(language::step_failed(fmt::format("clear {} failover live snapshots", core::app_id(app)),
                                                     fmt::format("清除 {} 的故障转移实时快照", core::app_id(app)),
                                                     st.error()));
    for (const auto& p : *providers) {
        auto snapshot = build_failover_live_snapshot(db, app, *base, p);
        if (!snapshot) return std::unexpected(snapshot.error());
        if (auto r = save_failover_live_snapshot(db, app, p.id, *snapshot); !r) return r;
    }
    return {};
}

Expected<> load_failover_live_snapshot(database::Database& db, core::AppType app, const core::Provider& provider) {
    auto row = dao::proxy::get_failover_live_snapshot(db, core::app_id(app), provider.id);
    if (!row)
        return std::unexpected(language::step_failed(
            fmt::format("load {} failover live snapshot for {}", core::app_id(app), provider.id),
            fmt::format("读取 {} 供应商 {} 的故障转移实时快照", core::app_id(app), provider.id), row.error()));
    json::Value snapshot;
    if (*row) {
        auto parsed = json::parse((*row)->config_json);
        if (!parsed)
            return std::unexpected(language::step_failed(
                fmt::format("parse {} failover live snapshot for {}", core::app_id(app), provider.id),
                fmt::format("解析 {} 供应商 {} 的故障转移实时快照", core::app_id(app), provider.id),
                parsed.error().to_string()));
        snapshot = std::move(*parsed);
    } else {
        auto base = ensure_live_backup(db, app, std::nullopt);
        if (!base) return std::unexpected(base.error());
        auto built = build_failover_live_snapshot(db, app, *base, provider);
        if (!built) return std::unexpected(built.error());
        if (auto r = save_failover_live_snapshot(db, app, provider.id, *built); !r) return r;
        snapshot = std::move(*built);
    }
    auto endpoint = proxy_endpoint_for_app(db, app);
    if (!endpoint) return std::unexpected(endpoint.error());
    if (auto r = apply_takeover_to_live(db, app, snapshot, *endpoint, provider); !r) return r;
    if (app == core::AppType::Codex) return write_codex_live_for_provider(snapshot, provider);
    return write_live_config(app, snapshot);
}

Expected<json::Value> build_live_backup_from_provider(database::Database& db, core::AppType app,
                                                      const core::Provider& provider,
                                                      const services::provider::LiveConflictPolicy& policy) {
    if (auto parsed = takeover_app_from_str(core::app_id(app)); !parsed) return std::unexpected(parsed.error());
    auto settings = build_live_snapshot_from_provider(db, app, provider);
    if (!settings) return std::unexpected(settings.error());
    if (auto r = apply_codex_unified_session_bucket(app, provider, *settings); !r) return std::unexpected(r.error());
    auto existing = load_existing_live_backup(db, app);
    if (!existing) return std::unexpected(existing.error());
    return merge_snapshot_into_live_backup(app, *existing, *settings, policy);
}

Expected<> refresh_live_backup_from_provider(database::Database& db, core::AppType app,
                                             const core::Provider& provider) {
    auto merged =
        build_live_backup_from_provider(db, app, provider, services::provider::LiveConflictPolicy::use_incoming());
    if (!merged) return std::unexpected(merged.error());
    return save_live_backup_value(db, app, *merged);
}

FailoverLiveSync& FailoverLiveSync::instance() {
    static FailoverLiveSync sync;
    return sync;
}

void FailoverLiveSync::attach(database::DatabasePtr db) {
    {
        std::lock_guard lock(mutex_);
        db_ = std::move(db);
        if (worker_.joinable()) return;
        stopping_ = false;
        worker_ = threads::start("brindle-failover", [this] { run(); });
        listening_ = true;
    }
}

void FailoverLiveSync::detach() {
    {
        std::lock_guard lock(mutex_);
        listening_ = false;
        if (!worker_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    std::lock_guard lock(mutex_);
    db_.reset();
}

void FailoverLiveSync::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return (pending_.empty() && !busy_) || !worker_.joinable(); });
}

void FailoverLiveSync::report(core::AppType app) {
    {
        std::lock_guard lock(mutex_);
        if (!listening_) return;
        pending_.insert(app);
    }
    wake_.notify_all();
}

void FailoverLiveSync::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) break; // stopping with nothing left
        core::AppType app = *pending_.begin();
        pending_.erase(pending_.begin());
        busy_ = true;
        database::DatabasePtr db = db_;
        lock.unlock();
        if (auto r = apply(*db, app); !r)
            spdlog::warn("update {} live config after failover failed: {}", core::app_id(app), r.error());
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
    idle_.notify_all();
}

Expected<> FailoverLiveSync::apply(database::Database& db, core::AppType app) {
    auto lock = state_coordination::acquire_state_lock();
    if (!lock) return std::unexpected(lock.error());
    // The files follow the provider that is current now, whatever the report named:
    // a report overtaken by a later switch can never move them back.
    auto current = dao::providers::get_current_provider(db, core::app_id(app));
    if (!current)
        return std::unexpected(language::step_failed(fmt::format("load current provider for {}", core::app_id(app)),
                                                     fmt::format("读取 {} 的当前供应商", core::app_id(app)),
                                                     current.error()));
    if (!*current || !holds_files(db, app)) return {};
    auto provider = dao::providers::get_provider_by_id(db, **current, core::app_id(app));
    if (!provider)
        return std::unexpected(
            language::step_failed(fmt::format("load provider {} for {}", **current, core::app_id(app)),
                                  fmt::format("读取 {} 的供应商 {}", core::app_id(app), **current), provider.error()));

    if (!*provider) return {};
    if (auto r = load_failover_live_snapshot(db, app, **provider); !r) return r;
    return refresh_live_backup_from_provider(db, app, **provider);
}

} // namespace brindle::proxy_service
