// Usage statistics helpers shared by the proxy's request log, the session-log
// import and the usage views:
//   pricing.cpp   a model name turned into candidate names and priced from
//                 model_pricing (exact ids first, then the shortest id that
//                 extends a candidate)
//   backfill.cpp  rows stored without a cost priced again once a price exists
//   dedup.cpp     the tests that keep an imported row from doubling a proxy row
//   buckets.cpp   the empty day buckets of the daily trend
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/database.h"
#include "database/readers.h"
#include "core/usage_cost.h"

namespace brindle::services::usage_stats {

using ::brindle::core::Decimal;
using error::Result;
using error::Status;

// The parsed price of one model_pricing row, in dollars per million tokens.
struct ModelPricing {
    std::string model_id; // the row that matched
    Decimal input, output, cache_read, cache_creation;
    ::brindle::core::ModelPricing prices() const { return {input, output, cache_read, cache_creation}; }
};

// Prices found during one back-fill run, by the model text of the row.
using PricingCache = std::unordered_map<std::string, ModelPricing>;

// The lower-cased name without vendor path, variant tag or "[1m]" marker; none
// for names that never have a price ("", "null", "unknown").
std::optional<std::string> base_model_name(std::string_view model);
// The names tried for a model, in the order they are tried.
std::vector<std::string> candidate_model_names(std::string_view model);
// Whether a candidate is specific enough to be matched by prefix.
bool qualifies_for_prefix_match(std::string_view candidate);

// On a connection whose lock the caller holds.
Result<std::optional<database::readers::ModelPriceRow>> lookup_model_pricing_row(database::sqlite::Connection& conn,
                                                                                 std::string_view model);
Result<std::optional<ModelPricing>> get_model_pricing(database::sqlite::Connection& conn, std::string_view model);
Result<std::optional<ModelPricing>> cached_model_pricing(database::sqlite::Connection& conn, PricingCache& cache,
                                                         const std::string& model);
// The price used for new rows: every failure counts as "no price".
std::optional<ModelPricing> find_model_pricing(database::sqlite::Connection& conn, std::string_view model);

// A cost as stored: exactly six fractional digits, further digits cut off.
std::string cost_text(const Decimal& value);

// Rows without a cost priced again; the number of rows updated.
Result<std::int64_t> backfill_missing_costs(database::Database& db);
// The same on a held connection, optionally only for rows of one model.
Result<std::int64_t> backfill_missing_costs_with_conn(database::sqlite::Connection& conn,
                                                      const std::optional<std::string>& model = std::nullopt);

// One usage entry read from a tool's own log.
struct ImportedUsage {
    std::string app_type;
    std::string model;
    std::int64_t created_at = 0;
    std::uint32_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_creation_tokens = 0;
};

// The condition (over the request-log alias `l`) that leaves out imported rows
// which double a successful proxy row.
std::string session_log_dedup_filter_sql();
// The billable input tokens over alias `l` (net of cache reads for codex and gemini).
std::string effective_input_tokens_sql();
// True when the entry must not be imported: its request id exists, or the proxy
// logged the same request.
Result<bool> session_entry_already_logged(database::sqlite::Connection& conn, std::string_view request_id,
                                          const ImportedUsage& entry);
Result<bool> has_matching_proxy_log(database::sqlite::Connection& conn, const ImportedUsage& entry);

// One day of the daily usage trend.
struct DayBucket {
    std::string key;   // "%Y-%m-%d"
    std::string label; // "%m/%d"
    std::int64_t requests = 0, tokens = 0, errors = 0;
    double cost_usd = 0;
};
// Appends one empty bucket per day offset in [first_offset, end_offset).
void push_empty_day_buckets(std::chrono::year_month_day first, std::int64_t first_offset, std::int64_t end_offset,
                            std::vector<DayBucket>& buckets);

// Installs the back-fill as the database's usage-maintenance hook.
void install_backfill_hook();

} // namespace brindle::services::usage_stats
