#include "database/readers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "database/dao/usage.h"
#include "text/text.h"
#include "text/trimmed_or_none.h"

namespace brindle::database::readers {

namespace {

using Fail = std::unexpected<core::CoreError>;
Fail fail(const sqlite::SqlError& e) {
    return std::unexpected(sql_error(e));
}

std::uint64_t count(std::int64_t v) {
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

} // namespace

std::string prefix_pattern(std::string_view model) {
    std::string p;
    for (char c : model) {
        if (c == '\\' || c == '%' || c == '_') p += '\\';
        p += c;
    }
    return p + "-%";
}

SessionSyncState get_sync_state(sqlite::Connection& conn, std::string_view file_path) {
    auto st = conn.cached("SELECT last_modified, last_line_offset FROM session_log_sync WHERE file_path = ?1");
    if (!st) return {};
    (void)(*st)->bind(1, file_path);
    auto r = (*st)->step();
    if (!r || !*r) return {};
    auto m = (*st)->integer(0);
    auto o = (*st)->integer(1);
    if (!m || !o) return {};
    return {*m, *o};
}

std::uint32_t consecutive_failures(sqlite::Connection& conn, std::string_view provider_id, std::string_view app) {
    auto st = conn.cached("SELECT consecutive_failures FROM provider_health WHERE provider_id = ?1 AND app_type = ?2");
    if (!st) return 0;
    (void)(*st)->bind_all(provider_id, app);
    auto r = (*st)->step();
    if (!r || !*r) return 0;
    auto v = (*st)->integer(0);
    return v ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v)) : 0;
}

Result<std::vector<PriceListRow>> model_price_list(sqlite::Connection& conn) {
    auto st = conn.cached(
        "SELECT model_id, display_name, input_cost_per_million, output_cost_per_million, "
        "cache_read_cost_per_million, cache_creation_cost_per_million FROM model_pricing ORDER BY LOWER(model_id)");
    if (!st) return fail(st.error());
    std::vector<PriceListRow> out;
    for (;;) {
        auto r = (*st)->step();
        if (!r) return fail(r.error());
        if (!*r) break;
        PriceListRow row;
        std::string* f[] = {&row.model_id, &row.display_name, &row.input,
                            &row.output,   &row.cache_read,   &row.cache_creation};
        for (int i = 0; i < 6; ++i) {
            auto t = (*st)->text(i);
            if (!t) return fail(t.error());
            *f[i] = *t;
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::string effective_input_tokens_sql() {
    return "CASE WHEN l.app_type IN ('codex', 'gemini') AND l.input_tokens >= l.cache_read_tokens THEN "
           "(l.input_tokens - l.cache_read_tokens) ELSE l.input_tokens END";
}

namespace {

// Steps through every row, calling `read` on each; the first failure ends it.
template <class T, class F>
Result<std::vector<T>> collect(sqlite::Statement& s, F&& read) {
    std::vector<T> out;
    for (;;) {
        auto r = s.step();
        if (!r) return fail(r.error());
        if (!*r) return out;
        T item;
        if (auto x = read(item); !x) return fail(x.error());
        out.push_back(std::move(item));
    }
}

// Surrounding white space (Unicode's, as a name typed anywhere may carry a
// no-break space) taken off; nothing left is no value.
#define READ(var, call)                                                                                                \
    auto var = (call);                                                                                                 \
    if (!var) return sqlite::SqlStatus(std::unexpected(var.error()))

} // namespace

Result<std::vector<ModelUsageRow>> model_usage(sqlite::Connection& conn, std::string_view token_with_cache_expr,
                                               std::string_view app, std::int64_t start, std::int64_t end) {
    auto st = conn.prepare(
        "SELECT COALESCE(NULLIF(TRIM(l.model), ''), 'unknown') AS response_model, NULLIF(TRIM(l.request_model), '') "
        "AS request_model, COALESCE(NULLIF(TRIM(l.cost_multiplier), ''), '1') AS cost_multiplier, COUNT(*) AS "
        "request_count, COALESCE(SUM(" +
        std::string(token_with_cache_expr) +
        "), 0) AS total_tokens, "
        "COALESCE(SUM(l.input_tokens), 0) AS input_tokens, COALESCE(SUM(l.output_tokens), 0) AS output_tokens, "
        "COALESCE(SUM(l.cache_read_tokens), 0) AS cache_read_tokens, COALESCE(SUM(l.cache_creation_tokens), 0) AS "
        "cache_creation_tokens, COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0.0) AS total_cost_usd, "
        "MAX(l.created_at) AS last_used_at FROM proxy_request_logs l WHERE l.app_type = ?1 AND l.created_at >= ?2 "
        "AND l.created_at <= ?3 AND " +
        dao::usage::session_log_dedup_filter_sql() + " GROUP BY response_model, request_model, cost_multiplier");
    if (!st) return fail(st.error());
    (void)st->bind_all(app, start, end);
    return collect<ModelUsageRow>(*st, [&](ModelUsageRow& m) -> sqlite::SqlStatus {
        READ(resp, st->text(0));
        READ(req, st->optional_text(1));
        READ(mult, st->text(2));
        m.response_model = *resp;
        m.request_model = text::unicode_trimmed_or_none(*req);
        m.cost_multiplier = *mult;
        std::uint64_t* counts[] = {&m.requests,      &m.total_tokens,      &m.input_tokens,
                                   &m.output_tokens, &m.cache_read_tokens, &m.cache_creation_tokens};
        for (int i = 0; i < 6; ++i) {
            READ(v, st->integer(3 + i));
            *counts[i] = count(*v);
        }
        READ(cost, st->real(9));
        m.cost_usd = std::isnan(*cost) ? 0.0 : std::max(*cost, 0.0);
        READ(last, st->optional_integer(10));
        m.last_used_at = *last;
        return {};
    });
}

namespace {

// Rounded to the nearest whole number (halves away from zero), absent when
// not a finite non-negative value, saturating at the largest count.
std::optional<std::uint64_t> average_latency(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    const double r = std::round(*v);
    if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

// The five figures of a usage group, read from the columns from `first` on.
sqlite::SqlStatus read_group_figures(sqlite::Statement& st, int first, GroupUsage& g) {
    std::uint64_t* counts[] = {&g.requests, &g.successes, &g.tokens};
    for (int i = 0; i < 3; ++i) {
        READ(v, st.integer(first + i));
        *counts[i] = count(*v);
    }
    READ(cost, st.real(first + 3));
    READ(latency, st.optional_real(first + 4));
    g.cost_usd = std::isnan(*cost) ? 0.0 : std::max(*cost, 0.0);
    g.avg_latency_ms = average_latency(*latency);
    return {};
}

std::string group_figures_sql(std::string_view tokens_expr) {
    return "COUNT(*), COALESCE(SUM(CASE WHEN l.status_code >= 200 AND l.status_code < 300 THEN 1 ELSE 0 END), 0), "
           "COALESCE(SUM(" +
           std::string(tokens_expr) +
           "), 0), COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0.0), AVG(CASE WHEN l.latency_ms > 0 THEN "
           "l.latency_ms END)";
}

constexpr std::string_view kCostliestFirst =
    " ORDER BY COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0.0) DESC, COUNT(*) DESC LIMIT 8";

} // namespace

Result<std::vector<GroupUsage>> provider_usage_summary(sqlite::Connection& conn, std::string_view provider_name_expr,
                                                       std::string_view tokens_expr, std::string_view app,
                                                       std::int64_t start, std::int64_t end) {
    auto st = conn.prepare(
        "SELECT l.provider_id, " + std::string(provider_name_expr) + ", " + group_figures_sql(tokens_expr) +
        " FROM proxy_request_logs l LEFT JOIN providers p ON p.id = l.provider_id AND p.app_type = l.app_type WHERE "
        "l.app_type = ?1 AND l.created_at >= ?2 AND l.created_at <= ?3 AND " +
        dao::usage::session_log_dedup_filter_sql() + " GROUP BY l.provider_id, p.name" + std::string(kCostliestFirst));
    if (!st) return fail(st.error());
    (void)st->bind_all(app, start, end);
    return collect<GroupUsage>(*st, [&](GroupUsage& g) -> sqlite::SqlStatus {
        READ(id, st->text(0));
        READ(name, st->optional_text(1));
        g.key = *id;
        g.name = text::unicode_trimmed_or_none(*name);
        return read_group_figures(*st, 2, g);
    });
}

Result<std::vector<GroupUsage>> model_usage_summary(sqlite::Connection& conn, std::string_view tokens_expr,
                                                    std::string_view app, std::int64_t start, std::int64_t end) {
    auto st = conn.prepare(
        "SELECT COALESCE(NULLIF(TRIM(l.model), ''), 'unknown') AS model_name, " + group_figures_sql(tokens_expr) +
        " FROM proxy_request_logs l WHERE l.app_type = ?1 AND l.created_at >= ?2 AND "
        "l.created_at <= ?3 AND " +
        dao::usage::session_log_dedup_filter_sql() + " GROUP BY model_name" + std::string(kCostliestFirst));
    if (!st) return fail(st.error());
    (void)st->bind_all(app, start, end);
    return collect<GroupUsage>(*st, [&](GroupUsage& g) -> sqlite::SqlStatus {
        READ(model, st->text(0));
        g.key = *model;
        return read_group_figures(*st, 1, g);
    });
}

std::string trend_bucket_sql(TrendRange range, std::int64_t start, std::int64_t end) {
    const bool days = range == TrendRange::LastDays || (range == TrendRange::Custom && end - start >= 86401);
    if (range == TrendRange::Today) return "strftime('%H', l.created_at, 'unixepoch', 'localtime')";
    if (days) return "date(l.created_at, 'unixepoch', 'localtime')";
    return "strftime('%Y-%m-%d %H', l.created_at, 'unixepoch', 'localtime')";
}

Result<std::vector<UsageTrendBucket>> usage_trend(sqlite::Connection& conn, std::string_view bucket_expr,
                                                  std::string_view tokens_expr, std::string_view app,
                                                  std::int64_t start, std::int64_t end) {
    auto st = conn.prepare("SELECT " + std::string(bucket_expr) + " AS bucket, COUNT(*), COALESCE(SUM(" +
                           std::string(tokens_expr) +
                           "), 0), COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0.0), COALESCE(SUM(CASE WHEN "
                           "l.status_code < 200 OR l.status_code >= 300 THEN 1 ELSE 0 END), 0) FROM "
                           "proxy_request_logs l WHERE l.app_type = ?1 AND l.created_at >= ?2 AND l.created_at <= ?3 "
                           "AND " +
                           dao::usage::session_log_dedup_filter_sql() + " GROUP BY bucket ORDER BY bucket");
    if (!st) return fail(st.error());
    (void)st->bind_all(app, start, end);
    return collect<UsageTrendBucket>(*st, [&](UsageTrendBucket& b) -> sqlite::SqlStatus {
        READ(bucket, st->text(0));
        READ(requests, st->integer(1));
        READ(tokens, st->integer(2));
        READ(cost, st->real(3));
        READ(errors, st->integer(4));
        b = {*bucket, *requests, *tokens, *cost, *errors};
        return {};
    });
}

Result<UsageSummary> usage_summary(sqlite::Connection& conn, std::string_view token_with_cache_expr,
                                   std::string_view app, std::int64_t start, std::int64_t end) {
    auto st = conn.prepare(
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN l.status_code >= 200 AND l.status_code < 300 THEN 1 ELSE 0 END), "
        "0), COALESCE(SUM(" +
        std::string(token_with_cache_expr) + "), 0), COALESCE(SUM(" + effective_input_tokens_sql() +
        "), 0), COALESCE(SUM(l.output_tokens), 0), COALESCE(SUM(l.cache_read_tokens), 0), "
        "COALESCE(SUM(l.cache_creation_tokens), 0), COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0.0), "
        "AVG(CASE WHEN l.latency_ms > 0 THEN l.latency_ms END) FROM proxy_request_logs l WHERE l.app_type = ?1 AND "
        "l.created_at >= ?2 AND l.created_at <= ?3 AND " +
        dao::usage::session_log_dedup_filter_sql());
    if (!st) return fail(st.error());
    (void)st->bind_all(app, start, end);
    auto rows = collect<UsageSummary>(*st, [&](UsageSummary& u) -> sqlite::SqlStatus {
        std::uint64_t* counts[] = {&u.requests,      &u.successes,         &u.total_tokens,         &u.input_tokens,
                                   &u.output_tokens, &u.cache_read_tokens, &u.cache_creation_tokens};
        for (int i = 0; i < 7; ++i) {
            READ(v, st->integer(i));
            *counts[i] = count(*v);
        }
        READ(cost, st->real(7));
        READ(latency, st->optional_real(8));
        u.cost_usd = *cost;
        u.avg_latency_ms = average_latency(*latency);
        return {};
    });
    if (!rows) return std::unexpected(rows.error());
    // An aggregate without grouping always gives its one row.
    return rows->empty() ? UsageSummary{} : rows->front();
}

Result<std::vector<RequestLogRow>> recent_request_logs(sqlite::Connection& conn, std::string_view provider_name_expr,
                                                       std::string_view app,
                                                       std::optional<std::pair<std::int64_t, std::int64_t>> range,
                                                       std::int64_t limit) {
    std::string sql =
        "SELECT l.request_id, l.created_at, l.app_type, l.provider_id, " + std::string(provider_name_expr) +
        ", l.model, l.request_model, l.status_code, l.input_tokens, l.output_tokens, l.cache_read_tokens, "
        "l.cache_creation_tokens, CAST(l.total_cost_usd AS REAL), l.latency_ms, l.first_token_ms, l.duration_ms, "
        "l.session_id, l.provider_type, l.is_streaming, l.error_message, l.data_source FROM proxy_request_logs l LEFT "
        "JOIN providers p ON p.id = l.provider_id AND p.app_type = l.app_type WHERE l.app_type = ?1";
    if (range) sql += " AND l.created_at >= ?2 AND l.created_at <= ?3";
    sql += " AND " + dao::usage::session_log_dedup_filter_sql() +
           " ORDER BY l.created_at DESC, l.request_id DESC LIMIT " + (range ? "?4" : "?2");
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    (void)st->bind(1, app);
    if (range) {
        (void)st->bind(2, range->first);
        (void)st->bind(3, range->second);
        (void)st->bind(4, limit);
    } else {
        (void)st->bind(2, limit);
    }
    return collect<RequestLogRow>(*st, [&](RequestLogRow& r) -> sqlite::SqlStatus {
        READ(id, st->text(0));
        READ(at, st->integer(1));
        READ(app_type, st->text(2));
        READ(provider, st->text(3));
        READ(name, st->optional_text(4));
        READ(model, st->text(5));
        READ(req, st->optional_text(6));
        READ(status, st->integer(7));
        r.request_id = *id;
        r.created_at = *at;
        r.app_type = *app_type;
        r.provider_id = *provider;
        r.provider_name = text::unicode_trimmed_or_none(*name);
        r.model = *model;
        r.request_model = text::unicode_trimmed_or_none(*req);
        r.status_code = static_cast<std::uint16_t>(std::clamp<std::int64_t>(*status, 0, 65535));
        std::uint64_t* counts[] = {&r.input_tokens, &r.output_tokens, &r.cache_read_tokens, &r.cache_creation_tokens};
        for (int i = 0; i < 4; ++i) {
            READ(v, st->integer(8 + i));
            *counts[i] = count(*v);
        }
        READ(cost, st->real(12));
        r.cost_usd = std::isnan(*cost) ? 0.0 : std::max(*cost, 0.0);
        READ(latency, st->integer(13));
        r.latency_ms = count(*latency);
        READ(first, st->optional_integer(14));
        if (*first) r.first_token_ms = count(**first);
        READ(duration, st->optional_integer(15));
        if (*duration) r.duration_ms = count(**duration);
        READ(session, st->optional_text(16));
        r.session_id = text::unicode_trimmed_or_none(*session);
        READ(type, st->optional_text(17));
        r.provider_type = text::unicode_trimmed_or_none(*type);
        READ(streaming, st->integer(18));
        r.is_streaming = *streaming != 0;
        READ(err, st->optional_text(19));
        r.error_message = text::unicode_trimmed_or_none(*err);
        READ(source, st->optional_text(20));
        r.data_source = text::unicode_trimmed_or_none(*source);
        return {};
    });
}

#define READ_ROW(var, call)                                                                                            \
    auto var = (call);                                                                                                 \
    if (!var) return std::unexpected(var.error())

sqlite::SqlResult<OpenCodeSession> read_opencode_session(const sqlite::Statement& st) {
    READ_ROW(id, st.text(0));
    READ_ROW(title, st.text(1));
    READ_ROW(dir, st.text(2));
    READ_ROW(created, st.integer(3));
    READ_ROW(updated, st.integer(4));
    return OpenCodeSession{*id, *title, *dir, *created, *updated};
}

sqlite::SqlResult<OpenCodeMessage> read_opencode_message(const sqlite::Statement& st) {
    READ_ROW(id, st.text(0));
    READ_ROW(t, st.integer(1));
    READ_ROW(data, st.text(2));
    return OpenCodeMessage{*id, *t, *data};
}

sqlite::SqlResult<OpenCodePart> read_opencode_part(const sqlite::Statement& st) {
    READ_ROW(id, st.text(0));
    READ_ROW(data, st.text(1));
    return OpenCodePart{*id, *data};
}

sqlite::SqlResult<HermesMessage> read_hermes_message(const sqlite::Statement& st) {
    READ_ROW(role, st.text(0));
    READ_ROW(content, st.text(1));
    HermesMessage m{*role, *content, std::nullopt};
    // A time that is not stored as an integer is left out, not an error.
    if (auto t = st.integer(2)) m.created_at = *t;
    return m;
}

sqlite::SqlResult<OpenCodeWatermark> read_opencode_watermark(const sqlite::Statement& st) {
    READ_ROW(id, st.text(0));
    READ_ROW(mark, st.integer(1));
    return OpenCodeWatermark{*id, *mark};
}

#undef READ_ROW
#undef READ

} // namespace brindle::database::readers
