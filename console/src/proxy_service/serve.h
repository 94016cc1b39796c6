// The foreground `proxy serve` run: start the proxy, record the run, take over
// the named apps, serve until SIGINT or SIGTERM, then stop and give every app
// its own live files back. A run that is killed leaves its record and the
// takeovers behind; `reconcile_takeovers` repairs that at the next start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "database/database.h"

namespace brindle::services::proxy {

struct ServeOptions {
    std::vector<std::string> takeover; // app ids, in command-line order
    std::optional<std::string> listen_address;
    std::optional<std::uint16_t> listen_port;
};

// Blocks SIGINT and SIGTERM in the calling thread (before any thread is started)
// and returns when one of them arrives. `print` gets each console line.
std::expected<void, std::string> serve_foreground(const database::DatabasePtr& db, const ServeOptions& options,
                                                  const std::function<void(const std::string&)>& print);

// Start-up repair of takeovers left by a run that did not stop cleanly.
std::expected<void, std::string> reconcile_takeovers(const database::DatabasePtr& db);

} // namespace brindle::services::proxy
