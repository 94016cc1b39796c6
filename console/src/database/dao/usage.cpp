#include "database/dao/usage.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <climits>
#include <ctime>

#include "database/json_glue.h"

namespace brindle::database::dao::usage {

using error::db_error;
using error::invalid_input;

namespace {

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

std::string_view trim_unicode(std::string_view s) {
    auto is_space_at_front = [](std::string_view v) -> std::size_t {
        if (v.empty()) return 0;
        unsigned char c = static_cast<unsigned char>(v[0]);
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        static const std::string_view seqs[] = {"\u00a0", "\u3000", "\u2000", "\u2001", "\u2002", "\u2003",
                                                "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                                "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u1680", "\u0085"};
        for (auto q : seqs)
            if (v.substr(0, q.size()) == q) return q.size();
        return 0;
    };
    auto is_space_at_back = [](std::string_view v) -> std::size_t {
        if (v.empty()) return 0;
        unsigned char c = static_cast<unsigned char>(v.back());
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        static const std::string_view seqs[] = {"\u00a0", "\u3000", "\u2000", "\u2001", "\u2002", "\u2003",
                                                "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                                "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u1680", "\u0085"};
        for (auto q : seqs)
            if (v.size() >= q.size() && v.substr(v.size() - q.size()) == q) return q.size();
        return 0;
    };
    while (std::size_t n = is_space_at_front(s)) s.remove_prefix(n);
    while (std::size_t n = is_space_at_back(s)) s.remove_suffix(n);
    return s;
}

}  // namespace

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

Result<std::int64_t> rollup_cutoff(std::int64_t now_unix, int retain_days) {
    __int128 shifted = static_cast<__int128>(now_unix) - static_cast<__int128>(retain_days) * 86400;
    if (shifted < LLONG_MIN / 2 || shifted > LLONG_MAX / 2) return std::unexpected(db_error("rollup cutoff overflow"));
    std::time_t t = static_cast<std::time_t>(shifted);
    std::tm day{};
    if (!localtime_r(&t, &day)) return std::unexpected(db_error("rollup cutoff overflow"));
    // Step to the next calendar day.
    std::tm next{};
    next.tm_year = day.tm_year;
    next.tm_mon = day.tm_mon;
    next.tm_mday = day.tm_mday + 1;
    next.tm_hour = 12;
    next.tm_isdst = -1;
    if (std::mktime(&next) == static_cast<std::time_t>(-1))
        return std::unexpected(db_error("rollup cutoff next-day overflow"));
    int y = next.tm_year + 1900, m = next.tm_mon + 1, d = next.tm_mday;
    if (auto c = local_time_of_day(y, m, d, 0)) return *c;
    if (auto c = local_time_of_day(y, m, d, 1)) return *c;
    return std::unexpected(db_error("rollup cutoff fell into DST gap"));
}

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

Result<std::int64_t> rollup_and_prune(Database& db, int retain_days) {
    auto cutoff = rollup_cutoff(static_cast<std::int64_t>(std::time(nullptr)), retain_days);
    if (!cutoff) return std::unexpected(cutoff.error());
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    {
        auto st = conn.prepare("SELECT COUNT(*) FROM proxy_request_logs WHERE created_at < ?1");
        if (!st) return std::unexpected(sql_error(st.error()));
        (void)st->bind(1, *cutoff);
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        auto n = st->integer(0);
        if (!n) return std::unexpected(sql_error(n.error()));
        if (*n == 0) return std::int64_t{0};
    }
    if (auto r = conn.exec("SAVEPOINT rollup_prune;"); !r) return std::unexpected(sql_error(r.error()));
    auto rollback = [&](CoreError e) -> Result<std::int64_t> {
        (void)conn.exec("ROLLBACK TO rollup_prune;");
        (void)conn.exec("RELEASE rollup_prune;");
        return std::unexpected(std::move(e));
    };
    const std::string aggregate =
        "INSERT OR REPLACE INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, "
        "pricing_model, request_count, success_count, input_tokens, output_tokens, cache_read_tokens, "
        "cache_creation_tokens, total_cost_usd, avg_latency_ms) "
        "SELECT agg.d, agg.app_type, agg.provider_id, agg.model, agg.rm, agg.pm, "
        "COALESCE(old.request_count, 0) + agg.cnt, COALESCE(old.success_count, 0) + agg.ok, "
        "COALESCE(old.input_tokens, 0) + agg.it, COALESCE(old.output_tokens, 0) + agg.ot, "
        "COALESCE(old.cache_read_tokens, 0) + agg.crt, COALESCE(old.cache_creation_tokens, 0) + agg.cct, "
        "CAST(COALESCE(CAST(old.total_cost_usd AS REAL), 0) + agg.cost AS TEXT), "
        "CASE WHEN COALESCE(old.request_count, 0) + agg.cnt > 0 THEN "
        "(COALESCE(old.avg_latency_ms, 0) * COALESCE(old.request_count, 0) + agg.lat * agg.cnt) * 1.0 / "
        "(COALESCE(old.request_count, 0) + agg.cnt) ELSE 0 END "
        "FROM (SELECT date(l.created_at, 'unixepoch', 'localtime') AS d, l.app_type AS app_type, "
        "l.provider_id AS provider_id, l.model AS model, COALESCE(l.request_model, '') AS rm, "
        "COALESCE(l.pricing_model, '') AS pm, COUNT(*) AS cnt, "
        "SUM(CASE WHEN l.status_code >= 200 AND l.status_code < 300 THEN 1 ELSE 0 END) AS ok, "
        "COALESCE(SUM(l.input_tokens), 0) AS it, COALESCE(SUM(l.output_tokens), 0) AS ot, "
        "COALESCE(SUM(l.cache_read_tokens), 0) AS crt, COALESCE(SUM(l.cache_creation_tokens), 0) AS cct, "
        "COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0) AS cost, COALESCE(AVG(l.latency_ms), 0) AS lat "
        "FROM proxy_request_logs l WHERE l.created_at < ?1 AND " +
        session_log_dedup_filter_sql() +
        " GROUP BY d, l.app_type, l.provider_id, l.model, rm, pm) agg "
        "LEFT JOIN usage_daily_rollups old ON old.date = agg.d AND old.app_type = agg.app_type AND "
        "old.provider_id = agg.provider_id AND old.model = agg.model AND old.request_model = agg.rm AND "
        "old.pricing_model = agg.pm";
    if (auto r = conn.execute(aggregate, *cutoff); !r)
        return rollback(db_error("Rollup aggregation failed: " + r.error().message));
    auto deleted = conn.execute("DELETE FROM proxy_request_logs WHERE created_at < ?1", *cutoff);
    if (!deleted) return rollback(db_error("Pruning old logs failed: " + deleted.error().message));
    if (auto r = conn.exec("RELEASE rollup_prune;"); !r) return std::unexpected(sql_error(r.error()));
    if (*deleted > 0) spdlog::info("Rolled up and pruned {} proxy_request_logs (retain={}d)", *deleted, retain_days);
    return *deleted;
}

Result<std::string> validate_required_field(std::string_view field, std::string_view value) {
    auto t = trim_unicode(value);
    if (t.empty()) return std::unexpected(invalid_input(std::string(field) + " is required."));
    return std::string(t);
}

Result<std::string> validate_non_negative_decimal(std::string_view field, std::string_view value) {
    auto t = trim_unicode(value);
    if (t.empty()) return std::unexpected(invalid_input(std::string(field) + " is required."));
    // Plain decimal notation: optional sign, digits, optional fraction.
    std::size_t i = 0;
    bool negative = false;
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
        return std::unexpected(invalid_input(std::string(field) + " must be a number."));
    if (negative && nonzero) return std::unexpected(invalid_input(std::string(field) + " must be non-negative."));
    return std::string(t);
}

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

}  // namespace brindle::database::dao::usage
