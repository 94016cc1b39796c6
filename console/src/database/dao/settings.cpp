#include "database/dao/settings.h"

namespace brindle::database::dao::settings {

Result<std::optional<std::string>> get_setting(Database& db, std::string_view key) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto st = g->conn().cached("SELECT value FROM settings WHERE key = ?1");
    if (!st) return std::unexpected(sql_error(st.error()));
    if (auto b = (*st)->bind(1, key); !b) return std::unexpected(sql_error(b.error()));
    auto r = (*st)->step();
    if (!r) return std::unexpected(sql_error(r.error()));
    if (!*r) return std::optional<std::string>{};
    auto v = (*st)->text(0);
    if (!v) return std::unexpected(sql_error(v.error()));
    return std::optional<std::string>(std::move(*v));
}

Status set_setting(Database& db, std::string_view key, std::string_view value) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    if (auto r = g->conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value); !r)
        return std::unexpected(sql_error(r.error()));
    return {};
}

Status delete_setting(Database& db, std::string_view key) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    if (auto r = g->conn().execute("DELETE FROM settings WHERE key = ?1", key); !r)
        return std::unexpected(sql_error(r.error()));
    return {};
}

Result<bool> get_bool_setting(Database& db, std::string_view key) {
    auto v = get_setting(db, key);
    if (!v) return std::unexpected(v.error());
    return *v && (**v == "true" || **v == "1");
}

Result<std::optional<std::string>> get_common_config_snippet(Database& db, std::string_view app) {
    return get_setting(db, "common_config_" + std::string(app));
}

Status set_common_config_snippet(Database& db, std::string_view app, const std::optional<std::string>& snippet) {
    std::string key = "common_config_" + std::string(app);
    if (!snippet) return delete_setting(db, key);
    return set_setting(db, key, *snippet);
}

}  // namespace brindle::database::dao::settings
