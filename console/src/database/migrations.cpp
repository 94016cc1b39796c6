// Versioned migrations: each step brings the file one version forward; all steps
// and the repairs that every opening runs share one savepoint, so a file is either
// fully migrated or left as it was.
#include <spdlog/spdlog.h>

#include "database/json_glue.h"
#include "database/schema.h"
#include "database/schema_sql.h"

namespace brindle::database::schema {

using error::db_error;

namespace {

struct Col {
    const char* table;
    const char* column;
    const char* definition;
};

Status add_columns(sqlite::Connection& conn, std::initializer_list<Col> cols) {
    for (const auto& c : cols)
        if (auto r = add_column_if_missing(conn, c.table, c.column, c.definition); !r)
            return std::unexpected(r.error());
    return {};
}

Result<bool> exists(sqlite::Connection& conn, const char* table) {
    return table_exists(conn, table);
}

Status step_0_to_1(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 检测到 user_version=0，迁移到 1（补齐缺失列并设置版本）");
    return add_columns(conn, {
                                 {"providers", "category", "TEXT"},
                                 {"providers", "created_at", "INTEGER"},
                                 {"providers", "sort_index", "INTEGER"},
                                 {"providers", "notes", "TEXT"},
                                 {"providers", "icon", "TEXT"},
                                 {"providers", "icon_color", "TEXT"},
                                 {"providers", "meta", "TEXT NOT NULL DEFAULT '{}'"},
                                 {"providers", "is_current", "BOOLEAN NOT NULL DEFAULT 0"},
                                 {"provider_endpoints", "added_at", "INTEGER"},
                                 {"mcp_servers", "description", "TEXT"},
                                 {"mcp_servers", "homepage", "TEXT"},
                                 {"mcp_servers", "docs", "TEXT"},
                                 {"mcp_servers", "tags", "TEXT NOT NULL DEFAULT '[]'"},
                                 {"mcp_servers", "enabled_codex", "BOOLEAN NOT NULL DEFAULT 0"},
                                 {"mcp_servers", "enabled_gemini", "BOOLEAN NOT NULL DEFAULT 0"},
                                 {"prompts", "description", "TEXT"},
                                 {"prompts", "enabled", "BOOLEAN NOT NULL DEFAULT 1"},
                                 {"prompts", "created_at", "INTEGER"},
                                 {"prompts", "updated_at", "INTEGER"},
                                 {"skills", "installed_at", "INTEGER NOT NULL DEFAULT 0"},
                                 {"skill_repos", "branch", "TEXT NOT NULL DEFAULT 'main'"},
                                 {"skill_repos", "enabled", "BOOLEAN NOT NULL DEFAULT 1"},
                             });
}

Status reset_prices(sqlite::Connection& conn) {
    if (auto st = exec_sql(conn, sql::kModelPricing); !st) return st;
    if (auto st = exec_sql(conn, "DELETE FROM model_pricing", "清空模型定价失败: "); !st) return st;
    return seed_model_pricing(conn);
}

Status convert_first_skills_layout(sqlite::Connection& conn) {
    auto has_enabled = has_column(conn, "skills", "enabled_claude");
    if (!has_enabled) return std::unexpected(has_enabled.error());
    auto has_id = has_column(conn, "skills", "id");
    if (!has_id) return std::unexpected(has_id.error());
    if (*has_enabled || *has_id) {
        spdlog::info("[brindle_lib::database::schema] skills 表已经是 v3 结构，跳过 v1 -> v2 迁移");
        return {};
    }
    auto has_app = has_column(conn, "skills", "app_type");
    if (!has_app) return std::unexpected(has_app.error());
    if (*has_app) {
        spdlog::info("[brindle_lib::database::schema] skills 表已经包含 app_type 字段，跳过迁移");
        return {};
    }
    spdlog::info("[brindle_lib::database::schema] 开始迁移 skills 表...");
    if (auto st = exec_sql(conn, "ALTER TABLE skills RENAME TO skills_old", "重命名旧 skills 表失败: "); !st) return st;
    if (auto st = exec_sql(conn,
                           "CREATE TABLE skills (directory TEXT NOT NULL, app_type TEXT NOT NULL, installed BOOLEAN "
                           "NOT NULL DEFAULT 0, installed_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (directory, "
                           "app_type))",
                           "创建新 skills 表失败: ");
        !st)
        return st;
    struct OldSkill {
        std::string key;
        bool installed;
        std::int64_t installed_at;
    };
    std::vector<OldSkill> rows;
    {
        auto st = conn.prepare("SELECT key, installed, installed_at FROM skills_old");
        if (!st) return std::unexpected(sql_error(st.error(), "查询旧 skills 数据失败: "));
        for (;;) {
            auto r = st->step();
            if (!r) return std::unexpected(sql_error(r.error(), "读取旧 skills 数据失败: "));
            if (!*r) break;
            auto k = st->text(0);
            if (!k) return std::unexpected(sql_error(k.error(), "解析旧 skills 数据失败: "));
            auto i = st->flag(1);
            if (!i) return std::unexpected(sql_error(i.error(), "解析旧 skills 数据失败: "));
            auto t = st->integer(2);
            if (!t) return std::unexpected(sql_error(t.error(), "解析旧 skills 数据失败: "));
            rows.push_back({*k, *i, *t});
        }
    }
    for (const auto& row : rows) {
        std::string app = "claude", dir = row.key;
        if (auto pos = row.key.find(':'); pos != std::string::npos) {
            app = row.key.substr(0, pos);
            dir = row.key.substr(pos + 1);
        }
        auto r =
            conn.execute("INSERT INTO skills (directory, app_type, installed, installed_at) VALUES (?1, ?2, ?3, ?4)",
                         dir, app, row.installed, row.installed_at);
        if (!r) return std::unexpected(sql_error(r.error(), "迁移 skill " + row.key + " 到新表失败: "));
    }
    if (auto st = exec_sql(conn, "DROP TABLE skills_old", "删除旧 skills 表失败: "); !st) return st;
    spdlog::info("[brindle_lib::database::schema] skills 表迁移完成，共迁移 {} 条记录", rows.size());
    return {};
}

Status step_1_to_2(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v1 到 v2（添加使用统计表和完整字段，重构 skills 表）");
    if (auto st = add_columns(conn,
                              {
                                  {"providers", "cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"},
                                  {"providers", "limit_daily_usd", "TEXT"},
                                  {"providers", "limit_monthly_usd", "TEXT"},
                                  {"providers", "provider_type", "TEXT"},
                                  {"providers", "in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0"},
                              });
        !st)
        return st;
    auto pc = exists(conn, "proxy_config");
    if (!pc) return std::unexpected(pc.error());
    if (*pc) {
        if (auto st = add_columns(conn,
                                  {
                                      {"proxy_config", "proxy_enabled", "INTEGER NOT NULL DEFAULT 0"},
                                      {"proxy_config", "listen_address", "TEXT NOT NULL DEFAULT '127.0.0.1'"},
                                      {"proxy_config", "listen_port", "INTEGER NOT NULL DEFAULT 15721"},
                                      {"proxy_config", "enable_logging", "INTEGER NOT NULL DEFAULT 1"},
                                      {"proxy_config", "streaming_first_byte_timeout", "INTEGER NOT NULL DEFAULT 60"},
                                      {"proxy_config", "streaming_idle_timeout", "INTEGER NOT NULL DEFAULT 120"},
                                      {"proxy_config", "non_streaming_timeout", "INTEGER NOT NULL DEFAULT 600"},
                                  });
            !st)
            return st;
    }
    if (auto st = exec_sql(conn, "DROP INDEX IF EXISTS idx_failover_queue_order", "删除 failover_queue 索引失败: ");
        !st)
        return st;
    if (auto st = exec_sql(conn, "DROP TABLE IF EXISTS failover_queue", "删除 failover_queue 表失败: "); !st) return st;
    if (auto st = exec_sql(conn, sql::kProvidersFailoverIndex, "创建 failover 索引失败: "); !st) return st;
    if (auto st = exec_sql(conn, sql::proxy_request_logs(false)); !st) return st;
    if (auto st = add_columns(conn,
                              {
                                  {"proxy_request_logs", "provider_type", "TEXT"},
                                  {"proxy_request_logs", "is_streaming", "INTEGER NOT NULL DEFAULT 0"},
                                  {"proxy_request_logs", "cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"},
                                  {"proxy_request_logs", "first_token_ms", "INTEGER"},
                                  {"proxy_request_logs", "duration_ms", "INTEGER"},
                              });
        !st)
        return st;
    if (auto st = reset_prices(conn); !st) return st;
    if (auto st = convert_first_skills_layout(conn); !st) return st;
    return migrate_proxy_config_to_per_app(conn);
}

Status step_2_to_3(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v2 到 v3（Skills 统一管理架构）");
    auto has = has_column(conn, "skills", "enabled_claude");
    if (!has) return std::unexpected(has.error());
    if (*has) {
        spdlog::info("[brindle_lib::database::schema] skills 表已经是 v3 结构，跳过迁移");
        return {};
    }
    spdlog::info("[brindle_lib::database::schema] 开始迁移 skills 表到 v3 结构（统一管理架构）...");
    std::int64_t n = conn.query_int("SELECT COUNT(*) FROM skills").value_or(0);
    spdlog::info("[brindle_lib::database::schema] 旧 skills 表有 {} 条记录", n);
    (void)conn.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('skills_ssot_migration_pending', 'true')");
    if (auto st = exec_sql(conn, "DROP TABLE IF EXISTS skills", "删除旧 skills 表失败: "); !st) return st;
    if (auto st =
            exec_sql(conn,
                     "CREATE TABLE skills (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, directory "
                     "TEXT NOT NULL, repo_owner TEXT, repo_name TEXT, repo_branch TEXT DEFAULT 'main', readme_url "
                     "TEXT, enabled_claude BOOLEAN NOT NULL DEFAULT 0, enabled_codex BOOLEAN NOT NULL DEFAULT 0, "
                     "enabled_gemini BOOLEAN NOT NULL DEFAULT 0, installed_at INTEGER NOT NULL DEFAULT 0)",
                     "创建新 skills 表失败: ");
        !st)
        return st;
    spdlog::info("[brindle_lib::database::schema] skills 表已迁移到 v3 "
                 "结构。\n注意：旧的安装记录已清除，首次启动时将自动扫描文件系统重建数据。");
    return {};
}

Status step_3_to_4(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v3 到 v4（OpenCode 支持）");
    if (auto st = add_columns(conn, {{"mcp_servers", "enabled_opencode", "BOOLEAN NOT NULL DEFAULT 0"},
                                     {"skills", "enabled_opencode", "BOOLEAN NOT NULL DEFAULT 0"}});
        !st)
        return st;
    spdlog::info("[brindle_lib::database::schema] v3 -> v4 迁移完成：已添加 OpenCode 支持");
    return {};
}

Status step_4_to_5(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v4 到 v5（计费模式支持）");
    auto pc = exists(conn, "proxy_config");
    if (!pc) return std::unexpected(pc.error());
    if (*pc)
        if (auto st = add_columns(conn, {{"proxy_config", "default_cost_multiplier", "TEXT NOT NULL DEFAULT '1'"},
                                         {"proxy_config", "pricing_model_source", "TEXT NOT NULL DEFAULT 'response'"}});
            !st)
            return st;
    auto logs = exists(conn, "proxy_request_logs");
    if (!logs) return std::unexpected(logs.error());
    if (*logs)
        if (auto st = add_columns(conn, {{"proxy_request_logs", "request_model", "TEXT"}}); !st) return st;
    spdlog::info("[brindle_lib::database::schema] v4 -> v5 迁移完成：已添加计费模式与请求模型字段");
    return {};
}

Status step_5_to_6(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v5 到 v6（使用量聚合表 + Copilot 模板类型统一）");
    if (auto st = exec_sql(conn, sql::usage_daily_rollups("usage_daily_rollups"), "创建 usage_daily_rollups 表失败: ");
        !st)
        return st;
    struct Change {
        std::string id, app, meta;
    };
    std::vector<Change> changes;
    {
        auto st = conn.prepare("SELECT id, app_type, meta FROM providers");
        if (!st) return std::unexpected(sql_error(st.error()));
        for (;;) {
            auto r = st->step();
            if (!r) return std::unexpected(sql_error(r.error()));
            if (!*r) break;
            auto id = st->text(0);
            auto app = id ? st->text(1) : sqlite::SqlResult<std::string>(std::unexpected(id.error()));
            auto meta = app ? st->text(2) : sqlite::SqlResult<std::string>(std::unexpected(app.error()));
            if (!meta) return std::unexpected(sql_error(meta.error()));
            if (auto changed = json_glue::rename_copilot_usage_template(*meta))
                changes.push_back({*id, *app, std::move(*changed)});
        }
    }
    for (const auto& c : changes) {
        auto r = conn.execute("UPDATE providers SET meta = ?1 WHERE id = ?2 AND app_type = ?3", c.meta, c.id, c.app);
        if (!r) return std::unexpected(sql_error(r.error()));
    }
    spdlog::info("[brindle_lib::database::schema] v5 -> v6 迁移完成：已添加使用量日聚合表，统一 copilot 模板类型");
    return {};
}

Status step_6_to_7(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v6 到 v7（Skills 更新检测支持）");
    auto sk = exists(conn, "skills");
    if (!sk) return std::unexpected(sk.error());
    if (*sk)
        if (auto st = add_columns(
                conn, {{"skills", "content_hash", "TEXT"}, {"skills", "updated_at", "INTEGER NOT NULL DEFAULT 0"}});
            !st)
            return st;
    spdlog::info("[brindle_lib::database::schema] v6 -> v7 迁移完成：已添加 content_hash 和 updated_at 列");
    return {};
}

Status step_7_to_8(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v7 到 v8（会话日志使用追踪 + 修正模型定价）");
    auto logs = exists(conn, "proxy_request_logs");
    if (!logs) return std::unexpected(logs.error());
    if (*logs)
        if (auto st = add_columns(conn, {{"proxy_request_logs", "data_source", "TEXT NOT NULL DEFAULT 'proxy'"}}); !st)
            return st;
    if (auto st = exec_sql(conn, sql::kSessionLogSync, "创建 session_log_sync 表失败: "); !st) return st;
    auto mp = exists(conn, "model_pricing");
    if (!mp) return std::unexpected(mp.error());
    if (*mp) {
        struct Fix {
            const char *model, *in, *out, *read, *create;
        };
        const Fix fixes[] = {
            {"deepseek-v3.2", "0.28", "0.42", "0.028", "0"},
            {"deepseek-v3.1", "0.55", "1.67", "0.055", "0"},
            {"deepseek-v3", "0.28", "1.11", "0.028", "0"},
            {"doubao-seed-code", "0.17", "1.11", "0.02", "0"},
            {"kimi-k2-thinking", "0.55", "2.20", "0.10", "0"},
            {"kimi-k2-0905", "0.55", "2.20", "0.10", "0"},
            {"kimi-k2-turbo", "1.11", "8.06", "0.14", "0"},
            {"minimax-m2.1", "0.27", "0.95", "0.03", "0"},
            {"minimax-m2.1-lightning", "0.27", "2.33", "0.03", "0"},
            {"minimax-m2", "0.27", "0.95", "0.03", "0"},
            {"glm-4.7", "0.39", "1.75", "0.04", "0"},
            {"glm-4.6", "0.28", "1.11", "0.03", "0"},
            {"mimo-v2-flash", "0.09", "0.29", "0.009", "0"},
        };
        for (const auto& f : fixes) {
            auto r = conn.execute(
                "UPDATE model_pricing SET input_cost_per_million = ?2, output_cost_per_million = ?3, "
                "cache_read_cost_per_million = ?4, cache_creation_cost_per_million = ?5 WHERE model_id = ?1",
                f.model, f.in, f.out, f.read, f.create);
            if (!r) return std::unexpected(sql_error(r.error(), std::string("更新模型 ") + f.model + " 定价失败: "));
        }
    }
    spdlog::info(
        "[brindle_lib::database::schema] v7 -> v8 迁移完成：data_source 列、session_log_sync 表、修正 13 个模型定价");
    return {};
}

Status step_8_to_9(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v8 到 v9（全面补充模型定价）");
    if (auto st = exec_sql(conn, sql::kModelPricing, "创建 model_pricing 表失败: "); !st) return st;
    if (auto st = exec_sql(conn, "DELETE FROM model_pricing", "清空模型定价失败: "); !st) return st;
    if (auto st = seed_model_pricing(conn); !st) return st;
    spdlog::info("[brindle_lib::database::schema] v8 -> v9 迁移完成：已刷新全部模型定价数据");
    return {};
}

Status step_9_to_10(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v9 到 v10（添加 Hermes Agent 支持）");
    if (auto st = add_columns(conn, {{"mcp_servers", "enabled_hermes", "BOOLEAN NOT NULL DEFAULT 0"}}); !st) return st;
    auto sk = exists(conn, "skills");
    if (!sk) return std::unexpected(sk.error());
    if (*sk)
        if (auto st = add_columns(conn, {{"skills", "enabled_hermes", "BOOLEAN NOT NULL DEFAULT 0"}}); !st) return st;
    spdlog::info("[brindle_lib::database::schema] v9 -> v10 迁移完成：已添加 Hermes Agent 支持");
    return {};
}

Status step_10_to_11(sqlite::Connection& conn) {
    spdlog::info("[brindle_lib::database::schema] 迁移数据库从 v10 到 v11（usage_daily_rollups 保留请求/计价模型维度 + "
                 "故障转移 Live 配置快照）");
    auto logs = exists(conn, "proxy_request_logs");
    if (!logs) return std::unexpected(logs.error());
    if (*logs)
        if (auto st = add_columns(conn, {{"proxy_request_logs", "pricing_model", "TEXT"}}); !st) return st;
    auto rollups = exists(conn, "usage_daily_rollups");
    if (!rollups) return std::unexpected(rollups.error());
    if (!*rollups) {
        spdlog::info("[brindle_lib::database::schema] v10 -> v11：usage_daily_rollups 不存在，跳过重建");
    } else {
        auto a = has_column(conn, "usage_daily_rollups", "request_model");
        if (!a) return std::unexpected(a.error());
        auto b = has_column(conn, "usage_daily_rollups", "pricing_model");
        if (!b) return std::unexpected(b.error());
        if (*a && *b) {
            spdlog::info("[brindle_lib::database::schema] v10 -> v11：usage_daily_rollups 已包含 v11 维度，跳过重建");
        } else {
            std::string batch =
                "ALTER TABLE usage_daily_rollups RENAME TO usage_daily_rollups_v10;\n" +
                sql::usage_daily_rollups("usage_daily_rollups") +
                ";\nINSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, "
                "pricing_model, request_count, success_count, input_tokens, output_tokens, cache_read_tokens, "
                "cache_creation_tokens, total_cost_usd, avg_latency_ms) SELECT date, app_type, provider_id, model, "
                "'', '', request_count, success_count, input_tokens, output_tokens, cache_read_tokens, "
                "cache_creation_tokens, total_cost_usd, avg_latency_ms FROM usage_daily_rollups_v10;\n"
                "DROP TABLE usage_daily_rollups_v10;";
            if (auto st = exec_sql(conn, batch, "v10 -> v11 重建 usage_daily_rollups 失败: "); !st) return st;
            spdlog::info("[brindle_lib::database::schema] v10 -> v11 迁移完成：usage_daily_rollups 已保留 "
                         "request_model/pricing_model 维度");
        }
    }
    if (auto st = exec_sql(conn, sql::kFailoverSnapshots, "创建故障转移 Live 配置快照表失败: "); !st) return st;
    spdlog::info("[brindle_lib::database::schema] v10 -> v11 迁移完成：已添加故障转移 Live 配置快照表");
    return {};
}

Status repairs(sqlite::Connection& conn) {
    auto logs = exists(conn, "proxy_request_logs");
    if (!logs) return std::unexpected(logs.error());
    if (*logs) {
        if (auto st = add_columns(conn,
                                  {
                                      {"proxy_request_logs", "provider_id", "TEXT NOT NULL DEFAULT ''"},
                                      {"proxy_request_logs", "app_type", "TEXT NOT NULL DEFAULT 'claude'"},
                                      {"proxy_request_logs", "model", "TEXT NOT NULL DEFAULT ''"},
                                      {"proxy_request_logs", "request_model", "TEXT"},
                                      {"proxy_request_logs", "input_tokens", "INTEGER NOT NULL DEFAULT 0"},
                                      {"proxy_request_logs", "output_tokens", "INTEGER NOT NULL DEFAULT 0"},
                                      {"proxy_request_logs", "cache_read_tokens", "INTEGER NOT NULL DEFAULT 0"},
                                      {"proxy_request_logs", "cache_creation_tokens", "INTEGER NOT NULL DEFAULT 0"},
                                      {"proxy_request_logs", "input_cost_usd", "TEXT NOT NULL DEFAULT '0'"},
                                      {"proxy_request_logs", "output_cost_usd", "TEXT NOT NULL DEFAULT '0'"},
                                      {"proxy_request_logs", "cache_read_cost_usd", "TEXT NOT NULL DEFAULT '0'"},
                                      {"proxy_request_logs", "cache_creation_cost_usd", "TEXT NOT NULL DEFAULT '0'"},
                                      {"proxy_request_logs", "total_cost_usd", "TEXT NOT NULL DEFAULT '0'"},
                                      {"proxy_request_logs", "latency_ms", "INTEGER NOT NULL DEFAULT 0"},
                                      {"proxy_request_logs", "first_token_ms", "INTEGER"},
                                      {"proxy_request_logs", "duration_ms", "INTEGER"},
                                      {"proxy_request_logs", "status_code", "INTEGER NOT NULL DEFAULT 0"},
                                      {"proxy_request_logs", "error_message", "TEXT"},
                                      {"proxy_request_logs", "session_id", "TEXT"},
                                      {"proxy_request_logs", "provider_type", "TEXT"},
                                      {"proxy_request_logs", "is_streaming", "INTEGER NOT NULL DEFAULT 0"},
                                      {"proxy_request_logs", "cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"},
                                      {"proxy_request_logs", "created_at", "INTEGER NOT NULL DEFAULT 0"},
                                      {"proxy_request_logs", "data_source", "TEXT NOT NULL DEFAULT 'proxy'"},
                                  });
            !st)
            return st;
    }
    if (auto st = ensure_request_log_indexes(conn); !st) return st;
    auto pc = exists(conn, "proxy_config");
    if (!pc) return std::unexpected(pc.error());
    if (!*pc) return {};
    for (const char* c : {"app_type", "enabled", "auto_failover_enabled"}) {
        auto h = has_column(conn, "proxy_config", c);
        if (!h) return std::unexpected(h.error());
        if (!*h) return {};
    }
    auto n = conn.query_int("SELECT COUNT(*) FROM proxy_config WHERE enabled = 0 AND auto_failover_enabled != 0");
    if (!n) return std::unexpected(sql_error(n.error(), "检查无代理接管的故障转移状态失败: "));
    if (*n > 0) {
        auto r = conn.execute("UPDATE proxy_config SET auto_failover_enabled = 0 WHERE enabled = 0 AND "
                              "auto_failover_enabled != 0");
        if (!r) return std::unexpected(sql_error(r.error(), "清理无代理接管的故障转移状态失败: "));
        if (*r > 0) spdlog::warn("[brindle_lib::database::schema] 已清理 {} 个未启用代理接管的故障转移状态", *r);
    }
    auto pv = exists(conn, "providers");
    if (!pv) return std::unexpected(pv.error());
    if (!*pv) return {};
    for (const char* c : {"app_type", "in_failover_queue"}) {
        auto h = has_column(conn, "providers", c);
        if (!h) return std::unexpected(h.error());
        if (!*h) return {};
    }
    const char* cond = "auto_failover_enabled != 0 AND NOT EXISTS (SELECT 1 FROM providers p WHERE p.app_type = "
                       "proxy_config.app_type AND p.in_failover_queue = 1)";
    auto m = conn.query_int(std::string("SELECT COUNT(*) FROM proxy_config WHERE ") + cond);
    if (!m) return std::unexpected(sql_error(m.error(), "检查空队列故障转移状态失败: "));
    if (*m > 0) {
        auto r = conn.execute(std::string("UPDATE proxy_config SET auto_failover_enabled = 0 WHERE ") + cond);
        if (!r) return std::unexpected(sql_error(r.error(), "清理空队列故障转移状态失败: "));
        if (*r > 0) spdlog::warn("[brindle_lib::database::schema] 已清理 {} 个空故障转移队列的自动故障转移状态", *r);
    }
    return {};
}

// A version no step starts from, said in the session's language.
core::CoreError unknown_version_error(int version) {
    const std::string from = std::to_string(version), to = std::to_string(kSchemaVersion);
    return db_error("未知的数据库版本 " + from + "，无法迁移到 " + to)
        .in_english("Unknown database version " + from + ", cannot migrate it to " + to);
}

} // namespace

Status run_schema_migrations(sqlite::Connection& conn, int version) {
    if (version <= 10) {
        if (version < 0) return std::unexpected(unknown_version_error(version));
        using Step = Status (*)(sqlite::Connection&);
        const Step steps[] = {step_0_to_1, step_1_to_2, step_2_to_3, step_3_to_4,  step_4_to_5,  step_5_to_6,
                              step_6_to_7, step_7_to_8, step_8_to_9, step_9_to_10, step_10_to_11};
        int v = version;
        while (v < kSchemaVersion) {
            if (v < 0) return std::unexpected(unknown_version_error(v));
            if (auto st = steps[v](conn); !st) return st;
            if (auto st = set_user_version(conn, v + 1); !st) return st;
            auto again = get_user_version(conn);
            if (!again) return std::unexpected(again.error());
            v = *again;
        }
    }
    return repairs(conn);
}

Status apply_schema_migrations_on_conn(sqlite::Connection& conn) {
    if (auto st = exec_sql(conn, "SAVEPOINT schema_migration;", "开启迁移 savepoint 失败: "); !st) return st;
    auto body = [&]() -> Status {
        auto v = get_user_version(conn);
        if (!v) return std::unexpected(v.error());
        if (*v > kSchemaVersion) return std::unexpected(database_too_new_error(*v));
        return run_schema_migrations(conn, *v);
    };
    if (auto st = body(); !st) {
        (void)conn.exec("ROLLBACK TO schema_migration;");
        (void)conn.exec("RELEASE schema_migration;");
        return st;
    }
    return exec_sql(conn, "RELEASE schema_migration;", "提交迁移 savepoint 失败: ");
}

} // namespace brindle::database::schema
