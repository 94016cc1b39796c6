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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/tui/data/pages_state.h"
#include "cli/tui/data/usage_figures.h"
#include "core/enums.h"
#include "error/errors.h"

struct sqlite3;

namespace brindle::cli::tui::data {

// Local midnight of the day `days_back` days before today.
std::int64_t local_midnight(int days_back);
// The window of a range, in Unix seconds, both ends inclusive.
std::pair<std::int64_t, std::int64_t> range_window(UsageRangeKind range, std::int64_t custom_start,
                                                   std::int64_t custom_end, std::int64_t now);
// The empty buckets of a window: hours for today and windows of at most a day, else days.
std::vector<TrendBucket> empty_buckets(UsageRangeKind range, std::int64_t start, std::int64_t end);
std::string range_label(UsageRangeKind range, std::int64_t start, std::int64_t end);

class PageLoads;

// One usage load. It reads through a connection of its own, which `cancel`
// stops from any thread: the statement running is interrupted at once, and
// the progress check of the cancel flag stops any statement the load starts
// after it. A ticket made for `loads` counts among them while its load has
// the database open; `loads` outlives the load.
struct PageLoadTicket {
    explicit PageLoadTicket(PageLoads* loads = nullptr) : loads_(loads) {}
    PageLoadTicket(const PageLoadTicket&) = delete;
    PageLoadTicket& operator=(const PageLoadTicket&) = delete;
    void cancel();
    bool cancelled() const;
    // The load's connection: attached while it reads; false when already cancelled.
    bool attach(sqlite3* db);
    void detach();
    // True while the load reads through its connection.
    bool reading() const;
    PageLoads* loads() const { return loads_; }

private:
    PageLoads* const loads_;
    mutable std::mutex mu_;
    sqlite3* db_ = nullptr;
    std::atomic<bool> cancelled_{false};
};

// The usage loads whose tickets were made for it, between opening and
// closing their connection, and the releases waiting for them to let go.
class PageLoads {
public:
    PageLoads() = default;
    PageLoads(const PageLoads&) = delete;
    PageLoads& operator=(const PageLoads&) = delete;
    // Stops every load that has the database open (or is opening it); the
    // future is ready once none of them holds it any more.
    std::future<void> release();
    // A load opens the database / has closed it.
    void enter(PageLoadTicket* ticket);
    void leave(PageLoadTicket* ticket);

private:
    std::mutex mu_;
    std::set<PageLoadTicket*> open_;
    std::vector<std::promise<void>> released_;
};

// One range's figures (a fixed range's rows and count inside its window).
error::Result<UsageData> load_usage(core::AppType app, UsageRangeKind range, std::int64_t custom_start,
                                    std::int64_t custom_end, PageLoadTicket* ticket = nullptr);
error::Result<PricingData> load_pricing(core::AppType app, PageLoadTicket* ticket = nullptr);
// The usage part of the snapshot: a fixed `range` (any of the three) reads
// the prices, the three fixed ranges, the app's newest 100 rows and its row
// count of all time, over one connection; a custom range reads only itself.
error::Result<UsagePart> load_usage_part(core::AppType app, UsageRangeKind range, std::int64_t custom_start = 0,
                                         std::int64_t custom_end = 0, PageLoadTicket* ticket = nullptr);

} // namespace brindle::cli::tui::data
