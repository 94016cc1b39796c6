/*
 * Logs stream checks, condenses old request logs into daily totals, and checks and stores pricing
 * data. The main path is rollup_and_prune: rollup_cutoff turns the retention into a local day
 * boundary, aggregate_into_rollups adds the rows before it to usage_daily_rollups, and those rows
 * are then deleted within the same savepoint. The duplicate filter decides which rows are counted,
 * not which are deleted, so skipped duplicates go away uncounted. Functions that take a Database
 * lock it themselves; those that take a Connection work under the lock of their caller.
 */
#include "database/dao/usage.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <climits>
#include <array>
#include <ctime>
#include <map>
#include <unordered_map>

#include "text/text.h"
#include "database/json_glue.h"

namespace brindle::database::dao::usage {

using error::db_error;
using error::invalid_input;

namespace {

// The switch has no default, so a compiler can warn when a new status lacks a name. A value
// outside the enumeration falls through to "failed".
const char* status_name(StreamCheckStatus s) {
    switch (s) {
        case StreamCheckStatus::Operational: return "operational";
        case StreamCheckStatus::Degraded: return "degraded";
        case StreamCheckStatus::Failed: return "failed";
    }
    return "failed";
}

// Local midnight of a calendar day; 01:00 when midnight falls into a daylight-
// saving gap; the earlier instant when it is ambiguous.
std::optional<std::int64_t> local_time_of_day(int year, int month, int day, int hour) {
    std::optional<std::int64_t> best;
    // mktime is asked once for standard and once for daylight time, and an answer counts only if
    // it converts back to the requested date and hour. In winter, for example, midnight read as
    // daylight time typically comes back as 23:00 of the day before and is dropped. In a gap
    // neither answer survives and the result is empty; in an overlap both do and the smaller one
    // is kept.
    for (int isdst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_isdst = isdst;
        std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) continue;
        std::tm check{};
        localtime_r(&t, &check);
        if (check.tm_year != year - 1900 || check.tm_mon != month - 1 || check.tm_mday != day ||
            check.tm_hour != hour || check.tm_min != 0)
            continue;
        if (!best || t < *best) best = t;
    }
    return best;
}

} // namespace

// The row id is read under the same lock as the insert, so no other insert made through that lock
// can slip in and change it. An absent response time or HTTP status stays an empty optional, not
// 0.
Result<std::int64_t> save_stream_check_log(Database& db, std::string_view provider_id, std::string_view provider_name,
                                           std::string_view app_type, const StreamCheckResult& r) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    std::optional<std::int64_t> rt;
    if (r.response_time_ms) rt = static_cast<std::int64_t>(*r.response_time_ms);
    std::optional<std::int64_t> http;
    if (r.http_status) http = *r.http_status;
    auto x = g->conn().execute(
        "INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, message, "
        "response_time_ms, http_status, model_used, retry_count, tested_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11)",
        provider_id, provider_name, app_type, status_name(r.status), r.success, r.message, rt, http, r.model_used,
        static_cast<std::int64_t>(r.retry_count), r.tested_at);
    if (!x) return std::unexpected(sql_error(x.error()));
    return g->conn().last_insert_rowid();
}

// The result is the start of the local day after now minus the retention, so only whole days are
// rolled up. With retain_days 3 and a local time of 15:00 on the 10th, the shifted time is 15:00
// on the 7th and the cutoff is 00:00 on the 8th: the 7th and earlier go, the 8th to the 10th stay.
Result<std::int64_t> rollup_cutoff(std::int64_t now_unix, int retain_days) {
    // The arithmetic is done in 128 bits because an extreme time or retention could overflow 64
    // bits before the range check below sees it.
    __int128 shifted = static_cast<__int128>(now_unix) - static_cast<__int128>(retain_days) * 86400;
    if (shifted < LLONG_MIN / 2 || shifted > LLONG_MAX / 2)
        return std::unexpected(db_error("汇总截止时间溢出").in_english("rollup cutoff overflow"));
    std::time_t t = static_cast<std::time_t>(shifted);
    std::tm day{};
    if (!localtime_r(&t, &day))
        return std::unexpected(db_error("汇总截止时间溢出").in_english("rollup cutoff overflow"));
    // Step to the next calendar day.
    std::tm next{};
    next.tm_year = day.tm_year;
    next.tm_mon = day.tm_mon;
    next.tm_mday = day.tm_mday + 1;
    // Noon keeps this step clear of clock changes around midnight, which could push the result
    // onto another date. mktime also normalises the day, so 32 January becomes 1 February.
    next.tm_hour = 12;
    next.tm_isdst = -1;
    if (std::mktime(&next) == static_cast<std::time_t>(-1))
        return std::unexpected(db_error("汇总截止时间的次日溢出").in_english("rollup cutoff next-day overflow"));
    int y = next.tm_year + 1900, m = next.tm_mon + 1, d = next.tm_mday;
    if (auto c = local_time_of_day(y, m, d, 0)) return *c;
    // When the clocks jump from 00:00 to 01:00 the day starts at 01:00, so this is still a
    // boundary between two dates.
    if (auto c = local_time_of_day(y, m, d, 1)) return *c;
    return std::unexpected(db_error("汇总截止时间落在夏令时跳过的时段").in_english("rollup cutoff fell into DST gap"));
}

namespace {

// Local calendar date of a Unix time, as SQLite's date(t, 'unixepoch', 'localtime').
std::string local_date(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // A time that cannot be converted gives an empty date, which then becomes part of the group
    // key instead of stopping the rollup.
    if (!localtime_r(&tt, &tm)) return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// Rows without a latency count as requests but not in latency_count, so they do not pull the mean
// towards zero.
struct GroupTotals {
    std::int64_t requests = 0, successes = 0, input = 0, output = 0, cache_read = 0, cache_creation = 0;
    double cost = 0, latency_sum = 0;
    std::int64_t latency_count = 0;
};

// Adds the old request-log rows (those the duplicate filter keeps) into
// usage_daily_rollups, per local day and key. The rows are summed here in one pass
// instead of by a GROUP BY that sorts a million rows.
Status aggregate_into_rollups(sqlite::Connection& conn, std::int64_t cutoff) {
    // The unary plus keeps SQLite from using an index for the created_at comparison. COALESCE
    // turns a missing request or pricing model into empty text, which the equality lookup further
    // down can match; a NULL would never compare equal.
    auto st = conn.prepare(
        "SELECT l.created_at, l.app_type, l.provider_id, l.model, COALESCE(l.request_model, ''), "
        "COALESCE(l.pricing_model, ''), l.status_code, l.input_tokens, l.output_tokens, l.cache_read_tokens, "
        "l.cache_creation_tokens, CAST(l.total_cost_usd AS REAL), l.latency_ms FROM proxy_request_logs l WHERE "
        "+l.created_at < ?1 AND " +
        session_log_dedup_filter_sql());
    if (!st) return std::unexpected(sql_error(st.error()));
    (void)st->bind(1, cutoff);
    struct Group {
        std::array<std::string, 6> key;
        GroupTotals totals;
    };
    // Groups by the six key texts joined with a separator no key text contains.
    std::unordered_map<std::string, Group> groups;
    // Local dates change at most hourly; remember the last hour's answer.
    std::int64_t cached_hour = INT64_MIN;
    std::string cached_date;
    std::string joined;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (!*r) break;
        std::int64_t at = st->int_or_zero(0);
        std::int64_t hour = at >= 0 ? at / 3600 : (at - 3599) / 3600;
        if (hour != cached_hour) {
            cached_hour = hour;
            cached_date = local_date(at);
        }
        joined.assign(cached_date);
        for (int i = 1; i <= 5; ++i) {
            // Without a separator, "a" followed by "bc" and "ab" followed by "c" would fall into
            // the same group.
            joined += '\0';
            joined += st->text_view(i);
        }
        auto [it, fresh] = groups.try_emplace(joined);
        // The key texts are copied once per group, on its first row. They have to be copies, since
        // the views refer to the current row and the statement moves on.
        if (fresh) {
            it->second.key[0] = cached_date;
            for (int i = 1; i <= 5; ++i) it->second.key[static_cast<std::size_t>(i)] = std::string(st->text_view(i));
        }
        GroupTotals& g = it->second.totals;
        ++g.requests;
        std::int64_t code = st->int_or_zero(6);
        if (code >= 200 && code < 300) ++g.successes;
        g.input += st->int_or_zero(7);
        g.output += st->int_or_zero(8);
        g.cache_read += st->int_or_zero(9);
        g.cache_creation += st->int_or_zero(10);
        g.cost += st->real(11).value_or(0.0);
        if (!st->is_null(12)) {
            g.latency_sum += st->real(12).value_or(0.0);
            ++g.latency_count;
        }
    }
    auto old = conn.prepare(
        "SELECT request_count, success_count, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, "
        "CAST(total_cost_usd AS REAL), avg_latency_ms FROM usage_daily_rollups WHERE date = ?1 AND app_type = ?2 AND "
        "provider_id = ?3 AND model = ?4 AND request_model = ?5 AND pricing_model = ?6");
    if (!old) return std::unexpected(sql_error(old.error()));
    // REPLACE overwrites a conflicting row as a whole instead of adding to it. That is why the old
    // totals are read first and the sums written back.
    auto put = conn.prepare(
        "INSERT OR REPLACE INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, "
        "pricing_model, request_count, success_count, input_tokens, output_tokens, cache_read_tokens, "
        "cache_creation_tokens, total_cost_usd, avg_latency_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12, CAST(?13 AS TEXT), ?14)");
    if (!put) return std::unexpected(sql_error(put.error()));
    for (const auto& [joined_key, group] : groups) {
        const auto& key = group.key;
        const GroupTotals& g = group.totals;
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so both
        // statements are reset before each group.
        old->reset();
        for (int i = 0; i < 6; ++i) (void)old->bind(i + 1, key[static_cast<std::size_t>(i)]);
        auto r = old->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        // The order follows the SELECT above: requests, successes, input, output, cache read,
        // cache creation. The bindings 7 to 12 below rely on it. Without an old row the zeros make
        // the sums equal to the new totals.
        std::int64_t o[6] = {0, 0, 0, 0, 0, 0};
        double old_cost = 0, old_avg = 0;
        if (*r) {
            for (int i = 0; i < 6; ++i) o[i] = old->value(i).index() == 1 ? std::get<1>(old->value(i)) : 0;
            old_cost = old->real(6).value_or(0.0);
            old_avg = old->real(7).value_or(0.0);
        }
        const double new_avg = g.latency_count > 0 ? g.latency_sum / static_cast<double>(g.latency_count) : 0.0;
        const std::int64_t count = o[0] + g.requests;
        // The two means are weighted by their request counts. An old row with 10 requests at 200
        // ms and 30 new ones at 100 ms give (2000 + 3000) / 40 = 125 ms.
        const double avg = count > 0
                               ? (old_avg * static_cast<double>(o[0]) + new_avg * static_cast<double>(g.requests)) /
                                     static_cast<double>(count)
                               : 0.0;
        put->reset();
        for (int i = 0; i < 6; ++i) (void)put->bind(i + 1, key[static_cast<std::size_t>(i)]);
        (void)put->bind(7, count);
        (void)put->bind(8, o[1] + g.successes);
        (void)put->bind(9, o[2] + g.input);
        (void)put->bind(10, o[3] + g.output);
        (void)put->bind(11, o[4] + g.cache_read);
        (void)put->bind(12, o[5] + g.cache_creation);
        (void)put->bind(13, old_cost + g.cost);
        (void)put->bind(14, avg);
        if (auto x = put->run(); !x) return std::unexpected(sql_error(x.error()));
    }
    return {};
}

} // namespace

// Rows from the proxy itself, including those with no data_source, always pass. A session row is
// dropped if a 2xx proxy row of the same app has equal token counts, a matching or unknown model
// and a time within 600 seconds. Sources other than session_log may also report 0 cache-creation
// tokens against any proxy value. So a codex_session row at time 1000 with 0 such tokens is
// dropped for an otherwise equal proxy row at 1500 that has 8.
std::string session_log_dedup_filter_sql() {
    return "NOT (COALESCE(l.data_source, 'proxy') IN ('session_log', 'codex_session', 'gemini_session', "
           "'opencode_session') AND EXISTS (SELECT 1 FROM proxy_request_logs proxy_dedup WHERE "
           "COALESCE(proxy_dedup.data_source, 'proxy') = 'proxy' AND proxy_dedup.app_type = l.app_type AND "
           "proxy_dedup.status_code >= 200 AND proxy_dedup.status_code < 300 AND proxy_dedup.input_tokens = "
           "l.input_tokens AND proxy_dedup.output_tokens = l.output_tokens AND proxy_dedup.cache_read_tokens = "
           "l.cache_read_tokens AND (proxy_dedup.cache_creation_tokens = l.cache_creation_tokens OR "
           "(l.cache_creation_tokens = 0 AND COALESCE(l.data_source, 'proxy') IN ('codex_session', "
           "'gemini_session', 'opencode_session'))) AND proxy_dedup.created_at BETWEEN l.created_at - 600 AND "
           "l.created_at + 600 AND (LOWER(proxy_dedup.model) = LOWER(l.model) OR LOWER(proxy_dedup.model) = "
           "'unknown' OR LOWER(l.model) = 'unknown')))";
}

// The lock is held from the first count to the last statement, so the row counts taken at the
// start still hold when the deletion relies on them. The cutoff is worked out before locking, so a
// bad retention fails without touching the database.
Result<std::int64_t> rollup_and_prune(Database& db, int retain_days) {
    auto cutoff = rollup_cutoff(static_cast<std::int64_t>(std::time(nullptr)), retain_days);
    if (!cutoff) return std::unexpected(cutoff.error());
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    std::int64_t old_rows = 0;
    {
        auto st = conn.prepare("SELECT COUNT(*) FROM proxy_request_logs WHERE created_at < ?1");
        if (!st) return std::unexpected(sql_error(st.error()));
        (void)st->bind(1, *cutoff);
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        auto n = st->integer(0);
        if (!n) return std::unexpected(sql_error(n.error()));
        // With nothing old to roll up, the function leaves before it changes the cache size or
        // opens a savepoint.
        if (*n == 0) return std::int64_t{0};
        old_rows = *n;
    }
    // A large rollup sorts and deletes many rows: give it room in memory for the
    // duration, then return to the connection's usual cache.
    std::int64_t cache_size = conn.query_int("PRAGMA cache_size").value_or(-2000);
    (void)conn.exec("PRAGMA cache_size = -65536");
    // The destructor restores the cache size on every return path. It is declared after the lock
    // guard and so runs before the lock is released. Negative sizes are in KiB, which makes the
    // temporary cache 64 MiB.
    struct RestoreCache {
        sqlite::Connection& c;
        std::int64_t v;
        ~RestoreCache() { (void)c.exec("PRAGMA cache_size = " + std::to_string(v)); }
    } restore{conn, cache_size};
    std::int64_t total_rows = conn.query_int("SELECT COUNT(*) FROM proxy_request_logs").value_or(0);
    // Adding to the rollups and deleting the rows must succeed or fail together. If only the first
    // took effect, the next run would add the same requests again; if only the second did, their
    // usage would be lost.
    if (auto r = conn.exec("SAVEPOINT rollup_prune;"); !r) return std::unexpected(sql_error(r.error()));
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so it needs the RELEASE after
    // it to close it.
    auto rollback = [&](core::CoreError e) -> Result<std::int64_t> {
        (void)conn.exec("ROLLBACK TO rollup_prune;");
        (void)conn.exec("RELEASE rollup_prune;");
        return std::unexpected(std::move(e));
    };
    if (auto st = aggregate_into_rollups(conn, *cutoff); !st)
        return rollback(db_error("用量汇总失败: " + error::error_detail(st.error()))
                            .in_english("Rollup aggregation failed: " + error::error_detail(st.error())));
    // Starts from the count taken earlier because the bulk branch empties the whole table, and its
    // own number would include the recent rows that are put back.
    sqlite::SqlResult<std::int64_t> deleted = old_rows;
    // With 1000 rows, 700 old ones give 1400 > 1000 and take the bulk path, while 400 give 800 and
    // are deleted directly.
    if (old_rows * 2 > total_rows) {
        // Most rows go: deleting them one by one updates every index per row and
        // takes many seconds for a million rows. Keeping the recent rows aside and
        // emptying the table in one step is far cheaper.
        auto keep = conn.execute(
            "CREATE TEMP TABLE rollup_keep AS SELECT * FROM proxy_request_logs WHERE created_at >= ?1", *cutoff);
        // The table is emptied only once the recent rows have been copied; a failed copy passes
        // its error on and skips the delete.
        sqlite::SqlStatus moved =
            keep ? conn.exec("DELETE FROM proxy_request_logs") : sqlite::SqlStatus(std::unexpected(keep.error()));
        // SELECT * works here because the temporary table was created from the same columns in the
        // same order. The temporary table is dropped whether or not this succeeds, so that its
        // name is free for the next run.
        if (moved) moved = conn.exec("INSERT INTO proxy_request_logs SELECT * FROM temp.rollup_keep");
        (void)conn.exec("DROP TABLE IF EXISTS temp.rollup_keep");
        if (!moved) deleted = std::unexpected(moved.error());
    } else {
        deleted = conn.execute("DELETE FROM proxy_request_logs WHERE created_at < ?1", *cutoff);
    }
    if (!deleted)
        return rollback(db_error("清理旧日志失败: " + deleted.error().message)
                            .in_english("Pruning old logs failed: " + deleted.error().message));
    if (auto r = conn.exec("RELEASE rollup_prune;"); !r) return std::unexpected(sql_error(r.error()));
    if (*deleted > 0) spdlog::info("Rolled up and pruned {} proxy_request_logs (retain={}d)", *deleted, retain_days);
    return *deleted;
}

// Returns the trimmed text, so callers should store the result and not their original input.
Result<std::string> validate_required_field(std::string_view field, std::string_view value) {
    auto t = ::brindle::text::unicode_trim(value);
    if (t.empty())
        return std::unexpected(
            invalid_input(std::string(field) + " 为必填项。").in_english(std::string(field) + " is required."));
    return std::string(t);
}

// Checks the text and returns it trimmed but otherwise as typed, with no conversion to a
// floating-point number. "+1.5", ".5" and "5." pass; "." and "1e3" are not numbers here.
Result<std::string> validate_non_negative_decimal(std::string_view field, std::string_view value) {
    auto t = ::brindle::text::unicode_trim(value);
    if (t.empty())
        return std::unexpected(
            invalid_input(std::string(field) + " 为必填项。").in_english(std::string(field) + " is required."));
    // Plain decimal notation: optional sign, digits, optional fraction.
    std::size_t i = 0;
    bool negative = false;
    // Reading the first character is valid because empty text has already been turned away. The
    // index moves past the sign for a plus as well as a minus.
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    std::size_t int_digits = 0, frac_digits = 0;
    bool nonzero = false;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        nonzero |= t[i] != '0';
        ++i;
        ++int_digits;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            nonzero |= t[i] != '0';
            ++i;
            ++frac_digits;
        }
    }
    if (i != t.size() || int_digits + frac_digits == 0)
        return std::unexpected(
            invalid_input(std::string(field) + " 必须是数字。").in_english(std::string(field) + " must be a number."));
    // A minus sign is refused only when some digit is not zero, so "-0.00" passes and "-0.01" does
    // not. Malformed text such as "-5x" has already been reported as not a number.
    if (negative && nonzero)
        return std::unexpected(invalid_input(std::string(field) + " 不能为负数。")
                                   .in_english(std::string(field) + " must be non-negative."));
    return std::string(t);
}

// A missing row, a value that cannot be read as text and text that does not parse all give an
// empty set; only a failed prepare or step is an error. It queries the connection directly because
// settings::get_setting would take the lock that the caller already holds.
Result<std::set<std::string>> get_deleted_pricing_ids(sqlite::Connection& conn) {
    auto st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
    if (!st) return std::unexpected(sql_error(st.error()));
    (void)st->bind(1, "model_pricing_deleted_ids");
    auto r = st->step();
    if (!r) return std::unexpected(sql_error(r.error()));
    if (!*r) return std::set<std::string>{};
    auto v = st->optional_text(0);
    if (!v || !*v) return std::set<std::string>{};
    return json_glue::parse_string_set(**v).value_or(std::set<std::string>{});
}

// Replaces the whole stored set, so to add one id the caller reads the set, inserts the id and
// writes it all back under the same lock. An empty set removes the row, which
// get_deleted_pricing_ids reads as empty again.
Status set_deleted_pricing_ids(sqlite::Connection& conn, const std::set<std::string>& ids) {
    if (ids.empty()) {
        auto r = conn.execute("DELETE FROM settings WHERE key = ?1", "model_pricing_deleted_ids");
        if (!r) return std::unexpected(sql_error(r.error()));
        return {};
    }
    auto r = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", "model_pricing_deleted_ids",
                          json_glue::string_set_to_json(ids));
    if (!r) return std::unexpected(sql_error(r.error()));
    return {};
}

} // namespace brindle::database::dao::usage
