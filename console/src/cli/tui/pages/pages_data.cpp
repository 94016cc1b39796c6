#include "cli/tui/pages/pages_data.h"

#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "database/dao/proxy.h"
#include "proxy_service/runtime_sessions.h"
#include "cli/tui/pages/provider_actions.h"
#include "text/text.h"

#include <set>

namespace brindle::cli::tui::pages {

error::Result<ProxySettingsData> load_proxy_settings(core::AppType app) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    auto& db = *(*state)->db;
    namespace dao = database::dao::proxy;
    ProxySettingsData out;
    auto global = dao::get_global_proxy_config(db);
    if (!global) return std::unexpected(global.error());
    out.enabled = global->proxy_enabled;
    out.listen_address = global->listen_address;
    out.serve_port = global->listen_port;
    const std::string id(core::app_id(app));
    if (auto port = dao::get_listen_port(db, id)) out.listen_port = *port;
    else out.listen_port = global->listen_port;
    bool takeover = false;
    if (auto per_app = dao::peek_app_proxy_config(db, id)) {
        out.failover = per_app->auto_failover_enabled;
        takeover = per_app->enabled;
    }
    if (auto status = proxy_service::recorded_proxy_status(db, false)) {
        out.running = status->running;
        std::set<std::string> routes;
        for (const auto& w : status->active_workers) {
            if (w.app_type == id) out.app_routed = true;
            routes.insert(::brindle::text::ascii_lower(::brindle::text::trim(w.app_type)));
        }
        const bool managed = status->managed_session_token.has_value() || !status->active_workers.empty();
        out.failover_startable = provider_actions::auto_failover_can_start(
            managed, data::route_state(app, status->running, takeover, managed, routes));
    }
    return out;
}

} // namespace brindle::cli::tui::pages
