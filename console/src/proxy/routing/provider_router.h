// Which providers may serve an app's request, in which order, and whether one may
// be tried now. Owns the breaker registry (one breaker per "app:provider" key,
// created on first use with the app's thresholds, never removed).
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/provider.h"
#include "core/proxy_records.h"
#include "database/dao/failover.h"
#include "database/batch_writer.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "proxy/routing/circuit_breaker.h"
#include "proxy/wire/error.h"

namespace brindle::proxy::routing {

// What a request of one app reads from the database: the shared proxy settings, the app's proxy row, the
// request-shaping settings, the current provider and the app's providers with
// their failover queue. Unreadable settings are left empty (their defaults
// apply); a failed provider read is kept as its error.
using SharedProvider = std::shared_ptr<const core::Provider>;
using ProviderIndex = std::map<std::string, SharedProvider, std::less<>>;

struct RoutingSnapshot {
    std::optional<database::dao::proxy::ProxyConfig> proxy; // the shared settings (request log switch)
    std::optional<database::dao::proxy::AppProxyConfig> config;
    std::optional<core::OptimizerConfig> optimizer;
    std::optional<core::RectifierConfig> rectifier;
    std::optional<core::CopilotOptimizerConfig> copilot;
    std::optional<std::string> current_id; // the database's current provider
    bool current_read = false;
    database::Result<ProviderIndex> providers; // the app's providers by id
    database::Result<std::vector<database::dao::failover::FailoverQueueItem>> queue;

    bool complete() const {
        return proxy && config && optimizer && rectifier && copilot && current_read && providers && queue;
    }
};

// The outcomes of one provider reported since its health row was last written,
// merged: writing the tally gives the row that writing them one by one would.
struct HealthTally {
    std::string provider_id, app;
    bool any_success = false, any_failure = false, last_success = false;
    std::int64_t failures = 0; // after the last success (all of them when there was none)
    std::optional<std::string> last_message;
    std::uint32_t failure_threshold = 5;

    void add(bool success, const std::optional<std::string>& message, std::uint32_t threshold);
};

// Health rows waiting for the writer's next batch, one per provider and app.
struct PendingHealth {
    std::mutex mutex;
    std::map<std::string, HealthTally, std::less<>> rows;
};

class ProviderRouter {
public:
    explicit ProviderRouter(database::DatabasePtr db, CircuitBreaker::Clock clock = {});
    // Health rows then go through `writer` with its next batch; without one they
    // are written at once.
    void set_writer(database::BatchWriterPtr writer) { writer_ = std::move(writer); }

    // The app's routing data as the database holds it now. A snapshot is read
    // once and handed out again while the database's change stamp stays the same
    // (every request would otherwise run seven queries); one that met a read
    // error is never kept.
    std::shared_ptr<const RoutingSnapshot> snapshot(std::string_view app);

    std::expected<std::vector<core::Provider>, wire::ProxyError> ordered_providers(std::string_view app);
    // The same order, sharing the snapshot's records instead of copying them.
    // `current`: what current_provider gave for the same snapshot, when the
    // caller asked it already (it looks at the device's settings again).
    std::expected<std::vector<SharedProvider>, wire::ProxyError>
    ordered_providers(const RoutingSnapshot& snap, std::string_view app,
                      const std::expected<SharedProvider, wire::ProxyError>* current = nullptr);
    std::expected<std::optional<core::Provider>, wire::ProxyError> current_provider(std::string_view app);
    // The app's current provider as routing takes it: the device's choice when
    // the snapshot holds it, else the database's; none when neither is there.
    std::expected<SharedProvider, wire::ProxyError> current_provider(const RoutingSnapshot& snap, std::string_view app);

    std::shared_ptr<CircuitBreaker> breaker_for(const std::string& key);
    Admission admit(std::string_view provider_id, std::string_view app);
    std::expected<void, wire::ProxyError> record_outcome(std::string_view provider_id, std::string_view app,
                                                         bool half_open_permit, bool success,
                                                         const std::optional<std::string>& error_message);
    void release_half_open_permit(std::string_view provider_id, std::string_view app, bool half_open_permit);

    static std::string breaker_key(std::string_view app, std::string_view provider_id);

private:
    database::DatabasePtr db_;
    database::BatchWriterPtr writer_;
    std::shared_ptr<PendingHealth> pending_health_ = std::make_shared<PendingHealth>();
    CircuitBreaker::Clock clock_;
    std::shared_ptr<const RoutingSnapshot> read_snapshot(database::Database& db, std::string_view app);
    // The app's routing data read beside the connection another holds (none
    // when there is no file or it cannot be read so). Under snapshot_mutex_.
    std::shared_ptr<const RoutingSnapshot> snapshot_beside(std::string_view app);

    std::shared_mutex mutex_;
    std::map<std::string, std::shared_ptr<CircuitBreaker>, std::less<>> breakers_;
    std::mutex snapshot_mutex_;
    std::optional<database::Database::ChangeStamp> snapshot_stamp_;
    using Snapshots = std::map<std::string, std::shared_ptr<const RoutingSnapshot>, std::less<>>;
    // The snapshots handed out, a set for each thread that asks: a lane's requests
    // then count their hold on a snapshot and on its providers in records of the
    // lane's own, not in ones that both lanes' cores pass back and forth.
    std::map<std::thread::id, Snapshots> snapshots_;
    // A read-only connection of the router's own, opened the first time the
    // database is held by another: SQLite's readers do not wait for a writer, so
    // routing reads what was last committed (another program's switch, a
    // provider's new address) instead of what it had read before the hold.
    database::DatabasePtr beside_;
    bool beside_tried_ = false;
    std::optional<database::Database::ChangeStamp> beside_stamp_;
    std::map<std::string, std::shared_ptr<const RoutingSnapshot>, std::less<>> beside_snapshots_;
};

// Writes the provider_health row of one reported outcome.
database::Status update_provider_health(database::Database& db, std::string_view provider_id, std::string_view app,
                                        bool success, const std::optional<std::string>& error_message,
                                        std::uint32_t failure_threshold);
database::sqlite::SqlStatus update_provider_health(database::sqlite::Connection& conn, std::string_view provider_id,
                                                   std::string_view app, bool success,
                                                   const std::optional<std::string>& error_message,
                                                   std::uint32_t failure_threshold);
database::sqlite::SqlStatus update_provider_health(database::sqlite::Connection& conn, const HealthTally& tally);

} // namespace brindle::proxy::routing
