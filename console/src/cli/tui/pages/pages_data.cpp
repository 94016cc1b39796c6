#include "cli/i18n.h"
#include "cli/tui/pages/pages_data.h"
#include "cli/tui/pages/usage_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <set>

#include <sqlite3.h>

#include "database/dao/proxy.h"
#include "proxy_service/runtime_sessions.h"
#include "services/usage_stats/usage_stats.h"
#include "services/web_request/text.h"
#include "app_state/app_state.h"
#include "cli/tui/work/jobs.h"
#include "text/text.h"
#include "text/clock.h"
#include "cli/startup_services.h"

namespace brindle::cli::tui::pages {

namespace readers = database::readers;

namespace {

std::string local_text(std::int64_t t, const char* format) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return "-";
    char buf[32];
    if (std::strftime(buf, sizeof buf, format, &tm) == 0) return "-";
    return buf;
}

using text::now_s;

using text::lower_trimmed;

} // namespace

double cost_recompute_delta(const services::usage_stats::ModelPricing& price, core::AppType app,
                            const readers::ModelUsageRow& group) {
    using ::brindle::core::Decimal;
    auto count = [](std::uint64_t v) {
        return Decimal::from_int(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)));
    };
    std::uint64_t input = group.input_tokens;
    if (app == core::AppType::Codex || app == core::AppType::Gemini)
        input = input > group.cache_read_tokens ? input - group.cache_read_tokens : 0;
    Decimal cost = count(input) * price.input + count(group.output_tokens) * price.output +
                   count(group.cache_read_tokens) * price.cache_read +
                   count(group.cache_creation_tokens) * price.cache_creation;
    const std::string m = ::brindle::text::trimmed(group.cost_multiplier);
    cost = cost.shift_down(6) * Decimal::parse(m).value_or(Decimal::from_int(1));
    const std::string text = cost.to_string();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return std::numeric_limits<double>::infinity();
    return std::fabs(value - group.cost_usd);
}

std::uint64_t UsageTotals::tokens() const {
    if (total_tokens != 0) return total_tokens;
    std::uint64_t sum = 0;
    for (std::uint64_t v : {input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens})
        sum = sum > UINT64_MAX - v ? UINT64_MAX : sum + v;
    return sum;
}

std::int64_t local_midnight(int days_back) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday -= days_back;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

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
    if (range == UsageRangeKind::Today) {
        for (int h = 0; h < 24; ++h) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02d", h);
            out.push_back({buf, buf});
        }
        return out;
    }
    if (end < start) return out;
    if (range == UsageRangeKind::Custom && end - start <= 86400) {
        const bool same_day = local_text(start, "%Y-%m-%d") == local_text(end, "%Y-%m-%d");
        for (std::int64_t t = start / 3600 * 3600; t <= end / 3600 * 3600; t += 3600)
            out.push_back({local_text(t, "%Y-%m-%d %H"), local_text(t, same_day ? "%H" : "%m/%d %H")});
        return out;
    }
    // One bucket per local date from the start's date through the end's.
    std::time_t tt = static_cast<std::time_t>(start);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return out;
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const std::string last = local_text(end, "%Y-%m-%d");
    for (int i = 0; i < 4000; ++i) {
        std::tm day = tm;
        day.tm_mday += i;
        const std::time_t t = std::mktime(&day);
        if (t == static_cast<std::time_t>(-1)) break;
        const std::string key = local_text(t, "%Y-%m-%d");
        out.push_back({key, local_text(t, "%m/%d")});
        if (key >= last) break;
    }
    return out;
}

std::string range_label(UsageRangeKind range, std::int64_t start, std::int64_t end) {
    switch (range) {
        case UsageRangeKind::Today: return i18n::tr("Today", "今天");
        case UsageRangeKind::Last7Days: return "7d";
        case UsageRangeKind::Last30Days: return "30d";
        case UsageRangeKind::Custom: return local_text(start, "%Y-%m-%d") + ".." + local_text(end, "%Y-%m-%d");
    }
    return {};
}

error::Result<ProxySettingsData> load_proxy_settings(core::AppType app) {
    auto state = ::brindle::cli::open_state();
    if (!state) return std::unexpected(state.error());
    auto& db = *(*state)->db;
    namespace dao = database::dao::proxy;
    ProxySettingsData out;
    auto global = dao::get_global_proxy_config(db);
    if (!global) return std::unexpected(global.error());
    out.enabled = global->proxy_enabled;
    out.listen_address = global->listen_address;
    out.serve_port = global->listen_port;
    const std::string id(core::app_id(app));
    if (auto port = dao::get_listen_port(db, id)) out.listen_port = *port;
    else out.listen_port = global->listen_port;
    if (auto per_app = dao::peek_app_proxy_config(db, id)) out.failover = per_app->auto_failover_enabled;
    if (auto status = proxy_service::recorded_proxy_status(db, false)) {
        out.running = status->running;
        for (const auto& w : status->active_workers)
            if (w.app_type == id) out.app_routed = true;
    }
    return out;
}

namespace {

// The page loads between opening and closing their connection, and the
// releases waiting for them to finish.
std::mutex g_loads_mu;
std::set<PageLoadTicket*> g_loads;
std::vector<std::promise<void>> g_released;

int check_cancel(void* ticket) {
    return static_cast<PageLoadTicket*>(ticket)->cancelled() ? 1 : 0;
}

} // namespace

void PageLoadTicket::cancel() {
    std::lock_guard lk(mu_);
    cancelled_ = true;
    if (db_) sqlite3_interrupt(db_);
}

bool PageLoadTicket::cancelled() const {
    return cancelled_.load();
}

bool PageLoadTicket::attach(sqlite3* db) {
    std::lock_guard lk(mu_);
    db_ = db;
    // An interrupt only stops the statements running when it comes; the
    // check stops the ones started after a cancel too.
    if (db) sqlite3_progress_handler(db, 1000, &check_cancel, this);
    return !cancelled_;
}

void PageLoadTicket::detach() {
    std::lock_guard lk(mu_);
    if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    db_ = nullptr;
}

bool PageLoadTicket::reading() const {
    std::lock_guard lk(mu_);
    return db_ != nullptr;
}

std::future<void> release_page_loads() {
    // A custom-range load waiting for its turn would open the database
    // during the replacement: it is dropped (the page asks again after).
    drop_waiting_custom_usage_load();
    std::promise<void> done;
    auto f = done.get_future();
    std::lock_guard lk(g_loads_mu);
    if (g_loads.empty()) {
        done.set_value();
        return f;
    }
    for (auto* t : g_loads) t->cancel();
    g_released.push_back(std::move(done));
    return f;
}

namespace {

// A read-only connection of the load's own, known to its ticket while it
// reads; the load counts as holding the database until the connection is closed.
struct LoadConnection {
    database::DatabasePtr db;
    std::optional<database::Database::Guard> guard;
    PageLoadTicket* ticket = nullptr;
    LoadConnection() = default;
    LoadConnection(const LoadConnection&) = delete;
    LoadConnection& operator=(const LoadConnection&) = delete;
    ~LoadConnection() {
        if (!ticket) return;
        ticket->detach();
        guard.reset();
        db.reset();
        std::lock_guard lk(g_loads_mu);
        g_loads.erase(ticket);
        if (g_loads.empty()) {
            for (auto& p : g_released) p.set_value();
            g_released.clear();
        }
    }
};

error::Status open_for_load(LoadConnection& c, PageLoadTicket* ticket) {
    if (ticket) {
        std::lock_guard lk(g_loads_mu);
        g_loads.insert(ticket);
        c.ticket = ticket;
    }
    if (ticket && ticket->cancelled())
        return std::unexpected(error::message_error("the page load was stopped before it read"));
    auto db = database::Database::open_read_only();
    if (!db) return std::unexpected(db.error());
    c.db = std::move(*db);
    auto guard = c.db->lock();
    if (!guard) return std::unexpected(guard.error());
    c.guard.emplace(std::move(*guard));
    if (ticket && !ticket->attach(c.guard->conn().raw()))
        return std::unexpected(error::message_error("the page load was stopped before it read"));
    return {};
}

} // namespace

error::Result<UsageData> load_usage(core::AppType app, UsageRangeKind range, std::int64_t custom_start,
                                    std::int64_t custom_end, PageLoadTicket* ticket) {
    LoadConnection lc;
    if (auto ok = open_for_load(lc, ticket); !ok) return std::unexpected(ok.error());
    auto& conn = lc.guard->conn();
    const std::string id(core::app_id(app));
    UsageData out;
    out.range = range;
    std::tie(out.start, out.end) = range_window(range, custom_start, custom_end, now_s());
    out.trend = empty_buckets(range, out.start, out.end);
    if (auto figures = fill_usage_figures(conn, id, range, out); !figures) return std::unexpected(figures.error());
    auto recent = readers::recent_request_logs(conn, provider_name_sql(), id, std::pair{out.start, out.end}, 100);
    if (!recent) return std::unexpected(recent.error());
    out.recent = std::move(*recent);
    // The figures counted the same rows (same app, window and de-duplication),
    // so the log's row count is taken from them instead of a second full pass.
    out.row_count = static_cast<std::int64_t>(out.totals.requests);
    return out;
}

error::Result<PricingData> load_pricing(core::AppType app, PageLoadTicket* ticket) {
    LoadConnection lc;
    if (auto ok = open_for_load(lc, ticket); !ok) return std::unexpected(ok.error());
    auto& conn = lc.guard->conn();
    auto list = readers::model_price_list(conn);
    if (!list) return std::unexpected(list.error());
    std::vector<PricingRow> rows;
    std::map<std::string, std::size_t> index;
    for (auto& p : *list) {
        index[p.model_id] = rows.size();
        rows.push_back({std::move(p)});
    }
    auto groups =
        readers::model_usage(conn, total_tokens_with_cache_sql(), core::app_id(app), local_midnight(29), now_s());
    if (!groups) return std::unexpected(groups.error());
    std::set<std::string> unpriced;
    PricingData out;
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
            if (*requested &&
                (!chosen || cost_recompute_delta(**requested, app, g) < cost_recompute_delta(*chosen, app, g)))
                chosen = *requested;
        }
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
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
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

} // namespace brindle::cli::tui::pages
