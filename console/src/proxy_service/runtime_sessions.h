// Which proxy processes the program has recorded as running (settings key
// "proxy_runtime_session"), and whether a recorded one is really alive.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/proxy_records.h"
#include "database/database.h"

namespace brindle::proxy_service {

inline constexpr const char* kRuntimeSessionKey = "proxy_runtime_session";

struct ServerStartRecord {
    std::string address;
    std::uint16_t port = 0;
    std::string started_at;
};

core::ProxyRuntimeKind runtime_kind_from_env();
std::optional<std::string> session_token_from_env();

std::expected<void, std::string> record_runtime_session(database::Database& db, const ServerStartRecord& start);
std::optional<std::string> read_runtime_session_setting(database::Database& db);
// The recorded sessions (both stored forms); an unreadable value counts as none
// and is deleted when `clean_invalid` is set.
std::vector<core::PersistedProxyRuntimeSession> load_runtime_sessions(database::Database& db, bool clean_invalid);
std::optional<core::PersistedProxyRuntimeSession> first_runtime_session(database::Database& db);
// The per-app form only (none for the single form or an unreadable value).
std::optional<core::PersistedProxyRuntimeSessions> load_runtime_session_map(database::Database& db);
// The single form only (none for the per-app form or an unreadable value).
std::optional<core::PersistedProxyRuntimeSession> load_single_runtime_session(database::Database& db);
std::expected<void, std::string> clear_runtime_session(database::Database& db);
// Stores the per-app form; an empty map deletes the key.
std::expected<void, std::string>
save_runtime_session_map(database::Database& db, const json::OrderedMap<core::PersistedProxyRuntimeSession>& workers);
// Takes one app's worker out of the per-app form (any other value is deleted whole).
std::expected<void, std::string> remove_runtime_session_for_app(database::Database& db, core::AppType app);
// Removes the records found stale, by their `app_type`; a stale record without one
// (the single form `proxy serve` writes) or a value not in the per-app form goes whole.
std::expected<void, std::string> remove_stale_runtime_sessions(database::Database& db,
                                                               const std::vector<std::optional<std::string>>& keys);
// The run serving one app: its worker of the per-app form (app filled in), else
// the single record, which serves every app.
std::optional<core::PersistedProxyRuntimeSession> runtime_session_for_app(database::Database& db, core::AppType app);

enum class ProbeOutcome { Verified, Foreign, Unreachable };
struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::Unreachable;
    std::optional<core::ProxyStatus> status;
};
// GET /status of the recorded address (0.5 s); verified only when the answer
// carries the record's session token (a record without one is unreachable, no
// request is sent). A verified status says running and falls back to the
// record's address and port where it names none.
ProbeResult probe_runtime_session(const core::PersistedProxyRuntimeSession& session);

// A recorded process is alive when it exists and its listener answers as that
// process: the recorded token matches, or (without a token) the answering proxy
// is running on the recorded port. Another process's record is never taken for
// dead merely because its pid is not ours.
bool runtime_session_alive(const core::PersistedProxyRuntimeSession& session);

// The status of a proxy recorded by any process. A `proxy serve` record answers
// with its run's status. Records of managed processes each answer as a worker
// (`active_workers`, "proxy" for one that serves every app); the status of the
// given app's worker (else the first) is the result. With `clean_stale`, records
// of dead runs are removed (per app where the per-app form allows). None when
// nothing recorded answers.
std::optional<core::ProxyStatus> recorded_proxy_status(database::Database& db, bool clean_stale,
                                                       std::optional<core::AppType> app = std::nullopt);

// Runs one operation for synchronous code on a joined helper thread named
// "brindle-proxy-blocking" (the caller's state lock, if it holds it, counts as
// held there). Failures: "spawn proxy runtime helper failed: {e}", and "proxy
// runtime helper panicked" when the operation threw.
std::expected<void, std::string> run_blocking(const std::function<std::expected<void, std::string>()>& operation);
template <class T>
std::expected<T, std::string> run_blocking(const std::function<std::expected<T, std::string>()>& operation) {
    std::optional<std::expected<T, std::string>> result;
    auto ran = run_blocking([&]() -> std::expected<void, std::string> {
        result.emplace(operation());
        return {};
    });
    if (!ran) return std::unexpected(ran.error());
    return std::move(*result);
}

// The start-up clean-up: an unreadable record is deleted (on the helper thread).
std::expected<void, std::string> cleanup_runtime_sessions_blocking(database::Database& db);

// "0.0.0.0" -> "127.0.0.1", "::" -> "::1", bare IPv6 in brackets.
std::string connect_host(const std::string& address);

} // namespace brindle::proxy_service
