#include "database/readers.h"

#include <cmath>
#include <limits>

#include "database/dao/usage.h"

namespace brindle::database::readers {

namespace {

using Fail = std::unexpected<CoreError>;
Fail fail(const sqlite::SqlError& e) { return std::unexpected(sql_error(e)); }

Result<std::optional<ModelPriceRow>> price_query(sqlite::Connection& conn, const std::string& sql, std::string_view arg) {
    auto st = conn.cached(sql);
    if (!st) return fail(st.error());
    (void)(*st)->bind(1, arg);
    auto r = (*st)->step();
    if (!r) return fail(r.error());
    if (!*r) return std::optional<ModelPriceRow>{};
    ModelPriceRow row;
    std::string* f[] = {&row.model_id, &row.input_cost_per_million, &row.output_cost_per_million,
                        &row.cache_read_cost_per_million, &row.cache_creation_cost_per_million};
    for (int i = 0; i < 5; ++i) {
        auto t = (*st)->text(i);
        if (!t) return fail(t.error());
        *f[i] = *t;
    }
    return std::optional<ModelPriceRow>(std::move(row));
}

std::uint64_t count(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

}  // namespace

std::string prefix_pattern(std::string_view model) {
    std::string p;
    for (char c : model) {
        if (c == '\\' || c == '%' || c == '_') p += '\\';
        p += c;
    }
    return p + "-%";
}

Result<std::optional<ModelPriceRow>> find_model_price(sqlite::Connection& conn, std::string_view model) {
    const std::string columns =
        "SELECT model_id, input_cost_per_million, output_cost_per_million, cache_read_cost_per_million, "
        "cache_creation_cost_per_million FROM model_pricing ";
    auto exact = price_query(conn, columns + "WHERE model_id = ?1", model);
    if (!exact || *exact) return exact;
    return price_query(conn, columns + "WHERE model_id LIKE ?1 ESCAPE '\\' ORDER BY LENGTH(model_id) ASC LIMIT 1",
                       prefix_pattern(model));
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
        std::string* f[] = {&row.model_id, &row.display_name, &row.input, &row.output, &row.cache_read,
                            &row.cache_creation};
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
           "l.input_tokens - l.cache_read_tokens ELSE l.input_tokens END";
}

std::optional<std::uint64_t> round_latency(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    double r = std::round(*v);
    if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

Result<UsageSummary> usage_summary(sqlite::Connection& conn, std::string_view app, std::int64_t start,
                                   std::int64_t end) {
    const std::string eff = effective_input_tokens_sql();
    const std::string total = eff + " + l.output_tokens + l.cache_read_tokens + l.cache_creation_tokens";
    auto st = conn.cached(
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN l.status_code >= 200 AND l.status_code < 300 THEN 1 ELSE 0 END), "
        "0), COALESCE(SUM(" + total + "), 0), COALESCE(SUM(" + eff + "), 0), COALESCE(SUM(l.output_tokens), 0), "
        "COALESCE(SUM(l.cache_read_tokens), 0), COALESCE(SUM(l.cache_creation_tokens), 0), "
        "COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0.0), AVG(CASE WHEN l.latency_ms > 0 THEN l.latency_ms END) "
        "FROM proxy_request_logs l WHERE l.app_type = ?1 AND l.created_at >= ?2 AND l.created_at <= ?3 AND " +
        dao::usage::session_log_dedup_filter_sql());
    if (!st) return fail(st.error());
    (void)(*st)->bind_all(app, start, end);
    auto r = (*st)->step();
    if (!r) return fail(r.error());
    UsageSummary s;
    std::uint64_t* counts[] = {&s.requests,      &s.successes,         &s.total_tokens,         &s.input_tokens,
                               &s.output_tokens, &s.cache_read_tokens, &s.cache_creation_tokens};
    for (int i = 0; i < 7; ++i) {
        auto v = (*st)->integer(i);
        if (!v) return fail(v.error());
        *counts[i] = count(*v);
    }
    auto cost = (*st)->real(7);
    if (!cost) return fail(cost.error());
    s.cost_usd = *cost;
    auto lat = (*st)->optional_real(8);
    if (!lat) return fail(lat.error());
    s.avg_latency_ms = round_latency(*lat);
    return s;
}

}  // namespace brindle::database::readers
