// The foreground `proxy serve` run: start the proxy, record the run, take over
// the named apps, serve until SIGINT, SIGTERM or SIGHUP, then stop and give every app
// its own live files back. A run that is killed leaves its record and the
// takeovers behind; `reconcile_takeovers` repairs that at the next start-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "database/database.h"

namespace brindle::proxy_service {

struct ServeOptions {
    std::vector<std::string> takeover; // app ids, in command-line order
    std::optional<std::string> listen_address;
    std::optional<std::uint16_t> listen_port;
};

// One console line of the run, in both languages; the caller picks the
// language and colours it by its role.
struct ConsoleLine {
    enum class Role { Highlight, Success, Info, Warning };
    Role role;
    std::string english;
    std::string chinese;
};

// How long answers in progress may still finish after Ctrl-C before they are ended.
inline constexpr std::chrono::seconds kStopGrace{3};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (before any thread is started)
// and returns when one of them arrives. `print` gets each console line.
std::expected<void, std::string> serve_foreground(const database::DatabasePtr& db, const ServeOptions& options,
                                                  const std::function<void(const ConsoleLine&)>& print);

// Start-up repair of takeovers left by a run that did not stop cleanly.
std::expected<void, std::string> reconcile_takeovers(const database::DatabasePtr& db);

} // namespace brindle::proxy_service
