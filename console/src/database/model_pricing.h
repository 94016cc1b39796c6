// The price of a model as the model_pricing table gives it, and the back-fill
// of request-log rows stored without a cost, which the usage maintenance runs
// before it rolls old rows up:
//   model_pricing.cpp  a model name turned into candidate names and priced
//                      (exact ids first, then the shortest id that extends a
//                      candidate)
//   cost_backfill.cpp  rows stored without a cost priced again once a price exists
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/usage_cost.h"
#include "database/database.h"
#include "database/readers.h"

namespace brindle::database::model_pricing {

using ::brindle::core::Decimal;
using error::Result;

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
Result<std::optional<readers::ModelPriceRow>> lookup_model_pricing_row(sqlite::Connection& conn,
                                                                       std::string_view model);
Result<std::optional<ModelPricing>> get_model_pricing(sqlite::Connection& conn, std::string_view model);
Result<std::optional<ModelPricing>> cached_model_pricing(sqlite::Connection& conn, PricingCache& cache,
                                                         const std::string& model);
// The price used for new rows: every failure counts as "no price".
std::optional<ModelPricing> find_model_pricing(sqlite::Connection& conn, std::string_view model);

// A cost as stored: exactly six fractional digits, further digits cut off.
std::string cost_text(const Decimal& value);

// Rows without a cost priced again; the number of rows updated.
Result<std::int64_t> backfill_missing_costs(Database& db);
// The same on a held connection, optionally only for rows of one model.
Result<std::int64_t> backfill_missing_costs_with_conn(sqlite::Connection& conn,
                                                      const std::optional<std::string>& model = std::nullopt);

} // namespace brindle::database::model_pricing
