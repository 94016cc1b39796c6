// The local proxy's listen settings, for the proxy command and the terminal UI
// alike: the listen address (one for the proxy) and each app's listen port.
// The address waits for the proxy to stop, an app's port for its proxy route
// to stop, since a running listener keeps what it was started with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/enums.h"
#include "database/database.h"
#include "error/errors.h"

namespace brindle::failover {

struct ListenChange {
    std::optional<std::string> address; // checked by the caller
    std::optional<std::uint16_t> port;  // of the app the change is for
};

enum class ListenRefusal {
    None,
    ProxyRunning, // the address, while a proxy runs
    RouteActive,  // the app's port, while the app's proxy route serves
};

// Checks every refusal before the first write, then stores what `change`
// names; an error only when the database fails.
error::Result<ListenRefusal> apply_listen_change(database::Database& db, core::AppType app, const ListenChange& change);

} // namespace brindle::failover
