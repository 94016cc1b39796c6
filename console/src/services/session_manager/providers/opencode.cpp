// OpenCode: a tree of JSON files (<data>/storage: session/, message/<session>/,
// part/<message>/, session_diff/) and the SQLite store <data>/opencode.db.
// Both may hold sessions; one present in both is listed from the database.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "json/reader.h"
#include "services/session_manager/providers/common.h"
#include "services/session_manager/providers/reading.h"
#include "language/language.h"

namespace brindle::services::session_manager::providers::opencode {

namespace u = reading;

namespace {

// Lists, reads and deletes sessions held in two stores, a tree of JSON files and a SQLite
// database. Each listing entry carries a source string that ties the steps together: a message
// folder path for the file store, or "sqlite:<database>:<id>" for the database. Loading picks the
// store by that prefix, and each store has its own deleter. Both stores turn message parts into
// text through the same functions, so a message reads alike from either. Deletion takes parts and
// messages before the session record.
fs::path user_home() {
    // An empty HOME counts as unset, and the account's passwd entry is tried next. With neither,
    // the result is an empty path, which opencode_data_dir checks for.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return {};
}

// Any failure, whether reading, invalid UTF-8 or a parse error, gives nullopt, and the callers
// skip that file so one bad file does not spoil a listing.
std::optional<json::Value> read_object(const fs::path& file) {
    auto text = u::read_whole_file(file);
    if (!text || !u::valid_utf8(*text)) return std::nullopt;
    return u::parse_object(*text);
}

// Times are nested: key "created" reads obj.time.created. A missing or non-object "time" gives
// nullopt, as does a value that does not parse.
std::optional<std::int64_t> time_member(const json::Value& obj, std::string_view key) {
    const json::Value* time = obj.find("time");
    if (!time || !time->is_object()) return std::nullopt;
    const json::Value* v = time->find(key);
    return v ? u::parse_timestamp_ms(*v) : std::nullopt;
}

struct StoredMessage {
    std::string id;
    std::string role;
    // Zero means that the file gave no usable time. Such messages sort ahead of those with
    // positive times, and load_from_storage leaves their timestamp unset.
    std::int64_t created = 0;
};

// The message files of one session folder that read as objects with a text id.
std::vector<StoredMessage> stored_messages(const fs::path& folder) {
    std::vector<fs::path> files;
    u::collect_files(folder, "json", files);
    std::vector<StoredMessage> out;
    for (const auto& f : files) {
        auto obj = read_object(f);
        if (!obj) continue;
        const std::string* id = u::text_member(*obj, "id");
        if (!id) continue;
        const std::string* role = u::text_member(*obj, "role");
        out.push_back({*id, role ? *role : "unknown", time_member(*obj, "created").value_or(0)});
    }
    // File order says nothing about time, so the messages are sorted here: times 30, none and 10
    // come out as none, 10, 30. The sort is stable, so equal times keep the order in which the
    // files were collected.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created < b.created; });
    return out;
}

// Ids come from the tool's files; one that is not a plain name would point
// outside the storage folder and is passed over.
std::optional<fs::path> child(const fs::path& folder, std::string_view name) {
    if (!u::is_plain_component(name)) return std::nullopt;
    return folder / std::string(name);
}

// Summary for a session without a title. Only the earliest user message is considered: with an
// assistant message at 10 and user messages at 20 and 30, the one at 20 decides, and if it has no
// text the result is nullopt.
std::optional<std::string> earliest_user_text(const fs::path& storage, const std::string& session_id) {
    auto folder = child(storage / "message", session_id);
    if (!folder || !u::is_real_dir(*folder)) return std::nullopt;
    for (const auto& m : stored_messages(*folder)) {
        if (m.role != "user") continue;
        auto parts = child(storage / "part", m.id);
        std::string text = parts ? message_text(*parts) : std::string{};
        if (u::is_blank(text)) return std::nullopt;
        return u::truncate_summary(text, 160);
    }
    return std::nullopt;
}

std::vector<SessionMeta> scan_storage() {
    std::vector<SessionMeta> out;
    const fs::path storage = opencode_storage_dir();
    const fs::path session_dir = storage / "session";
    if (!u::is_real_dir(session_dir)) return out;
    std::vector<fs::path> files;
    u::collect_files(session_dir, "json", files);
    for (const auto& f : files) {
        auto obj = read_object(f);
        if (!obj) continue;
        const std::string* id = u::text_member(*obj, "id");
        if (!id) continue;
        SessionMeta meta;
        meta.provider_id = "opencode";
        meta.session_id = *id;
        const std::string* title = u::text_member(*obj, "title");
        const std::string* directory = u::text_member(*obj, "directory");
        // An empty title is treated like a missing one, so the directory's base name is used
        // instead. With no directory either, the title stays unset.
        if (title && !title->empty()) meta.title = *title;
        else if (directory) meta.title = u::path_basename(*directory);
        if (directory) meta.project_dir = *directory;
        meta.created_at = time_member(*obj, "created");
        meta.last_active_at = time_member(*obj, "updated");
        // A session without an update time counts as last active when it was created.
        if (!meta.last_active_at) meta.last_active_at = meta.created_at;
        // A title doubles as the summary, which spares reading the message and part files; they
        // are opened only for untitled sessions.
        if (title && !title->empty()) meta.summary = *title;
        else meta.summary = earliest_user_text(storage, *id);
        // Points at the message folder, not at the session file just read, because
        // load_from_storage takes that folder and works out the storage root from it.
        meta.source_path = u::path_text(storage / "message" / *id);
        meta.resume_command = "opencode session resume " + *id;
        out.push_back(std::move(meta));
    }
    return out;
}

std::vector<SessionMeta> scan_database() {
    std::vector<SessionMeta> out;
    const fs::path db = opencode_db_path();
    auto conn = open_listing_store(db);
    // A database that cannot be opened gives an empty list, so the sessions from the JSON files
    // still show.
    if (!conn) return out;
    auto st = conn->prepare(readers::kOpenCodeSessionsSql);
    if (!st) return out;
    // Together with the row id this makes "sqlite:/d/opencode.db:ses_1", the form that
    // parse_sqlite_source takes apart. Change both together.
    const std::string prefix = "sqlite:" + u::path_text(db) + ":";
    while (true) {
        auto step = st->step();
        // A failed step ends the loop just as the last row does, keeping the sessions read so far.
        // A row that cannot be decoded is merely skipped.
        if (!step || !*step) break;
        auto row = readers::read_opencode_session(*st);
        if (!row) continue;
        SessionMeta meta;
        meta.provider_id = "opencode";
        meta.session_id = row->id;
        if (!row->title.empty()) meta.title = row->title;
        else meta.title = u::path_basename(row->directory);
        meta.summary = meta.title;
        if (!row->directory.empty()) meta.project_dir = row->directory;
        meta.created_at = row->time_created;
        meta.last_active_at = row->time_updated;
        meta.source_path = prefix + row->id;
        meta.resume_command = "opencode session resume " + row->id;
        out.push_back(std::move(meta));
    }
    return out;
}

// A path that is already gone counts as removed, so a deletion that stopped halfway can be run
// again. Other errors stay in ec for the caller to report.
void remove_dir_all_if_exists(const fs::path& path, std::error_code& ec) {
    fs::remove_all(path, ec);
    if (ec == std::errc::no_such_file_or_directory) ec.clear();
}

void remove_file_if_exists(const fs::path& path, std::error_code& ec) {
    fs::remove(path, ec);
    if (ec == std::errc::no_such_file_or_directory) ec.clear();
}

Messages load_from_storage(std::string_view source) {
    const fs::path folder{std::string(source)};
    if (!u::is_real_dir(folder))
        return std::unexpected(language::text("Message directory not found: " + std::string(source),
                                              "未找到消息目录: " + std::string(source)));
    // Two levels up from the message folder: /d/storage/message/ses_1 gives /d/storage. A path too
    // short for that, such as "message/ses_1", leaves an empty root and is refused below.
    const fs::path storage = folder.parent_path().parent_path();
    std::error_code ec;
    if (folder.parent_path().empty() || storage.empty() || !fs::is_directory(storage, ec))
        return std::unexpected(
            language::text("Cannot determine storage root from message path", "无法从消息路径确定存储根目录"));
    std::vector<SessionMessage> out;
    for (const auto& m : stored_messages(folder)) {
        auto parts = child(storage / "part", m.id);
        // An id that is not a plain name, or a message whose parts show no text, yields an empty
        // string, and the message is left out.
        std::string text = parts ? message_text(*parts) : std::string{};
        if (u::is_blank(text)) continue;
        SessionMessage msg{m.role, std::move(text), std::nullopt};
        if (m.created > 0) msg.ts = m.created;
        out.push_back(std::move(msg));
    }
    return out;
}

// Joins two queries in memory: the parts are read first and grouped by message id, then each
// message row picks up its group. Both statements are prepared before any row is read. Unlike the
// listing, a failing query here is returned as an error.
Messages load_from_database(std::string_view source) {
    auto store = open_source_store(source, parse_sqlite_source(source), "OpenCode");
    if (!store) return std::unexpected(store.error());
    auto messages = prepare_for_session(*store, readers::kOpenCodeMessagesSql,
                                        language::text("Failed to prepare message query: ", "准备消息查询失败: "));
    if (!messages) return std::unexpected(messages.error());
    auto parts = prepare_for_session(*store, readers::kOpenCodePartsSql,
                                     language::text("Failed to prepare part query: ", "准备消息片段查询失败: "));
    if (!parts) return std::unexpected(parts.error());

    // Message id to the JSON of its parts, in the order the query returned them, which becomes the
    // order of the text.
    std::map<std::string, std::vector<std::string>> part_data;
    auto read_parts =
        each_row(*parts, language::text("Failed to query parts: ", "查询消息片段失败: "), [&](sql::Statement& s) {
            if (auto part = readers::read_opencode_part(s))
                part_data[part->message_id].push_back(std::move(part->data));
        });
    if (!read_parts) return std::unexpected(read_parts.error());
    std::vector<SessionMessage> out;
    auto read =
        each_row(*messages, language::text("Failed to query messages: ", "查询消息失败: "), [&](sql::Statement& s) {
            auto row = readers::read_opencode_message(s);
            if (!row) return;
            auto parsed_data = json::parse(row->data);
            // Data that does not parse drops the message. Data that parses but is no object, or
            // has no text role, keeps it with the role "unknown".
            if (!parsed_data) return;
            const std::string* role = parsed_data->is_object() ? u::text_member(*parsed_data, "role") : nullptr;
            // A message without parts is simply not found here; its content is then empty and the
            // blank check drops it.
            const auto found = part_data.find(row->id);
            std::string content = found == part_data.end() ? std::string{} : parts_text(found->second);
            if (u::is_blank(content)) return;
            out.push_back({role ? *role : "unknown", std::move(content), row->time_created});
        });
    if (!read) return std::unexpected(read.error());
    return out;
}

} // namespace

fs::path opencode_data_dir() {
    // A non-empty XDG_DATA_HOME wins over the home folder: with "/x" the data folder is
    // "/x/opencode".
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "opencode";
    const fs::path home = user_home();
    // Without a home folder the path is relative, and so resolves against the current working
    // directory.
    if (home.empty()) return fs::path(".local/share/opencode");
    return home / ".local/share/opencode";
}
fs::path opencode_storage_dir() {
    return opencode_data_dir() / "storage";
}
fs::path opencode_db_path() {
    return opencode_data_dir() / "opencode.db";
}

// Splits a database source into path and session id, or gives nullopt if the prefix or an id
// starting with "ses_" is missing.
std::optional<std::pair<std::string, std::string>> parse_sqlite_source(std::string_view source) {
    if (!is_sqlite_source(source)) return std::nullopt;
    std::string_view rest = source.substr(7);
    // Searching from the right lets the path contain colons. "sqlite:/d/a:b/opencode.db:ses_9"
    // loses its 7-character prefix, then splits into "/d/a:b/opencode.db" and "ses_9"; the +1
    // below skips the colon but keeps "ses_" as part of the id.
    auto at = rest.rfind(":ses_");
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(rest.substr(0, at)), std::string(rest.substr(at + 1))};
}

// Decides what a reader sees of a part: text that is not blank is returned untrimmed, and a tool
// call is reduced to a label such as "[Tool: bash]". Other types give nullopt and leave no line.
std::optional<std::string> part_text(const json::Value& part) {
    if (!part.is_object()) return std::nullopt;
    const std::string* type = u::text_member(part, "type");
    if (!type) return std::nullopt;
    if (*type == "text") {
        const std::string* text = u::text_member(part, "text");
        if (text && !u::is_blank(*text)) return *text;
        return std::nullopt;
    }
    if (*type == "tool") {
        const std::string* tool = u::text_member(part, "tool");
        return "[Tool: " + (tool ? *tool : std::string("unknown")) + "]";
    }
    return std::nullopt;
}

std::string parts_text(const std::vector<std::string>& parts) {
    std::string out;
    bool any = false;
    for (const auto& text : parts) {
        auto part = json::parse(text);
        if (!part) continue;
        auto t = part_text(*part);
        if (!t) continue;
        // The line break goes in front of each part after the first one shown, so skipped parts
        // leave no blank lines: text "hi", a broken part and a tool "bash" give "hi\n[Tool:
        // bash]".
        if (any) out += '\n';
        out += *t;
        any = true;
    }
    return out;
}

// File-store counterpart of the grouped parts in load_from_database: it gathers the raw JSON of
// each part file and leaves the choice of text to parts_text. A missing folder gives an empty
// string; unreadable files and those with invalid UTF-8 are skipped.
std::string message_text(const fs::path& part_folder) {
    if (!u::is_real_dir(part_folder)) return {};
    std::vector<fs::path> files;
    u::collect_files(part_folder, "json", files);
    std::vector<std::string> parts;
    for (const auto& f : files)
        if (auto text = u::read_whole_file(f); text && u::valid_utf8(*text)) parts.push_back(std::move(*text));
    return parts_text(parts);
}

std::vector<SessionMeta> scan_sessions() {
    // The database list goes in as the first argument, and that position is what gives it
    // precedence for an id found in both.
    std::vector<SessionMeta> storage = scan_storage();
    return merged_listing(scan_database(), std::move(storage));
}

Messages load_messages(std::string_view source) {
    if (is_sqlite_source(source)) return load_from_database(source);
    return load_from_storage(source);
}

Deleted delete_session(const fs::path& storage, const fs::path& message_folder, std::string_view session_id) {
    const std::string name = message_folder.filename().native();
    // The folder name must equal the id, because the names of the diff file and the session file
    // are built from it further down.
    if (!u::valid_utf8(name) || name != session_id)
        return std::unexpected(language::text("OpenCode session path does not match session ID: expected " +
                                                  std::string(session_id) + ", found " + u::path_text(message_folder),
                                              "OpenCode 会话路径与会话 ID 不符: 应为 " + std::string(session_id) +
                                                  "，实际为 " + u::path_text(message_folder)));
    // Part folders are named by message id, and those ids stand only in the message files. The
    // parts therefore have to go before the message folder; the other way round they could no
    // longer be found.
    std::vector<fs::path> files;
    u::collect_files(message_folder, "json", files);
    std::error_code ec;
    for (const auto& f : files) {
        auto obj = read_object(f);
        const std::string* id = obj ? u::text_member(*obj, "id") : nullptr;
        if (!id) continue;
        auto parts = child(storage / "part", *id);
        if (!parts) continue;
        remove_dir_all_if_exists(*parts, ec);
        if (ec)
            return std::unexpected(language::text(
                "Failed to delete OpenCode part directory " + u::path_text(*parts) + ": " + u::os_error_text(ec),
                "删除 OpenCode 消息片段目录 " + u::path_text(*parts) + " 失败: " + u::os_error_text(ec)));
    }
    const fs::path diff = storage / "session_diff" / (name + ".json");
    remove_file_if_exists(diff, ec);
    if (ec)
        return std::unexpected(
            language::text("Failed to delete OpenCode session diff " + u::path_text(diff) + ": " + u::os_error_text(ec),
                           "删除 OpenCode 会话差异文件 " + u::path_text(diff) + " 失败: " + u::os_error_text(ec)));
    remove_dir_all_if_exists(message_folder, ec);
    if (ec)
        return std::unexpected(language::text(
            "Failed to delete OpenCode message directory " + u::path_text(message_folder) + ": " + u::os_error_text(ec),
            "删除 OpenCode 消息目录 " + u::path_text(message_folder) + " 失败: " + u::os_error_text(ec)));
    // The session file goes last: scan_storage lists by it, so a deletion that fails earlier
    // leaves the session visible and open to another try.
    std::vector<fs::path> sessions;
    u::collect_files(storage / "session", "json", sessions);
    for (const auto& f : sessions) {
        // Matched by file name alone, wherever under the session folder the file was collected;
        // the first match ends the search.
        if (f.filename().native() != name + ".json") continue;
        remove_file_if_exists(f, ec);
        if (ec)
            return std::unexpected(language::text(
                "Failed to delete OpenCode session file " + u::path_text(f) + ": " + u::os_error_text(ec),
                "删除 OpenCode 会话文件 " + u::path_text(f) + " 失败: " + u::os_error_text(ec)));
        break;
    }
    return true;
}

// Works on the database only; JSON files with the same session id are left alone.
Deleted delete_sqlite_session(std::string_view source, std::string_view session_id) {
    const OwnDatabaseTexts texts{
        language::text("Failed to canonicalize SQLite database path: ", "规范化 SQLite 数据库路径失败: "),
        language::text("Failed to canonicalize expected OpenCode database path: ",
                       "规范化预期的 OpenCode 数据库路径失败: "),
        language::text("OpenCode SQLite session ID mismatch: expected ", "OpenCode SQLite 会话 ID 不符: 应为 "),
        language::text("SQLite path does not match expected OpenCode database",
                       "SQLite 路径与预期的 OpenCode 数据库不符"),
        language::text("Failed to open OpenCode database: ", "打开 OpenCode 数据库失败: ")};
    // The source must name the tool's own database and this session id. The expected path is
    // worked out afresh by opencode_db_path, not taken from the source.
    auto conn = open_own_database(source, parse_sqlite_source(source), session_id, opencode_db_path(), texts);
    if (!conn) return std::unexpected(conn.error());
    const std::string id(session_id);
    // The three deletes share one transaction and run from the dependent rows up to the session
    // row. Each error is returned from the lambda at once, so the later statements do not run.
    return in_deferred_transaction(*conn, [&]() -> Deleted {
        if (auto r = conn->execute("DELETE FROM part WHERE session_id = ?1", id); !r)
            return std::unexpected(language::text("Failed to delete OpenCode parts: " + r.error().message,
                                                  "删除 OpenCode 消息片段失败: " + r.error().message));
        if (auto r = conn->execute("DELETE FROM message WHERE session_id = ?1", id); !r)
            return std::unexpected(language::text("Failed to delete OpenCode messages: " + r.error().message,
                                                  "删除 OpenCode 消息失败: " + r.error().message));
        return remove_session_row(*conn, "DELETE FROM session WHERE id = ?1", id, "OpenCode");
    });
}

} // namespace brindle::services::session_manager::providers::opencode
