// What a WebDAV sync keeps on each machine, and how an imported copy gets this
// machine's part back.
#include "database/backup.h"

#include "database/backup_common.h"
#include "database/schema.h"

namespace brindle::database::backup {

const SyncDataPolicy& sync_data_policy() {
    static const SyncDataPolicy p{{"proxy_request_logs", "stream_check_logs", "proxy_live_backup",
                                   "proxy_failover_live_snapshots", "usage_daily_rollups"},
                                  {"provider_health"},
                                  {"proxy_runtime_session"},
                                  {KeyedColumnRule{"proxy_config",
                                                   "app_type",
                                                   {"proxy_enabled", "listen_address", "listen_port", "enabled"},
                                                   {{"proxy_enabled", std::int64_t{0}},
                                                    {"listen_address", std::string("127.0.0.1")},
                                                    {"listen_port", std::int64_t{15721}},
                                                    {"enabled", std::int64_t{0}},
                                                    {"auto_failover_enabled", std::int64_t{0}},
                                                    {"live_takeover_active", std::int64_t{0}}}}}};
    return p;
}

namespace {

// Whether both databases have `table`.
Result<bool> both_have(sqlite::Connection& s, sqlite::Connection& t, const std::string& table) {
    auto a = schema::table_exists(s, table);
    if (!a || !*a) return a;
    return schema::table_exists(t, table);
}

// The tables only this machine keeps, copied whole from the local database.
Status copy_local_only_tables(sqlite::Connection& s, sqlite::Connection& t, const SyncDataPolicy& policy) {
    for (const auto& table : policy.local_only_tables) {
        auto both = both_have(s, t, table);
        if (!both) return std::unexpected(both.error());
        if (!*both) continue;
        auto cols = table_columns(s, table);
        if (!cols) return std::unexpected(cols.error());
        if (cols->empty()) continue;
        if (auto r = t.exec("DELETE FROM " + quote_identifier(table)); !r)
            return std::unexpected(sql_error(r.error(), "清空表 " + table + " 失败: "));
        std::string insert = "INSERT INTO " + quote_identifier(table) + " (";
        std::string params;
        for (std::size_t i = 0; i < cols->size(); ++i) {
            insert += (i ? ", " : "") + quote_identifier((*cols)[i]);
            params += (i ? ", ?" : "?") + std::to_string(i + 1);
        }
        insert += ") VALUES (" + params + ")";
        std::string select = "SELECT ";
        for (std::size_t i = 0; i < cols->size(); ++i) select += (i ? ", " : "") + quote_identifier((*cols)[i]);
        select += " FROM " + quote_identifier(table);
        auto src = s.prepare(select);
        if (!src) return std::unexpected(sql_error(src.error(), "读取表 " + table + " 失败: "));
        auto dst = t.prepare(insert);
        if (!dst) return std::unexpected(sql_error(dst.error(), "恢复表 " + table + " 数据失败: "));
        for (;;) {
            auto r = src->step();
            if (!r) return std::unexpected(sql_error(r.error()));
            if (!*r) break;
            dst->reset();
            // A value that cannot be bound fails the restore: it never goes in as NULL.
            for (int i = 0; i < static_cast<int>(cols->size()); ++i)
                if (auto b = dst->bind(i + 1, src->value(i)); !b)
                    return std::unexpected(sql_error(b.error(), "恢复表 " + table + " 数据失败: "));
            if (auto x = dst->run(); !x)
                return std::unexpected(sql_error(x.error(), "恢复表 " + table + " 数据失败: "));
        }
    }
    return {};
}

// The tables that start empty on each machine.
Status clear_reset_tables(sqlite::Connection& t, const SyncDataPolicy& policy) {
    for (const auto& table : policy.reset_tables) {
        auto e = schema::table_exists(t, table);
        if (!e) return std::unexpected(e.error());
        if (!*e) continue;
        if (auto r = t.exec("DELETE FROM " + quote_identifier(table)); !r)
            return std::unexpected(sql_error(r.error(), "清空表 " + table + " 失败: "));
    }
    return {};
}

// This machine's own settings keys, put back as they were (or left out).
Status restore_local_settings(sqlite::Connection& s, sqlite::Connection& t, const SyncDataPolicy& policy) {
    if (!policy.local_settings_keys.empty()) {
        auto both = both_have(s, t, "settings");
        if (!both) return std::unexpected(both.error());
        if (*both) {
            for (const auto& key : policy.local_settings_keys) {
                std::optional<std::string> local;
                auto st = s.prepare("SELECT value FROM settings WHERE key = ?1");
                if (!st) return std::unexpected(sql_error(st.error(), "读取本地 settings 键 " + key + " 失败: "));
                if (auto b = st->bind(1, key); !b)
                    return std::unexpected(sql_error(b.error(), "读取本地 settings 键 " + key + " 失败: "));
                auto r = st->step();
                if (!r) return std::unexpected(sql_error(r.error(), "读取本地 settings 键 " + key + " 失败: "));
                if (*r) {
                    auto v = st->optional_text(0);
                    if (!v) return std::unexpected(sql_error(v.error(), "读取本地 settings 键 " + key + " 失败: "));
                    local = *v;
                }
                if (auto d = t.execute("DELETE FROM settings WHERE key = ?1", key); !d)
                    return std::unexpected(sql_error(d.error(), "清理远端 settings 键 " + key + " 失败: "));
                if (local)
                    if (auto i = t.execute("INSERT INTO settings (key, value) VALUES (?1, ?2)", key, *local); !i)
                        return std::unexpected(sql_error(i.error(), "恢复本地 settings 键 " + key + " 失败: "));
            }
        }
    }
    return {};
}

// The columns of keyed rows that stay this machine's, put back row by row.
Status restore_keyed_columns(sqlite::Connection& s, sqlite::Connection& t, const SyncDataPolicy& policy) {
    for (const auto& rule : policy.keyed_column_rules) {
        auto both = both_have(s, t, rule.table);
        if (!both) return std::unexpected(both.error());
        if (!*both) continue;
        auto lc = table_columns(s, rule.table);
        if (!lc) return std::unexpected(lc.error());
        auto ic = table_columns(t, rule.table);
        if (!ic) return std::unexpected(ic.error());
        if (!contains(*lc, rule.key_column) || !contains(*ic, rule.key_column)) continue;
        std::vector<std::string> kept;
        for (const auto& c : rule.local_columns)
            if (contains(*lc, c) && contains(*ic, c)) kept.push_back(c);
        if (kept.empty()) continue;
        std::string select = "SELECT " + quote_identifier(rule.key_column);
        for (const auto& c : kept) select += ", " + quote_identifier(c);
        select += " FROM " + quote_identifier(rule.table);
        std::string update = "UPDATE " + quote_identifier(rule.table) + " SET ";
        for (std::size_t i = 0; i < kept.size(); ++i)
            update += (i ? ", " : "") + quote_identifier(kept[i]) + " = ?" + std::to_string(i + 1);
        update += " WHERE " + quote_identifier(rule.key_column) + " = ?" + std::to_string(kept.size() + 1);
        auto src = s.prepare(select);
        if (!src) return std::unexpected(sql_error(src.error(), "读取本地表 " + rule.table + " 的列组失败: "));
        auto dst = t.prepare(update);
        if (!dst) return std::unexpected(sql_error(dst.error(), "恢复本地表 " + rule.table + " 的列组失败: "));
        for (;;) {
            auto r = src->step();
            if (!r) return std::unexpected(sql_error(r.error()));
            if (!*r) break;
            dst->reset();
            const std::string failed = "恢复本地表 " + rule.table + " 的列组失败: ";
            for (std::size_t i = 0; i < kept.size(); ++i)
                if (auto b = dst->bind(static_cast<int>(i + 1), src->value(static_cast<int>(i + 1))); !b)
                    return std::unexpected(sql_error(b.error(), failed));
            if (auto b = dst->bind(static_cast<int>(kept.size() + 1), src->value(0)); !b)
                return std::unexpected(sql_error(b.error(), failed));
            if (auto x = dst->run(); !x)
                return std::unexpected(sql_error(x.error(), "恢复本地表 " + rule.table + " 的列组失败: "));
        }
    }
    return {};
}

} // namespace

Status restore_local_data(sqlite::Connection& s, sqlite::Connection& t, const SyncDataPolicy& policy) {
    if (auto r = copy_local_only_tables(s, t, policy); !r) return r;
    if (auto r = clear_reset_tables(t, policy); !r) return r;
    if (auto r = restore_local_settings(s, t, policy); !r) return r;
    return restore_keyed_columns(s, t, policy);
}

} // namespace brindle::database::backup
