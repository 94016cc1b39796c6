// Keeping a taken-over tool's files in line with the provider the proxy routes
// to: per queued provider a failover live snapshot (the app's backup with that
// provider's settings merged in), written into the files (rewritten for the
// takeover) when a failover or a hot switch makes the provider current; and the
// backup refreshed from a provider edited while the proxy holds the files.
#pragma once

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>

#include "core/provider.h"
#include "database/database.h"
#include "json/value.h"
#include "proxy_service/live_config.h"
#include "proxy_service/proxy_settings.h"
#include "threads/threads.h"

namespace brindle::services::provider {
struct LiveConflictPolicy;
}

namespace brindle::proxy_service {

Expected<json::Value> build_failover_live_snapshot(database::Database& db, core::AppType app, const json::Value& base,
                                                   const core::Provider& provider);
Expected<> save_failover_live_snapshot(database::Database& db, core::AppType app, const std::string& provider_id,
                                       const json::Value& value);
// Rebuilds the snapshots of every provider of the app's failover queue.
Expected<> refresh_failover_live_snapshots(database::Database& db, core::AppType app);
// Writes the provider's snapshot (built and stored on first use) into the app's
// files, rewritten for the takeover.
Expected<> load_failover_live_snapshot(database::Database& db, core::AppType app, const core::Provider& provider);

// The app's backup (or nothing, when none is stored) with the provider's live
// settings merged in under the caller's conflict policy; nothing is stored.
Expected<json::Value> build_live_backup_from_provider(database::Database& db, core::AppType app,
                                                      const core::Provider& provider,
                                                      const services::provider::LiveConflictPolicy& policy);
// The backup merged with the provider's settings (the provider's values win) and stored.
Expected<> refresh_live_backup_from_provider(database::Database& db, core::AppType app, const core::Provider& provider);

// Applies the failover switches the proxy reports, one at a time on a worker
// thread of its own (never on the proxy's event loop). Each update takes the
// state-mutation lock and, when the app is still taken over, writes the files for
// the provider that is current at that moment: two quick failovers can neither
// write the files at once nor leave them on the older provider.
class FailoverLiveSync {
public:
    static FailoverLiveSync& instance();
    // Starts following the proxy's failover switches for this database.
    void attach(database::DatabasePtr db);
    // Finishes the queued updates, stops the worker and stops following.
    void detach();
    // A failover switch of `app` reported by the proxy; dropped while detached
    // (no `proxy serve` holds the files then).
    void report(core::AppType app);
    // Waits until every update reported so far is done.
    void drain();

    // One update, as the worker runs it.
    static Expected<> apply(database::Database& db, core::AppType app);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::set<core::AppType> pending_; // apps with a switch not yet applied
    bool busy_ = false;
    bool stopping_ = false;
    bool listening_ = false;
    database::DatabasePtr db_;
    threads::Thread worker_;
};

} // namespace brindle::proxy_service
