// Usage statistics helpers shared by the proxy's request log, the session-log
// import and the usage views (the pricing of a model and the cost back-fill
// live in the database, whose usage maintenance runs them:
// database/model_pricing.h):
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
#include "core/usage_cost.h"
#include "database/model_pricing.h"

namespace brindle::services::usage_stats {

using ::brindle::core::Decimal;
using error::Result;
using error::Status;

using database::model_pricing::backfill_missing_costs;
using database::model_pricing::backfill_missing_costs_with_conn;
using database::model_pricing::base_model_name;
using database::model_pricing::cached_model_pricing;
using database::model_pricing::candidate_model_names;
using database::model_pricing::cost_text;
using database::model_pricing::find_model_pricing;
using database::model_pricing::get_model_pricing;
using database::model_pricing::lookup_model_pricing_row;
using database::model_pricing::ModelPricing;
using database::model_pricing::PricingCache;
using database::model_pricing::qualifies_for_prefix_match;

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

} // namespace brindle::services::usage_stats
