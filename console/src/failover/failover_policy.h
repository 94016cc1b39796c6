// The rules of automatic failover and of the managed proxy route, for the
// failover and proxy commands and the terminal UI alike: whether automatic
// failover can be turned on for an app, and turning it on or off. The proxy
// reads the queue and the switch from the database on every request, so a
// change here reaches a running proxy with its next request.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "core/enums.h"
#include "database/database.h"
#include "error/errors.h"

namespace brindle::failover {

struct FailoverEnableState {
    bool queue_empty = false;
    bool proxy_running = false;
    bool takeover_enabled = false;
};
error::Result<FailoverEnableState> failover_enable_state(database::Database& db, core::AppType app);

// While automatic failover is on, the queue keeps its last provider: whether `id`
// is that provider now.
error::Result<bool> is_required_last_entry(database::Database& db, const std::string& app, const std::string& id);
// Queues the provider; false when it was queued already.
error::Result<bool> add_to_queue(database::Database& db, const std::string& app, const std::string& id);
// Takes the provider out of the queue; false when it was not queued. Refused
// (invalid input) for the last provider while automatic failover is on.
error::Result<bool> remove_from_queue(database::Database& db, const std::string& app, const std::string& id);

// Whether a proxy recorded by any process is running now.
bool proxy_running(database::Database& db);
// The takeover switch (proxy_config.enabled) of claude, codex and gemini.
std::expected<std::map<std::string, bool>, std::string> takeover_status(database::Database& db);

// On: the queue must hold a provider and the app must be served, with its
// takeover on, by a live proxy session that the system manages; the app's
// failover snapshots are rebuilt and the proxy moves to the first queued
// provider before the switch goes on. Off: always.
std::expected<void, std::string> set_auto_failover_enabled(const database::DatabasePtr& db, core::AppType app,
                                                           bool enabled);
// The app's managed proxy route. On: its preparatory steps run, then it is
// refused, since background proxy sessions are not part of this build. Off:
// refused while a proxy serves the app; otherwise the app's takeover is
// released and, with no app routed any more, the global switch goes off.
std::expected<void, std::string> set_managed_route(const database::DatabasePtr& db, core::AppType app, bool enabled);
// The refusal of a managed route: this build runs the proxy in the
// foreground only, and the text names the command that does it for `app`.
std::string managed_sessions_unavailable(core::AppType app);
// Rebuilds the failover snapshots, moves the proxy to the first queued
// provider, then routes the app through a managed proxy session and turns
// failover on. When the routing cannot be set up, the current-provider records
// go back and an app that was not taken over before gets its own files back.
std::expected<void, std::string> enable_proxy_with_failover(const database::DatabasePtr& db, core::AppType app);

} // namespace brindle::failover
