#include "proxy_service/service.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "live_common/live_common.h"
#include "proxy/server/server.h"
#include "proxy_service/failover_live.h"
#include "services/sign_in_proxy/proxy_hooks.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace dao = database::dao;

std::string not_running_error() {
    return language::text("proxy server is not running", "代理服务器未运行");
}

struct ProxyService::Slot {
    mutable std::shared_mutex mutex;
    // The sign-ins the server's requests wait for; let go after the server
    // (declared first, so a slot that goes with its server stops that first).
    std::shared_ptr<services::sign_in_proxy::SignInFlights> sign_ins;
    std::shared_ptr<brindle::proxy::server::ProxyServer> server;
};

namespace {

std::shared_ptr<ProxyService::Slot> slot_for(const database::Database& db) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::weak_ptr<ProxyService::Slot>> registry;
    std::lock_guard lock(registry_mutex);
    // An in-memory database has no path: it gets a slot of its own.
    std::string key = db.path_text();
    if (key.empty()) return std::make_shared<ProxyService::Slot>();
    if (auto live = registry[key].lock()) return live;
    auto slot = std::make_shared<ProxyService::Slot>();
    registry[key] = slot;
    return slot;
}

} // namespace

ProxyService::ProxyService(database::DatabasePtr db) : db_(std::move(db)), slot_(slot_for(*db_)) {}

Expected<ServerStartRecord> ProxyService::start(const database::dao::proxy::ProxyConfig& config,
                                                bool hold_session_token) {
    if (auto r = set_global_proxy_switch(*db_, true); !r) return std::unexpected(r.error());
    {
        std::shared_lock lock(slot_->mutex);
        if (slot_->server && slot_->server->is_running()) {
            core::ProxyStatus st = slot_->server->get_status();
            return ServerStartRecord{st.address, st.port, dao::proxy::rfc3339_utc_now()};
        }
    }
    // Copilot and ChatGPT-account providers take their credentials from the sign-in managers;
    // a failover of a taken-over app is followed in its live files while `proxy serve` runs.
    brindle::proxy::server::ProxyServerOptions options;
    auto sign_ins = services::sign_in_proxy::add_sign_in_managers(options);
    options.on_failover_switch = [](const database::DatabasePtr&, core::AppType app, const std::string&) {
        FailoverLiveSync::instance().report(app);
    };
    auto server = std::make_shared<brindle::proxy::server::ProxyServer>(config, db_, std::move(options));
    if (hold_session_token) server->state()->status.set_managed_session_token(std::nullopt);
    auto info = server->start();
    if (!info) return std::unexpected(info.error());
    ServerStartRecord record{info->address, info->port, info->started_at};
    if (runtime_kind_from_env() != core::ProxyRuntimeKind::ManagedExternal) {
        if (auto r = record_runtime_session(*db_, record); !r) {
            (void)server->stop();
            return std::unexpected(r.error());
        }
    }
    std::unique_lock lock(slot_->mutex);
    slot_->server = std::move(server);
    slot_->sign_ins = std::move(sign_ins);
    return record;
}

void ProxyService::publish_session_token() const {
    std::shared_lock lock(slot_->mutex);
    if (slot_->server)
        slot_->server->state()->status.set_managed_session_token(proxy::routing::managed_session_token_from_env());
}

Expected<> ProxyService::stop() {
    return stop(std::nullopt);
}

Expected<> ProxyService::stop(std::optional<std::chrono::milliseconds> grace) {
    // Let go once the slot is unlocked, after the server stopped: the sign-ins
    // still running end before the stop returns, so what they store is kept.
    std::shared_ptr<services::sign_in_proxy::SignInFlights> sign_ins;
    std::unique_lock lock(slot_->mutex);
    std::shared_ptr<brindle::proxy::server::ProxyServer> server = std::move(slot_->server);
    slot_->server.reset();
    sign_ins = std::move(slot_->sign_ins);
    if (server) {
        if (auto r = server->stop(grace); !r) return std::unexpected(r.error());
        if (auto r = clear_runtime_session(*db_); !r) return r;
        return set_global_proxy_switch(*db_, false);
    }
    lock.unlock();
    bool stopped = false;
    if (auto first = first_runtime_session(*db_)) {
        const bool alive = runtime_session_alive(*first);
        // A `proxy serve` of another process that is still running keeps its record
        // and the switch: it is not stopped from here.
        if (first->kind == core::ProxyRuntimeKind::Foreground && alive) return std::unexpected(not_running_error());
        stopped = first->kind == core::ProxyRuntimeKind::ManagedExternal && alive;
    }
    if (auto r = clear_runtime_session(*db_); !r) return r;
    if (auto r = set_global_proxy_switch(*db_, false); !r) return r;
    if (!stopped) return std::unexpected(not_running_error());
    return {};
}

core::ProxyStatus ProxyService::status(bool clean_stale, std::optional<core::AppType> app) const {
    {
        std::shared_lock lock(slot_->mutex);
        if (slot_->server) return slot_->server->get_status();
    }
    return recorded_proxy_status(*db_, clean_stale, app).value_or(core::ProxyStatus{});
}

bool ProxyService::holds_server() const {
    std::shared_lock lock(slot_->mutex);
    return slot_->server != nullptr;
}

void ProxyService::set_active_target(core::AppType app, const std::string& provider_id,
                                     const std::string& provider_name) const {
    std::shared_lock lock(slot_->mutex);
    if (slot_->server) slot_->server->set_active_target(std::string(core::app_id(app)), provider_id, provider_name);
}

} // namespace brindle::proxy_service
