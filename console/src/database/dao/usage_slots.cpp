/*
 * Keeps sums of the request log per quarter hour, app, provider and model, so that a reader can
 * use them in place of the log rows. extend finds the quarter hours without a mark through
 * missing_runs and built_runs; build_run then sums each run and marks it. The mark in
 * usage_slot_built, not the presence of sums, says a quarter hour is complete, so one without rows
 * is marked too. The triggers take away marks only and leave the old sums behind, which build_run
 * deletes before it counts anew.
 */
#include "database/dao/usage_slots.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/dao/usage.h"
#include "database/readers.h"

namespace brindle::database::dao::usage_slots {

namespace {

// A row at t decides whether session-log rows up to ten minutes either side of
// it count, so it touches the quarter hours of [t - 600, t + 600].
constexpr const char* kTriggers[] = {
    "CREATE TEMP TRIGGER IF NOT EXISTS usage_slots_after_insert AFTER INSERT ON main.proxy_request_logs BEGIN "
    "DELETE FROM usage_slot_built WHERE slot BETWEEN (NEW.created_at - 600) / 900 AND (NEW.created_at + 600) / 900; "
    "END",
    "CREATE TEMP TRIGGER IF NOT EXISTS usage_slots_after_update AFTER UPDATE ON main.proxy_request_logs BEGIN "
    "DELETE FROM usage_slot_built WHERE slot BETWEEN (OLD.created_at - 600) / 900 AND (OLD.created_at + 600) / 900; "
    "DELETE FROM usage_slot_built WHERE slot BETWEEN (NEW.created_at - 600) / 900 AND (NEW.created_at + 600) / 900; "
    "END",
    "CREATE TEMP TRIGGER IF NOT EXISTS usage_slots_after_delete AFTER DELETE ON main.proxy_request_logs BEGIN "
    "DELETE FROM usage_slot_built WHERE slot BETWEEN (OLD.created_at - 600) / 900 AND (OLD.created_at + 600) / 900; "
    "END",
};

// How far back a first build reaches: the log keeps 30 days, so anything much
// older is a stray row not worth a quarter hour each.
constexpr std::int64_t kReachSeconds = 400LL * 86400;

// One group, later one row of usage_slot_rollups. The first four fields are its key, and build_run
// fills them by position, so their order matters.
struct Sums {
    std::int64_t slot = 0;
    std::string app, provider, model;
    std::int64_t requests = 0, successes = 0, input = 0, output = 0, cache_read = 0, cache_creation = 0;
    std::int64_t latency_sum = 0, latency_count = 0;
    double cost = 0;
};

Status fail(const sqlite::SqlError& e) {
    return std::unexpected(sql_error(e));
}

// The runs of quarter hours in [first, last] not built yet.
Result<SlotRuns> missing_runs(sqlite::Connection& conn, std::int64_t first, std::int64_t last) {
    auto built = built_runs(conn, first, last);
    if (!built) return std::unexpected(built.error());
    SlotRuns runs;
    // `next` is the lowest quarter hour not yet accounted for. With first 10, last 20 and built
    // runs 12-14 and 18-20, the gaps are 10-11 and 15-17; `next` ends at 21, so no tail is added.
    // This needs the runs sorted and apart, as built_runs gives them.
    std::int64_t next = first;
    for (const auto& [a, b] : *built) {
        if (a > next) runs.emplace_back(next, a - 1);
        next = b + 1;
    }
    if (next <= last) runs.emplace_back(next, last);
    return runs;
}

// Sums the rows of the quarter hours [a, b] and records them as built.
Status build_run(sqlite::Connection& conn, std::int64_t a, std::int64_t b) {
    // Sums of an earlier build may still be here after their mark was taken away.
    if (auto r = conn.execute("DELETE FROM usage_slot_rollups WHERE slot BETWEEN ?1 AND ?2", a, b); !r)
        return fail(r.error());
    // A long run is most of the log: read in storage order, not through the index.
    const char* p = b - a >= 2 * 96 ? "+" : "";
    // The time range is half-open: quarter hours 10 to 11 read 9000 <= created_at < 10800. A unary
    // plus before a column keeps SQLite from using an index on it; a run gets it from 193 quarter
    // hours on, just over two days.
    auto st = conn.prepare(std::string("SELECT l.created_at, l.app_type, l.provider_id, l.model, l.status_code, "
                                       "l.input_tokens, l.output_tokens, l.cache_read_tokens, "
                                       "l.cache_creation_tokens, CAST(l.total_cost_usd AS REAL), l.latency_ms FROM "
                                       "proxy_request_logs l WHERE ") +
                           p + "l.created_at >= ?1 AND " + p + "l.created_at < ?2 AND " +
                           usage::session_log_dedup_filter_sql());
    if (!st) return fail(st.error());
    (void)st->bind_all(a * kSlotSeconds, (b + 1) * kSlotSeconds);
    std::vector<Sums> groups;
    std::unordered_map<std::string, std::size_t> index;
    // SIZE_MAX stands for no group yet, and is tested first so that groups[last] is not read then.
    std::size_t last = SIZE_MAX;
    std::string key;
    for (;;) {
        auto r = st->step();
        if (!r) return fail(r.error());
        if (!*r) break;
        const std::int64_t slot = slot_of(st->int_or_zero(0));
        const std::string_view app = st->text_view(1), provider = st->text_view(2), model = st->text_view(3);
        // A row of the same group as the row before it skips building the key and the lookup.
        if (last == SIZE_MAX || groups[last].slot != slot || groups[last].app != app ||
            groups[last].provider != provider || groups[last].model != model) {
            key.assign(std::to_string(slot));
            // The NUL before each part keeps the names apart: without it "ab" with "c" and "a"
            // with "bc" would share a key.
            for (auto part : {app, provider, model}) {
                key += '\0';
                key += part;
            }
            auto [it, fresh] = index.try_emplace(key, groups.size());
            // The map holds positions because a growing vector moves its elements. The names are
            // copied because SQLite's column text does not outlast the next step.
            if (fresh) groups.push_back({slot, std::string(app), std::string(provider), std::string(model)});
            last = it->second;
        }
        Sums& g = groups[last];
        const std::int64_t status = st->int_or_zero(4), raw_in = st->int_or_zero(5), cr = st->int_or_zero(7);
        // The sums keep cache reads apart from the input, as the page shows them.
        ++g.requests;
        g.successes += status >= 200 && status < 300;
        g.input += readers::effective_input_tokens(readers::input_holds_cache_reads(app), raw_in, cr);
        g.output += st->int_or_zero(6);
        g.cache_read += cr;
        g.cache_creation += st->int_or_zero(8);
        g.cost += st->real(9).value_or(0.0);
        // A latency of zero or less enters neither the sum nor the count, so an average made from
        // the two covers measured requests only.
        if (const std::int64_t latency = st->int_or_zero(10); latency > 0) {
            g.latency_sum += latency;
            ++g.latency_count;
        }
    }
    st->reset();
    auto put = conn.prepare(
        "INSERT INTO usage_slot_rollups (slot, app_type, provider_id, model, request_count, success_count, "
        "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_sum_ms, "
        "latency_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    if (!put) return fail(put.error());
    for (const auto& g : groups) {
        put->reset();
        (void)put->bind_all(g.slot, g.app, g.provider, g.model, g.requests, g.successes, g.input, g.output,
                            g.cache_read, g.cache_creation, g.cost, g.latency_sum, g.latency_count);
        if (auto x = put->run(); !x) return fail(x.error());
    }
    auto mark = conn.prepare("INSERT OR IGNORE INTO usage_slot_built (slot) VALUES (?1)");
    if (!mark) return fail(mark.error());
    // Marks follow once all sums of the run are in; OR IGNORE passes over a quarter hour that is
    // already marked.
    for (std::int64_t s = a; s <= b; ++s) {
        mark->reset();
        (void)mark->bind(1, s);
        if (auto x = mark->run(); !x) return fail(x.error());
    }
    return {};
}

} // namespace

Result<SlotRuns> built_runs(sqlite::Connection& conn, std::int64_t from, std::int64_t to) {
    auto st = conn.prepare("SELECT slot FROM usage_slot_built WHERE slot BETWEEN ?1 AND ?2 ORDER BY slot");
    if (!st) return SlotRuns{}; // a file from before the sums: nothing built
    (void)st->bind_all(from, to);
    SlotRuns runs;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (!*r) break;
        const std::int64_t slot = st->int_or_zero(0);
        // Extends the current run when the slot follows it directly, which relies on ORDER BY:
        // slots 3, 4, 5, 9 become (3, 5) and (9, 9).
        if (!runs.empty() && runs.back().second + 1 == slot) runs.back().second = slot;
        else runs.emplace_back(slot, slot);
    }
    return runs;
}

Status install_triggers(sqlite::Connection& conn) {
    // IF NOT EXISTS makes a second call on the same connection harmless.
    for (const char* sql : kTriggers)
        if (auto r = conn.exec(sql); !r) return fail(r.error());
    return {};
}

Status drop_triggers(sqlite::Connection& conn) {
    // These names must match the ones in kTriggers; a trigger that is not there is passed over.
    for (const char* name : {"usage_slots_after_insert", "usage_slots_after_update", "usage_slots_after_delete"})
        if (auto r = conn.exec(std::string("DROP TRIGGER IF EXISTS temp.") + name); !r) return fail(r.error());
    return {};
}

Result<std::int64_t> extend(sqlite::Connection& conn, std::int64_t now) {
    auto oldest = conn.prepare("SELECT MIN(created_at) FROM proxy_request_logs");
    if (!oldest) return std::unexpected(sql_error(oldest.error()));
    auto r = oldest->step();
    if (!r) return std::unexpected(sql_error(r.error()));
    // MIN over an empty log still gives one row, holding NULL.
    if (!*r || oldest->is_null(0)) return std::int64_t{0};
    const std::int64_t first = std::max(slot_of(oldest->int_or_zero(0)), slot_of(now - kReachSeconds));
    // The statement has given its row but is not finished; this ends its read before the writing
    // starts.
    oldest->reset();
    // The quarter hour before the current one may still get rows of requests
    // that were under way: it waits for the next build.
    const std::int64_t last = slot_of(now) - 2;
    // With now = 9000, in quarter hour 10, the last one built is 8, which ended at 8100. A log
    // that begins later than that has nothing to build yet.
    if (first > last) return std::int64_t{0};
    auto runs = missing_runs(conn, first, last);
    if (!runs) return std::unexpected(runs.error());
    if (runs->empty()) return std::int64_t{0};
    // A savepoint works inside an open transaction as well as outside one, and makes the runs
    // succeed or fail together.
    if (auto x = conn.exec("SAVEPOINT usage_slots"); !x) return std::unexpected(sql_error(x.error()));
    std::int64_t built = 0;
    for (const auto& [a, b] : *runs) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE has to follow.
        if (auto st = build_run(conn, a, b); !st) {
            (void)conn.exec("ROLLBACK TO usage_slots");
            (void)conn.exec("RELEASE usage_slots");
            return std::unexpected(st.error());
        }
        // Counts quarter hours, not rows, including those in which nothing was logged.
        built += b - a + 1;
    }
    if (auto x = conn.exec("RELEASE usage_slots"); !x) return std::unexpected(sql_error(x.error()));
    return built;
}

Status forget_before(sqlite::Connection& conn, std::int64_t before) {
    // The quarter hour that holds `before` keeps its sums here; it loses its mark below, so a
    // later build replaces them.
    if (auto r = conn.execute("DELETE FROM usage_slot_rollups WHERE slot < ?1", slot_of(before)); !r)
        return fail(r.error());
    // With before = 9300 this reaches 9900 / 900 = 11: quarter hours 10 and 11 count as not built,
    // since rows up to ten minutes after the cut may have been judged against rows now gone.
    if (auto r = conn.execute("DELETE FROM usage_slot_built WHERE slot <= ?1", slot_of(before + 600)); !r)
        return fail(r.error());
    return {};
}

Status forget_all(sqlite::Connection& conn) {
    // With no marks left, the next extend builds everything within its reach again.
    for (const char* sql : {"DELETE FROM usage_slot_rollups", "DELETE FROM usage_slot_built"})
        if (auto r = conn.exec(sql); !r) return fail(r.error());
    return {};
}

} // namespace brindle::database::dao::usage_slots
