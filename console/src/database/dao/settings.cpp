/*
 * Reads and writes single rows of the settings table and turns some of them into flags or typed
 * JSON documents. The other functions all reach the table through get_setting, set_setting and
 * delete_setting, each of which takes the database lock for one statement and releases it on
 * return. A caller that reads a value, changes it and writes it back therefore does so under two
 * separate locks, and another writer can come in between.
 */
#include "database/dao/settings.h"

#include "json/record.h"

namespace brindle::database::dao::settings {

// There are three outcomes: an error, an empty optional when no row has the key, and the stored
// text, which may itself be empty.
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

// Deleting a key that is not there succeeds, because a DELETE that matches no row is not an SQL
// error.
Status delete_setting(Database& db, std::string_view key) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    if (auto r = g->conn().execute("DELETE FROM settings WHERE key = ?1", key); !r)
        return std::unexpected(sql_error(r.error()));
    return {};
}

// A missing key reads as false, and so does other text such as "TRUE" or "yes". Only a failed read
// is an error.
Result<bool> get_bool_setting(Database& db, std::string_view key) {
    auto v = get_setting(db, key);
    if (!v) return std::unexpected(v.error());
    return *v && (**v == "true" || **v == "1");
}

Result<std::optional<std::string>> get_common_config_snippet(Database& db, std::string_view app) {
    return get_setting(db, "common_config_" + std::string(app));
}

// No snippet removes the row, while an empty snippet stores an empty value, so
// get_common_config_snippet can tell the two apart.
Status set_common_config_snippet(Database& db, std::string_view app, const std::optional<std::string>& snippet) {
    std::string key = "common_config_" + std::string(app);
    if (!snippet) return delete_setting(db, key);
    return set_setting(db, key, *snippet);
}

namespace {

// The lock is already released when parsing starts. The prefix goes in front of the parser's
// message, and as_message chooses between a message error and a database error.
template <class T>
Result<T> read_document(Database& db, std::string_view key, std::string_view prefix, bool as_message) {
    auto v = get_setting(db, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return T{};
    auto parsed = json::from_text<T>(**v);
    if (!parsed) {
        std::string text = std::string(prefix) + parsed.error().to_string();
        return std::unexpected(as_message ? error::message_error(text) : error::db_error(text));
    }
    return std::move(*parsed);
}

} // namespace

Result<core::OptimizerConfig> get_optimizer_config(Database& db) {
    return read_document<core::OptimizerConfig>(db, "optimizer_config", "解析优化器配置失败: ", false);
}
Result<core::RectifierConfig> get_rectifier_config(Database& db) {
    return read_document<core::RectifierConfig>(db, "rectifier_config", "解析整流器配置失败: ", false);
}
Result<core::CopilotOptimizerConfig> get_copilot_optimizer_config(Database& db) {
    return read_document<core::CopilotOptimizerConfig>(db, "copilot_optimizer_config",
                                                       "解析 Copilot 优化器配置失败: ", false);
}
Result<core::StreamCheckConfig> get_stream_check_config(Database& db) {
    return read_document<core::StreamCheckConfig>(db, "stream_check_config", "解析配置失败: ", true);
}

} // namespace brindle::database::dao::settings
