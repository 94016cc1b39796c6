#include "cli/tui/pages/usage_pass.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "database/dao/usage.h"
#include "database/dao/usage_slots.h"
#include "database/database.h"
#include "database/readers.h"
#include "threads/threads.h"
#include "text/text.h"
#include "text/trimmed_or_none.h"

namespace brindle::cli::tui::pages {

namespace {

namespace readers = database::readers;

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
    std::size_t last = 0;
    Group& at(std::string_view key) {
        if (last < list.size() && list[last].key == key) return list[last];
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].key == key) return list[last = i];
        list.push_back(Group{std::string(key)});
        last = list.size() - 1;
        return list.back();
    }
};

std::optional<std::uint64_t> average(double sum, std::uint64_t n) {
    if (n == 0) return std::nullopt;
    const double v = std::round(sum / static_cast<double>(n));
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::uint64_t clamp0(std::int64_t v) {
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

std::string_view column_view(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string_view();
}

// The provider's stored name, else the session sources' own names, else its id.
error::Result<std::optional<std::string>> provider_name(database::sqlite::Connection& conn, std::string_view app,
                                                        const std::string& id) {
    auto st = conn.cached("SELECT name FROM providers WHERE id = ?1 AND app_type = ?2");
    if (!st) return std::unexpected(database::sql_error(st.error()));
    (void)(*st)->bind_all(id, app);
    auto r = (*st)->step();
    if (!r) return std::unexpected(database::sql_error(r.error()));
    std::string name;
    if (*r)
        if (auto t = (*st)->optional_text(0); t && *t) name = text::trimmed(**t, " ");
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
    return text::trimmed_or_none(name, text::kLineSpace);
}

// The model names as the page shows them: trimmed of blanks, "unknown" for
// none. The rows are grouped by their text as stored (trimming each of a
// million rows costs more than the rest of the pass) and the few groups
// merged here.
void merge_model_names(Groups& g) {
    std::vector<Group> merged;
    for (auto& m : g.list) {
        std::string name = text::trimmed(m.key, " ");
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
    BucketFinder(const std::vector<TrendBucket>& trend, const char* format) : format_(format) {
        for (std::size_t i = 0; i < trend.size(); ++i) index_.emplace(trend[i].key, i);
    }
    std::ptrdiff_t at(std::int64_t t) {
        const std::int64_t q = t >= 0 ? t / 900 : (t - 899) / 900;
        if (q == last_q_) return last_;
        auto [it, fresh] = slots_.try_emplace(q, -1);
        if (fresh) {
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
    std::int64_t last_q_ = INT64_MIN;
    std::ptrdiff_t last_ = -1;
};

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
    const std::int64_t covered = std::min(end, *last) - std::max(start, *first) + 1;
    return covered > 0 && covered * 2 >= span;
}

} // namespace

namespace {

// What one slice of the window adds up to.
struct Partial {
    Group all; // requests, successes, cost and latency of every row
    std::int64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
    struct Sums {
        std::int64_t requests = 0, tokens = 0, errors = 0;
        double cost = 0;
    };
    std::vector<Sums> trend;
    Groups providers, models;
};

void add_group(Group& into, const Group& g) {
    into.requests += g.requests;
    into.successes += g.successes;
    into.tokens += g.tokens;
    into.cost += g.cost;
    into.latency_sum += g.latency_sum;
    into.latency_n += g.latency_n;
}

void merge_into(Partial& into, const Partial& p) {
    add_group(into.all, p.all);
    into.input += p.input;
    into.output += p.output;
    into.cache_read += p.cache_read;
    into.cache_creation += p.cache_creation;
    for (std::size_t i = 0; i < into.trend.size() && i < p.trend.size(); ++i) {
        into.trend[i].requests += p.trend[i].requests;
        into.trend[i].tokens += p.trend[i].tokens;
        into.trend[i].errors += p.trend[i].errors;
        into.trend[i].cost += p.trend[i].cost;
    }
    for (const auto& g : p.providers.list) add_group(into.providers.at(g.key), g);
    for (const auto& g : p.models.list) add_group(into.models.at(g.key), g);
}

// The rows of [from, to] of the window, one pass (`plus` keeps SQLite off the
// indexes for a window read whole).
error::Status read_slice(database::sqlite::Connection& conn, std::string_view app, const char* bucket_format_text,
                         const std::vector<TrendBucket>& buckets_of_window, std::int64_t from, std::int64_t to,
                         bool plus, Partial& out) {
    // The page counts cache reads apart from the input (the app is the same
    // for every row, so the rule is decided here).
    const bool input_holds_cache = database::readers::input_holds_cache_reads(app);
    const char* p = plus ? "+" : "";
    auto st =
        conn.prepare(std::string("SELECT l.created_at, l.provider_id, l.model, l.status_code, l.input_tokens, "
                                 "l.output_tokens, l.cache_read_tokens, l.cache_creation_tokens, "
                                 "CAST(l.total_cost_usd AS REAL), l.latency_ms FROM proxy_request_logs l WHERE ") +
                     p + "l.app_type = ?1 AND " + p + "l.created_at >= ?2 AND " + p + "l.created_at <= ?3 AND " +
                     database::dao::usage::session_log_dedup_filter_sql());
    if (!st) return std::unexpected(database::sql_error(st.error()));
    (void)st->bind_all(app, from, to);
    sqlite3_stmt* raw = st->raw();
    out.trend.assign(buckets_of_window.size(), {});
    BucketFinder buckets(buckets_of_window, bucket_format_text);
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(database::sql_error(r.error()));
        if (!*r) break;
        const std::int64_t at = sqlite3_column_int64(raw, 0);
        const std::int64_t status = sqlite3_column_int64(raw, 3);
        const std::int64_t raw_in = sqlite3_column_int64(raw, 4), outp = sqlite3_column_int64(raw, 5);
        const std::int64_t cr = sqlite3_column_int64(raw, 6), cc = sqlite3_column_int64(raw, 7);
        const std::int64_t in = database::readers::effective_input_tokens(input_holds_cache, raw_in, cr);
        const double c = sqlite3_column_double(raw, 8);
        const std::int64_t latency = sqlite3_column_int64(raw, 9);
        const bool ok = status >= 200 && status < 300;
        const std::int64_t tokens = in + outp;
        out.input += in;
        out.output += outp;
        out.cache_read += cr;
        out.cache_creation += cc;
        if (const auto b = buckets.at(at); b >= 0) {
            auto& sums = out.trend[static_cast<std::size_t>(b)];
            ++sums.requests;
            sums.tokens += tokens;
            sums.cost += c;
            sums.errors += !ok;
        }
        for (Group* g : {&out.all, &out.providers.at(column_view(raw, 1)), &out.models.at(column_view(raw, 2))}) {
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
    return {};
}

int stop_when_cancelled(void* cancelled) {
    return (*static_cast<const std::function<bool()>*>(cancelled))() ? 1 : 0;
}

// A slice read on a connection of its own, stopped by the load's cancel.
error::Status read_slice_apart(std::string_view app, const char* format, const std::vector<TrendBucket>& buckets,
                               std::int64_t from, std::int64_t to, const std::function<bool()>& cancelled,
                               Partial& out) {
    if (cancelled && cancelled()) return std::unexpected(error::message_error("interrupted"));
    auto db = database::Database::open_read_only();
    if (!db) return std::unexpected(db.error());
    auto guard = (*db)->lock();
    if (!guard) return std::unexpected(guard.error());
    sqlite3* handle = guard->conn().raw();
    if (cancelled)
        sqlite3_progress_handler(handle, 1000, &stop_when_cancelled, const_cast<std::function<bool()>*>(&cancelled));
    auto st = read_slice(guard->conn(), app, format, buckets, from, to, false, out);
    sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    return st;
}

// How many slices a window is read in at once: a window of days holds enough
// rows for a few threads to pay off.
std::size_t slice_count(std::int64_t start, std::int64_t end) {
    if (end - start < 2 * 86400) return 1;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores < 2 ? 1 : std::min<std::size_t>(4, cores);
}

// A read transaction over the statements of its scope (none when one is open).
struct ReadTransaction {
    database::sqlite::Connection& conn;
    bool open;
    explicit ReadTransaction(database::sqlite::Connection& c)
        : conn(c), open(c.autocommit() && static_cast<bool>(c.exec("BEGIN"))) {}
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction() {
        if (open) (void)conn.exec("COMMIT");
    }
};

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Adds the sums of the built quarter hours wholly inside [start, end] and
// returns the spans of the window left to read from the log: its partial
// quarter hours at either end and those not built (yet, or again).
error::Result<Spans> add_slot_sums(database::sqlite::Connection& conn, std::string_view app, const char* format,
                                   const std::vector<TrendBucket>& trend, std::int64_t start, std::int64_t end,
                                   Partial& into) {
    namespace slots = database::dao::usage_slots;
    constexpr std::int64_t q = slots::kSlotSeconds;
    const std::int64_t first = slots::slot_of(start + q - 1), last = slots::slot_of(end + 1) - 1;
    if (first > last) return Spans{{start, end}};
    auto runs = slots::built_runs(conn, first, last);
    if (!runs) return std::unexpected(runs.error());
    Spans rest;
    std::int64_t at = start;
    for (const auto& [a, b] : *runs) {
        if (a * q > at) rest.emplace_back(at, a * q - 1);
        at = (b + 1) * q;
    }
    if (at <= end) rest.emplace_back(at, end);
    if (runs->empty()) return rest;
    auto st = conn.prepare(
        "SELECT r.slot, r.provider_id, r.model, r.request_count, r.success_count, r.input_tokens, r.output_tokens, "
        "r.cache_read_tokens, r.cache_creation_tokens, r.total_cost_usd, r.latency_sum_ms, r.latency_count FROM "
        "usage_slot_rollups r JOIN usage_slot_built b ON b.slot = r.slot WHERE r.slot BETWEEN ?1 AND ?2 AND "
        "r.app_type = ?3");
    if (!st) return std::unexpected(database::sql_error(st.error()));
    (void)st->bind_all(first, last, app);
    sqlite3_stmt* raw = st->raw();
    BucketFinder buckets(trend, format);
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(database::sql_error(r.error()));
        if (!*r) break;
        const std::int64_t requests = sqlite3_column_int64(raw, 3), successes = sqlite3_column_int64(raw, 4);
        const std::int64_t in = sqlite3_column_int64(raw, 5), outp = sqlite3_column_int64(raw, 6);
        const double cost = sqlite3_column_double(raw, 9);
        const std::int64_t latency_sum = sqlite3_column_int64(raw, 10), latency_n = sqlite3_column_int64(raw, 11);
        into.input += in;
        into.output += outp;
        into.cache_read += sqlite3_column_int64(raw, 7);
        into.cache_creation += sqlite3_column_int64(raw, 8);
        if (const auto b = buckets.at(sqlite3_column_int64(raw, 0) * q); b >= 0) {
            auto& sums = into.trend[static_cast<std::size_t>(b)];
            sums.requests += requests;
            sums.tokens += in + outp;
            sums.cost += cost;
            sums.errors += requests - successes;
        }
        for (Group* g : {&into.all, &into.providers.at(column_view(raw, 1)), &into.models.at(column_view(raw, 2))}) {
            g->requests += static_cast<std::uint64_t>(requests);
            g->successes += static_cast<std::uint64_t>(successes);
            g->tokens += in + outp;
            g->cost += cost;
            g->latency_sum += static_cast<double>(latency_sum);
            g->latency_n += static_cast<std::uint64_t>(latency_n);
        }
    }
    return rest;
}

// The rows of [from, to] from the log; a span of days in a few slices at once.
error::Status read_window(database::sqlite::Connection& conn, std::string_view app, const char* format,
                          const std::vector<TrendBucket>& trend, std::int64_t from_at, std::int64_t to_at,
                          const std::function<bool()>& cancelled, Partial& into) {
    const std::size_t slices = slice_count(from_at, to_at);
    std::vector<Partial> parts(slices);
    std::vector<error::Status> results(slices);
    if (slices == 1) {
        results[0] = read_slice(conn, app, format, trend, from_at, to_at,
                                window_holds_most_of_log(conn, app, from_at, to_at), parts[0]);
    } else {
        // Equal spans of time; the first on this thread and connection, the
        // others each on a thread and connection of their own.
        const std::int64_t len = to_at - from_at + 1;
        auto bounds = [&](std::size_t i) {
            const auto n = static_cast<std::int64_t>(slices);
            const std::int64_t from = from_at + len * static_cast<std::int64_t>(i) / n;
            const std::int64_t to = i + 1 == slices ? to_at : from_at + len * static_cast<std::int64_t>(i + 1) / n - 1;
            return std::pair{from, to};
        };
        std::vector<threads::Thread> readers;
        for (std::size_t i = 1; i < slices; ++i) {
            auto run = [&, i] {
                const auto [from, to] = bounds(i);
                results[i] = read_slice_apart(app, format, trend, from, to, cancelled, parts[i]);
            };
            try {
                readers.push_back(threads::start("brindle-usage", run));
            } catch (const std::system_error&) {
                run(); // no thread to be had: this one reads it
            }
        }
        const auto [from, to] = bounds(0);
        results[0] = read_slice(conn, app, format, trend, from, to, false, parts[0]);
        for (auto& t : readers) t.join();
    }
    for (const auto& r : results)
        if (!r) return r;
    for (const auto& p : parts) merge_into(into, p);
    return {};
}

} // namespace

error::Status fill_usage_figures(database::sqlite::Connection& conn, std::string_view app, UsageRangeKind range,
                                 UsageData& out, const std::function<bool()>& cancelled) {
    const char* format = bucket_format(range, out.start, out.end);
    Partial all;
    all.trend.assign(out.trend.size(), {});
    // The sums and the list of built quarter hours are read in one snapshot.
    ReadTransaction snapshot(conn);
    auto from_log = add_slot_sums(conn, app, format, out.trend, out.start, out.end, all);
    if (!from_log) return std::unexpected(from_log.error());
    for (const auto& [from, to] : *from_log)
        if (auto st = read_window(conn, app, format, out.trend, from, to, cancelled, all); !st) return st;

    out.totals = {all.all.requests,
                  all.all.successes,
                  clamp0(all.input + all.output + all.cache_read + all.cache_creation),
                  clamp0(all.input),
                  clamp0(all.output),
                  clamp0(all.cache_read),
                  clamp0(all.cache_creation),
                  all.all.cost,
                  average(all.all.latency_sum, all.all.latency_n)};
    for (std::size_t i = 0; i < out.trend.size() && i < all.trend.size(); ++i) {
        out.trend[i].requests = clamp0(all.trend[i].requests);
        out.trend[i].tokens = clamp0(all.trend[i].tokens);
        out.trend[i].errors = clamp0(all.trend[i].errors);
        out.trend[i].cost_usd = std::max(0.0, all.trend[i].cost);
    }
    out.providers = top_groups(all.providers);
    for (auto& p : out.providers) {
        auto name = provider_name(conn, app, p.key);
        if (!name) return std::unexpected(name.error());
        p.name = std::move(*name);
    }
    merge_model_names(all.models);
    out.models = top_groups(all.models);
    return {};
}

} // namespace brindle::cli::tui::pages
