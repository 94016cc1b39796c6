#include <spdlog/spdlog.h>

#include "database/model_pricing.h"
#include "text/text.h"

namespace brindle::database::model_pricing {

namespace {

struct Candidate {
    std::string request_id, app_type, model;
    std::optional<std::string> request_model;
    std::string cost_multiplier, total_cost;
    std::int64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
};

bool at_most_zero(const Decimal& d) {
    std::string t = d.to_string();
    return t == "0" || t.front() == '-';
}

std::uint32_t tokens(std::int64_t v) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}

Result<std::vector<Candidate>> read_candidates(sqlite::Connection& conn, const std::optional<std::string>& model) {
    std::string sql = "SELECT request_id, app_type, model, request_model, cost_multiplier, input_tokens, "
                      "output_tokens, cache_read_tokens, cache_creation_tokens, total_cost_usd FROM proxy_request_logs "
                      "WHERE CAST(total_cost_usd AS REAL) <= 0 AND (input_tokens > 0 OR output_tokens > 0 OR "
                      "cache_read_tokens > 0 OR cache_creation_tokens > 0)";
    if (model) sql += " AND (model = ?1 OR request_model = ?1)";
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(error::db_error(st.error().message));
    if (model)
        if (auto b = st->bind(1, *model); !b) return std::unexpected(error::db_error(b.error().message));
    std::vector<Candidate> rows;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(error::db_error(has.error().message));
        if (!*has) break;
        Candidate c;
        c.request_id = std::string(st->text_view(0));
        c.app_type = std::string(st->text_view(1));
        c.model = std::string(st->text_view(2));
        if (!st->is_null(3)) c.request_model = std::string(st->text_view(3));
        c.cost_multiplier = std::string(st->text_view(4));
        c.input = st->int_or_zero(5);
        c.output = st->int_or_zero(6);
        c.cache_read = st->int_or_zero(7);
        c.cache_creation = st->int_or_zero(8);
        c.total_cost = std::string(st->text_view(9));
        rows.push_back(std::move(c));
    }
    return rows;
}

Result<std::int64_t> price_rows(sqlite::Connection& conn, const std::vector<Candidate>& rows) {
    PricingCache cache;
    std::int64_t updated = 0;
    for (const auto& row : rows) {
        Decimal total = Decimal::parse(text::trim(row.total_cost, text::kLineSpace)).value_or(Decimal());
        const bool has_tokens = row.input > 0 || row.output > 0 || row.cache_read > 0 || row.cache_creation > 0;
        if (!at_most_zero(total) || !has_tokens) continue;
        auto price = cached_model_pricing(conn, cache, row.model);
        if (!price) return std::unexpected(price.error());
        if (!*price && row.request_model && *row.request_model != row.model) {
            price = cached_model_pricing(conn, cache, *row.request_model);
            if (!price) return std::unexpected(price.error());
        }
        if (!*price) continue;
        Decimal multiplier = Decimal::from_int(1);
        if (auto m = Decimal::parse(text::trim(row.cost_multiplier, text::kLineSpace))) multiplier = *m;
        else
            spdlog::warn(
                "[brindle_lib::services::usage_stats] 历史用量倍率解析失败 request_id={}: {} - invalid decimal",
                row.request_id, row.cost_multiplier);
        ::brindle::core::TokenUsage usage;
        usage.input_tokens = tokens(row.input);
        usage.output_tokens = tokens(row.output);
        usage.cache_read_tokens = tokens(row.cache_read);
        usage.cache_creation_tokens = tokens(row.cache_creation);
        const bool net = row.app_type == "codex" || row.app_type == "gemini";
        auto cost = ::brindle::core::compute_cost_breakdown(usage, (*price)->prices(), multiplier, net);
        auto r = conn.execute_cached(
            "UPDATE proxy_request_logs SET input_cost_usd = ?1, output_cost_usd = ?2, cache_read_cost_usd = ?3, "
            "cache_creation_cost_usd = ?4, total_cost_usd = ?5 WHERE request_id = ?6",
            cost_text(cost.input), cost_text(cost.output), cost_text(cost.cache_read), cost_text(cost.cache_creation),
            cost_text(cost.total), row.request_id);
        if (!r) return std::unexpected(error::db_error("更新请求成本失败: " + r.error().message));
        ++updated;
    }
    return updated;
}

} // namespace

Result<std::int64_t> backfill_missing_costs_with_conn(sqlite::Connection& conn,
                                                      const std::optional<std::string>& model) {
    auto rows = read_candidates(conn, model);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::int64_t{0};
    if (auto r = conn.exec("BEGIN DEFERRED"); !r)
        return std::unexpected(error::db_error("启动用量成本回填事务失败: " + r.error().message));
    auto updated = price_rows(conn, *rows);
    if (!updated) {
        (void)conn.exec("ROLLBACK");
        return updated;
    }
    if (auto r = conn.exec("COMMIT"); !r) {
        (void)conn.exec("ROLLBACK");
        return std::unexpected(error::db_error("提交用量成本回填事务失败: " + r.error().message));
    }
    if (*updated > 0) spdlog::info("[brindle_lib::services::usage_stats] 已回填 {} 条缺失的用量成本", *updated);
    return updated;
}

Result<std::int64_t> backfill_missing_costs(Database& db) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    // Request-log rows are kept by no reader that watches the change stamp.
    return db.write_unwatched(*guard, [&] { return backfill_missing_costs_with_conn(guard->conn()); });
}

} // namespace brindle::database::model_pricing
