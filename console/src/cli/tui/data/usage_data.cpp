/*
 * Works out the time window of a usage page, prepares its empty trend buckets and reads figures
 * and prices over a read-only connection that another thread can stop. A load enters its ticket in
 * PageLoads, opens the database, attaches the connection to the ticket and then reads; the
 * destructor of LoadConnection undoes those steps on success and failure alike. The ticket's mutex
 * guards the connection handle, and PageLoads keeps the set of open loads that a release waits
 * for. The bucket keys made here must equal the bucket text of the trend query, or the figures
 * find no place.
 */
#include "cli/tui/data/usage_data.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <set>

#include <sqlite3.h>

#include "cli/base/i18n.h"
#include "cli/tui/data/usage_pass.h"
#include "database/dao/usage.h"
#include "database/database.h"
#include "database/readers.h"
#include "services/usage_stats/usage_stats.h"
#include "text/clock.h"
#include "text/text.h"

namespace brindle::cli::tui::data {

namespace readers = database::readers;

namespace {

std::string local_text(std::int64_t t, const char* format) {
    return text::format_time(t, format, text::Zone::Local).value_or("-");
}

using text::now_s;

using text::lower_trimmed;

} // namespace

// How far the group's logged cost is from its cost recomputed with `price`
// (exact decimals; the cost multiplier applied; infinity when unreadable).
static double cost_recompute_delta(const services::usage_stats::ModelPricing& price, core::AppType app,
                                   const readers::ModelUsageRow& group) {
    using ::brindle::core::Decimal;
    // Decimal takes a signed integer, so a larger count is capped at INT64_MAX instead of turning
    // negative.
    auto count = [](std::uint64_t v) {
        return Decimal::from_int(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)));
    };
    // For these two apps the input count includes the cache reads, which have their own price
    // below. With 1000 input and 800 cache-read tokens, 200 are charged as input and 800 as cache
    // reads. The comparison keeps the unsigned subtraction from wrapping.
    std::uint64_t input = group.input_tokens;
    if (app == core::AppType::Codex || app == core::AppType::Gemini)
        input = input > group.cache_read_tokens ? input - group.cache_read_tokens : 0;
    Decimal cost = count(input) * price.input + count(group.output_tokens) * price.output +
                   count(group.cache_read_tokens) * price.cache_read +
                   count(group.cache_creation_tokens) * price.cache_creation;
    const std::string m = ::brindle::text::trimmed(group.cost_multiplier);
    // Prices are per million tokens, hence the shift by six decimal places: 200 tokens at a price
    // of 3 give 600, then 0.0006. A multiplier that does not parse counts as 1.
    cost = cost.shift_down(6) * Decimal::parse(m).value_or(Decimal::from_int(1));
    const std::string text = cost.to_string();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return std::numeric_limits<double>::infinity();
    return std::fabs(value - group.cost_usd);
}

std::int64_t local_midnight(int days_back) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The day may drop to zero or below; mktime carries it into the previous month. On 3 March of
    // a common year, 6 days back gives day -3, which becomes 25 February.
    tm.tm_mday -= days_back;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // Lets mktime work out whether summer time held on the target day; today's flag could put the
    // result an hour off midnight.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

// The fixed ranges count today as one of their days, so seven days start at the midnight 6 days
// back and thirty at 29. The custom bounds are used only for Custom and pass through unchecked.
std::pair<std::int64_t, std::int64_t> range_window(UsageRangeKind range, std::int64_t custom_start,
                                                   std::int64_t custom_end, std::int64_t now) {
    switch (range) {
        case UsageRangeKind::Today: return {local_midnight(0), now};
        case UsageRangeKind::Last7Days: return {local_midnight(6), now};
        case UsageRangeKind::Last30Days: return {local_midnight(29), now};
        case UsageRangeKind::Custom: return {custom_start, custom_end};
    }
    return {0, now};
}

std::vector<TrendBucket> empty_buckets(UsageRangeKind range, std::int64_t start, std::int64_t end) {
    std::vector<TrendBucket> out;
    // Today gets 24 buckets, "00" to "23", whatever the current hour, so hours still to come show
    // as zero. The bounds are not looked at.
    if (range == UsageRangeKind::Today) {
        for (int h = 0; h < 24; ++h) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02d", h);
            out.push_back({buf, buf});
        }
        return out;
    }
    if (end < start) return out;
    // Both ends are rounded down to the hour and included: in a zone of whole-hour offset, 10:20
    // to 12:05 gives the buckets 10, 11 and 12. A window of exactly 86400 seconds therefore gets
    // 25.
    if (range == UsageRangeKind::Custom && end - start <= 86400) {
        // The key carries the date in either case; only the label drops it when both ends fall on
        // one local date.
        const bool same_day = local_text(start, "%Y-%m-%d") == local_text(end, "%Y-%m-%d");
        for (std::int64_t t = start / 3600 * 3600; t <= end / 3600 * 3600; t += 3600)
            out.push_back({local_text(t, "%Y-%m-%d %H"), local_text(t, same_day ? "%H" : "%m/%d %H")});
        return out;
    }
    // One bucket per local date from the start's date through the end's.
    std::time_t tt = static_cast<std::time_t>(start);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return out;
    // Stepping from noon to noon keeps a summer-time change of an hour from skipping or repeating
    // a date.
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const std::string last = local_text(end, "%Y-%m-%d");
    // The cap bounds the work for a very wide window at 4000 days, a little under eleven years;
    // dates after that get no bucket.
    for (int i = 0; i < 4000; ++i) {
        // A fresh copy is taken for each step because mktime rewrites its argument; adding i to an
        // already advanced date would add up the offsets.
        std::tm day = tm;
        day.tm_mday += i;
        const std::time_t t = std::mktime(&day);
        if (t == static_cast<std::time_t>(-1)) break;
        const std::string key = local_text(t, "%Y-%m-%d");
        out.push_back({key, local_text(t, "%m/%d")});
        // Year-month-day text sorts in date order, so comparing strings is enough to find the last
        // day, which is itself included.
        if (key >= last) break;
    }
    return out;
}

std::string range_label(UsageRangeKind range, std::int64_t start, std::int64_t end) {
    switch (range) {
        case UsageRangeKind::Today: return base::i18n::tr("Today", "今天");
        case UsageRangeKind::Last7Days: return "7d";
        case UsageRangeKind::Last30Days: return "30d";
        case UsageRangeKind::Custom: return local_text(start, "%Y-%m-%d") + ".." + local_text(end, "%Y-%m-%d");
    }
    return {};
}

namespace {

// SQLite calls this while a statement runs; a nonzero return makes it abandon the statement as
// interrupted.
int check_cancel(void* ticket) {
    return static_cast<PageLoadTicket*>(ticket)->cancelled() ? 1 : 0;
}

} // namespace

// The lock is held across the interrupt so that detach, which a load calls before closing its
// connection, cannot finish in between and leave a dangling handle. The flag is never cleared, so
// a cancelled ticket cannot serve another load.
void PageLoadTicket::cancel() {
    std::lock_guard lk(mu_);
    cancelled_ = true;
    if (db_) sqlite3_interrupt(db_);
}

bool PageLoadTicket::cancelled() const {
    return cancelled_.load();
}

// Shares its lock with cancel: either cancel came first and this returns false, or cancel finds
// the handle and interrupts it. The handle stays attached even when the answer is false, so detach
// is needed then too.
bool PageLoadTicket::attach(sqlite3* db) {
    std::lock_guard lk(mu_);
    db_ = db;
    // An interrupt only stops the statements running when it comes; the
    // check stops the ones started after a cancel too.
    if (db) sqlite3_progress_handler(db, 1000, &check_cancel, this);
    return !cancelled_;
}

// Has to run before the connection closes. It also removes the progress handler, which holds a
// bare pointer to this ticket. Without an attached connection it does nothing.
void PageLoadTicket::detach() {
    std::lock_guard lk(mu_);
    if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    db_ = nullptr;
}

bool PageLoadTicket::reading() const {
    std::lock_guard lk(mu_);
    return db_ != nullptr;
}

// With no load open the future is ready on return; otherwise its promise is parked until leave
// empties the set. Holding the lock while cancelling keeps a load from leaving, so the ticket
// pointers stay valid. The order is this mutex first, then the ticket's; code holding a ticket's
// mutex must not call in here.
std::future<void> PageLoads::release() {
    std::promise<void> done;
    auto f = done.get_future();
    std::lock_guard lk(mu_);
    if (open_.empty()) {
        done.set_value();
        return f;
    }
    for (auto* t : open_) t->cancel();
    released_.push_back(std::move(done));
    return f;
}

void PageLoads::enter(PageLoadTicket* ticket) {
    std::lock_guard lk(mu_);
    open_.insert(ticket);
}

// Only an empty set fulfils the promises, so a load that entered after a release was asked for
// delays that release as well. Several waiting releases are answered together.
void PageLoads::leave(PageLoadTicket* ticket) {
    std::lock_guard lk(mu_);
    open_.erase(ticket);
    if (!open_.empty()) return;
    for (auto& p : released_) p.set_value();
    released_.clear();
}

namespace {

// A read-only connection of the load's own, known to its ticket while it
// reads; the load counts as holding the database until the connection is closed.
struct LoadConnection {
    // Declared before the guard so that, without a ticket, member destruction still drops the lock
    // before it closes the database.
    database::DatabasePtr db;
    std::optional<database::Database::Guard> guard;
    PageLoadTicket* ticket = nullptr;
    LoadConnection() = default;
    LoadConnection(const LoadConnection&) = delete;
    LoadConnection& operator=(const LoadConnection&) = delete;
    // The order matters: the ticket forgets the handle while it is still open, then the lock goes,
    // then the connection, and only then does the load leave. Leaving earlier would let a release
    // report the database free while this connection still held it.
    ~LoadConnection() {
        if (!ticket) return;
        ticket->detach();
        guard.reset();
        db.reset();
        if (auto* loads = ticket->loads()) loads->leave(ticket);
    }
};

// Entering comes before opening, so a release during the opening already cancels this load and
// waits for it. The ticket is stored right after, which makes the destructor of `c` pair the enter
// with a leave on every early return below.
error::Status open_for_load(LoadConnection& c, PageLoadTicket* ticket) {
    if (ticket) {
        if (auto* loads = ticket->loads()) loads->enter(ticket);
        c.ticket = ticket;
    }
    if (ticket && ticket->cancelled())
        return std::unexpected(
            error::message_error("页面加载在读取前已停止").in_english("the page load was stopped before it read"));
    auto db = database::Database::open_read_only();
    if (!db) return std::unexpected(db.error());
    c.db = std::move(*db);
    auto guard = c.db->lock();
    if (!guard) return std::unexpected(guard.error());
    c.guard.emplace(std::move(*guard));
    // Catches a cancel that came after the check above, while the database was being opened.
    if (ticket && !ticket->attach(c.guard->conn().raw()))
        return std::unexpected(
            error::message_error("页面加载在读取前已停止").in_english("the page load was stopped before it read"));
    return {};
}

} // namespace

namespace {

// One range's totals, trend and groups over [out.start, out.end].
error::Result<UsageData> read_range(database::sqlite::Connection& conn, const std::string& app, UsageRangeKind range,
                                    std::int64_t custom_start, std::int64_t custom_end, std::int64_t now) {
    UsageData out;
    out.range = range;
    // The window comes first: the buckets are cut from it, and the figures are then read for the
    // same bounds into those buckets.
    std::tie(out.start, out.end) = range_window(range, custom_start, custom_end, now);
    out.trend = empty_buckets(range, out.start, out.end);
    if (auto figures = fill_usage_figures(conn, app, range, out); !figures) return std::unexpected(figures.error());
    return out;
}

// The app's request-log rows of all time, as the figures count them.
error::Result<std::int64_t> all_time_row_count(database::sqlite::Connection& conn, const std::string& app) {
    auto st = conn.prepare("SELECT COUNT(*) FROM proxy_request_logs l WHERE l.app_type = ?1 AND " +
                           database::dao::usage::session_log_dedup_filter_sql());
    if (!st) return std::unexpected(database::sql_error(st.error()));
    (void)st->bind(1, app);
    auto row = st->step();
    if (!row) return std::unexpected(database::sql_error(row.error()));
    if (!*row) return std::int64_t{0};
    auto n = st->integer(0);
    if (!n) return std::unexpected(database::sql_error(n.error()));
    return std::max<std::int64_t>(*n, 0);
}

} // namespace

// Unlike the fixed ranges of load_usage_part, the recent rows here are limited to the window, at
// most 100 of them. The window is taken from the result of read_range, so both reads use the same
// end time.
error::Result<UsageData> load_usage(core::AppType app, UsageRangeKind range, std::int64_t custom_start,
                                    std::int64_t custom_end, PageLoadTicket* ticket) {
    LoadConnection lc;
    if (auto ok = open_for_load(lc, ticket); !ok) return std::unexpected(ok.error());
    auto& conn = lc.guard->conn();
    const std::string id(core::app_id(app));
    auto out = read_range(conn, id, range, custom_start, custom_end, now_s());
    if (!out) return out;
    auto recent = readers::recent_request_logs(conn, provider_name_sql(), id, std::pair{out->start, out->end}, 100);
    if (!recent) return std::unexpected(recent.error());
    out->recent = std::move(*recent);
    // The figures counted the same rows (same app, window and de-duplication),
    // so the window's row count is taken from them instead of a second pass.
    out->row_count = static_cast<std::int64_t>(out->totals.requests);
    return out;
}

namespace {

// The price list with each price's use over the last 30 days.
error::Result<PricingData> read_pricing(database::sqlite::Connection& conn, core::AppType app) {
    auto list = readers::model_price_list(conn);
    if (!list) return std::unexpected(list.error());
    std::vector<PricingRow> rows;
    // Maps a model id to a position rather than a pointer, since the row vector may move its
    // elements as it grows.
    std::map<std::string, std::size_t> index;
    for (auto& p : *list) {
        // The id is read before the next line moves the price away.
        index[p.model_id] = rows.size();
        rows.push_back({std::move(p)});
    }
    // Today and the 29 days before it, with cache reads and cache creation counted in the tokens.
    auto groups =
        readers::model_usage(conn, total_tokens_with_cache_sql(), core::app_id(app), local_midnight(29), now_s());
    if (!groups) return std::unexpected(groups.error());
    std::set<std::string> unpriced;
    PricingData out;
    // Adds a group to the unpriced totals. The name goes into a set, so two groups of one model
    // count as one model while their tokens and cost both add up. A placeholder response name
    // gives way to the request model if there is one. Token sums stop at UINT64_MAX instead of
    // wrapping.
    auto add_unpriced = [&](const readers::ModelUsageRow& g) {
        auto blank = [](const std::string& m) { return m.empty() || m == "null" || m == "none" || m == "unknown"; };
        std::string name = g.response_model;
        if (blank(name) && g.request_model && !g.request_model->empty()) name = *g.request_model;
        unpriced.insert(name);
        out.unpriced_tokens =
            out.unpriced_tokens > UINT64_MAX - g.total_tokens ? UINT64_MAX : out.unpriced_tokens + g.total_tokens;
        out.unpriced_cost_usd += g.cost_usd;
    };
    for (const auto& g : *groups) {
        auto price = services::usage_stats::get_model_pricing(conn, g.response_model);
        if (!price) return std::unexpected(price.error());
        std::optional<services::usage_stats::ModelPricing> chosen = *price;
        // A request model of its own may be the price that was billed: the one
        // whose recomputed cost comes closer to the logged cost is taken.
        if (g.request_model && lower_trimmed(*g.request_model) != lower_trimmed(g.response_model)) {
            auto requested = services::usage_stats::get_model_pricing(conn, *g.request_model);
            if (!requested) return std::unexpected(requested.error());
            // The comparison is strict, so a tie keeps the response model's price. With a logged
            // cost of 0.02, a recomputed 0.05 for the response model and 0.02 for the requested
            // one, the deltas are 0.03 and 0 and the requested price is chosen.
            if (*requested &&
                (!chosen || cost_recompute_delta(**requested, app, g) < cost_recompute_delta(*chosen, app, g)))
                chosen = *requested;
        }
        // A group without a price, or whose price is not in the list read above, goes to the
        // unpriced totals, so its usage is still reported.
        auto it = chosen ? index.find(chosen->model_id) : index.end();
        if (it == index.end()) {
            add_unpriced(g);
            continue;
        }
        auto& row = rows[it->second];
        row.requests += g.requests;
        row.tokens = row.tokens > UINT64_MAX - g.total_tokens ? UINT64_MAX : row.tokens + g.total_tokens;
        row.cost_usd += g.cost_usd;
        if (g.last_used_at && (!row.last_used_at || *row.last_used_at < *g.last_used_at))
            row.last_used_at = g.last_used_at;
    }
    auto lower = [](std::string s) {
        // The cast to unsigned char is required: tolower is undefined for the negative values that
        // non-ASCII bytes may have as char.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Sorting has to wait until the usage is added up, because it makes the positions in `index`
    // stale. Used prices come first, by requests, then cost, then name without regard to case;
    // full ties keep the list's order.
    std::stable_sort(rows.begin(), rows.end(), [&](const PricingRow& a, const PricingRow& b) {
        if ((a.requests > 0) != (b.requests > 0)) return a.requests > 0;
        if (a.requests != b.requests) return a.requests > b.requests;
        if (a.cost_usd != b.cost_usd) return a.cost_usd > b.cost_usd;
        return lower(a.price.model_id) < lower(b.price.model_id);
    });
    out.rows = std::move(rows);
    out.unpriced_models = unpriced.size();
    return out;
}

} // namespace

error::Result<PricingData> load_pricing(core::AppType app, PageLoadTicket* ticket) {
    LoadConnection lc;
    if (auto ok = open_for_load(lc, ticket); !ok) return std::unexpected(ok.error());
    return read_pricing(lc.guard->conn(), app);
}

error::Result<UsagePart> load_usage_part(core::AppType app, UsageRangeKind range, std::int64_t custom_start,
                                         std::int64_t custom_end, PageLoadTicket* ticket) {
    // Handled before a connection is opened here, since load_usage opens its own and enters the
    // same ticket. The prices stay unset in this case.
    if (range == UsageRangeKind::Custom) {
        auto one = load_usage(app, range, custom_start, custom_end, ticket);
        if (!one) return std::unexpected(one.error());
        UsagePart part;
        part.custom = true;
        part.custom_range = std::move(*one);
        return part;
    }
    LoadConnection lc;
    if (auto ok = open_for_load(lc, ticket); !ok) return std::unexpected(ok.error());
    auto& conn = lc.guard->conn();
    const std::string id(core::app_id(app));
    UsagePart part;
    auto pricing = read_pricing(conn, app);
    if (!pricing) return std::unexpected(pricing.error());
    part.pricing = std::move(*pricing);
    // Read once so that the three ranges end at the same second.
    const std::int64_t now = now_s();
    // UsageSnapshot::of uses the enum value as the index into `fixed`, so this order must follow
    // the enum's.
    constexpr UsageRangeKind kFixed[] = {UsageRangeKind::Today, UsageRangeKind::Last7Days, UsageRangeKind::Last30Days};
    for (std::size_t i = 0; i < part.fixed.size(); ++i) {
        auto r = read_range(conn, id, kFixed[i], 0, 0, now);
        if (!r) return std::unexpected(r.error());
        part.fixed[i] = std::move(*r);
    }
    // The newest rows and the count are the log's of all time, the same for
    // every fixed range.
    auto recent = readers::recent_request_logs(conn, provider_name_sql(), id, std::nullopt, 100);
    if (!recent) return std::unexpected(recent.error());
    auto count = all_time_row_count(conn, id);
    if (!count) return std::unexpected(count.error());
    for (auto& r : part.fixed) {
        r.recent = *recent;
        r.row_count = *count;
    }
    return part;
}

} // namespace brindle::cli::tui::data
