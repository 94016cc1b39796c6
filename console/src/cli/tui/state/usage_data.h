// The usage and pricing part of the snapshot: what the Usage, Usage Details
// and Model Pricing pages show, and the one load that reads it from the
// request log. A load of the fixed ranges reads today, the last 7 and the last
// 30 days, the app's newest requests and the prices together; a custom range
// is loaded on its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/tui/state/pages_state.h"
#include "core/enums.h"
#include "database/readers.h"
#include "error/errors.h"
#include "services/usage_stats/usage_stats.h"

struct sqlite3;

namespace brindle::cli::tui::pages {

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
    std::vector<database::readers::GroupUsage> providers, models;
    std::vector<database::readers::RequestLogRow> recent;
    std::int64_t row_count = 0;
};

struct PricingRow {
    database::readers::PriceListRow price;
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
    PageState::UsageRequest asked;
    std::uint64_t id = 0;
    std::expected<UsagePart, std::string> result = std::unexpected(std::string("not loaded"));
};

// Local midnight of the day `days_back` days before today.
std::int64_t local_midnight(int days_back);
// The window of a range, in Unix seconds, both ends inclusive.
std::pair<std::int64_t, std::int64_t> range_window(UsageRangeKind range, std::int64_t custom_start,
                                                   std::int64_t custom_end, std::int64_t now);
// The empty buckets of a window: hours for today and windows of at most a day, else days.
std::vector<TrendBucket> empty_buckets(UsageRangeKind range, std::int64_t start, std::int64_t end);
std::string range_label(UsageRangeKind range, std::int64_t start, std::int64_t end);

// One usage load. It reads through a connection of its own, which `cancel`
// stops from any thread: the statement running is interrupted at once, and
// the progress check of the cancel flag stops any statement the load starts
// after it.
struct PageLoadTicket {
    void cancel();
    bool cancelled() const;
    // The load's connection: attached while it reads; false when already cancelled.
    bool attach(sqlite3* db);
    void detach();
    // True while the load reads through its connection.
    bool reading() const;

private:
    mutable std::mutex mu_;
    sqlite3* db_ = nullptr;
    std::atomic<bool> cancelled_{false};
};

// Stops every load that holds a ticket and has the database open (or is
// opening it); the future is ready once none of them holds it any more.
std::future<void> release_page_loads();

// One range's figures (a fixed range's rows and count inside its window).
error::Result<UsageData> load_usage(core::AppType app, UsageRangeKind range, std::int64_t custom_start,
                                    std::int64_t custom_end, PageLoadTicket* ticket = nullptr);
// How far the group's logged cost is from its cost recomputed with `price`
// (exact decimals; the cost multiplier applied; infinity when unreadable).
double cost_recompute_delta(const services::usage_stats::ModelPricing& price, core::AppType app,
                            const database::readers::ModelUsageRow& group);
error::Result<PricingData> load_pricing(core::AppType app, PageLoadTicket* ticket = nullptr);
// The usage part of the snapshot: a fixed `range` (any of the three) reads
// the prices, the three fixed ranges, the app's newest 100 rows and its row
// count of all time, over one connection; a custom range reads only itself.
error::Result<UsagePart> load_usage_part(core::AppType app, UsageRangeKind range, std::int64_t custom_start = 0,
                                         std::int64_t custom_end = 0, PageLoadTicket* ticket = nullptr);

} // namespace brindle::cli::tui::pages
