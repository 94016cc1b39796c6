// The figures the Usage, Usage Details and Model Pricing pages show, as the
// snapshot carries them: the totals, trend and groups of one range, the
// prices with what each priced, and a load's answer on its way in.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/tui/data/pages_state.h"
#include "core/usage_rows.h"

namespace brindle::cli::tui::data {

struct UsageTotals {
    std::uint64_t requests = 0, successes = 0, total_tokens = 0, input_tokens = 0, output_tokens = 0,
                  cache_read_tokens = 0, cache_creation_tokens = 0;
    double cost_usd = 0;
    std::optional<std::uint64_t> avg_latency_ms;
    // total_tokens, else the sum of the four kinds.
    std::uint64_t tokens() const;
};

struct TrendBucket {
    std::string key, label;
    std::uint64_t requests = 0, tokens = 0, errors = 0;
    double cost_usd = 0;
};

// The figures of one range. For a fixed range `recent` and `row_count` are
// the app's newest rows and its row count of all time; for a custom range
// those inside it.
struct UsageData {
    UsageRangeKind range = UsageRangeKind::Today;
    std::int64_t start = 0, end = 0;
    UsageTotals totals;
    std::vector<TrendBucket> trend;
    std::vector<core::GroupUsage> providers, models;
    std::vector<core::RequestLogRow> recent;
    std::int64_t row_count = 0;
};

struct PricingRow {
    core::PriceListRow price;
    std::uint64_t requests = 0, tokens = 0;
    double cost_usd = 0;
    std::optional<std::int64_t> last_used_at;
};

struct PricingData {
    std::vector<PricingRow> rows;
    // Models used in the last 30 days that no price matched.
    std::uint64_t unpriced_models = 0, unpriced_tokens = 0;
    double unpriced_cost_usd = 0;
};

// The usage the snapshot carries: the three fixed ranges once a load brought
// them, and the custom range last loaded.
struct UsageSnapshot {
    bool loaded = false;            // the fixed ranges are here
    std::array<UsageData, 3> fixed; // today, 7 days, 30 days
    std::optional<UsageData> custom;
    // The figures of `range` (a custom one with these bounds); none before
    // they were loaded.
    const UsageData* of(UsageRangeKind range, std::int64_t start, std::int64_t end) const;
};

// What one usage load read: the fixed ranges with the prices, or one custom range.
struct UsagePart {
    bool custom = false;
    std::array<UsageData, 3> fixed;
    std::optional<UsageData> custom_range;
    std::optional<PricingData> pricing;
};

// A usage load's answer on its way to the snapshot: what was asked (the
// page's key of it and the request's id) and what the load read.
struct UsageAnswer {
    UsageRequest asked;
    std::uint64_t id = 0;
    std::expected<UsagePart, std::string> result = std::unexpected(std::string("not loaded"));
};

} // namespace brindle::cli::tui::data
