// Statements other subsystems run on brindle.db and the row readers that turn
// their rows into values: model prices, the session-log read position, provider
// health and the terminal UI's price list and usage summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"

namespace brindle::database::readers {

struct ModelPriceRow {
    std::string model_id;
    std::string input_cost_per_million;
    std::string output_cost_per_million;
    std::string cache_read_cost_per_million;
    std::string cache_creation_cost_per_million;
};

// Exact id first, then the shortest id that extends the name with "-"; "_" and
// "%" in the name match only themselves.
Result<std::optional<ModelPriceRow>> find_model_price(sqlite::Connection& conn, std::string_view model);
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

struct PriceListRow {
    std::string model_id, display_name, input, output, cache_read, cache_creation;
};
Result<std::vector<PriceListRow>> model_price_list(sqlite::Connection& conn);

struct UsageSummary {
    std::uint64_t requests = 0, successes = 0, total_tokens = 0, input_tokens = 0, output_tokens = 0,
                  cache_read_tokens = 0, cache_creation_tokens = 0;
    double cost_usd = 0;
    std::optional<std::uint64_t> avg_latency_ms;
};
// The effective input tokens (net of cache reads for codex and gemini) over alias l.
std::string effective_input_tokens_sql();
Result<UsageSummary> usage_summary(sqlite::Connection& conn, std::string_view app, std::int64_t start,
                                   std::int64_t end);

// Average-latency rounding: absent for NULL, negative or not finite; halves away
// from zero; saturating.
std::optional<std::uint64_t> round_latency(std::optional<double> v);

}  // namespace brindle::database::readers
