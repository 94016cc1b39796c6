// Seeding the built-in model prices (Database::ensure_model_pricing_seeded also
// corrects the seeded ones a release changed).
#include <spdlog/spdlog.h>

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
    spdlog::info("[brindle_lib::database::schema] 已插入 {} 条默认模型定价数据", rows.size());
    return {};
}

} // namespace schema

} // namespace brindle::database
