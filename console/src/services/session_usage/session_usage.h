// Token usage that Claude Code, Codex, Gemini CLI and OpenCode record in their
// own session logs, imported into proxy_request_logs so that the statistics also
// count requests that never passed the local proxy.
//
//   import.cpp    cursors, row writing, the full pass and the maintenance runs
//   claude.cpp    Claude transcripts (JSON lines, one entry per message id)
//   codex.cpp     Codex rollouts (running totals turned into per-request rows)
//   gemini.cpp    Gemini chat files (rows updated when a message grows)
//   opencode.cpp  OpenCode's own SQLite database, opened read-only
//
// A line log is imported up to its last complete line: a line still being
// written (no line break yet) is read again once it is finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/database.h"
#include "json/value.h"
#include "services/usage_stats/usage_stats.h"
#include "app_state/services.h"

namespace brindle::threads {
class Periodic;
}

namespace brindle::services::session_usage {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

struct SessionSyncState {
    std::int64_t last_modified = 0;
    std::int64_t last_line_offset = 0;
};

struct SessionSyncResult {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
    std::uint32_t files_scanned = 0;
    std::vector<std::string> errors;
    void merge(const SessionSyncResult& other);
    // {"imported", "skipped", "filesScanned", "errors"} in this order.
    json::Value to_json() const;
};

Result<SessionSyncState> get_sync_state(database::Database& db, std::string_view key);
Status update_sync_state(database::Database& db, std::string_view key, std::int64_t last_modified,
                         std::int64_t last_line_offset);

Result<SessionSyncResult> sync_claude_session_usage(database::Database& db);
Result<SessionSyncResult> sync_codex_session_usage(database::Database& db);
Result<SessionSyncResult> sync_gemini_session_usage(database::Database& db);
Result<SessionSyncResult> sync_opencode_session_usage(database::Database& db);
// All four in order; a failing importer becomes one error text. Never fails.
SessionSyncResult sync_all_session_usage(database::Database& db);

// Cost back-fill, then the full pass; reports only through the log.
void run_usage_maintenance(database::Database& db, const std::string& label);

// The import every 60 seconds on a thread of its own (the first run at once),
// never two runs at a time. Destroying the handle stops the thread after the
// run in progress.
class PeriodicSync {
public:
    PeriodicSync(database::DatabasePtr db, std::string label);
    ~PeriodicSync();
    PeriodicSync(const PeriodicSync&) = delete;
    PeriodicSync& operator=(const PeriodicSync&) = delete;
    int runs() const;

private:
    std::unique_ptr<threads::Periodic> task_;
};
std::unique_ptr<PeriodicSync> start_periodic_sync(database::DatabasePtr db, std::string label);

// The token counts of a proxy row.
struct TokenCounts {
    std::uint32_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
};
// Removes imported rows that a successful proxy row doubles; the number removed.
// On a connection whose lock the caller holds.
Result<std::int64_t> delete_session_duplicates(database::sqlite::Connection& conn, std::string_view app_type,
                                               std::string_view model, const TokenCounts& usage,
                                               std::int64_t created_at);

// Sets the start-up import into the program's start-up tasks.
void fill_startup_tasks(app_state::StartupTasks& tasks);

// Lower-cased, without vendor path or a trailing date.
std::string normalize_codex_model(std::string_view model);

// ---- helpers shared by the importers ----

// A file's modification time in nanoseconds since the epoch (0 before it).
Result<std::int64_t> change_mark(const fs::path& path);
// Unix seconds of an RFC 3339 text, or now.
std::int64_t created_at_from(const json::Value* timestamp);
std::int64_t now_seconds();
// A JSON count: a non-negative integer, else 0; kept to its low 32 bits.
std::uint32_t count_of(const json::Value* v);

struct Row {
    std::string request_id, provider_id, app_type, model;
    std::uint32_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
    std::string costs[5] = {"0", "0", "0", "0", "0"};
    std::optional<std::string> session_id;
    std::int64_t created_at = 0;
    std::string data_source;
};
// The stand-in provider id, app and data source of the rows one tool's logs give.
struct RowOrigin {
    const char* provider_id;
    const char* app_type;
    const char* data_source;
};
// A row of `origin` for `request_id`, its counts still to be filled in.
Row origin_row(const RowOrigin& origin, std::string request_id, std::string model,
               std::optional<std::string> session_id);
class RowBatch;
// Prices the row's model (costs stay "0" without a price); a batch remembers the
// prices it looked up, so a file of one model asks the database once.
void price_row(RowBatch& batch, Row& row, bool net_of_cache);
enum class InsertMode { IgnoreExisting, UpdateChanged };
// Runs the insert; the number of changed rows.
Result<std::int64_t> insert_row(database::sqlite::Connection& conn, const Row& row, InsertMode mode);

// Holds the database lock for a run of row writes and groups them into
// transactions, so a first import does not pay one disk sync per row.
class RowBatch {
public:
    explicit RowBatch(database::Database& db) : db_(db) {}
    ~RowBatch() { (void)finish(); }
    // The held connection; the lock is taken on first use.
    Result<database::sqlite::Connection*> conn();
    // Runs a write on the held connection; its rows leave the database's change
    // stamp alone (no reader keeps request-log rows).
    template <class F>
    auto write(F&& body) -> decltype(body()) {
        return db_.write_unwatched(*guard_, std::forward<F>(body));
    }
    // Called after each written entry; commits every few hundred.
    void written();
    std::optional<usage_stats::ModelPricing> price_of(const std::string& model);
    Status finish();

private:
    database::Database& db_;
    std::optional<database::Database::Guard> guard_;
    std::unordered_map<std::string, std::optional<usage_stats::ModelPricing>> prices_;
    bool in_transaction_ = false;
    int pending_ = 0;
};

// The change mark and cursor of a source file; none when it has not changed
// since its last import (then it is not read at all).
struct ChangedFile {
    std::int64_t mark = 0;
    SessionSyncState state;
};
Result<std::optional<ChangedFile>> changed_file(database::Database& db, const fs::path& path);

// The import of one source file, the same for every tool's log: a file
// unchanged since its recorded mark is passed over; `read_new` imports what is
// new since `state` into `file` and answers the cursor to record (lines or
// messages read), or none to record nothing so that the next pass reads the
// file again; then the file's mark and cursor are recorded.
using ReadNew =
    std::function<Result<std::optional<std::int64_t>>(const SessionSyncState& state, SessionSyncResult& file)>;
Result<SessionSyncResult> import_file(database::Database& db, const fs::path& path, const ReadNew& read_new);

enum class Written { Inserted, AlreadyStored, Skipped };
// One imported row: skipped when the request is already logged (same request
// id, or a matching proxy row), else priced (unless `keep_costs`) and inserted.
Result<Written> write_new_row(RowBatch& batch, Row& row, bool net_of_cache, bool keep_costs, const char* insert_error);
// Counts one entry of a line log: written (even when already stored) is
// imported, a failure a warning and a skip.
void count_line_entry(const Result<Written>& written, const Row& row, const char* tag, SessionSyncResult& file);

// The pass over a tool's candidate files: a file that fails adds
// `error_prefix` + "{path}: {error}" to the errors and the pass goes on.
struct FilePass {
    const char* error_prefix; // "" or "Codex 会话文件解析失败 "
    const char* log_prefix;   // what the warning puts before the error text
    const char* tag;          // "[SESSION-SYNC]"
};
SessionSyncResult run_file_pass(database::Database& db, const std::vector<fs::path>& files,
                                Result<SessionSyncResult> (*import_file)(database::Database&, const fs::path&),
                                const FilePass& pass);

// Reads complete lines (ending in a line break) through a buffer; a pipe,
// folder or device where a log belongs is refused at once, never waited on.
class LineReader {
public:
    explicit LineReader(const fs::path& path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    bool ok() const { return file_ != nullptr; }
    // The importers' error for a file that did not open.
    core::CoreError open_failure() const;
    // The next complete line without its break; false at the end or before an
    // unfinished last line.
    bool next(std::string_view& line);

private:
    std::FILE* file_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::optional<core::CoreError> failure_;
};

} // namespace brindle::services::session_usage
