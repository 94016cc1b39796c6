#include "database/database.h"
#include <atomic>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include <spdlog/spdlog.h>

#include <sqlite3.h>

#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"
#include "database/open_errors.h"

namespace brindle::database {

using error::db_error;

core::CoreError sql_error(const sqlite::SqlError& e, std::string_view prefix) {
    const int primary = e.code & 0xff;
    const bool no_room =
        primary == SQLITE_FULL ||
        (primary == SQLITE_IOERR && file_layer::is_disk_full(std::error_code(e.sys_errno, std::generic_category())));
    // A full disk leaves a sound file: said as what it is, never as a damaged
    // database to be replaced.
    if (no_room) return disk_full_database_error(e.file.empty() ? database_path() : fs::path(e.file));
    // Damage found inside a file that opened (a page overwritten, the header
    // intact) gets the same text and ways out as a file that does not open.
    // The prefix says in Chinese what was being done: the English half keeps
    // the library's own text alone, so each half is whole in its language.
    if ((primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) && !e.file.empty())
        return unreadable_database_error(fs::path(e.file), "数据库错误: " + std::string(prefix) + e.message, e.message);
    // Another process holding the lock past the wait leaves a sound file.
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return busy_database_error(e.file.empty() ? database_path() : fs::path(e.file));
    // The prefix is Chinese: the English text is the library's alone.
    if (prefix.empty()) return db_error(e.message);
    return db_error(std::string(prefix) + e.message).in_english(e.message);
}

Status enable_foreign_keys(sqlite::Connection& conn) {
    if (auto r = conn.exec("PRAGMA foreign_keys = ON;"); !r) return std::unexpected(sql_error(r.error()));
    return {};
}

fs::path database_path() {
    return config_dir::get_app_config_dir() / "brindle.db";
}

Status remove_database_files(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path f = file;
        f += suffix;
        std::error_code ec;
        if (fs::exists(f, ec) && !fs::remove(f, ec) && ec) return std::unexpected(error::core_error_io(f, ec));
    }
    return {};
}

Status normalize_path(const fs::path& folder) {
    for (const auto& c : folder)
        if (c == "..")
            return std::unexpected(
                error::invalid_input("配置目录路径不能包含父目录组件: " + folder.string())
                    .in_english("The configuration folder's path cannot contain a \"..\" component: " +
                                folder.string()));
    return file_layer::create_private_dirs(folder, true);
}

// ---- Guard ----

Database::Guard::Guard(Database* db, std::unique_lock<std::recursive_mutex> lock)
    : db_(db), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}

Database::Guard::~Guard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) db_->poisoned_.store(true);
}

Result<Database::Guard> Database::lock() {
    std::unique_lock<std::recursive_mutex> lk(mutex_);
    if (poisoned_.load())
        return std::unexpected(db_error(std::string("互斥锁获取失败: ") + error::kPoisonedLockText)
                                   .in_english(std::string("Mutex lock failed: ") + error::kPoisonedLockText));
    return Guard(this, std::move(lk));
}

Result<std::optional<Database::Guard>> Database::try_lock() {
    std::unique_lock<std::recursive_mutex> lk(mutex_, std::try_to_lock);
    if (!lk.owns_lock()) return std::optional<Guard>{};
    if (poisoned_.load())
        return std::unexpected(db_error(std::string("互斥锁获取失败: ") + error::kPoisonedLockText)
                                   .in_english(std::string("Mutex lock failed: ") + error::kPoisonedLockText));
    return std::optional<Guard>(Guard(this, std::move(lk)));
}

Status Database::transaction(const std::function<Status()>& body) {
    auto g = lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    if (!conn.autocommit()) return body(); // already inside one: its commit covers this
    if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(sql_error(r.error()));
    Status st = body();
    if (st) {
        if (auto r = conn.exec("COMMIT"); !r) st = std::unexpected(sql_error(r.error()));
    }
    if (!st && !conn.autocommit()) (void)conn.exec("ROLLBACK");
    return st;
}

// The first page of `brindle.db-shm`, as the connection itself has it mapped.
// SQLite keeps two copies of the WAL index header at its start (48 bytes each)
// and rewrites both on every commit. The mapping is asked of the connection's
// own file rather than opened here: closing a descriptor of the file would let
// go of every lock this process holds on it, and another program would then
// take the index as unused and start it over under the open connections.
struct Database::WalIndexWatch {
    static constexpr std::size_t kHeaderBytes = 96;
    static constexpr int kIndexPage = 32768; // SQLite's size of a WAL index region
    const void* map = nullptr;
    unsigned char baseline[kHeaderBytes] = {};

    // The connection has read in WAL mode, so its index is mapped; it stays
    // mapped until the connection closes, after this watch is gone.
    static std::unique_ptr<WalIndexWatch> open(sqlite3* db) {
        sqlite3_file* file = nullptr;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
            return nullptr;
        void volatile* region = nullptr;
        if (file->pMethods->xShmMap(file, 0, kIndexPage, 0, &region) != SQLITE_OK || !region) return nullptr;
        auto w = std::make_unique<WalIndexWatch>();
        w->map = const_cast<const void*>(region);
        return w;
    }
    // Word by word, each an acquiring load: no later read of the header is
    // taken before an earlier one, whatever SQLite writes meanwhile.
    void read(unsigned char* out) const {
        auto* words = static_cast<std::uint32_t*>(const_cast<void*>(map));
        for (std::size_t i = 0; i < kHeaderBytes / sizeof(std::uint32_t); ++i) {
            const std::uint32_t word = std::atomic_ref<std::uint32_t>(words[i]).load(std::memory_order_acquire);
            std::memcpy(out + i * sizeof word, &word, sizeof word);
        }
    }
};

// Defined after WalIndexWatch: the constructor destroys members on an
// exception, which needs the complete type.
Database::Database(std::optional<fs::path> path, sqlite::Connection conn)
    : path_(std::move(path)), conn_(std::move(conn)) {}

Database::~Database() = default;

Result<Database::ChangeStamp> Database::change_stamp() {
    auto g = lock();
    if (!g) return std::unexpected(g.error());
    return change_stamp(*g);
}

Result<Database::ChangeStamp> Database::change_stamp(Guard& guard) {
    const std::int64_t watched = guard.conn().total_changes() - unwatched_changes_;
    const std::int64_t replaced = replaced_.load();
    unsigned char header[WalIndexWatch::kHeaderBytes];
    if (wal_watch_) {
        wal_watch_->read(header);
        if (last_stamp_ && last_stamp_->watched_changes == watched && last_stamp_->replaced == replaced) {
            // Follow the unwatched commits that started where the stamp was taken.
            std::lock_guard notes(unwatched_mutex_);
            for (auto it = unwatched_commits_.begin(); it != unwatched_commits_.end();) {
                if (std::memcmp(it->first.header, wal_watch_->baseline, sizeof header) == 0) {
                    std::memcpy(wal_watch_->baseline, it->second.header, sizeof header);
                    it = unwatched_commits_.erase(unwatched_commits_.begin(), it + 1);
                } else {
                    ++it;
                }
            }
            if (std::memcmp(header, wal_watch_->baseline, sizeof header) == 0) return *last_stamp_;
        }
    }
    auto st = guard.conn().cached("PRAGMA data_version");
    if (!st) return std::unexpected(sql_error(st.error()));
    auto has = (*st)->step();
    if (!has) return std::unexpected(sql_error(has.error()));
    ChangeStamp stamp;
    if (*has)
        if (auto v = (*st)->integer(0)) stamp.data_version = *v;
    stamp.watched_changes = watched;
    stamp.replaced = replaced;
    // The header was read before the data version: a commit landing in between
    // leaves the stored header behind, so the next call asks SQLite again. A
    // watch opened only now has no such header yet and starts with none.
    if (wal_watch_) {
        std::memcpy(wal_watch_->baseline, header, sizeof header);
    } else if (!wal_watch_tried_ && path_) {
        wal_watch_tried_ = true;
        auto mode = guard.conn().prepare("PRAGMA journal_mode");
        if (mode && (*mode).step().value_or(false))
            if (auto t = (*mode).text(0); t && *t == "wal") {
                wal_watch_ = WalIndexWatch::open(guard.conn().raw());
                published_watch_.store(wal_watch_.get(), std::memory_order_release);
            }
    }
    last_stamp_ = stamp;
    return stamp;
}

namespace {

// One of the two copies of the WAL index header: a commit bumps its change
// counter (the third 32-bit word) by one; a checkpoint leaves it alone.
std::uint32_t wal_change_counter(const unsigned char* header) {
    std::uint32_t v = 0;
    std::memcpy(&v, header + 8, sizeof v);
    return v;
}

// SQLite writes the second copy, then the first: equal copies are a whole header.
bool whole_header(const Database::UnwatchedCommit& c) {
    return c.valid && std::memcmp(c.header, c.header + 48, 48) == 0;
}

} // namespace

Database::UnwatchedCommit Database::begin_unwatched_commit() {
    UnwatchedCommit c;
    const WalIndexWatch* watch = published_watch_.load(std::memory_order_acquire);
    if (!watch) return c;
    watch->read(c.header);
    c.valid = true;
    return c;
}

void Database::end_unwatched_commit(const UnwatchedCommit& before) {
    const WalIndexWatch* watch = published_watch_.load(std::memory_order_acquire);
    if (!watch || !whole_header(before)) return;
    UnwatchedCommit after;
    watch->read(after.header);
    after.valid = true;
    // Exactly one commit since `before`, which the caller held the write lock
    // for: it was the caller's. Anything more and the stamp asks SQLite.
    if (!whole_header(after) || wal_change_counter(after.header) != wal_change_counter(before.header) + 1) return;
    constexpr std::size_t kKept = 8; // readers that fall further behind simply ask SQLite
    std::lock_guard notes(unwatched_mutex_);
    if (unwatched_commits_.size() >= kKept) unwatched_commits_.erase(unwatched_commits_.begin());
    unwatched_commits_.emplace_back(before, after);
}

} // namespace brindle::database
