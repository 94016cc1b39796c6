// Which proxy processes the program has recorded as running (settings key
// "proxy_runtime_session"), and whether a recorded one is really alive.
#pragma once

#include <cstdint>
#include <expected>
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
std::expected<void, std::string> clear_runtime_session(database::Database& db);
// The run serving one app: its worker of the per-app form (app filled in), else
// the single record, which serves every app.
std::optional<core::PersistedProxyRuntimeSession> runtime_session_for_app(database::Database& db, core::AppType app);

enum class ProbeOutcome { Verified, Foreign, Unreachable };
struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::Unreachable;
    std::optional<core::ProxyStatus> status;
};
// GET /status of the recorded address (0.5 s); verified only when the answer
// carries the record's session token.
ProbeResult probe_runtime_session(const core::PersistedProxyRuntimeSession& session);

// A recorded process is alive when it exists and its listener answers as that
// process: the recorded token matches, or (without a token) the answering proxy
// is running on the recorded port. Another process's record is never taken for
// dead merely because its pid is not ours.
bool runtime_session_alive(const core::PersistedProxyRuntimeSession& session);

// The status of a proxy recorded by any process: the first recorded session that
// is alive answers; with `clean_stale`, records of dead runs are removed.
std::optional<core::ProxyStatus> recorded_proxy_status(database::Database& db, bool clean_stale);

// "0.0.0.0" -> "127.0.0.1", "::" -> "::1", bare IPv6 in brackets.
std::string connect_host(const std::string& address);

} // namespace brindle::proxy_service
