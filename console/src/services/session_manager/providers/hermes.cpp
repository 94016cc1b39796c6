// Hermes: sessions in its SQLite store <hermes>/state.db (tables "sessions" and
// "messages") and JSON / JSON Lines files directly in <hermes>/sessions.
#include <cmath>
#include <system_error>

#include "hermes_config/hermes_config.h"
#include "services/session_manager/providers/common.h"
#include "services/session_manager/providers/reading.h"
#include "language/language.h"

namespace brindle::services::session_manager::providers::hermes {

namespace u = reading;

namespace {

// One row as an object keyed by column name: text, integer, finite real (a
// non-finite one is left out), anything else null.
json::Value row_to_json(const sql::Statement& st) {
    json::Value obj = json::Value(json::Object{});
    for (int i = 0; i < st.column_count(); ++i) {
        const std::string name = st.column_name(i);
        sql::Value v = st.value(i);
        if (auto* s = std::get_if<std::string>(&v)) obj.as_object().insert_or_assign(name, json::Value(*s));
        else if (auto* n = std::get_if<std::int64_t>(&v))
            obj.as_object().insert_or_assign(name, json::Value(static_cast<long long>(*n)));
        else if (auto* d = std::get_if<double>(&v)) {
            if (std::isfinite(*d)) obj.as_object().insert_or_assign(name, json::Value(*d));
            else obj.as_object().erase_ordered(name);
        } else obj.as_object().insert_or_assign(name, json::Value());
    }
    return obj;
}

// "A, else B": A when the object has the key A, whatever its value.
const json::Value* either(const json::Value& obj, std::string_view a, std::string_view b) {
    if (const json::Value* v = obj.find(a)) return v;
    return obj.find(b);
}

std::optional<std::string> non_empty_text(const json::Value* v) {
    if (v && v->is_string() && !v->as_string().empty()) return v->as_string();
    return std::nullopt;
}

std::vector<SessionMeta> scan_database() {
    std::vector<SessionMeta> out;
    const fs::path db_path = state_db_path();
    auto conn = open_listing_store(db_path);
    if (!conn) return out;
    auto has = conn->query_int("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='sessions'");
    if (!has || *has == 0) return out;
    auto st = conn->prepare("SELECT * FROM sessions ORDER BY rowid DESC LIMIT 500");
    if (!st) return out;
    const std::string source_prefix = "sqlite:" + u::path_text(db_path) + "#";
    while (true) {
        auto step = st->step();
        if (!step || !*step) break;
        json::Value row = row_to_json(*st);
        const std::string* id = u::text_member(row, "id");
        if (!id) continue;
        SessionMeta meta;
        meta.provider_id = "hermes";
        meta.session_id = *id;
        if (auto title = non_empty_text(row.find("title"))) meta.title = u::truncate_summary(*title, 80);
        meta.project_dir = non_empty_text(either(row, "cwd", "directory"));
        if (const json::Value* c = either(row, "started_at", "created_at")) meta.created_at = u::parse_timestamp_ms(*c);
        if (const json::Value* l = either(row, "ended_at", "updated_at"))
            meta.last_active_at = u::parse_timestamp_ms(*l);
        if (!meta.last_active_at) meta.last_active_at = meta.created_at;
        meta.source_path = source_prefix + *id;
        out.push_back(std::move(meta));
    }
    return out;
}

std::optional<std::int64_t> line_time(const json::Value& line) {
    const json::Value* t = either(line, "timestamp", "ts");
    return t ? u::parse_timestamp_ms(*t) : std::nullopt;
}

std::optional<SessionMeta> parse_file(const fs::path& file) {
    auto lines = u::read_head_tail_lines(file, 30, 10);
    if (!lines) return std::nullopt;
    std::optional<std::string> id, title, dir, first_user;
    std::optional<std::int64_t> created, head_latest, last_active;
    for (const auto& text : lines->head) {
        if (u::is_blank(text)) continue;
        auto line = u::parse_object(text);
        if (!line) continue;
        if (auto t = line_time(*line)) {
            if (!created) created = t;
            head_latest = t;
        }
        const std::string* type = u::text_member(*line, "type");
        if (type && (*type == "init" || *type == "session")) {
            if (!id) {
                const json::Value* v = either(*line, "id", "sessionId");
                if (v && v->is_string()) id = v->as_string();
            }
            if (!title) title = non_empty_text(line->find("title"));
            if (!dir) dir = non_empty_text(either(*line, "cwd", "directory"));
        }
        if (!first_user) {
            const json::Value* message = line->find("message");
            const json::Value* role = line->find("role");
            if (!role && message) role = message->find("role");
            if (role && role->is_string() && role->as_string() == "user") {
                const json::Value* content = line->find("content");
                if (!content && message) content = message->find("content");
                std::string t = content ? u::extract_text(*content) : std::string{};
                if (!u::is_blank(t)) first_user = u::truncate_summary(t, 80);
            }
        }
    }
    for (auto it = lines->tail.rbegin(); it != lines->tail.rend() && !last_active; ++it) {
        if (u::is_blank(*it)) continue;
        if (auto line = u::parse_object(*it)) last_active = line_time(*line);
    }
    if (!id) {
        const std::string stem = file.stem().native();
        id = u::valid_utf8(stem) ? stem : "unknown";
    }
    SessionMeta meta;
    meta.provider_id = "hermes";
    meta.session_id = *id;
    meta.title = title ? title : first_user;
    meta.summary = first_user;
    meta.project_dir = dir;
    meta.created_at = created;
    meta.last_active_at = last_active ? last_active : head_latest;
    meta.source_path = u::path_text(file);
    return meta;
}

Messages load_from_database(std::string_view source) {
    auto store = open_source_store(source, parse_sqlite_source(source), "Hermes");
    if (!store) return std::unexpected(store.error());
    auto st = prepare_for_session(*store, readers::kHermesMessagesSql,
                                  language::text("Failed to prepare messages query: ", "准备消息查询失败: "));
    if (!st) return std::unexpected(st.error());
    std::vector<SessionMessage> out;
    auto read = each_row(*st, language::text("Failed to query messages: ", "查询消息失败: "), [&](sql::Statement& s) {
        auto row = readers::read_hermes_message(s);
        if (!row || u::is_blank(row->content)) return;
        SessionMessage m{std::move(row->role), std::move(row->content), std::nullopt};
        if (row->created_at) m.ts = u::parse_timestamp_ms(json::Value(static_cast<long long>(*row->created_at)));
        out.push_back(std::move(m));
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

Messages load_from_file(const fs::path& file) {
    return map_object_lines(file, [](const json::Value& line) -> std::optional<SessionMessage> {
        const json::Value* role;
        const json::Value* content;
        const json::Value* time;
        const std::string* type = u::text_member(line, "type");
        if (type && *type == "message") {
            const json::Value* message = line.find("message");
            if (!message) return std::nullopt;
            role = message->find("role");
            content = message->find("content");
            time = line.find("timestamp");
            if (!time) time = message->find("ts");
        } else {
            role = line.find("role");
            content = line.find("content");
            time = either(line, "timestamp", "ts");
        }
        if (!role || !role->is_string()) return std::nullopt;
        SessionMessage m{role->as_string(), content ? u::extract_text(*content) : std::string{}, std::nullopt};
        if (time) m.ts = u::parse_timestamp_ms(*time);
        return m;
    });
}

} // namespace

fs::path sessions_dir() {
    return hermes_config::get_hermes_dir() / "sessions";
}
fs::path state_db_path() {
    return hermes_config::get_hermes_dir() / "state.db";
}

std::optional<std::pair<std::string, std::string>> parse_sqlite_source(std::string_view source) {
    if (!is_sqlite_source(source)) return std::nullopt;
    std::string_view rest = source.substr(7);
    auto hash = rest.rfind('#');
    if (hash == std::string_view::npos || hash + 1 == rest.size()) return std::nullopt;
    return std::pair{std::string(rest.substr(0, hash)), std::string(rest.substr(hash + 1))};
}

std::vector<SessionMeta> scan_sessions() {
    std::vector<SessionMeta> db_sessions = scan_database();
    std::vector<SessionMeta> file_sessions;
    const fs::path dir = sessions_dir();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (!ec && u::is_real_dir(dir)) {
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code tec;
            const fs::path& p = it->path();
            if (it->symlink_status(tec).type() != fs::file_type::regular) continue;
            if (!u::has_extension(p, "json") && !u::has_extension(p, "jsonl")) continue;
            if (auto meta = parse_file(p)) file_sessions.push_back(std::move(*meta));
        }
    }
    return merged_listing(std::move(db_sessions), std::move(file_sessions));
}

Messages load_messages(std::string_view source) {
    if (is_sqlite_source(source)) return load_from_database(source);
    return load_from_file(fs::path(std::string(source)));
}

Deleted delete_session_file(const fs::path& file) {
    return remove_session_file(file, "Hermes");
}

Deleted delete_sqlite_session(std::string_view source, std::string_view session_id) {
    const OwnDatabaseTexts texts{
        language::text("Failed to canonicalize Hermes database path: ", "规范化 Hermes 数据库路径失败: "),
        language::text("Failed to canonicalize expected Hermes database path: ",
                       "规范化预期的 Hermes 数据库路径失败: "),
        language::text("Hermes SQLite session ID mismatch: expected ", "Hermes SQLite 会话 ID 不符: 应为 "),
        language::text("SQLite path does not match expected Hermes database", "SQLite 路径与预期的 Hermes 数据库不符"),
        language::text("Failed to open Hermes database: ", "打开 Hermes 数据库失败: ")};
    auto conn = open_own_database(source, parse_sqlite_source(source), session_id, state_db_path(), texts);
    if (!conn) return std::unexpected(conn.error());
    const std::string id(session_id);
    return in_deferred_transaction(*conn, [&]() -> Deleted {
        // A store without a messages table still gives its session row up.
        (void)conn->execute("DELETE FROM messages WHERE session_id = ?1", id);
        return remove_session_row(*conn, "DELETE FROM sessions WHERE id = ?1", id, "Hermes");
    });
}

} // namespace brindle::services::session_manager::providers::hermes
