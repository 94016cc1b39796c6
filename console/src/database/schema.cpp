#include "database/schema.h"
#include "database/schema_sql.h"
#include "text/text.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

namespace brindle::database::schema {

using error::db_error;

// ---- The creating statements of the current layout ----

namespace sql {
const char* const kProviders = R"(CREATE TABLE IF NOT EXISTS providers (
    id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    name TEXT NOT NULL,
    settings_config TEXT NOT NULL,
    website_url TEXT,
    category TEXT,
    created_at INTEGER,
    sort_index INTEGER,
    notes TEXT,
    icon TEXT,
    icon_color TEXT,
    meta TEXT NOT NULL DEFAULT '{}',
    is_current BOOLEAN NOT NULL DEFAULT 0,
    in_failover_queue BOOLEAN NOT NULL DEFAULT 0,
    PRIMARY KEY (id, app_type)
))";
const char* const kProviderEndpoints = R"(CREATE TABLE IF NOT EXISTS provider_endpoints (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    url TEXT NOT NULL,
    added_at INTEGER,
    FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE
))";
const char* const kMcpServers = R"(CREATE TABLE IF NOT EXISTS mcp_servers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    server_config TEXT NOT NULL,
    description TEXT,
    homepage TEXT,
    docs TEXT,
    tags TEXT NOT NULL DEFAULT '[]',
    enabled_claude BOOLEAN NOT NULL DEFAULT 0,
    enabled_codex BOOLEAN NOT NULL DEFAULT 0,
    enabled_gemini BOOLEAN NOT NULL DEFAULT 0,
    enabled_opencode BOOLEAN NOT NULL DEFAULT 0,
    enabled_hermes BOOLEAN NOT NULL DEFAULT 0
))";
const char* const kPrompts = R"(CREATE TABLE IF NOT EXISTS prompts (
    id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    name TEXT NOT NULL,
    content TEXT NOT NULL,
    description TEXT,
    enabled BOOLEAN NOT NULL DEFAULT 1,
    created_at INTEGER,
    updated_at INTEGER,
    PRIMARY KEY (id, app_type)
))";
const char* const kSkills = R"(CREATE TABLE IF NOT EXISTS skills (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    directory TEXT NOT NULL,
    repo_owner TEXT,
    repo_name TEXT,
    repo_branch TEXT DEFAULT 'main',
    readme_url TEXT,
    enabled_claude BOOLEAN NOT NULL DEFAULT 0,
    enabled_codex BOOLEAN NOT NULL DEFAULT 0,
    enabled_gemini BOOLEAN NOT NULL DEFAULT 0,
    enabled_opencode BOOLEAN NOT NULL DEFAULT 0,
    enabled_hermes BOOLEAN NOT NULL DEFAULT 0,
    installed_at INTEGER NOT NULL DEFAULT 0,
    content_hash TEXT,
    updated_at INTEGER NOT NULL DEFAULT 0
))";
const char* const kSkillRepos = R"(CREATE TABLE IF NOT EXISTS skill_repos (
    owner TEXT NOT NULL,
    name TEXT NOT NULL,
    branch TEXT NOT NULL DEFAULT 'main',
    enabled BOOLEAN NOT NULL DEFAULT 1,
    PRIMARY KEY (owner, name)
))";
const char* const kSettings = R"(CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
))";
// The per-application proxy table; `name` lets the single-row conversion build
// the same layout under another name.
std::string proxy_config(std::string_view name) {
    return "CREATE TABLE IF NOT EXISTS " + std::string(name) + R"( (
    app_type TEXT PRIMARY KEY CHECK (app_type IN ('claude','codex','gemini')),
    proxy_enabled INTEGER NOT NULL DEFAULT 0,
    listen_address TEXT NOT NULL DEFAULT '127.0.0.1',
    listen_port INTEGER NOT NULL DEFAULT 15721,
    enable_logging INTEGER NOT NULL DEFAULT 1,
    enabled INTEGER NOT NULL DEFAULT 0,
    auto_failover_enabled INTEGER NOT NULL DEFAULT 0,
    max_retries INTEGER NOT NULL DEFAULT 3,
    streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60,
    streaming_idle_timeout INTEGER NOT NULL DEFAULT 120,
    non_streaming_timeout INTEGER NOT NULL DEFAULT 600,
    circuit_failure_threshold INTEGER NOT NULL DEFAULT 4,
    circuit_success_threshold INTEGER NOT NULL DEFAULT 2,
    circuit_timeout_seconds INTEGER NOT NULL DEFAULT 60,
    circuit_error_rate_threshold REAL NOT NULL DEFAULT 0.6,
    circuit_min_requests INTEGER NOT NULL DEFAULT 10,
    default_cost_multiplier TEXT NOT NULL DEFAULT '1',
    pricing_model_source TEXT NOT NULL DEFAULT 'response',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))";
}
const char* const kProxyConfigDefaults[] = {
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, "
    "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests) "
    "VALUES ('claude', 6, 90, 180, 600, 8, 3, 90, 0.7, 15)",
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, "
    "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests) "
    "VALUES ('codex', 3, 60, 120, 600, 4, 2, 60, 0.6, 10)",
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, "
    "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests) "
    "VALUES ('gemini', 5, 60, 120, 600, 4, 2, 60, 0.6, 10)",
};
const char* const kProviderHealth = R"(CREATE TABLE IF NOT EXISTS provider_health (
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    is_healthy INTEGER NOT NULL DEFAULT 1,
    consecutive_failures INTEGER NOT NULL DEFAULT 0,
    last_success_at TEXT,
    last_failure_at TEXT,
    last_error TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (provider_id, app_type),
    FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE
))";
// Request logs; the version 1 -> 2 step creates them without `data_source`.
std::string proxy_request_logs(bool with_data_source) {
    std::string s = R"(CREATE TABLE IF NOT EXISTS proxy_request_logs (
    request_id TEXT PRIMARY KEY,
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    model TEXT NOT NULL,
    request_model TEXT,
    pricing_model TEXT,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    input_cost_usd TEXT NOT NULL DEFAULT '0',
    output_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_read_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_usd TEXT NOT NULL DEFAULT '0',
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    latency_ms INTEGER NOT NULL,
    first_token_ms INTEGER,
    duration_ms INTEGER,
    status_code INTEGER NOT NULL,
    error_message TEXT,
    session_id TEXT,
    provider_type TEXT,
    is_streaming INTEGER NOT NULL DEFAULT 0,
    cost_multiplier TEXT NOT NULL DEFAULT '1.0',
    created_at INTEGER NOT NULL)";
    if (with_data_source) s += ",\n    data_source TEXT NOT NULL DEFAULT 'proxy'";
    s += "\n)";
    return s;
}
const char* const kModelPricing = R"(CREATE TABLE IF NOT EXISTS model_pricing (
    model_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    input_cost_per_million TEXT NOT NULL,
    output_cost_per_million TEXT NOT NULL,
    cache_read_cost_per_million TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_per_million TEXT NOT NULL DEFAULT '0'
))";
const char* const kStreamCheckLogs = R"(CREATE TABLE IF NOT EXISTS stream_check_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL,
    provider_name TEXT NOT NULL,
    app_type TEXT NOT NULL,
    status TEXT NOT NULL,
    success INTEGER NOT NULL,
    message TEXT NOT NULL,
    response_time_ms INTEGER,
    http_status INTEGER,
    model_used TEXT,
    retry_count INTEGER DEFAULT 0,
    tested_at INTEGER NOT NULL
))";
const char* const kStreamCheckIndex =
    "CREATE INDEX IF NOT EXISTS idx_stream_check_logs_provider ON stream_check_logs(app_type, provider_id, "
    "tested_at DESC)";
const char* const kProxyLiveBackup = R"(CREATE TABLE IF NOT EXISTS proxy_live_backup (
    app_type TEXT PRIMARY KEY,
    original_config TEXT NOT NULL,
    backed_up_at TEXT NOT NULL
))";
const char* const kFailoverSnapshots = R"(CREATE TABLE IF NOT EXISTS proxy_failover_live_snapshots (
    app_type TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    config_json TEXT NOT NULL,
    generated_at TEXT NOT NULL,
    PRIMARY KEY (app_type, provider_id),
    FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE
))";
std::string usage_daily_rollups(std::string_view name) {
    return "CREATE TABLE IF NOT EXISTS " + std::string(name) + R"( (
    date TEXT NOT NULL,
    app_type TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    model TEXT NOT NULL,
    request_model TEXT NOT NULL DEFAULT '',
    pricing_model TEXT NOT NULL DEFAULT '',
    request_count INTEGER NOT NULL DEFAULT 0,
    success_count INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    avg_latency_ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (date, app_type, provider_id, model, request_model, pricing_model)
))";
}
const char* const kSessionLogSync = R"(CREATE TABLE IF NOT EXISTS session_log_sync (
    file_path TEXT PRIMARY KEY,
    last_modified INTEGER NOT NULL,
    last_line_offset INTEGER NOT NULL DEFAULT 0,
    last_synced_at INTEGER NOT NULL
))";
const char* const kProvidersFailoverIndex =
    "CREATE INDEX IF NOT EXISTS idx_providers_failover ON providers(app_type, in_failover_queue, sort_index)";
} // namespace sql

const std::vector<std::string>& current_tables() {
    static const std::vector<std::string> t = {"providers",
                                               "provider_endpoints",
                                               "mcp_servers",
                                               "prompts",
                                               "skills",
                                               "skill_repos",
                                               "settings",
                                               "proxy_config",
                                               "provider_health",
                                               "proxy_request_logs",
                                               "model_pricing",
                                               "stream_check_logs",
                                               "proxy_live_backup",
                                               "proxy_failover_live_snapshots",
                                               "usage_daily_rollups",
                                               "session_log_sync"};
    return t;
}

const std::vector<std::string>& retired_tables() {
    static const std::vector<std::string> t = {"usage_slot_rollups", "usage_slot_built"};
    return t;
}

// ---- Probes ----

Status validate_identifier(std::string_view name, std::string_view label) {
    if (name.empty())
        return std::unexpected(
            db_error(std::string(label) + " 不能为空").in_english(std::string(label) + " cannot be empty"));
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return std::unexpected(
                db_error("非法" + std::string(label) + ": " + std::string(name) + "，仅允许字母、数字和下划线")
                    .in_english("Invalid " + std::string(label) + ": " + std::string(name) +
                                ": only letters, digits and underscores are allowed"));
    }
    return {};
}

Result<bool> table_exists(sqlite::Connection& conn, std::string_view table) {
    if (auto v = validate_identifier(table, "表名"); !v) return std::unexpected(v.error());
    auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type='table'");
    if (!st) return std::unexpected(sql_error(st.error(), "读取表名失败: "));
    // The first step starts the query; a failure there is the query's own.
    for (bool first = true;; first = false) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error(), first ? "查询表名失败: " : ""));
        if (!*r) return false;
        auto name = st->text(0);
        if (!name) return std::unexpected(sql_error(name.error(), "解析表名失败: "));
        if (::brindle::text::iequals_ascii(*name, table)) return true;
    }
}

Result<bool> has_column(sqlite::Connection& conn, std::string_view table, std::string_view column) {
    if (auto v = validate_identifier(table, "表名"); !v) return std::unexpected(v.error());
    if (auto v = validate_identifier(column, "列名"); !v) return std::unexpected(v.error());
    auto st = conn.prepare("PRAGMA table_info(\"" + std::string(table) + "\");");
    if (!st) return std::unexpected(sql_error(st.error(), "读取表结构失败: "));
    for (bool first = true;; first = false) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error(), first ? "查询表结构失败: " : ""));
        if (!*r) return false;
        auto name = st->text(1);
        if (!name) return std::unexpected(sql_error(name.error(), "读取列名失败: "));
        if (::brindle::text::iequals_ascii(*name, column)) return true;
    }
}

Result<bool> request_log_has_columns(sqlite::Connection& conn, const std::vector<std::string>& columns) {
    for (const auto& c : columns) {
        auto h = has_column(conn, "proxy_request_logs", c);
        if (!h) return std::unexpected(h.error());
        if (!*h) return false;
    }
    return true;
}

Result<int> get_user_version(sqlite::Connection& conn) {
    auto v = conn.query_int("PRAGMA user_version;");
    if (!v) return std::unexpected(sql_error(v.error(), "读取 user_version 失败: "));
    return static_cast<int>(*v);
}

Status exec_sql(sqlite::Connection& conn, std::string_view sql, std::string_view prefix) {
    if (auto r = conn.exec(sql); !r) return std::unexpected(sql_error(r.error(), prefix));
    return {};
}

Status set_user_version(sqlite::Connection& conn, int version) {
    return exec_sql(conn, "PRAGMA user_version = " + std::to_string(version) + ";", "写入 user_version 失败: ");
}

bool read_legacy_bool_setting(sqlite::Connection& conn, std::string_view key) {
    auto st = conn.prepare("SELECT value FROM settings WHERE key = ?");
    if (!st || !st->bind(1, key)) return false;
    auto r = st->step();
    if (!r || !*r) return false;
    auto v = st->text(0);
    return v && (*v == "1" || *v == "true");
}

// ---- Creation ----

Result<bool> add_column_if_missing(sqlite::Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition) {
    if (auto v = validate_identifier(table, "表名"); !v) return std::unexpected(v.error());
    if (auto v = validate_identifier(column, "列名"); !v) return std::unexpected(v.error());
    auto exists = table_exists(conn, table);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists)
        return std::unexpected(db_error("表 " + std::string(table) + " 不存在，无法添加列 " + std::string(column))
                                   .in_english("Table " + std::string(table) + " does not exist, so column " +
                                               std::string(column) + " cannot be added"));
    auto has = has_column(conn, table, column);
    if (!has) return std::unexpected(has.error());
    if (*has) return false;
    std::string stmt = "ALTER TABLE \"" + std::string(table) + "\" ADD COLUMN \"" + std::string(column) + "\" " +
                       std::string(definition) + ";";
    if (auto r = conn.exec(stmt); !r)
        return std::unexpected(
            sql_error(r.error(), "为表 " + std::string(table) + " 添加列 " + std::string(column) + " 失败: "));
    spdlog::info("[brindle_lib::database::schema] 已为表 {} 添加缺失列 {}", table, column);
    return true;
}

Status ensure_request_log_indexes(sqlite::Connection& conn) {
    auto exists = table_exists(conn, "proxy_request_logs");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    struct Index {
        std::vector<std::string> columns;
        const char* sql;
        const char* prefix;
    };
    const Index indexes[] = {
        {{"provider_id", "app_type"},
         "CREATE INDEX IF NOT EXISTS idx_request_logs_provider ON proxy_request_logs(provider_id, app_type)",
         ""},
        {{"created_at"},
         "CREATE INDEX IF NOT EXISTS idx_request_logs_created_at ON proxy_request_logs(created_at)",
         ""},
        {{"model"}, "CREATE INDEX IF NOT EXISTS idx_request_logs_model ON proxy_request_logs(model)", ""},
        {{"session_id"}, "CREATE INDEX IF NOT EXISTS idx_request_logs_session ON proxy_request_logs(session_id)", ""},
        {{"status_code"}, "CREATE INDEX IF NOT EXISTS idx_request_logs_status ON proxy_request_logs(status_code)", ""},
        {{"app_type", "created_at"},
         "CREATE INDEX IF NOT EXISTS idx_request_logs_app_created_at ON proxy_request_logs(app_type, created_at "
         "DESC)",
         "创建使用量应用时间索引失败: "},
        // Only the rows still waiting for a price: the cost back-fill at every
        // start reads this instead of the whole log.
        {{"total_cost_usd", "input_tokens", "output_tokens", "cache_read_tokens", "cache_creation_tokens"},
         "CREATE INDEX IF NOT EXISTS idx_request_logs_missing_cost ON proxy_request_logs(model) WHERE "
         "CAST(total_cost_usd AS REAL) <= 0 AND (input_tokens > 0 OR output_tokens > 0 OR cache_read_tokens > 0 OR "
         "cache_creation_tokens > 0)",
         "创建缺失成本索引失败: "},
    };
    for (const auto& idx : indexes) {
        auto has = request_log_has_columns(conn, idx.columns);
        if (!has) return std::unexpected(has.error());
        if (!*has) continue;
        if (auto st = exec_sql(conn, idx.sql, idx.prefix); !st) return st;
    }
    auto has = request_log_has_columns(conn, {"app_type", "data_source", "input_tokens", "output_tokens",
                                              "cache_read_tokens", "created_at", "cache_creation_tokens"});
    if (!has) return std::unexpected(has.error());
    if (*has) {
        if (auto st =
                exec_sql(conn, "DROP INDEX IF EXISTS idx_request_logs_dedup_lookup", "删除旧使用量去重索引失败: ");
            !st)
            return st;
        if (auto st = exec_sql(conn,
                               "CREATE INDEX IF NOT EXISTS idx_request_logs_dedup_lookup_expr ON proxy_request_logs("
                               "app_type, COALESCE(data_source, 'proxy'), input_tokens, output_tokens, "
                               "cache_read_tokens, created_at, cache_creation_tokens)",
                               "创建使用量去重表达式索引失败: ");
            !st)
            return st;
    }
    return {};
}

namespace {

// A retired table stays in the file, without its rows. A process of the edition
// that kept it, still running beside this one (a proxy started before an
// upgrade), writes the request log through triggers that fail once the table is
// gone; and that edition, opened again later, finds nothing built and builds its
// sums from the log instead of trusting ones this edition no longer keeps up.
Status empty_retired_tables(sqlite::Connection& conn) {
    for (const auto& table : retired_tables()) {
        auto e = table_exists(conn, table);
        if (!e) return std::unexpected(e.error());
        if (!*e) continue;
        const std::string name = backup::quote_identifier(table);
        auto rows = conn.query_int("SELECT EXISTS (SELECT 1 FROM " + name + ")");
        if (!rows) return std::unexpected(sql_error(rows.error(), "读取表 " + table + " 失败: "));
        if (*rows)
            if (auto st = exec_sql(conn, "DELETE FROM " + name, "清空表 " + table + " 失败: "); !st) return st;
    }
    return {};
}

} // namespace

Status create_tables_on_conn(sqlite::Connection& conn) {
    for (const std::string& s :
         {std::string(sql::kProviders), std::string(sql::kProviderEndpoints), std::string(sql::kMcpServers),
          std::string(sql::kPrompts), std::string(sql::kSkills), std::string(sql::kSkillRepos),
          std::string(sql::kSettings), sql::proxy_config("proxy_config")}) {
        if (auto st = exec_sql(conn, s); !st) return st;
    }
    auto has_app_type = has_column(conn, "proxy_config", "app_type");
    if (!has_app_type) return std::unexpected(has_app_type.error());
    if (*has_app_type) {
        for (const char* s : sql::kProxyConfigDefaults)
            if (auto st = exec_sql(conn, s); !st) return st;
    }
    if (auto st = exec_sql(conn, sql::kProviderHealth); !st) return st;
    if (auto st = exec_sql(conn, sql::proxy_request_logs(true)); !st) return st;
    if (auto st = ensure_request_log_indexes(conn); !st) return st;
    for (const std::string& s :
         {std::string(sql::kModelPricing), std::string(sql::kStreamCheckLogs), std::string(sql::kStreamCheckIndex),
          std::string(sql::kProxyLiveBackup), std::string(sql::kFailoverSnapshots),
          sql::usage_daily_rollups("usage_daily_rollups"), std::string(sql::kSessionLogSync)}) {
        if (auto st = exec_sql(conn, s); !st) return st;
    }
    // Columns of later editions; each usually exists already, so failures are quiet.
    const char* alters[] = {
        "ALTER TABLE proxy_config ADD COLUMN live_takeover_active INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE proxy_config ADD COLUMN proxy_enabled INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE proxy_config ADD COLUMN listen_address TEXT NOT NULL DEFAULT '127.0.0.1'",
        "ALTER TABLE proxy_config ADD COLUMN listen_port INTEGER NOT NULL DEFAULT 15721",
        "ALTER TABLE proxy_config ADD COLUMN enable_logging INTEGER NOT NULL DEFAULT 1",
        "ALTER TABLE proxy_config ADD COLUMN streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60",
        "ALTER TABLE proxy_config ADD COLUMN streaming_idle_timeout INTEGER NOT NULL DEFAULT 120",
        "ALTER TABLE proxy_config ADD COLUMN non_streaming_timeout INTEGER NOT NULL DEFAULT 600",
    };
    for (const char* a : alters) (void)conn.exec(a);
    bool converted = false;
    auto pc_exists = table_exists(conn, "proxy_config");
    if (!pc_exists) return std::unexpected(pc_exists.error());
    if (*pc_exists) {
        auto has = has_column(conn, "proxy_config", "app_type");
        if (!has) return std::unexpected(has.error());
        if (!*has) {
            if (auto st = migrate_proxy_config_to_per_app(conn); !st) return st;
            converted = true;
        }
    }
    // The converted table is built without the newest column; add it now so a
    // file is complete at the end of its first opening, not only at the second.
    if (converted) (void)conn.exec(alters[0]);
    if (auto r = add_column_if_missing(conn, "providers", "in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0"); !r)
        return std::unexpected(r.error());
    (void)conn.exec("DROP INDEX IF EXISTS idx_failover_queue_order");
    (void)conn.exec("DROP TABLE IF EXISTS failover_queue");
    (void)conn.exec(sql::kProvidersFailoverIndex);
    return empty_retired_tables(conn);
}

namespace {

// The one-row proxy settings of before the per-app rows, or their defaults.
struct LegacyProxyRow {
    std::string address = "127.0.0.1";
    std::int64_t port = 5000, retries = 3, logging = 1, first_byte = 30, idle = 60, non_streaming = 300;
};

LegacyProxyRow read_legacy_proxy_row(sqlite::Connection& conn) {
    LegacyProxyRow old;
    auto st =
        conn.prepare("SELECT listen_address, listen_port, max_retries, enable_logging, streaming_first_byte_timeout, "
                     "streaming_idle_timeout, non_streaming_timeout FROM proxy_config WHERE id = 1");
    if (!st) return old;
    auto r = st->step();
    if (!r || !*r) return old;
    auto a = st->text(0);
    auto p = st->integer(1);
    auto m = st->integer(2);
    auto l = st->integer(3);
    if (!a || !p || !m || !l) return old;
    old.address = *a;
    old.port = *p;
    old.retries = *m;
    old.logging = *l;
    old.first_byte = st->integer(4).value_or(30);
    old.idle = st->integer(5).value_or(60);
    old.non_streaming = st->integer(6).value_or(300);
    return old;
}

// The one circuit-breaker row of before the per-app rows, or its defaults.
struct LegacyCircuit {
    std::int64_t failure = 5, success = 2, timeout = 60;
    double rate = 0.5;
    std::int64_t min_requests = 10;
};

LegacyCircuit read_legacy_circuit(sqlite::Connection& conn) {
    LegacyCircuit circuit;
    auto st = conn.prepare("SELECT failure_threshold, success_threshold, timeout_seconds, error_rate_threshold, "
                           "min_requests FROM circuit_breaker_config WHERE id = 1");
    if (!st) return circuit;
    auto r = st->step();
    if (!r || !*r) return circuit;
    auto f = st->integer(0);
    auto s = st->integer(1);
    auto t = st->integer(2);
    auto e = st->real(3);
    auto m = st->integer(4);
    if (f && s && t && e && m) circuit = {*f, *s, *t, *e, *m};
    return circuit;
}

// Whether the providers table can say which providers are queued for failover.
Result<bool> providers_have_failover_queue(sqlite::Connection& conn) {
    auto e = table_exists(conn, "providers");
    if (!e || !*e) return e;
    auto a = has_column(conn, "providers", "app_type");
    if (!a || !*a) return a;
    return has_column(conn, "providers", "in_failover_queue");
}

// Automatic failover stays on for a taken-over app whose switch was on and
// whose failover queue holds a provider.
Result<bool> keeps_auto_failover(sqlite::Connection& conn, const char* app) {
    auto st = conn.prepare("SELECT COUNT(*) FROM providers WHERE app_type = ?1 AND in_failover_queue = 1");
    if (!st) return std::unexpected(sql_error(st.error(), "读取故障转移队列失败: "));
    (void)st->bind(1, app);
    auto r = st->step();
    if (!r) return std::unexpected(sql_error(r.error(), "读取故障转移队列失败: "));
    return *r && st->integer(0).value_or(0) > 0;
}

// One app's row of the new table: the shared settings of old, Claude's own
// timeouts and breaker, and each app's retries.
Status insert_app_row(sqlite::Connection& conn, int i, const char* app, const LegacyProxyRow& old,
                      const LegacyCircuit& circuit, bool enabled, bool auto_failover) {
    const bool claude = i == 0;
    auto r = conn.execute(
        "INSERT INTO proxy_config_new (app_type, proxy_enabled, listen_address, listen_port, enable_logging, "
        "enabled, auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
        "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
        "circuit_error_rate_threshold, circuit_min_requests) VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13, ?14, ?15)",
        app, old.address, old.port, old.logging, std::int64_t{enabled ? 1 : 0}, std::int64_t{auto_failover ? 1 : 0},
        static_cast<std::int64_t>(i == 0   ? 6
                                  : i == 1 ? 3
                                           : 5),
        claude ? std::int64_t{45} : old.first_byte, claude ? std::int64_t{90} : old.idle, old.non_streaming,
        claude ? std::int64_t{8} : circuit.failure, claude ? std::int64_t{3} : circuit.success,
        claude ? std::int64_t{90} : circuit.timeout, claude ? 0.6 : circuit.rate,
        claude ? std::int64_t{15} : circuit.min_requests);
    if (!r) return std::unexpected(sql_error(r.error(), std::string("插入 ") + app + " 配置失败: "));
    return {};
}

} // namespace

Status migrate_proxy_config_to_per_app(sqlite::Connection& conn) {
    auto exists = table_exists(conn, "proxy_config");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    auto has = has_column(conn, "proxy_config", "app_type");
    if (!has) return std::unexpected(has.error());
    if (*has) {
        spdlog::info("[brindle_lib::database::schema] proxy_config 已经是三行结构，跳过迁移");
        return {};
    }
    const LegacyProxyRow old = read_legacy_proxy_row(conn);
    const LegacyCircuit circuit = read_legacy_circuit(conn);
    const char* apps[] = {"claude", "codex", "gemini"};
    bool takeover[3], failover[3];
    for (int i = 0; i < 3; ++i) {
        takeover[i] = read_legacy_bool_setting(conn, std::string("proxy_takeover_") + apps[i]);
        failover[i] = read_legacy_bool_setting(conn, std::string("auto_failover_enabled_") + apps[i]);
    }
    if (auto st = exec_sql(conn, "DROP TABLE IF EXISTS proxy_config_new"); !st) return st;
    if (auto st = exec_sql(conn, sql::proxy_config("proxy_config_new")); !st) return st;
    auto providers_ok = providers_have_failover_queue(conn);
    if (!providers_ok) return std::unexpected(providers_ok.error());
    for (int i = 0; i < 3; ++i) {
        bool auto_failover = false;
        if (takeover[i] && failover[i] && *providers_ok) {
            auto keeps = keeps_auto_failover(conn, apps[i]);
            if (!keeps) return std::unexpected(keeps.error());
            auto_failover = *keeps;
        }
        if (auto st = insert_app_row(conn, i, apps[i], old, circuit, takeover[i], auto_failover); !st) return st;
    }
    for (const char* s :
         {"DROP TABLE IF EXISTS proxy_config", "ALTER TABLE proxy_config_new RENAME TO proxy_config",
          "DROP TABLE IF EXISTS circuit_breaker_config", "DELETE FROM settings WHERE key LIKE 'proxy_takeover_%'",
          "DELETE FROM settings WHERE key LIKE 'auto_failover_enabled_%'"}) {
        if (auto st = exec_sql(conn, s); !st) return st;
    }
    spdlog::info("[brindle_lib::database::schema] proxy_config 已迁移为三行结构");
    return {};
}

bool is_database_too_new_error(const core::CoreError& e) {
    return e.key() == "database.too_new";
}

core::CoreError database_too_new_error(int version) {
    const std::string v = std::to_string(version), max = std::to_string(kSchemaVersion);
    return error::core_error_localized(
        "database.too_new",
        "当前数据库由较新版本的 Brindle 创建，旧版本无法打开。\n数据库版本: " + v + "\n当前应用: v" +
            std::string(kAppVersion) + "，最高支持数据库版本: " + max +
            "\n请运行 `brindle update` 升级到最新版；如果仍然失败，请从 GitHub Releases 安装最新版本。",
        "This database was created by a newer version of Brindle, which this version cannot open.\nDatabase "
        "version: " +
            v + "\nThis app: v" + std::string(kAppVersion) + ", highest supported database version: " + max +
            "\nRun `brindle update` to upgrade to the latest version; if that still fails, install the latest "
            "version from GitHub Releases.");
}

} // namespace brindle::database::schema

namespace brindle::database::backup {

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

Result<std::vector<std::string>> table_columns(sqlite::Connection& conn, std::string_view table) {
    auto st = conn.prepare("PRAGMA table_info(" + quote_identifier(table) + ")");
    if (!st) return std::unexpected(sql_error(st.error()));
    std::vector<std::string> cols;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (!*r) break;
        auto n = st->text(1);
        if (!n) return std::unexpected(sql_error(n.error()));
        cols.push_back(std::move(*n));
    }
    return cols;
}

} // namespace brindle::database::backup
