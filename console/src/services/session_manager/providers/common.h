// Steps the tool readers share: reading a JSON Lines transcript into messages,
// the identity check and removal of a session file, and opening another tool's
// SQLite store (read-only to list and read, read-write only to delete one
// session inside a deferred transaction, after checking that the reference
// names the tool's own store).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/readers.h"
#include "database/sqlite.h"
#include "services/session_manager/providers/providers.h"

namespace brindle::services::session_manager::providers {

namespace sql = database::sqlite;
namespace readers = database::readers;

// What a reader found in the head and tail of a JSON Lines transcript.
struct TranscriptFacts {
    std::optional<std::string> session_id, cwd, first_user, custom_title, last_message;
    std::optional<std::int64_t> created, last_active;
};
// How a tool reads the lines of its transcripts. `head` sees the first lines in
// order and answers false to drop the whole transcript; `tail` sees the last
// lines from the end and answers whether it has found all it looks for there.
struct TranscriptSteps {
    std::function<bool(const json::Value& line, TranscriptFacts& facts)> head;
    std::function<bool(const json::Value& line, TranscriptFacts& facts)> tail;
};
// The facts of the first 10 and last 30 JSON object lines of `file`. A line's
// "timestamp" gives `created` (head) and `last_active` (tail) before the tool's
// step sees it. The head is read until session id, folder, creation time and
// first user message are known; the tail until the last activity is known and
// the tool's step is done. None when the file cannot be read or `head` drops it.
std::optional<TranscriptFacts> read_transcript(const fs::path& file, const TranscriptSteps& steps);
// A transcript's listing, its session id set: titled by its custom title, else
// its first user message (80 characters), else the name of its project folder;
// summarised by its last message (160 characters).
SessionMeta transcript_meta(std::string_view provider, const TranscriptFacts& facts, const fs::path& file,
                            std::string resume_command);

// Each file ending in `.extension` below those of `roots` that are real
// folders, parsed with `parse`; files that do not parse are left out.
using MetaParser = std::function<std::optional<SessionMeta>(const fs::path&)>;
std::vector<SessionMeta> scan_log_files(std::initializer_list<fs::path> roots, std::string_view extension,
                                        const MetaParser& parse);

// Each line that is a JSON object, mapped to a message; lines mapped to
// nothing or to blank content are left out.
Messages map_object_lines(const fs::path& file,
                          const std::function<std::optional<SessionMessage>(const json::Value&)>& map);

// The file's own session id (read with `parse`) must be the requested one.
std::expected<void, std::string> check_session_file(const fs::path& file, std::string_view session_id,
                                                    std::string_view tool, const MetaParser& parse);
// "Failed to delete <tool> session file <path>: <error>" when it cannot go.
Deleted remove_session_file(const fs::path& file, std::string_view tool);

std::expected<sql::Connection, std::string> open_tool_db(const std::string& path, bool writable);
// The tool's store at `path` open for listing; none when it is not there or
// does not open (the tool then lists no session from it).
std::optional<sql::Connection> open_listing_store(const fs::path& path);

// The store a "sqlite:" reference names (as the tool's parser split it into
// store path and session id), open for reading, and the session id.
struct SourceStore {
    sql::Connection conn;
    std::string session_id;
};
// "Invalid SQLite source reference: <source>" when the reference did not split;
// "Failed to open <tool> database: <error>" when the store does not open.
std::expected<SourceStore, std::string> open_source_store(std::string_view source,
                                                          std::optional<std::pair<std::string, std::string>> split,
                                                          std::string_view tool);

// `sql` prepared on the store with the session id bound to ?1;
// "<failure><message>" when it does not prepare.
std::expected<sql::Statement, std::string> prepare_for_session(SourceStore& store, std::string_view sql,
                                                               std::string_view failure);

// Steps `st` through its rows, handing each to `row`. A failure of the first
// step is the error "<failure><message>"; a later one ends the rows.
std::expected<void, std::string> each_row(sql::Statement& st, std::string_view failure,
                                          const std::function<void(sql::Statement&)>& row);

// The texts of a tool's own store, in the language of the interface.
struct OwnDatabaseTexts {
    std::string canonicalize_given;    // "Failed to canonicalize Hermes database path: "
    std::string canonicalize_expected; // "Failed to canonicalize expected Hermes database path: "
    std::string id_mismatch;           // "Hermes SQLite session ID mismatch: expected "
    std::string other_database;        // "SQLite path does not match expected Hermes database"
    std::string open_failed;           // "Failed to open Hermes database: "
};

// Opens the store the "sqlite:" reference `source` names (as the tool's
// parser split it) for deleting, once it is the tool's own and the reference
// names the requested session; "Invalid SQLite source reference: <source>"
// when the reference did not split.
std::expected<sql::Connection, std::string>
open_own_database(std::string_view source, const std::optional<std::pair<std::string, std::string>>& split,
                  std::string_view session_id, const fs::path& expected, const OwnDatabaseTexts& texts);
// Runs the delete statement `sql` on the session `id` (bound to ?1): whether a
// row went, or "Failed to delete <tool> session: <message>".
Deleted remove_session_row(sql::Connection& conn, std::string_view sql, const std::string& id, std::string_view tool);

// Runs `body` between "BEGIN DEFERRED" and "COMMIT"; a failure of the body or of
// the commit rolls back.
Deleted in_deferred_transaction(sql::Connection& conn, const std::function<Deleted()>& body);

} // namespace brindle::services::session_manager::providers
