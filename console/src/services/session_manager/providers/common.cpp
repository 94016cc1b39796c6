/*
 * Turns transcript files into listing entries and messages, and carries out the guarded steps of
 * deletion, for tools that keep files and for tools that keep an SQLite database. On the file
 * side, read_transcript gathers facts through a tool's head and tail steps, transcript_meta shapes
 * them into an entry, and check_session_file must succeed before remove_session_file is called. On
 * the database side, reading goes through a read-only connection, while deletion opens a writable
 * one only after the reference has been matched against the tool's own database. Failures come
 * back as text in the user's language or as an empty result.
 */
#include "services/session_manager/providers/common.h"

#include <system_error>

#include "services/session_manager/providers/reading.h"
#include "language/language.h"

namespace brindle::services::session_manager::providers {

namespace u = reading;

// Looks only at lines from the two ends of the file, so a long transcript is not parsed in full
// and a title or message that lies between them is not seen. The head is walked forwards for the
// id, folder, creation time and first user message, the tail backwards for the latest activity and
// message. Lines that are not JSON objects are skipped.
std::optional<TranscriptFacts> read_transcript(const fs::path& file, const TranscriptSteps& steps) {
    auto lines = u::read_head_tail_lines(file, 10, 30);
    if (!lines) return std::nullopt;
    TranscriptFacts facts;
    for (const auto& text : lines->head) {
        auto line = u::parse_object(text);
        if (!line) continue;
        if (!facts.created)
            if (const json::Value* ts = line->find("timestamp")) facts.created = u::parse_timestamp_ms(*ts);
        // A false result from the head step rejects the file altogether; it does not just end the
        // loop.
        if (!steps.head(*line, facts)) return std::nullopt;
        // Stops once all four facts are known, so later head lines never reach the step.
        if (facts.session_id && facts.cwd && facts.created && facts.first_user) break;
    }
    for (auto it = lines->tail.rbegin(); it != lines->tail.rend(); ++it) {
        auto line = u::parse_object(*it);
        if (!line) continue;
        if (!facts.last_active)
            if (const json::Value* ts = line->find("timestamp")) facts.last_active = u::parse_timestamp_ms(*ts);
        const bool done = steps.tail(*line, facts);
        // The step's done flag is not enough by itself: the walk goes on until a line has also
        // given the last activity time.
        if (facts.last_active && done) break;
    }
    return facts;
}

// Does not check the id: when it is missing the entry gets an empty one, so parsers must settle it
// before they call this.
SessionMeta transcript_meta(std::string_view provider, const TranscriptFacts& facts, const fs::path& file,
                            std::string resume_command) {
    SessionMeta meta;
    meta.provider_id = std::string(provider);
    meta.session_id = facts.session_id.value_or(std::string());
    // The title falls from the custom title to the first user message and then to the folder name.
    // A transcript with none of them has no title, and display_title then falls back to the
    // session id.
    if (facts.custom_title) meta.title = u::truncate_summary(*facts.custom_title, 80);
    else if (facts.first_user) meta.title = u::truncate_summary(*facts.first_user, 80);
    else if (facts.cwd) meta.title = u::path_basename(*facts.cwd);
    if (facts.last_message) meta.summary = u::truncate_summary(*facts.last_message, 160);
    meta.project_dir = facts.cwd;
    meta.created_at = facts.created;
    meta.last_active_at = facts.last_active;
    meta.source_path = u::path_text(file);
    meta.resume_command = std::move(resume_command);
    return meta;
}

std::vector<SessionMeta> scan_log_files(std::initializer_list<fs::path> roots, std::string_view extension,
                                        const MetaParser& parse) {
    std::vector<fs::path> files;
    // A root that is not a real folder is skipped without an error, so a tool that is not
    // installed simply lists nothing.
    for (const fs::path& root : roots)
        if (u::is_real_dir(root)) u::collect_files(root, extension, files);
    std::vector<SessionMeta> out;
    for (const auto& f : files)
        if (auto meta = parse(f)) out.push_back(std::move(*meta));
    return out;
}

// Only a failure to read the file is an error. Lines that don't parse, lines the mapper declines
// and messages with blank content are left out, so the result can be empty and still a success.
Messages map_object_lines(const fs::path& file,
                          const std::function<std::optional<SessionMessage>(const json::Value&)>& map) {
    auto lines = u::read_all_lines(file);
    if (!lines)
        return std::unexpected(language::text("Failed to open session file: " + u::os_error_text(lines.error()),
                                              "打开会话文件失败: " + u::os_error_text(lines.error())));
    std::vector<SessionMessage> out;
    for (const auto& text : *lines) {
        auto line = u::parse_object(text);
        if (!line) continue;
        auto message = map(*line);
        if (message && !u::is_blank(message->content)) out.push_back(std::move(*message));
    }
    return out;
}

// Parses with the same function as the listing and compares ids, so the file about to be removed
// is shown to hold the session the caller named.
std::expected<void, std::string> check_session_file(const fs::path& file, std::string_view session_id,
                                                    std::string_view tool, const MetaParser& parse) {
    auto meta = parse(file);
    if (!meta)
        return std::unexpected(
            language::text("Failed to parse " + std::string(tool) + " session metadata: " + u::path_text(file),
                           "解析 " + std::string(tool) + " 会话元数据失败: " + u::path_text(file)));
    if (meta->session_id != session_id)
        return std::unexpected(language::text(std::string(tool) + " session ID mismatch: expected " +
                                                  std::string(session_id) + ", found " + meta->session_id,
                                              std::string(tool) + " 会话 ID 不符: 应为 " + std::string(session_id) +
                                                  "，实际为 " + meta->session_id));
    return {};
}

Deleted remove_session_file(const fs::path& file, std::string_view tool) {
    std::error_code ec;
    // fs::remove returns false without an error code when the file is already gone. That is turned
    // into an error here, so true means this call did the removing.
    if (!fs::remove(file, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec)
        return std::unexpected(language::text("Failed to delete " + std::string(tool) + " session file " +
                                                  u::path_text(file) + ": " + u::os_error_text(ec),
                                              "删除 " + std::string(tool) + " 会话文件 " + u::path_text(file) +
                                                  " 失败: " + u::os_error_text(ec)));
    return true;
}

// The caller passes its own split of the source into database path and session id; an empty split
// means the reference was malformed. The connection is read-only, so loading messages can't change
// the tool's data.
std::expected<SourceStore, std::string> open_source_store(std::string_view source,
                                                          std::optional<std::pair<std::string, std::string>> split,
                                                          std::string_view tool) {
    if (!split)
        return std::unexpected(language::text("Invalid SQLite source reference: " + std::string(source),
                                              "无效的 SQLite 来源引用: " + std::string(source)));
    auto conn = open_tool_db(split->first, false);
    if (!conn)
        return std::unexpected(language::text("Failed to open " + std::string(tool) + " database: " + conn.error(),
                                              "打开 " + std::string(tool) + " 数据库失败: " + conn.error()));

    return SourceStore{std::move(*conn), std::move(split->second)};
}

// The SQL must take the session id as its first parameter. The statement runs on the store's
// connection, so the store has to stay alive while it is used.
std::expected<sql::Statement, std::string> prepare_for_session(SourceStore& store, std::string_view sql,
                                                               std::string_view failure) {
    auto st = store.conn.prepare(sql);
    if (!st) return std::unexpected(std::string(failure) + st.error().message);
    (void)st->bind(1, store.session_id);
    return std::move(*st);
}

// An error on the very first step is reported, while one after at least one row ends the walk
// quietly and keeps the rows already handed over. An empty result is a success with no calls.
std::expected<void, std::string> each_row(sql::Statement& st, std::string_view failure,
                                          const std::function<void(sql::Statement&)>& row) {
    for (bool first = true;; first = false) {
        auto step = st.step();
        if (!step) {
            if (first) return std::unexpected(std::string(failure) + step.error().message);
            return {};
        }
        if (!*step) return {};
        row(st);
    }
}

// The no-mutex mode leaves out SQLite's own locking of the connection, so a connection must not be
// used by two threads at once.
std::expected<sql::Connection, std::string> open_tool_db(const std::string& path, bool writable) {
    auto conn = sql::Connection::open(path, (writable ? sql::kReadWrite : sql::kReadOnly) | sql::kNoMutex);
    if (!conn) return std::unexpected(conn.error().message);
    // A writer may meet a lock held by the running tool, so it waits up to 5000 milliseconds
    // before giving up.
    if (writable) (void)conn->busy_timeout(5000);
    return std::move(*conn);
}

// A missing database and one that can't be opened look the same to the caller: both mean there is
// no store to list from.
std::optional<sql::Connection> open_listing_store(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    auto conn = open_tool_db(path.string(), false);
    if (!conn) return std::nullopt;
    return std::move(*conn);
}

// Opens a database for writing only if the reference carries the requested session id and points
// to the tool's own database. The checks come before the open, so a refused reference is never
// opened.
std::expected<sql::Connection, std::string>
open_own_database(std::string_view source, const std::optional<std::pair<std::string, std::string>>& split,
                  std::string_view session_id, const fs::path& expected, const OwnDatabaseTexts& texts) {
    if (!split)
        return std::unexpected(language::text("Invalid SQLite source reference: " + std::string(source),
                                              "无效的 SQLite 来源引用: " + std::string(source)));
    const auto& reference = *split;
    std::error_code ec;
    const fs::path given = fs::canonical(reference.first, ec);
    if (ec) return std::unexpected(texts.canonicalize_given + u::os_error_text(ec));
    const fs::path own = fs::canonical(expected, ec);
    if (ec) return std::unexpected(texts.canonicalize_expected + u::os_error_text(ec));
    if (reference.second != session_id)
        return std::unexpected(texts.id_mismatch + std::string(session_id) + language::text(", found ", "，实际为 ") +
                               reference.second);
    // Both paths are canonical, so a reference that reaches the same file through a link is
    // accepted, and a different file with the same name is not.
    if (given != own) return std::unexpected(texts.other_database);

    auto conn = open_tool_db(given.string(), true);
    if (!conn) return std::unexpected(texts.open_failed + conn.error());
    return conn;
}

Deleted remove_session_row(sql::Connection& conn, std::string_view sql, const std::string& id, std::string_view tool) {
    auto removed = conn.execute(sql, id);
    if (!removed)
        return std::unexpected(
            language::text("Failed to delete " + std::string(tool) + " session: " + removed.error().message,
                           "删除 " + std::string(tool) + " 会话失败: " + removed.error().message));
    // False means no row matched the id, which is not an error; only a failed statement is.
    return *removed > 0;
}

// Commits when the body succeeds, even if it returned false for nothing deleted, and rolls back
// when it reports an error, so a deletion across several tables happens in full or not at all. The
// body must not begin a transaction itself, since SQLite does not nest them.
Deleted in_deferred_transaction(sql::Connection& conn, const std::function<Deleted()>& body) {
    if (auto begun = conn.exec("BEGIN DEFERRED"); !begun)
        return std::unexpected(language::text("Failed to begin transaction: " + begun.error().message,
                                              "开启事务失败: " + begun.error().message));
    auto result = body();
    if (!result) {
        (void)conn.exec("ROLLBACK");
        return result;
    }
    if (auto committed = conn.exec("COMMIT"); !committed) {
        (void)conn.exec("ROLLBACK");
        return std::unexpected(language::text("Failed to commit session deletion: " + committed.error().message,
                                              "提交会话删除失败: " + committed.error().message));
    }
    return result;
}

} // namespace brindle::services::session_manager::providers
