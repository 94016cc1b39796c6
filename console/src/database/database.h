// The handle to brindle.db: one SQLite connection behind one lock, shared by
// reference counting. Every data-access function takes the lock for its
// statements. A thread that fails (throws) while it holds the lock poisons it:
// from then on every operation reports "Mutex lock failed: poisoned lock: ...".
//
// How the files of this folder fit together:
//   sqlite.*          RAII connection, statements, statement cache, backup
//   database.*        this handle, opening (init / read-only), maintenance
//   schema*.cpp       tables, probes, versioned migrations, price seed
//   backup.*          file backups, SQL export and the guarded SQL import
//   batch_writer.*    one thread committing the proxy's per-request rows in batches
//   dao/*             typed operations per table
//   readers.*         statements and row readers other subsystems run here
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "database/sqlite.h"
#include "error/errors.h"

namespace brindle::database {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

inline constexpr int kSchemaVersion = 11;
inline constexpr const char* kAppVersion = "5.8.4";
inline constexpr int kBusyTimeoutMs = 5000;

class Database;
using DatabasePtr = std::shared_ptr<Database>;

class Database {
public:
    // Holds the connection lock; marks it poisoned when destroyed while an
    // exception unwinds through the holder.
    class Guard {
    public:
        Guard(Database* db, std::unique_lock<std::recursive_mutex> lock);
        Guard(Guard&& other) noexcept = default;
        ~Guard();
        sqlite::Connection& conn() { return db_->conn_; }
        sqlite::Connection* operator->() { return &db_->conn_; }

    private:
        Database* db_;
        std::unique_lock<std::recursive_mutex> lock_;
        int uncaught_;
    };

    Database(std::optional<fs::path> path, sqlite::Connection conn);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens brindle.db in the configuration folder: creates it, refuses a newer
    // file, backs up an older one, creates tables, migrates, seeds prices and
    // runs the usage maintenance.
    static Result<DatabasePtr> init();
    // The same for an explicit file (the configuration-folder check is the caller's).
    static Result<DatabasePtr> init_at(const fs::path& file);
    // An in-memory database with the full schema (no file, no backups).
    static Result<DatabasePtr> init_memory();
    static Result<DatabasePtr> open_read_only();
    static Result<DatabasePtr> open_read_only_at(const fs::path& file);

    // The lock is re-entrant so that `transaction` can hold it around data-access
    // functions that take it themselves.
    Result<Guard> lock();
    // The lock when no other thread holds it, none at once when one does (an
    // error only when it is poisoned).
    Result<std::optional<Guard>> try_lock();
    // Runs `body` in one write transaction ("BEGIN IMMEDIATE" ... "COMMIT") while
    // holding the lock, so other threads' statements cannot fall into it; any
    // failure rolls everything back. Many rows saved this way cost one commit
    // (one WAL sync) instead of one per row.
    Status transaction(const std::function<Status()>& body);
    const std::optional<fs::path>& path() const { return path_; }
    std::string path_text() const { return path_ ? path_->string() : std::string(); }

    // Tells whether the stored data may differ from an earlier moment: it changes
    // when another connection (another process) commits, when this connection
    // writes, and when the contents are replaced wholesale — except for the rows a
    // caller wrote through `write_unwatched`. Readers that keep what they read
    // (the proxy's routing data) compare stamps instead of reading again.
    struct ChangeStamp {
        std::int64_t data_version = -1;
        std::int64_t watched_changes = -1;
        std::int64_t replaced = -1;
        bool operator==(const ChangeStamp&) const = default;
    };
    Result<ChangeStamp> change_stamp();
    Result<ChangeStamp> change_stamp(Guard& guard); // with the lock already held
    // Runs `body` under the lock; the rows it changes do not move the change
    // stamp. Only for tables no stamp-checking reader keeps (health rows,
    // request logs), so a write per request does not throw their copies away.
    template <class F>
    auto write_unwatched(Guard& guard, F&& body) -> decltype(body()) {
        std::int64_t before = guard->total_changes();
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            unwatched_changes_ += guard->total_changes() - before;
        } else {
            auto result = body();
            unwatched_changes_ += guard->total_changes() - before;
            return result;
        }
    }
    // Brackets a commit of another connection of this process (the request-log
    // writer's) that changes only rows no stamp-checking reader keeps: taken once
    // that connection holds the write lock (after "BEGIN IMMEDIATE") and again
    // after its "COMMIT". When the WAL index moved by exactly that one commit,
    // `change_stamp` hands the old stamp out again without asking SQLite, so
    // the writer's commits neither cost the readers a `data_version` read nor
    // throw their copies away. Anything else (another commit in between, no
    // watch) leaves the stamp to SQLite as before.
    struct UnwatchedCommit {
        bool valid = false;
        unsigned char header[96] = {};
    };
    UnwatchedCommit begin_unwatched_commit();
    void end_unwatched_commit(const UnwatchedCommit& before);
    // The contents were replaced below SQL (a restore through the backup API).
    void note_contents_replaced() { ++replaced_; }
    // How far the cost back-fill of this connection has gone: the log's rows up
    // to `last_row` (rowid; the row `last_id` then) were tried against the prices
    // as `prices` writes them. A row it could not price then cannot be priced
    // while the prices stay so, and a later pass reads only the rows after it.
    // Under the lock.
    struct BackfillMark {
        std::int64_t last_row = 0;
        std::string last_id;
        std::string prices;
    };
    BackfillMark& backfill_mark(Guard& /*held*/) { return backfill_mark_; }

    Status create_tables();
    Status apply_schema_migrations();
    Status ensure_model_pricing_seeded();
    // Backfills costs, rolls up old request logs and vacuums; failures only logged.
    void run_usage_maintenance(std::string_view reason);

private:
    friend class Guard;
    std::optional<fs::path> path_;
    sqlite::Connection conn_;
    std::recursive_mutex mutex_;
    std::atomic<bool> poisoned_{false};
    std::int64_t unwatched_changes_ = 0; // under mutex_
    BackfillMark backfill_mark_;         // under mutex_
    std::atomic<std::int64_t> replaced_{0};

    // The WAL index header that every commit rewrites, mapped read-only: while it
    // stays as it was when the stamp was last taken, no connection has committed
    // since, and the stamp is handed out again without a read transaction. Under mutex_.
    struct WalIndexWatch;
    std::unique_ptr<WalIndexWatch> wal_watch_;
    bool wal_watch_tried_ = false;
    std::optional<ChangeStamp> last_stamp_;
    // The watch once opened, for the writer's thread: it holds SQLite's write
    // lock while it looks, so it must not wait for mutex_ (whose holder may be
    // waiting for that very lock).
    std::atomic<const WalIndexWatch*> published_watch_{nullptr};
    // WAL index moves known to be unwatched commits (before, after), oldest
    // first. Under unwatched_mutex_, taken after mutex_ and never held while waiting.
    std::mutex unwatched_mutex_;
    std::vector<std::pair<UnwatchedCommit, UnwatchedCommit>> unwatched_commits_;
};

// Turns a SQLite failure into CoreError::Database, optionally after a prefix.
core::CoreError sql_error(const sqlite::SqlError& e, std::string_view prefix = {});
Status enable_foreign_keys(sqlite::Connection& conn);

// brindle.db in the configuration folder.
fs::path database_path();
// Removes a database file with its write-ahead log and index: left behind,
// SQLite would replay the old data into a new database at that place.
Status remove_database_files(const fs::path& file);
// Makes sure a folder exists; refuses a path with a ".." component.
Status normalize_path(const fs::path& folder);

} // namespace brindle::database
