// Seeding and correcting the built-in model prices.
#include <spdlog/spdlog.h>

#include "database/dao/usage.h"
#include "database/schema.h"

namespace brindle::database {

namespace schema {

Status seed_model_pricing(sqlite::Connection& conn) {
    auto st = conn.cached(
        "INSERT OR IGNORE INTO model_pricing (model_id, display_name, input_cost_per_million, "
        "output_cost_per_million, cache_read_cost_per_million, cache_creation_cost_per_million) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6)");
    if (!st) return std::unexpected(sql_error(st.error(), "准备模型定价语句失败: "));
    const auto& rows = default_model_pricing();
    for (const auto& r : rows) {
        (*st)->reset();
        if (auto b = (*st)->bind_all(r.model_id, r.display_name, r.input, r.output, r.cache_read, r.cache_creation); !b)
            return std::unexpected(sql_error(b.error(), "插入模型定价失败: "));
        if (auto x = (*st)->run(); !x) return std::unexpected(sql_error(x.error(), "插入模型定价失败: "));
    }
    spdlog::info("已插入 {} 条默认模型定价数据", rows.size());
    return {};
}

} // namespace schema

Status Database::ensure_model_pricing_seeded() {
    auto g = lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    if (auto st = schema::seed_model_pricing(conn); !st) return st;
    for (const auto& c : schema::model_pricing_corrections()) {
        auto r = conn.execute(
            "UPDATE model_pricing SET display_name = ?2, input_cost_per_million = ?3, output_cost_per_million = ?4, "
            "cache_read_cost_per_million = ?5, cache_creation_cost_per_million = ?6 WHERE model_id = ?1 AND "
            "input_cost_per_million = ?7 AND output_cost_per_million = ?8 AND cache_read_cost_per_million = ?9 AND "
            "cache_creation_cost_per_million = ?10",
            c.row.model_id, c.row.display_name, c.row.input, c.row.output, c.row.cache_read, c.row.cache_creation,
            c.expected_input, c.expected_output, c.expected_cache_read, c.expected_cache_creation);
        if (!r) return std::unexpected(sql_error(r.error(), std::string("修复模型 ") + c.row.model_id + " 定价失败: "));
    }
    auto deleted = dao::usage::get_deleted_pricing_ids(conn);
    if (!deleted) return std::unexpected(deleted.error());
    for (const auto& id : *deleted) {
        auto r = conn.execute("DELETE FROM model_pricing WHERE model_id = ?1", id);
        if (!r) return std::unexpected(sql_error(r.error()));
    }
    return {};
}

} // namespace brindle::database
