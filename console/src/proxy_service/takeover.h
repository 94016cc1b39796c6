// Taking an app over, giving it back, and the sweeps over all three apps: the
// stop-and-restore of a run that ends and the start-up repair of what a run that
// was killed left behind. Callers hold the state-mutation lock around a single
// takeover or release; the sweeps take it themselves.
#pragma once

#include <chrono>
#include <optional>

#include <optional>

#include "database/dao/proxy.h"
#include "proxy_service/live_config.h"
#include "proxy_service/service.h"

namespace brindle::proxy_service {

// Backs up the app's files (once), copies a real credential into its current
// provider, points the files at `endpoint` with the placeholder credential and
// sets the app's takeover flag. An app already taken over is pointed at
// `endpoint` again; its backup is kept.
Expected<> takeover_app(ProxyService& service, core::AppType app, const ProxyEndpoint& endpoint);

// Gives the app its own files back (the backup, else the current provider's
// settings, else only the takeover removed), clears its flags, failover
// snapshots and provider health; with `stop_when_idle` the proxy stops when no
// app stays taken over.
Expected<> release_app_takeover(ProxyService& service, core::AppType app, bool stop_when_idle);

// Stops this process's proxy and releases Claude, Codex and Gemini. With a
// grace period, answers still running after it are ended rather than waited for.
Expected<> stop_and_restore_all(ProxyService& service, std::optional<std::chrono::milliseconds> grace = std::nullopt);

// Start-up repair: an app served by a recorded proxy that is still alive keeps its
// takeover (pointed at that proxy); every other app is released.
Expected<> reconcile_takeovers_at_startup(ProxyService& service);

// The flag, a backup row or the placeholder in the files.
Expected<bool> app_takeover_active(database::Database& db, core::AppType app);

Expected<> clear_proxy_routing_flags(database::Database& db, database::dao::proxy::AppProxyConfig config);
Expected<> set_auto_failover_flag(database::Database& db, core::AppType app, bool value);
Expected<> delete_failover_live_snapshots(database::Database& db, core::AppType app);

} // namespace brindle::proxy_service
