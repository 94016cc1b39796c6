/*
 * Computes a usage page's totals, trend, and top providers and models in one pass over the request
 * log. The caller sets the window and the trend buckets with their keys in UsageData beforehand;
 * fill_usage_figures reads them and writes the figures back. Each row is added to the totals, to
 * the bucket BucketFinder gives for its time, and to one provider group and one model group. After
 * the pass the sums are clamped to unsigned values, and the groups are ranked, cut to eight and
 * named.
 */
#include "cli/tui/usage_pass.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

#include "database/dao/usage.h"
#include "database/database.h"

namespace brindle::cli::tui::pages {

namespace {

namespace readers = database::readers;

// latency_n is counted apart from requests because only rows with a positive latency enter
// latency_sum.
struct Group {
    std::string key;
    std::uint64_t requests = 0, successes = 0;
    std::int64_t tokens = 0;
    double cost = 0, latency_sum = 0;
    std::uint64_t latency_n = 0;
};

// The groups of one kind (providers, models): few, so a short list searched
// from the last one hit serves better than hashing every row's text.
struct Groups {
    std::vector<Group> list;
    // An index rather than a pointer, since push_back may move the list's elements.
    std::size_t last = 0;
    // The reference holds only until the next call on the same Groups, which may grow the list.
    // The key is copied only when a group is new, so a view into the current row is enough to
    // search with.
    Group& at(std::string_view key) {
        if (last < list.size() && list[last].key == key) return list[last];
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].key == key) return list[last = i];
        list.push_back(Group{std::string(key)});
        last = list.size() - 1;
        return list.back();
    }
};

// Rounds to the nearest whole number, halves away from zero: a sum of 1001 over 2 rows gives 501.
// No rows gives none rather than 0.
std::optional<std::uint64_t> average(double sum, std::uint64_t n) {
    if (n == 0) return std::nullopt;
    const double v = std::round(sum / static_cast<double>(n));
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    // The constant is 2^64, the first double too large for the result type; converting it or
    // anything above would be undefined behaviour.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::uint64_t clamp0(std::int64_t v) {
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// The view points into SQLite's memory and ends with the next step or reset of the statement. The
// text is fetched before its byte count, the order SQLite asks for, and NULL becomes an empty
// view, so NULL and "" fall into the same group.
std::string_view column_view(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string_view();
}

std::string trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

std::optional<std::string> trim_blanks(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return std::nullopt;
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// The provider's stored name, else the session sources' own names, else its id.
error::Result<std::optional<std::string>> provider_name(database::sqlite::Connection& conn, std::string_view app,
                                                        const std::string& id) {
    auto st = conn.cached("SELECT name FROM providers WHERE id = ?1 AND app_type = ?2");
    if (!st) return std::unexpected(database::sql_error(st.error()));
    (void)(*st)->bind_all(id, app);
    auto r = (*st)->step();
    if (!r) return std::unexpected(database::sql_error(r.error()));
    // Stays empty when there is no row, the name is NULL or it holds only spaces; all three lead
    // to the fallback below.
    std::string name;
    if (*r)
        if (auto t = (*st)->optional_text(0); t && *t) name = trim_spaces(**t);
    (*st)->reset();
    if (name.empty()) {
        static const std::pair<std::string_view, std::string_view> sessions[] = {
            {"_session", "Claude (Session)"},
            {"_codex_session", "Codex (Session)"},
            {"_gemini_session", "Gemini (Session)"},
            {"_opencode_session", "OpenCode (Session)"}};
        name = id;
        for (auto [sid, label] : sessions)
            if (id == sid) name = label;
    }
    // None is left only when the chosen name, which may be the id itself, is all blanks.
    return trim_blanks(name);
}

// The model names as the page shows them: trimmed of blanks, "unknown" for
// none. The rows are grouped by their text as stored (trimming each of a
// million rows costs more than the rest of the pass) and the few groups
// merged here.
void merge_model_names(Groups& g) {
    // Groups stored as "m1" and " m1 " become one "m1" with their sums added, while "" and "  "
    // both become "unknown". Averages stay right because the latency sum and its count are added
    // separately and divided only in top_groups.
    std::vector<Group> merged;
    for (auto& m : g.list) {
        std::string name = trim_spaces(m.key);
        if (name.empty()) name = "unknown";
        auto it = std::find_if(merged.begin(), merged.end(), [&](const Group& x) { return x.key == name; });
        if (it == merged.end()) {
            m.key = std::move(name);
            merged.push_back(std::move(m));
            continue;
        }
        it->requests += m.requests;
        it->successes += m.successes;
        it->tokens += m.tokens;
        it->cost += m.cost;
        it->latency_sum += m.latency_sum;
        it->latency_n += m.latency_n;
    }
    g.list = std::move(merged);
}

// Sorts the groups in place by cost, then requests, then key, and keeps the first eight. As keys
// are unique within a list, the last comparison gives equal groups a fixed order from one refresh
// to the next.
std::vector<readers::GroupUsage> top_groups(Groups& g) {
    auto& v = g.list;
    std::sort(v.begin(), v.end(), [](const Group& a, const Group& b) {
        if (a.cost != b.cost) return a.cost > b.cost;
        if (a.requests != b.requests) return a.requests > b.requests;
        return a.key < b.key;
    });
    std::vector<readers::GroupUsage> out;
    for (std::size_t i = 0; i < v.size() && i < 8; ++i) {
        readers::GroupUsage u;
        u.key = v[i].key;
        u.requests = v[i].requests;
        u.successes = v[i].successes;
        u.tokens = clamp0(v[i].tokens);
        u.cost_usd = std::isnan(v[i].cost) ? 0.0 : std::max(v[i].cost, 0.0);
        u.avg_latency_ms = average(v[i].latency_sum, v[i].latency_n);
        out.push_back(std::move(u));
    }
    return out;
}

// The trend bucket a moment falls in, found through its quarter hour: every
// time zone's hours and days begin on a quarter hour, so all moments of one
// quarter hour share a bucket and the local time is worked out once for it.
class BucketFinder {
public:
    // The format must yield exactly the text used as keys in the trend; a moment whose text
    // matches no key gets no bucket.
    BucketFinder(const std::vector<TrendBucket>& trend, const char* format) : format_(format) {
        for (std::size_t i = 0; i < trend.size(); ++i) index_.emplace(trend[i].key, i);
    }
    std::ptrdiff_t at(std::int64_t t) {
        // Rounds down for negative times too: -1 gives (-1 - 899) / 900 = -1, where plain division
        // would give 0 and merge the quarter hours on both sides of the epoch.
        const std::int64_t q = t >= 0 ? t / 900 : (t - 899) / 900;
        // Rows read one after another often lie close in time, and this answers them without a
        // hash lookup.
        if (q == last_q_) return last_;
        // The slot starts at -1 and keeps that value when no bucket matches, so a quarter hour
        // outside the trend is also worked out only once.
        auto [it, fresh] = slots_.try_emplace(q, -1);
        if (fresh) {
            // The start of the quarter hour stands for all of it: 1000 gives q = 1 and is
            // formatted as 900.
            const std::time_t tt = static_cast<std::time_t>(q * 900);
            std::tm tm{};
            char buf[32];
            if (localtime_r(&tt, &tm) && std::strftime(buf, sizeof buf, format_, &tm) > 0)
                if (auto k = index_.find(buf); k != index_.end()) it->second = static_cast<std::ptrdiff_t>(k->second);
        }
        last_q_ = q;
        return last_ = it->second;
    }

private:
    const char* format_;
    std::unordered_map<std::string, std::size_t> index_;
    std::unordered_map<std::int64_t, std::ptrdiff_t> slots_;
    // No quotient by 900 can equal this value, so the first call does not match by accident.
    std::int64_t last_q_ = INT64_MIN;
    std::ptrdiff_t last_ = -1;
};

// Must agree with the way the trend's keys were made. A custom window up to 86400 seconds long,
// such as 00:00:00 to 23:59:59 (86399), is split by hour; from 86401 on it is split by day.
const char* bucket_format(UsageRangeKind range, std::int64_t start, std::int64_t end) {
    if (range == UsageRangeKind::Today) return "%H";
    if (range != UsageRangeKind::Custom || end - start >= 86401) return "%Y-%m-%d";
    return "%Y-%m-%d %H";
}

// Whether the window holds most of the app's log (by the time its rows
// span): such a window is read in storage order, one pass over the table,
// rather than through the time index with a table lookup for every row.
bool window_holds_most_of_log(database::sqlite::Connection& conn, std::string_view app, std::int64_t start,
                              std::int64_t end) {
    // Reads the oldest or newest time logged for the app. A failure counts as no rows, which makes
    // the caller's answer false; that choice affects how the rows are read, not which rows.
    auto edge = [&](const char* order) -> std::optional<std::int64_t> {
        auto st = conn.cached(std::string("SELECT created_at FROM proxy_request_logs WHERE app_type = ?1 ORDER BY "
                                          "created_at ") +
                              order + " LIMIT 1");
        if (!st) return std::nullopt;
        (void)(*st)->bind_all(app);
        std::optional<std::int64_t> at;
        if (auto r = (*st)->step(); r && *r) at = sqlite3_column_int64((*st)->raw(), 0);
        (*st)->reset();
        return at;
    };
    const auto first = edge("ASC"), last = edge("DESC");
    if (!first || !last || *last < *first) return false;
    const std::int64_t span = *last - *first + 1;
    // Both ends are inclusive, hence the + 1, and the result is zero or negative when window and
    // log do not overlap. For a log over 0..99 and a window of 50..200, covered is 99 - 50 + 1 =
    // 50 of a span of 100, which just counts as most.
    const std::int64_t covered = std::min(end, *last) - std::max(start, *first) + 1;
    return covered > 0 && covered * 2 >= span;
}

} // namespace

// An error while reading the log leaves out as it was, since the figures are written only after
// the loop. An error in a name lookup comes later: totals and trend are then new, and the models
// are not yet filled.
error::Status fill_usage_figures(database::sqlite::Connection& conn, std::string_view app, UsageRangeKind range,
                                 UsageData& out) {
    // Codex and Gemini count cache reads inside the input; the page counts
    // them apart (the app is the same for every row, so it is decided here).
    const bool input_holds_cache = app == "codex" || app == "gemini";
    // The unary plus keeps SQLite off the indexes for a window read whole.
    const char* plus = window_holds_most_of_log(conn, app, out.start, out.end) ? "+" : "";
    // The loop below reads these columns by position, so a change to their order must be made in
    // both places.
    auto st =
        conn.prepare(std::string("SELECT l.created_at, l.provider_id, l.model, l.status_code, l.input_tokens, "
                                 "l.output_tokens, l.cache_read_tokens, l.cache_creation_tokens, "
                                 "CAST(l.total_cost_usd AS REAL), l.latency_ms FROM proxy_request_logs l WHERE ") +
                     plus + "l.app_type = ?1 AND " + plus + "l.created_at >= ?2 AND " + plus +
                     "l.created_at <= ?3 AND " + database::dao::usage::session_log_dedup_filter_sql());
    if (!st) return std::unexpected(database::sql_error(st.error()));
    (void)st->bind_all(app, out.start, out.end);
    sqlite3_stmt* raw = st->raw();

    std::int64_t requests = 0, successes = 0, input = 0, output = 0, cache_read = 0, cache_creation = 0;
    double cost = 0, latency_sum = 0;
    std::uint64_t latency_n = 0;
    // Signed running sums, kept apart from the unsigned fields of out.trend: a negative stored
    // value then lowers a sum instead of wrapping it, and clamping happens once at the end.
    struct Sums {
        std::int64_t requests = 0, tokens = 0, errors = 0;
        double cost = 0;
    };
    // Same size and order as out.trend, so a bucket index from BucketFinder fits both.
    std::vector<Sums> trend(out.trend.size());
    BucketFinder buckets(out.trend, bucket_format(range, out.start, out.end));
    Groups providers, models;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(database::sql_error(r.error()));
        if (!*r) break;
        const std::int64_t at = sqlite3_column_int64(raw, 0);
        const std::int64_t status = sqlite3_column_int64(raw, 3);
        const std::int64_t raw_in = sqlite3_column_int64(raw, 4), outp = sqlite3_column_int64(raw, 5);
        const std::int64_t cr = sqlite3_column_int64(raw, 6), cc = sqlite3_column_int64(raw, 7);
        // An input of 1000 with 800 cache reads counts as 200. When the reads exceed the input, as
        // with 100 and 300, the input is kept as stored, since the difference would be negative.
        const std::int64_t in = input_holds_cache && raw_in >= cr ? raw_in - cr : raw_in;
        const double c = sqlite3_column_double(raw, 8);
        const std::int64_t latency = sqlite3_column_int64(raw, 9);
        const bool ok = status >= 200 && status < 300;
        // Trend and groups count input and output without the cache, while the overall total adds
        // both cache figures: 200 in, 50 out and 800 read add 250 here and 1050 there.
        const std::int64_t tokens = in + outp;
        ++requests;
        successes += ok;
        input += in;
        output += outp;
        cache_read += cr;
        cache_creation += cc;
        cost += c;
        // A latency of zero or less is left out of both the sum and the count, so it does not pull
        // the average down.
        if (latency > 0) {
            latency_sum += static_cast<double>(latency);
            ++latency_n;
        }
        // A row without a bucket is missing from the trend alone; the totals and groups still
        // count it.
        if (const auto b = buckets.at(at); b >= 0) {
            auto& s = trend[static_cast<std::size_t>(b)];
            ++s.requests;
            s.tokens += tokens;
            s.cost += c;
            s.errors += !ok;
        }
        // The two references come from separate Groups, so adding a model cannot invalidate the
        // provider's. Both column views are used before the next step, while they still hold.
        for (Group* g : {&providers.at(column_view(raw, 1)), &models.at(column_view(raw, 2))}) {
            ++g->requests;
            g->successes += ok;
            g->tokens += tokens;
            g->cost += c;
            if (latency > 0) {
                g->latency_sum += static_cast<double>(latency);
                ++g->latency_n;
            }
        }
    }
    st->reset();

    out.totals = {clamp0(requests),
                  clamp0(successes),
                  clamp0(input + output + cache_read + cache_creation),
                  clamp0(input),
                  clamp0(output),
                  clamp0(cache_read),
                  clamp0(cache_creation),
                  cost,
                  average(latency_sum, latency_n)};
    for (std::size_t i = 0; i < trend.size(); ++i) {
        out.trend[i].requests = clamp0(trend[i].requests);
        out.trend[i].tokens = clamp0(trend[i].tokens);
        out.trend[i].errors = clamp0(trend[i].errors);
        out.trend[i].cost_usd = std::max(0.0, trend[i].cost);
    }
    // Ranked by id first and named afterwards, so at most eight names are looked up however many
    // providers the log holds.
    out.providers = top_groups(providers);
    for (auto& p : out.providers) {
        auto name = provider_name(conn, app, p.key);
        if (!name) return std::unexpected(name.error());
        p.name = std::move(*name);
    }
    // Has to come before the ranking: spellings of one model that differ only in outer spaces
    // would otherwise take several of the eight places, each with part of the cost.
    merge_model_names(models);
    out.models = top_groups(models);
    return {};
}

} // namespace brindle::cli::tui::pages
