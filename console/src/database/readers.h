// Statements other subsystems run on brindle.db and the row readers that turn
// their rows into values: model prices, the session-log read position, provider
// health and the terminal UI's price list and usage summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/usage_rows.h"
#include "database/database.h"

namespace brindle::database::readers {

struct ModelPriceRow {
    std::string model_id;
    std::string input_cost_per_million;
    std::string output_cost_per_million;
    std::string cache_read_cost_per_million;
    std::string cache_creation_cost_per_million;
};

// The LIKE pattern "{model}-%" with the model's own wildcards escaped by "\".
std::string prefix_pattern(std::string_view model);

struct SessionSyncState {
    std::int64_t last_modified = 0;
    std::int64_t last_line_offset = 0;
};
// Every failure, no row included, gives 0 and 0.
SessionSyncState get_sync_state(sqlite::Connection& conn, std::string_view file_path);

// consecutive_failures of a provider; every failure gives 0.
std::uint32_t consecutive_failures(sqlite::Connection& conn, std::string_view provider_id, std::string_view app);

using PriceListRow = core::PriceListRow;
Result<std::vector<PriceListRow>> model_price_list(sqlite::Connection& conn);

// The effective input tokens (net of cache reads for codex and gemini) over alias l.
std::string effective_input_tokens_sql();
// The same for one row of `app`: Codex and Gemini count cache reads inside the input.
constexpr bool input_holds_cache_reads(std::string_view app) {
    return app == "codex" || app == "gemini";
}
constexpr std::int64_t effective_input_tokens(bool holds_cache_reads, std::int64_t input, std::int64_t cache_read) {
    return holds_cache_reads && input >= cache_read ? input - cache_read : input;
}

// ---- Terminal usage page ----

using ModelUsageRow = core::ModelUsageRow;
Result<std::vector<ModelUsageRow>> model_usage(sqlite::Connection& conn, std::string_view token_with_cache_expr,
                                               std::string_view app, std::int64_t start, std::int64_t end);

using GroupUsage = core::GroupUsage;

// The app's request-log rows of [start, end] (the duplicate filter applied)
// grouped by provider: at most 8 groups, the costliest first and, on equal
// cost, the one with more requests. `provider_name_expr` and `tokens_expr`
// are the caller's SQL over the log alias l and the providers alias p.
Result<std::vector<GroupUsage>> provider_usage_summary(sqlite::Connection& conn, std::string_view provider_name_expr,
                                                       std::string_view tokens_expr, std::string_view app,
                                                       std::int64_t start, std::int64_t end);
// The same rows grouped by model name (trimmed, "unknown" for none).
Result<std::vector<GroupUsage>> model_usage_summary(sqlite::Connection& conn, std::string_view tokens_expr,
                                                    std::string_view app, std::int64_t start, std::int64_t end);

// One bucket of the usage trend: an hour or a day of the app's request-log
// rows (the duplicate filter applied).
struct UsageTrendBucket {
    std::string bucket;
    std::int64_t requests = 0, tokens = 0;
    double cost_usd = 0;
    std::int64_t errors = 0; // answers outside 2xx
};
enum class TrendRange { Today, LastDays, Custom };
// The bucket expression over alias l: hours for today, days for the 7- and
// 30-day ranges, and for a custom range days when it spans 86401 seconds or
// more, else hours of each date.
std::string trend_bucket_sql(TrendRange range, std::int64_t start, std::int64_t end);
// The buckets of [start, end] in order; `tokens_expr` is the caller's SQL over l.
Result<std::vector<UsageTrendBucket>> usage_trend(sqlite::Connection& conn, std::string_view bucket_expr,
                                                  std::string_view tokens_expr, std::string_view app,
                                                  std::int64_t start, std::int64_t end);

// The app's figures over [start, end] in one row (zeros when nothing matched).
struct UsageSummary {
    std::uint64_t requests = 0, successes = 0, total_tokens = 0, input_tokens = 0, output_tokens = 0,
                  cache_read_tokens = 0, cache_creation_tokens = 0;
    double cost_usd = 0;
    std::optional<std::uint64_t> avg_latency_ms;
};
// `token_with_cache_expr` is the caller's SQL over l; input tokens are counted
// net of cache reads where the app counts them inside.
Result<UsageSummary> usage_summary(sqlite::Connection& conn, std::string_view token_with_cache_expr,
                                   std::string_view app, std::int64_t start, std::int64_t end);

using RequestLogRow = core::RequestLogRow;
// Newest first; `provider_name_expr` is the terminal UI's expression over l and p.
Result<std::vector<RequestLogRow>> recent_request_logs(sqlite::Connection& conn, std::string_view provider_name_expr,
                                                       std::string_view app,
                                                       std::optional<std::pair<std::int64_t, std::int64_t>> range,
                                                       std::int64_t limit);

// ---- Other tools' databases (read only) ----
// Each statement comes with the reader of one of its rows. A column that breaks
// its rule fails that row only; the caller decides whether to skip it or stop.

inline constexpr const char* kOpenCodeSessionsSql =
    "SELECT id, title, directory, time_created, time_updated FROM session ORDER BY time_updated DESC";
struct OpenCodeSession {
    std::string id, title, directory;
    std::int64_t time_created = 0, time_updated = 0;
};
sqlite::SqlResult<OpenCodeSession> read_opencode_session(const sqlite::Statement& st);

// ?1 the session id.
inline constexpr const char* kOpenCodeMessagesSql =
    "SELECT id, time_created, data FROM message WHERE session_id = ?1 ORDER BY time_created ASC";
struct OpenCodeMessage {
    std::string id;
    std::int64_t time_created = 0;
    std::string data;
};
sqlite::SqlResult<OpenCodeMessage> read_opencode_message(const sqlite::Statement& st);

// ?1 the session id.
inline constexpr const char* kOpenCodePartsSql =
    "SELECT message_id, data FROM part WHERE session_id = ?1 ORDER BY time_created ASC";
struct OpenCodePart {
    std::string message_id, data;
};
sqlite::SqlResult<OpenCodePart> read_opencode_part(const sqlite::Statement& st);

// ?1 the session id.
inline constexpr const char* kHermesMessagesSql =
    "SELECT role, content, created_at FROM messages WHERE session_id = ?1 ORDER BY created_at ASC";
struct HermesMessage {
    std::string role, content;
    std::optional<std::int64_t> created_at; // absent unless stored as an integer
};
sqlite::SqlResult<HermesMessage> read_hermes_message(const sqlite::Statement& st);

// The later of a session's own update time and its newest message's.
inline constexpr const char* kOpenCodeUsageWatermarksSql =
    "SELECT s.id, MAX(s.time_updated, COALESCE(MAX(m.time_updated), s.time_updated)) AS sync_watermark\n"
    "FROM session s\nLEFT JOIN message m ON m.session_id = s.id\nGROUP BY s.id\nORDER BY sync_watermark";
struct OpenCodeWatermark {
    std::string session_id;
    std::int64_t sync_watermark = 0;
};
sqlite::SqlResult<OpenCodeWatermark> read_opencode_watermark(const sqlite::Statement& st);

} // namespace brindle::database::readers
