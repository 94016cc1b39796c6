/*
 * Turns a requested change of listen address or app port into database writes, after holding it
 * against the recorded status of the proxy. A refusal is returned as a normal value, and the error
 * side carries what the database calls report.
 */
#include "failover/proxy_settings.h"

#include "database/dao/proxy.h"
#include "proxy_service/runtime_sessions.h"

namespace brindle::failover {

namespace dao = database::dao::proxy;

error::Result<ListenRefusal> apply_listen_change(database::Database& db, core::AppType app,
                                                 const ListenChange& change) {
    const auto status = proxy_service::recorded_proxy_status(db, false);
    const std::string id(core::app_id(app));
    if (change.address && status && status->running) return ListenRefusal::ProxyRunning;
    // Only a worker of this same app blocks its port; another app's active route does not.
    if (change.port && status)
        for (const auto& w : status->active_workers)
            if (w.app_type == id) return ListenRefusal::RouteActive;
    if (change.address) {
        // The global row is read first so that its other fields go back unchanged.
        auto global = dao::get_global_proxy_config(db);
        if (!global) return std::unexpected(global.error());
        global->listen_address = *change.address;
        if (auto ok = dao::update_global_proxy_config(db, *global); !ok) return std::unexpected(ok.error());
    }
    if (change.port)
        if (auto ok = dao::set_preferred_port(db, id, *change.port); !ok) return std::unexpected(ok.error());
    return ListenRefusal::None;
}

} // namespace brindle::failover
