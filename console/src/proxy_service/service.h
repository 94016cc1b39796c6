// The program's handle on its local proxy: one server slot per database file and
// process (every ProxyService over the same database shares it), the start that
// records the run, the stop that clears the record and the global switch, and
// the addresses the tools are pointed at.
#pragma once

#include <chrono>
#include <optional>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/enums.h"
#include "core/proxy_records.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "proxy_service/live_config.h"
#include "proxy_service/proxy_settings.h"
#include "proxy_service/runtime_sessions.h"

namespace brindle::proxy {
class ProxyServer;
}

namespace brindle::proxy_service {

// "proxy server is not running", in the language of the interface.
std::string not_running_error();

class ProxyService {
public:
    explicit ProxyService(database::DatabasePtr db);

    database::Database& db() const { return *db_; }
    const database::DatabasePtr& db_ptr() const { return db_; }

    // Turns the global switch on, binds, serves and records the run (not for a
    // managed_external process). A server already running in the slot is kept.
    // With `hold_session_token`, /status answers no managed session token until
    // publish_session_token() (a foreground run publishes it once its
    // takeovers are written).
    Expected<ServerStartRecord> start(const database::dao::proxy::ProxyConfig& config, bool hold_session_token = false);
    void publish_session_token() const;
    // Stops the server this process holds, clears the recorded run and turns the
    // global switch off; not_running_error() when there was none (a live `proxy
    // serve` of another process then keeps its record and the switch).
    Expected<> stop();
    // The same, but answers still running after `grace` are ended instead of
    // waited for (a Ctrl-C must not hang on a provider that never answers).
    Expected<> stop(std::optional<std::chrono::milliseconds> grace);
    // This process's server status, else what the recorded runs answer (the
    // given app's worker where managed processes are recorded).
    core::ProxyStatus status(bool clean_stale, std::optional<core::AppType> app = std::nullopt) const;
    // Whether this process serves the proxy (its server slot holds a server).
    bool holds_server() const;
    void set_active_target(core::AppType app, const std::string& provider_id, const std::string& provider_name) const;

    struct Slot;

private:
    database::DatabasePtr db_;
    std::shared_ptr<Slot> slot_;
};

} // namespace brindle::proxy_service
