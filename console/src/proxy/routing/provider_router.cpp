/*
 * Chooses the providers for a request and feeds the results back into later choices. A request
 * takes a routing snapshot, gets its candidates from it, asks for admission to one and finally
 * reports the outcome, which moves that provider's breaker and its health row. Snapshots are
 * cached under the database's change stamp, so a configuration change reaches routing once the
 * stamp moves. Breakers live in memory and alone decide admission; health rows are a record of
 * what happened. The breaker registry, the snapshot caches and the pending health rows each have
 * their own mutex.
 */
#include "proxy/routing/provider_router.h"
#include "proxy/routing/settings_refresh.h"

#include <spdlog/spdlog.h>

#include <mutex>

#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/dao/settings.h"
#include "database/readers.h"
#include "proxy/routing/status_board.h"
#include "core/cli_values.h"
#include "proxy_transform/provider_adapters.h"
#include "device_settings/settings.h"

namespace brindle::proxy::routing {

using wire::ProxyError;

namespace dao = database::dao;

namespace {

ProxyError db_failure(const core::CoreError& e) {
    return ProxyError::with_text(ProxyError::Kind::DatabaseError, error::error_text(e));
}

// Negative values from the row become 0 before the unsigned cast; -1 would otherwise turn into
// 4294967295, a threshold that is practically never reached.
BreakerSettings settings_from(const dao::proxy::AppProxyConfig& c) {
    auto u32 = [](std::int32_t v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v); };
    return BreakerSettings{u32(c.circuit_failure_threshold), u32(c.circuit_success_threshold),
                           static_cast<std::uint64_t>(c.circuit_timeout_seconds < 0 ? 0 : c.circuit_timeout_seconds),
                           c.circuit_error_rate_threshold, u32(c.circuit_min_requests)};
}

} // namespace

ProviderRouter::ProviderRouter(database::DatabasePtr db, CircuitBreaker::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

// The app comes first and must hold no colon, because breaker_for cuts the key at the first one.
// Provider ids may contain colons: "claude:a:b" still yields the app "claude".
std::string ProviderRouter::breaker_key(std::string_view app, std::string_view provider_id) {
    std::string key(app);
    key += ':';
    key += provider_id;
    return key;
}

// Looks up under the shared lock first, as nearly all calls find their breaker there. A breaker
// keeps the thresholds it was created with; a later change to the app's row does not reach it.
std::shared_ptr<CircuitBreaker> ProviderRouter::breaker_for(const std::string& key) {
    {
        std::shared_lock lock(mutex_);
        if (auto it = breakers_.find(key); it != breakers_.end()) return it->second;
    }
    std::unique_lock lock(mutex_);
    if (auto it = breakers_.find(key); it != breakers_.end()) return it->second;
    std::string app = key.substr(0, key.find(':'));
    BreakerSettings settings; // the fixed defaults when the row cannot be read
    // The snapshot may wait for the database, so the registry is not held during it; lookups for
    // other providers go on.
    lock.unlock();
    if (auto snap = snapshot(app); snap->config) settings = settings_from(*snap->config);
    lock.lock();
    // Another thread may have added the breaker while the lock was released. Its instance must be
    // used, or outcomes would be split between two sets of counters.
    if (auto it = breakers_.find(key); it != breakers_.end()) return it->second;
    auto breaker = std::make_shared<CircuitBreaker>(settings, clock_);
    breakers_.emplace(key, breaker);
    return breaker;
}

// Runs all reads even when some fail, and leaves the failures visible in the result: a failed
// setting stays empty and a failed provider or queue read keeps its error. The caller checks
// complete() before caching.
std::shared_ptr<const RoutingSnapshot> ProviderRouter::read_snapshot(database::Database& db, std::string_view app) {
    auto snap = std::make_shared<RoutingSnapshot>(
        RoutingSnapshot{.providers = ProviderIndex{}, .queue = dao::failover::get_failover_queue(db, app)});
    if (auto all = dao::providers::get_all_providers(db, app)) {
        for (auto& [id, p] : *all) snap->providers->emplace(id, std::make_shared<const core::Provider>(std::move(p)));
    } else {
        snap->providers = std::unexpected(all.error());
    }
    if (auto c = dao::proxy::get_proxy_config(db)) snap->proxy = std::move(*c);
    if (auto c = dao::proxy::get_app_proxy_config(db, app)) snap->config = std::move(*c);
    if (auto c = dao::settings::get_optimizer_config(db)) snap->optimizer = std::move(*c);
    if (auto c = dao::settings::get_rectifier_config(db)) snap->rectifier = *c;
    if (auto c = dao::settings::get_copilot_optimizer_config(db)) snap->copilot = std::move(*c);
    // Having no current provider is a valid answer, so the success of the read is noted apart from
    // the id.
    if (auto c = dao::providers::get_current_provider(db, app)) {
        snap->current_id = std::move(*c);
        snap->current_read = true;
    }
    return snap;
}

namespace {

// A snapshot of the same reading whose providers are records of its own.
std::shared_ptr<const RoutingSnapshot> own_copy(const RoutingSnapshot& from) {
    // Copying the snapshot copies only pointers to the providers; the loop then replaces each with
    // a new record, so that threads do not share reference counts.
    auto copy = std::make_shared<RoutingSnapshot>(from);
    if (copy->providers)
        for (auto& [id, p] : *copy->providers) p = std::make_shared<const core::Provider>(*p);
    return copy;
}

// Any thread's snapshot of `app`.
std::shared_ptr<const RoutingSnapshot> any_of(const auto& all, std::string_view app) {
    for (const auto& [thread, theirs] : all)
        if (auto it = theirs.find(app); it != theirs.end()) return it->second;
    return nullptr;
}

} // namespace

// Order of preference: this thread's cached snapshot, a copy of another thread's at the same
// stamp, then a fresh read. The result is never null, but parts of it may be empty or hold errors.
std::shared_ptr<const RoutingSnapshot> ProviderRouter::snapshot(std::string_view app) {
    std::lock_guard lock(snapshot_mutex_); // always before the database lock
    // While another thread holds the database for long work (the usage
    // maintenance reads and writes the whole log for a second or more), a request
    // goes on with the routing data read last rather than wait for it: what that
    // work changes is read by the first request after it. Only an application
    // with nothing read yet waits.
    auto guard = db_->try_lock();
    // The outer result tells whether locking worked, the inner optional whether the lock was free.
    // This branch is the busy case: first the separate connection, then any kept snapshot, and
    // only then a blocking wait.
    if (guard && !*guard) {
        if (auto beside = snapshot_beside(app)) return beside;
        if (auto kept = snapshot_stamp_ ? any_of(snapshots_, app) : nullptr) return kept;
        if (auto waited = db_->lock()) guard->emplace(std::move(*waited));
        else guard = std::unexpected(waited.error());
    }
    // The stamp and the reads under one hold of the lock: no write of this
    // process falls between them (another process's write moves the stamp
    // again, and the next request reads afresh).
    auto stamp = guard ? db_->change_stamp(**guard)
                       : database::Result<database::Database::ChangeStamp>(std::unexpected(guard.error()));
    // A moved or unreadable stamp drops the snapshots of every app and thread, since the stamp
    // covers the whole database. Without a stamp, nothing read below is kept.
    if (!stamp || !snapshot_stamp_ || *snapshot_stamp_ != *stamp) {
        snapshots_.clear();
        snapshot_stamp_.reset();
        if (stamp) snapshot_stamp_ = *stamp;
    }
    Snapshots& mine = snapshots_[std::this_thread::get_id()];
    if (auto it = mine.find(app); it != mine.end()) return it->second;
    // Another thread's reading at the same stamp serves as well as a new one.
    auto theirs = any_of(snapshots_, app);
    auto snap = theirs ? own_copy(*theirs) : read_snapshot(*db_, app);
    // An incomplete snapshot serves this one request; caching it would make a passing read error
    // last until the next database change.
    if (snapshot_stamp_ && snap->complete()) mine.emplace(std::string(app), snap);
    return snap;
}

// Opening is tried once; after a failure or for a database without a path, later calls return null
// at once. This cache has a stamp of its own, compared only with readings from the same
// connection. Null sends the caller on to its next fallback.
std::shared_ptr<const RoutingSnapshot> ProviderRouter::snapshot_beside(std::string_view app) {
    if (!beside_tried_) {
        beside_tried_ = true;
        if (db_->path())
            if (auto opened = database::Database::open_read_only_at(*db_->path())) beside_ = std::move(*opened);
    }
    if (!beside_) return nullptr;
    auto guard = beside_->lock();
    if (!guard) return nullptr;
    auto stamp = beside_->change_stamp(*guard);
    if (!stamp) return nullptr;
    if (!beside_stamp_ || *beside_stamp_ != *stamp) {
        beside_snapshots_.clear();
        beside_stamp_ = *stamp;
    }
    if (auto it = beside_snapshots_.find(app); it != beside_snapshots_.end()) return it->second;
    auto snap = read_snapshot(*beside_, app);
    // A partial reading is refused here, as the caller may still hold a complete older one.
    if (!snap->complete()) return nullptr;
    beside_snapshots_.emplace(std::string(app), snap);
    return snap;
}

// Copies the record out, so the result does not depend on the snapshot's lifetime.
std::expected<std::optional<core::Provider>, ProxyError> ProviderRouter::current_provider(std::string_view app) {
    auto current = current_provider(*snapshot(app), app);
    if (!current) return std::unexpected(current.error());
    if (!*current) return std::optional<core::Provider>{};
    return std::optional<core::Provider>(**current);
}

// A device choice that is missing from the app's providers, for instance after a deletion, falls
// through to the database's choice. A null pointer means that no current provider exists; an error
// means that the providers could not be read.
std::expected<SharedProvider, ProxyError> ProviderRouter::current_provider(const RoutingSnapshot& snap,
                                                                           std::string_view app) {
    if (!snap.providers) return std::unexpected(db_failure(snap.providers.error()));
    const auto& all = *snap.providers;
    if (auto parsed = core::cli_values::parse_app(app)) {
        // Another process may have switched the device-level choice.
        refresh_device_settings();
        if (auto device = device_settings::get_current_provider(*parsed))
            if (auto it = all.find(*device); it != all.end()) return it->second;
    }
    if (!snap.current_id) return SharedProvider{};
    if (auto it = all.find(*snap.current_id); it != all.end()) return it->second;
    return SharedProvider{};
}

std::expected<std::vector<core::Provider>, ProxyError> ProviderRouter::ordered_providers(std::string_view app) {
    auto shared = ordered_providers(*snapshot(app), app);
    if (!shared) return std::unexpected(shared.error());
    std::vector<core::Provider> out;
    for (const auto& p : *shared) out.push_back(*p);
    return out;
}

// With failover on, the queue's order is kept and providers with an open breaker are left out.
// With it off, the current provider is returned without consulting its breaker. Success always
// means at least one provider.
std::expected<std::vector<SharedProvider>, ProxyError>
ProviderRouter::ordered_providers(const RoutingSnapshot& snap, std::string_view app,
                                  const std::expected<SharedProvider, ProxyError>* asked) {
    // App settings that cannot be read leave failover off: the current provider
    // serves, as it would with failover never turned on.
    std::size_t candidates = 0, skipped_open = 0;
    std::vector<SharedProvider> out;
    if (snap.config && snap.config->auto_failover_enabled) {
        if (!snap.providers) return std::unexpected(db_failure(snap.providers.error()));
        if (!snap.queue) return std::unexpected(db_failure(snap.queue.error()));
        candidates = snap.queue->size();
        for (const auto& entry : *snap.queue) {
            auto it = snap.providers->find(entry.provider_id);
            // A queue entry without a provider record is passed over, but it still counts as a
            // candidate.
            if (it == snap.providers->end()) continue;
            if (breaker_for(breaker_key(app, it->second->id))->is_available()) out.push_back(it->second);
            else ++skipped_open;
        }
    } else {
        auto current = asked ? *asked : current_provider(snap, app);
        if (!current) return std::unexpected(current.error());
        if (*current) {
            out.push_back(std::move(*current));
            candidates = 1;
        }
    }
    if (out.empty()) {
        // The circuit error needs every candidate to have been skipped for an open breaker. Three
        // queued and three open give it; three queued with two open and one lacking a record give
        // NoProvidersConfigured.
        if (candidates != 0 && candidates == skipped_open)
            return std::unexpected(ProxyError::of(ProxyError::Kind::AllProvidersCircuitOpen));
        return std::unexpected(ProxyError::of(ProxyError::Kind::NoProvidersConfigured));
    }
    return out;
}

// Unlike the availability check in ordered_providers, this may take the half-open trial slot. The
// permit flag must come back through record_outcome or release_half_open_permit.
Admission ProviderRouter::admit(std::string_view provider_id, std::string_view app) {
    return breaker_for(breaker_key(app, provider_id))->try_admit();
}

// The breaker is updated first, so routing reacts even if the health row cannot be written. With a
// writer, success here means only that the row is queued.
std::expected<void, ProxyError> ProviderRouter::record_outcome(std::string_view provider_id, std::string_view app,
                                                               bool permit, bool success,
                                                               const std::optional<std::string>& message) {
    std::uint32_t threshold = 5;
    if (const auto& cfg = snapshot(app)->config)
        threshold = static_cast<std::uint32_t>(cfg->circuit_failure_threshold < 0 ? 0 : cfg->circuit_failure_threshold);
    auto breaker = breaker_for(breaker_key(app, provider_id));
    if (success) breaker->record_success(permit);
    else breaker->record_failure(permit);
    if (writer_) {
        // The breaker above has decided; the row only records it, off the request path.
        // Outcomes of one provider until the writer's next batch make one row.
        auto key = breaker_key(app, provider_id);
        // Held across submit as well, and the job locks the same mutex, so submit must not run the
        // job on the calling thread.
        std::lock_guard lock(pending_health_->mutex);
        auto [it, fresh] = pending_health_->rows.try_emplace(key);
        if (fresh) {
            it->second.provider_id = provider_id;
            it->second.app = app;
        }
        it->second.add(success, message, threshold);
        // A row already waiting has its job queued, and that job will pick up this outcome too.
        // Five outcomes before the batch therefore cost one write.
        if (!fresh) return {};
        // The job shares ownership of the pending rows, so it can run after the router is gone.
        writer_->submit([pending = pending_health_, key = std::move(key)](database::sqlite::Connection& conn) {
            std::optional<HealthTally> tally;
            {
                std::lock_guard taking(pending->mutex);
                // Taking the row out makes the next outcome start a new row with a new job. The
                // mutex is released before the SQL runs, so reporting threads do not wait for the
                // write.
                if (auto node = pending->rows.extract(key)) tally = std::move(node.mapped());
            }
            if (!tally) return;
            if (auto st = update_provider_health(conn, *tally); !st)
                spdlog::warn("record provider health for {} failed: {}", tally->provider_id, st.error().message);
        });
        return {};
    }
    if (auto st = update_provider_health(*db_, provider_id, app, success, message, threshold); !st)
        return std::unexpected(db_failure(st.error()));
    return {};
}

// For an admitted call that ends without an outcome to count. Without a permit it returns early,
// as there is no slot to give back.
void ProviderRouter::release_half_open_permit(std::string_view provider_id, std::string_view app, bool permit) {
    if (!permit) return;
    breaker_for(breaker_key(app, provider_id))->release_permit();
}

// Folds one outcome into the tally, in the order they happened. Failure, success, failure leaves
// failures at 1 with both any flags set; message and threshold are those of the last call.
void HealthTally::add(bool success, const std::optional<std::string>& message, std::uint32_t threshold) {
    if (success) {
        any_success = true;
        failures = 0;
    } else {
        any_failure = true;
        ++failures;
    }
    last_success = success;
    last_message = message;
    failure_threshold = threshold;
}

database::sqlite::SqlStatus update_provider_health(database::sqlite::Connection& conn, const HealthTally& tally) {
    std::string now = rfc3339_now();
    // A success within the tally breaks the stored streak, so only the failures after it count.
    // Otherwise the streak goes on: 3 stored plus 2 new give 5.
    std::int64_t failures =
        tally.any_success
            ? tally.failures
            : database::readers::consecutive_failures(conn, tally.provider_id, tally.app) + tally.failures;
    // With a threshold of 5, a streak of 4 is still healthy and 5 is not; a success as the last
    // outcome is healthy at any threshold.
    bool healthy = tally.last_success || failures < static_cast<std::int64_t>(tally.failure_threshold);
    std::optional<std::string> last_success, last_failure;
    if (tally.any_success) last_success = now;
    if (tally.any_failure) last_failure = now;
    // REPLACE removes the old row, so a time this tally does not set is carried over by the
    // subselects. last_error has no such fallback: a null message clears it.
    auto st = conn.cached(
        "INSERT OR REPLACE INTO provider_health (provider_id, app_type, is_healthy, consecutive_failures, "
        "last_success_at, last_failure_at, last_error, updated_at) VALUES (?1, ?2, ?3, ?4, "
        "COALESCE(?5, (SELECT last_success_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2)), "
        "COALESCE(?6, (SELECT last_failure_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2)), ?7, "
        "?8)");
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind_all(tally.provider_id, tally.app, healthy, failures, last_success, last_failure,
                                 tally.last_message, now);
        !b)
        return b;
    return (*st)->run();
}

// Goes through a tally of one, so a direct write and a batched one follow the same rules.
database::sqlite::SqlStatus update_provider_health(database::sqlite::Connection& conn, std::string_view provider_id,
                                                   std::string_view app, bool success,
                                                   const std::optional<std::string>& message,
                                                   std::uint32_t failure_threshold) {
    HealthTally one{std::string(provider_id), std::string(app)};
    one.add(success, message, failure_threshold);
    return update_provider_health(conn, one);
}

database::Status update_provider_health(database::Database& db, std::string_view provider_id, std::string_view app,
                                        bool success, const std::optional<std::string>& message,
                                        std::uint32_t failure_threshold) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    // Health rows are read back by nobody who keeps data: they leave the
    // database's change stamp (and the routing snapshots) alone.
    auto r = db.write_unwatched(*guard, [&] {
        return update_provider_health(guard->conn(), provider_id, app, success, message, failure_threshold);
    });
    if (!r) return std::unexpected(error::db_error(r.error().message));
    return {};
}

} // namespace brindle::proxy::routing
