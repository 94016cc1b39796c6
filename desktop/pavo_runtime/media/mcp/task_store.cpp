// The store's file, schema and connections, and the task operations.
#include "pavo_runtime/media/mcp/task_store.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pavo_runtime/media/audio_metadata.h"
#include "pavo_runtime/media/mcp/paths.h"
#include "pavo_runtime/media/mcp/sqlite_scope.h"
#include "pavo_runtime/media/mcp/values.h"

namespace pavo_runtime::media::mcp {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// Each statement is guarded by IF NOT EXISTS, because the script runs every time a store is
// constructed. UNIQUE(turn_id, request_hash) is more than a check: create_or_get depends on it to
// find out that a turn already has a task for the same request.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS media_tasks (
    task_id TEXT PRIMARY KEY,
    request_hash TEXT NOT NULL,
    turn_id TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    model TEXT NOT NULL,
    status TEXT NOT NULL,
    progress_text TEXT NOT NULL DEFAULT '',
    request_json TEXT NOT NULL,
    result_json TEXT NOT NULL DEFAULT '{}',
    error_message TEXT NOT NULL DEFAULT '',
    retryable INTEGER NOT NULL DEFAULT 0,
    cancel_requested INTEGER NOT NULL DEFAULT 0,
    worker_pid INTEGER NOT NULL DEFAULT 0,
    worker_started INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    UNIQUE(turn_id, request_hash)
);
CREATE INDEX IF NOT EXISTS idx_media_tasks_turn ON media_tasks(turn_id, created_at);
CREATE INDEX IF NOT EXISTS idx_media_tasks_status ON media_tasks(status, updated_at);
CREATE TABLE IF NOT EXISTS media_assets (
    media_id TEXT PRIMARY KEY,
    artifact_id TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    turn_id TEXT NOT NULL DEFAULT '',
    source_task_id TEXT NOT NULL DEFAULT '',
    provider_task_id TEXT NOT NULL DEFAULT '',
    source_type TEXT NOT NULL DEFAULT 'generated',
    media_type TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL,
    mime_type TEXT NOT NULL DEFAULT '',
    local_path TEXT NOT NULL DEFAULT '',
    result_url TEXT NOT NULL DEFAULT '',
    poster_path TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL DEFAULT '',
    filename TEXT NOT NULL DEFAULT '',
    upstream_task_id TEXT NOT NULL DEFAULT '',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_media_assets_conversation ON media_assets(conversation_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_media_assets_artifact ON media_assets(artifact_id);
CREATE INDEX IF NOT EXISTS idx_media_assets_source_task ON media_assets(source_task_id);
CREATE TABLE IF NOT EXISTS media_presentations (
    turn_id TEXT NOT NULL,
    media_id TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    created_at REAL NOT NULL,
    PRIMARY KEY(turn_id, media_id)
);
CREATE INDEX IF NOT EXISTS idx_media_presentations_turn ON media_presentations(turn_id, created_at);
)SQL";

// The columns an older media_assets table may lack, in the order they are added.
constexpr std::pair<const char*, const char*> kAssetColumns[] = {
    {"artifact_id", "TEXT NOT NULL DEFAULT ''"},
    {"conversation_id", "TEXT NOT NULL DEFAULT ''"},
    {"turn_id", "TEXT NOT NULL DEFAULT ''"},
    {"source_task_id", "TEXT NOT NULL DEFAULT ''"},
    {"provider_task_id", "TEXT NOT NULL DEFAULT ''"},
    {"source_type", "TEXT NOT NULL DEFAULT 'generated'"},
    {"media_type", "TEXT NOT NULL DEFAULT ''"},
    {"kind", "TEXT NOT NULL DEFAULT ''"},
    {"mime_type", "TEXT NOT NULL DEFAULT ''"},
    {"local_path", "TEXT NOT NULL DEFAULT ''"},
    {"result_url", "TEXT NOT NULL DEFAULT ''"},
    {"poster_path", "TEXT NOT NULL DEFAULT ''"},
    {"model", "TEXT NOT NULL DEFAULT ''"},
    {"name", "TEXT NOT NULL DEFAULT ''"},
    {"filename", "TEXT NOT NULL DEFAULT ''"},
    {"upstream_task_id", "TEXT NOT NULL DEFAULT ''"},
    {"metadata_json", "TEXT NOT NULL DEFAULT '{}'"},
    {"created_at", "REAL NOT NULL DEFAULT 0"},
    {"updated_at", "REAL NOT NULL DEFAULT 0"},
};

// The columns an older media_tasks table may lack.
constexpr std::pair<const char*, const char*> kTaskColumns[] = {
    {"worker_started", "INTEGER NOT NULL DEFAULT 0"},
};

// Compares the table's actual columns with `wanted` and adds the absent ones one by one, so a
// table that already has them all is left untouched. The table must exist before this is called.
void add_missing_columns(db::Connection& c, const char* table,
                         std::span<const std::pair<const char*, const char*>> wanted) {
    std::set<std::string> columns;
    for (const Dict& r : c.query(fmt::format("PRAGMA table_info({})", table))) columns.insert(text_form(r.get("name")));
    for (const auto& [column, declaration] : wanted) {
        if (columns.contains(column)) continue;
        try {
            // Identifiers and declarations can't be bound as parameters, so they are formatted
            // into the SQL; the table, column and declaration must stay program constants. SQLite
            // refuses to add a NOT NULL column without a non-null default, which is why each
            // declaration in the lists above carries one.
            c.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration));
        } catch (const db::DatabaseError& e) {
            // Another process opening the same older file added it a moment ago.
            if (!e.is_duplicate_column()) throw;
        }
    }
}

// Two lowercase digits per byte with the leading zero kept, so 0x0a gives "0a" and n bytes always
// give 2n characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

// Produces "media-" and 32 hex digits from 16 random bytes laid out as a version 4 UUID without
// hyphens. It throws when the generator fails, so no task is ever stored under a predictable id.
std::string new_task_id() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes for a media task id");
    // The high half of byte 6 becomes the version number 4: 0xab turns into 0x4b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become binary 10, the UUID variant: 0xff turns into 0xbf.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    return "media-" + hex(b, sizeof b);
}

// Null, a value that isn't text, empty text and text that doesn't parse all give an empty dict, so
// one damaged column can't make a whole row unreadable. Valid JSON of another kind, such as a
// list, is returned as it is.
Value parsed_or_empty(const Value& text) {
    const std::string raw = text.is_string() && !text.as_string().empty() ? text.as_string() : "{}";
    auto parsed = pavo_base::parse_json(raw);
    return parsed ? *parsed : Value(Dict());
}

// A change's column and the value written for it; nothing for a name outside the set.
std::optional<std::pair<std::string, Value>> task_column(const std::string& name, const Value& value) {
    // The name returned here becomes part of the SQL text in update(), so only names from this
    // fixed set may pass.
    if (name == "status" || name == "progress_text" || name == "error_message" || name == "worker_pid" ||
        name == "worker_started")
        return std::pair{name, value};
    // Callers say "result" while the column is result_json. An empty value is stored as "{}", the
    // column's own default, so that decode_task reads back an empty dict.
    if (name == "result")
        return std::pair{std::string("result_json"), Value(is_empty(value) ? "{}" : tight_json(value))};
    // Flags are stored as the integers 1 and 0, whatever form the caller used; decode_task turns
    // them back into booleans.
    if (name == "retryable" || name == "cancel_requested")
        return std::pair{name, Value(std::int64_t{pavo_base::truthy(value) ? 1 : 0})};
    return std::nullopt;
}

} // namespace

// Any text outside the three final statuses, even an empty or unknown one, counts as unfinished.
bool is_terminal_status(std::string_view status) {
    return std::ranges::find(TERMINAL_STATUSES, status) != TERMINAL_STATUSES.end();
}

// The same parts in the same order always give the same id, which lets register_asset find its
// earlier row again. Changing the separator, the hash or the cut would give known media new ids
// and so duplicate rows.
std::string stable_id(std::string_view prefix, const std::vector<Value>& parts) {
    std::string raw;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // An empty part still keeps its separator: "c1", "" and "t9" are hashed as "c1||t9", which
        // differs from "c1|t9".
        if (i) raw += '|';
        raw += text_form(parts[i]);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(raw.data(), raw.size(), digest, &n, EVP_sha256(), nullptr);
    return std::string(prefix) + hex(digest, n).substr(0, 32);
}

std::string mime_type_for(std::string_view kind, std::string_view path, std::string_view supplied) {
    if (!supplied.empty()) return std::string(supplied);
    if (!path.empty()) {
        const std::string guessed = pavo_runtime::media::local::guess_mime_type(fs::path(std::string(path)));
        // The generic type counts as no answer, so that the kind can still decide: a path that
        // yields only the generic type gives "video/mp4" when the kind is "video".
        if (guessed != "application/octet-stream") return guessed;
    }
    if (kind == "image") return "image/png";
    if (kind == "video") return "video/mp4";
    if (kind == "audio") return "audio/mpeg";
    return "application/octet-stream";
}

// Wall-clock time, because the values are stored and compared between processes. It can step
// backwards when the system clock is set, so orderings built on it are only as good as the clock.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Works on its own copy of the row, replacing the two JSON text columns with parsed values under
// shorter names. A row without one of those columns simply doesn't get the matching key.
Dict decode_task(Dict row) {
    for (const char* key : {"request_json", "result_json"}) {
        if (!row.contains(key)) continue;
        const Value text = *row.pop(key);
        const std::string name(key);
        // Drops the five characters of "_json": "request_json" has 12, so the first 7 remain and
        // the key becomes "request".
        row.set(name.substr(0, name.size() - 5), parsed_or_empty(text));
    }
    row.set("retryable", pavo_base::truthy(row.get("retryable")));
    row.set("cancel_requested", pavo_base::truthy(row.get("cancel_requested")));
    return row;
}

MediaTaskStore::MediaTaskStore(fs::path path) : path_(path.empty() ? task_db_file() : std::move(path)) {
    // SQLite creates a missing database file but not its folder. A bare file name has no parent
    // path, and then there is nothing to create.
    if (path_.has_parent_path()) fs::create_directories(path_.parent_path());
    initialize();
}

// The tables are created first because the column check needs them to exist. All of it goes
// through exec, which opens no transaction, so each statement takes effect by itself and the
// closing commit has nothing to do.
void MediaTaskStore::initialize() {
    db::with_connection(path_, [](db::Connection& c) {
        c.exec(kSchema);
        add_missing_columns(c, "media_tasks", kTaskColumns);
        add_missing_columns(c, "media_assets", kAssetColumns);
    });
}

// Tries the INSERT first instead of looking for an existing row. Two processes sending the same
// request at once therefore can't both create a task: the unique constraint lets one through, and
// the other returns that row with `created` false.
CreatedTask MediaTaskStore::create_or_get(const std::string& request_hash, const std::string& turn_id,
                                          const std::string& conversation_id, const std::string& kind,
                                          const std::string& model, const Dict& request) {
    const double now = now_seconds();
    const std::string task_id = new_task_id();
    // Serializes writers that share this instance only; other instances and processes are kept
    // apart by SQLite's own locking and the busy time-out.
    std::lock_guard guard(lock_);
    return db::with_connection(path_, [&](db::Connection& c) {
        const std::string request_json = tight_json(Value(request));
        try {
            c.write("INSERT INTO media_tasks (task_id, request_hash, turn_id, conversation_id, kind, model, status, "
                    "progress_text, request_json, result_json, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, 'queued', ?, ?, '{}', ?, ?)",
                    {task_id, request_hash, turn_id, conversation_id, kind, model, "Task accepted; waiting for worker.",
                     request_json, now, now});
        } catch (const db::DatabaseError& e) {
            // Only a constraint failure means the request may already be known; a busy or damaged
            // database must still reach the caller. The failure undoes just the INSERT, so the
            // transaction stays open and the following SELECT runs inside it.
            if (!e.is_constraint()) throw;
            auto rows =
                c.query("SELECT * FROM media_tasks WHERE turn_id=? AND request_hash=?", {turn_id, request_hash});
            return CreatedTask{rows.empty() ? Dict() : decode_task(rows.front()), false};
        }
        // Reads the row back instead of building it from the arguments, so the answer also holds
        // the columns filled by defaults, such as retryable and worker_pid.
        auto rows = c.query("SELECT * FROM media_tasks WHERE task_id=?", {task_id});
        return CreatedTask{rows.empty() ? Dict() : decode_task(rows.front()), true};
    });
}

// Takes no lock: a read never opens an explicit transaction, and write-ahead logging lets it see
// the last committed state while another connection writes.
std::optional<Dict> MediaTaskStore::get(const std::string& task_id) {
    auto rows = db::with_connection(
        path_, [&](db::Connection& c) { return c.query("SELECT * FROM media_tasks WHERE task_id=?", {task_id}); });
    if (rows.empty()) return std::nullopt;
    return decode_task(rows.front());
}

// Builds one UPDATE from the accepted changes. With status and an unknown name given, the SET list
// becomes "status=?, updated_at=?" and three values are bound: the status, the time and the id. An
// unknown task id changes no row and gives nullopt from the final read.
std::optional<Dict> MediaTaskStore::update(const std::string& task_id,
                                           const std::vector<std::pair<std::string, Value>>& changes) {
    const Value id_value(task_id);
    const Value now(now_seconds());
    std::vector<std::string> assignments;
    std::vector<Value> values;
    for (const auto& [name, value] : changes) {
        auto column = task_column(name, value);
        if (!column) continue;
        assignments.push_back(column->first + "=?");
        values.push_back(column->second);
    }
    // With no accepted change nothing is written, and updated_at keeps its old value.
    if (assignments.empty()) return get(task_id);
    assignments.push_back("updated_at=?");
    values.push_back(now);
    // The id must be bound last, since the WHERE placeholder comes after all those of the SET
    // list.
    values.push_back(id_value);
    {
        std::lock_guard guard(lock_);
        db::with_connection(path_, [&](db::Connection& c) {
            c.write(fmt::format("UPDATE media_tasks SET {} WHERE task_id=?", fmt::join(assignments, ", ")), values);
        });
    }
    return get(task_id);
}

// Sets a flag and a progress text but leaves the status alone; the flag is what
// is_cancel_requested reports.
std::optional<Dict> MediaTaskStore::request_cancel(const std::string& task_id) {
    auto task = get(task_id);
    if (!task) return std::nullopt;
    // A finished task is returned unchanged, so its final progress text isn't replaced by the
    // cancel message.
    if (is_terminal_status(text_form(task->get("status")))) return task;
    std::vector<std::pair<std::string, Value>> changes;
    changes.emplace_back("cancel_requested", Value(true));
    changes.emplace_back("progress_text", Value(std::string("Cancellation requested.")));
    auto updated = update(task_id, changes);
    // The task's worker may write its own progress between the update and the
    // read back: the answer says what this request did.
    if (updated && !is_terminal_status(text_form(updated->get("status"))))
        for (const auto& [name, value] : changes) updated->set(name, value);
    return updated;
}

// The status test is part of the UPDATE itself, so no other writer can finish the task between the
// check and the change. The freed hash ends in the task id, "h1" becoming "h1:lost:media-7", which
// keeps it unique when the same request loses several workers in one turn.
std::optional<Dict> MediaTaskStore::fail_lost_worker(const std::string& task_id, const std::string& message) {
    {
        std::lock_guard guard(lock_);
        db::with_connection(path_, [&](db::Connection& c) {
            // Only while the task is unfinished: a worker that ended it just
            // before it exited keeps its outcome.
            c.write("UPDATE media_tasks SET status='failed', progress_text=?, error_message=?, retryable=1, "
                    "request_hash=request_hash || ':lost:' || task_id, updated_at=? "
                    "WHERE task_id=? AND status IN ('queued', 'running', 'processing')",
                    {"Media worker stopped.", message, now_seconds(), task_id});
        });
    }
    // Returned whether or not the UPDATE matched, so the caller must read the status to learn the
    // outcome; nullopt means that the task doesn't exist.
    return get(task_id);
}

// An unknown task gives false, the same answer as a task nobody has cancelled.
bool MediaTaskStore::is_cancel_requested(const std::string& task_id) {
    auto task = get(task_id);
    return task && pavo_base::truthy(task->get("cancel_requested"));
}

std::vector<Dict> MediaTaskStore::list_turn(const std::string& turn_id) {
    auto rows = db::with_connection(path_, [&](db::Connection& c) {
        return c.query("SELECT * FROM media_tasks WHERE turn_id=? ORDER BY created_at", {turn_id});
    });
    for (Dict& r : rows) r = decode_task(r);
    return rows;
}

} // namespace pavo_runtime::media::mcp
