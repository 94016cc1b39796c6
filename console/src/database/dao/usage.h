// Stream-check logs, the daily usage rollup of old request logs, the pricing
// editor's field checks and the set of model prices the user deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/stream_check_records.h"
#include "database/database.h"

namespace brindle::database::dao::usage {

using StreamCheckStatus = core::StreamCheckStatus;
using StreamCheckResult = core::StreamCheckResult;

Result<std::int64_t> save_stream_check_log(Database& db, std::string_view provider_id, std::string_view provider_name,
                                           std::string_view app_type, const StreamCheckResult& result);

// Rolls request-log rows older than the retention window (local calendar days)
// into usage_daily_rollups and deletes them; returns the number deleted.
Result<std::int64_t> rollup_and_prune(Database& db, int retain_days);
// The cutoff instant (Unix seconds) for a retention, in the local time zone.
Result<std::int64_t> rollup_cutoff(std::int64_t now_unix, int retain_days);

// The condition that leaves out session-log imports duplicating a proxy-logged
// request (over the request-log alias `l`).
std::string session_log_dedup_filter_sql();

Result<std::string> validate_required_field(std::string_view field, std::string_view value);
Result<std::string> validate_non_negative_decimal(std::string_view field, std::string_view value);

// On a connection whose lock the caller holds.
Result<std::set<std::string>> get_deleted_pricing_ids(sqlite::Connection& conn);
Status set_deleted_pricing_ids(sqlite::Connection& conn, const std::set<std::string>& ids);

} // namespace brindle::database::dao::usage
