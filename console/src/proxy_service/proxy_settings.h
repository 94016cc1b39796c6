// The proxy's stored settings as the takeover reads them: the global switch,
// which apps are routed, where each tool is sent and which addresses are this
// proxy's own. They read the database alone, never the running service.
#pragma once

#include <optional>

#include "core/enums.h"
#include "database/database.h"
#include "proxy_service/live_config.h"

namespace brindle::proxy_service {

// The persisted on/off switch; turning it off also turns automatic failover off.
Expected<> set_global_proxy_switch(database::Database& db, bool enabled);

// The routing (`enabled`) flags of claude, codex and gemini.
struct AppRouteFlags {
    bool claude = false;
    bool codex = false;
    bool gemini = false;
    bool of(core::AppType app) const;
};
Expected<AppRouteFlags> load_app_route_flags(database::Database& db);

// Where the app's tool is sent: the recorded run's address and port, else the
// configured address and the app's port.
Expected<ProxyEndpoint> proxy_endpoint_for_app(database::Database& db, core::AppType app);

// Every address this proxy may have written into a tool's files: the configured
// one with the shared and per-app ports, and those of recorded runs.
OwnAddresses own_addresses(database::Database& db, const std::optional<ProxyEndpoint>& extra = std::nullopt);

} // namespace brindle::proxy_service
