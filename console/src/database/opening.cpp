// Opening the database: the connection, the schema brought up to date (with a
// backup before a migration), the price list seeded and the usage log's upkeep.
// It reads the schema, backup, pricing and usage parts, which read the
// `Database` that database.cpp gives them, so it stands above them all.
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "config_dir/config.h"
#include "file_layer/files.h"
#include "database/backup.h"
#include "database/dao/usage.h"
#include "database/database.h"
#include "database/model_pricing.h"
#include "database/open_errors.h"
#include "database/schema.h"

namespace brindle::database {

using error::db_error;

Status Database::create_tables() {
    auto g = lock();
    if (!g) return std::unexpected(g.error());
    return schema::create_tables_on_conn(g->conn());
}

Status Database::apply_schema_migrations() {
    auto g = lock();
    if (!g) return std::unexpected(g.error());
    return schema::apply_schema_migrations_on_conn(g->conn());
}

// ---- Opening ----

namespace {

Result<sqlite::Connection> open_connection(const fs::path& file, bool read_only) {
    int flags = (read_only ? sqlite::kReadOnly : (sqlite::kReadWrite | sqlite::kCreate)) | sqlite::kNoMutex;
    auto conn = sqlite::Connection::open(file.string(), flags);
    if (!conn) return std::unexpected(sql_error(conn.error()));
    if (auto r = conn->busy_timeout(kBusyTimeoutMs); !r) return std::unexpected(sql_error(r.error()));
    if (auto r = enable_foreign_keys(*conn); !r) return std::unexpected(r.error());
    return std::move(*conn);
}

// The schema cookie (SQLite's count of schema changes) of each database file
// (device, inode) right after this process last brought its schema up to date.
// A command opens the database again after the start-up tasks did; while the
// cookie is unchanged no table, column or index has changed since, so the
// table checks and repairs would find nothing to do and are skipped.
using FileId = std::pair<dev_t, ino_t>;
std::mutex g_checked_mutex;
std::map<FileId, std::int64_t> g_checked_schema;

std::optional<FileId> file_id(const std::optional<fs::path>& file) {
    struct stat sb {};
    if (!file || ::stat(file->c_str(), &sb) != 0) return std::nullopt;
    return FileId{sb.st_dev, sb.st_ino};
}

std::optional<std::int64_t> schema_cookie(Database& db) {
    auto g = db.lock();
    if (!g) return std::nullopt;
    auto v = g->conn().query_int("PRAGMA schema_version");
    return v ? std::optional<std::int64_t>(*v) : std::nullopt;
}

bool schema_checked_since(const std::optional<FileId>& id, const std::optional<std::int64_t>& cookie) {
    std::lock_guard lk(g_checked_mutex);
    if (!id || !cookie) return false;
    auto it = g_checked_schema.find(*id);
    return it != g_checked_schema.end() && it->second == *cookie;
}

// Runs the steps shared by a file and an in-memory database once the handle exists.
Result<DatabasePtr> prepare(DatabasePtr db, const std::optional<fs::path>& file) {
    int version = 0;
    {
        auto g = db->lock();
        if (!g) return std::unexpected(g.error());
        auto v = schema::get_user_version(g->conn());
        if (!v) return std::unexpected(v.error());
        version = *v;
    }
    if (version > kSchemaVersion) return std::unexpected(schema::database_too_new_error(version));
    if (version >= 1 && version < kSchemaVersion) {
        spdlog::info("[brindle_lib::database] Creating pre-migration database backup (v{} -> v{})", version,
                     kSchemaVersion);
        if (auto b = backup::create_db_backup(*db); !b)
            spdlog::warn("[brindle_lib::database] Pre-migration backup failed, continuing migration: {}",
                         error::error_text(b.error()));
    }
    // One transaction for the checks and the seeding: on a database that is up
    // to date they change nothing, and one commit replaces a lock round per
    // statement (the price list alone is over a hundred).
    const auto id = file_id(file);
    std::optional<std::int64_t> checked_cookie;
    auto schema_ready = db->transaction([&]() -> Status {
        if (version != kSchemaVersion || !schema_checked_since(id, schema_cookie(*db))) {
            if (auto st = db->create_tables(); !st) return st;
            if (auto st = db->apply_schema_migrations(); !st) return st;
        }
        checked_cookie = schema_cookie(*db);
        return db->ensure_model_pricing_seeded();
    });
    if (!schema_ready) return std::unexpected(schema_ready.error());
    if (id && checked_cookie) {
        std::lock_guard lk(g_checked_mutex);
        g_checked_schema[*id] = *checked_cookie;
    }
    db->run_usage_maintenance("startup");
    return db;
}

} // namespace

Result<DatabasePtr> Database::init() {
    if (auto st = config_dir::validate_config_dir_override(); !st) {
        spdlog::warn("[brindle_lib::database] 拒绝初始化数据库：配置目录校验失败: {}", error::error_text(st.error()));
        return std::unexpected(st.error());
    }
    // Several commands starting together on a new database meet while the
    // first makes its tables and turns on its log (SQLite answers "busy" at
    // once there rather than waiting): a short wait and another try, never a
    // failure of a sound file.
    auto db = init_at(database_path());
    for (int attempt = 0; !db && db.error().key() == "database.busy" && attempt < 40; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25 + 5 * attempt));
        db = init_at(database_path());
    }
    // The program's start: what killed imports and backups left goes now.
    if (db) (void)backup::sweep_import_leftovers(database_path().parent_path() / "backups");
    return db;
}

namespace {

// What stands at the database's path, checked before the library opens it: a
// link is followed (the user's dotfiles keep it elsewhere), but one leading
// nowhere or round in a loop, a pipe, folder or device, or a file this user
// cannot read is said as what it is, naming the file. An empty file where
// backups stand is what a crash during a copy leaves: it is said as damaged,
// never taken as a new database (which would hide the backups).
Status check_database_file(const fs::path& file) {
    struct stat lsb {};
    if (::lstat(file.c_str(), &lsb) != 0) return {}; // nothing there: a new database
    if (S_ISLNK(lsb.st_mode) && file_layer::dangling_link_target(file))
        return std::unexpected(file_layer::missing_file_error(file));
    // Looked at, not opened: this process may hold the file open in SQLite
    // already, and closing a descriptor of it would drop SQLite's locks.
    const file_layer::OpenedFile seen = file_layer::look_at(file);
    if (seen.status == file_layer::FileRead::Status::Missing) return {};
    if (seen.status != file_layer::FileRead::Status::Read)
        return std::unexpected(file_layer::read_failure_error(file, seen));
    if (seen.size != 0) return {};
    fs::path wal = file;
    wal += "-wal";
    std::error_code ec;
    if (fs::file_size(wal, ec) > 0 && !ec) return {}; // its pages are still in the log
    if (!has_backups(file.parent_path() / "backups")) return {};
    return std::unexpected(unreadable_database_error(file, "文件是空的（0 字节）", "the file is empty (0 bytes)"));
}

} // namespace

Result<DatabasePtr> Database::init_at(const fs::path& file) {
    if (file.has_parent_path())
        if (auto st = normalize_path(file.parent_path()); !st) return std::unexpected(st.error());
    if (auto st = check_database_file(file); !st) return std::unexpected(st.error());
    struct stat sb {};
    if (::stat(file.c_str(), &sb) != 0) {
        // The file holds keys: owner-only from the start. O_EXCL never truncates a
        // file that another process created meanwhile.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) ::close(fd);
        else if (errno != EEXIST)
            return std::unexpected(error::core_error_io(file, std::error_code(errno, std::generic_category())));
    }
    auto conn = open_connection(file, false);
    if (!conn) return std::unexpected(conn.error());
    if (auto r = conn->exec("PRAGMA journal_mode = WAL;"); !r) return std::unexpected(sql_error(r.error()));
    auto db = std::make_shared<Database>(file, std::move(*conn));
    return prepare(std::move(db), file);
}

Result<DatabasePtr> Database::init_memory() {
    auto conn = sqlite::Connection::open_memory();
    if (!conn) return std::unexpected(sql_error(conn.error()));
    if (auto r = enable_foreign_keys(*conn); !r) return std::unexpected(r.error());
    return prepare(std::make_shared<Database>(std::nullopt, std::move(*conn)), std::nullopt);
}

Result<DatabasePtr> Database::open_read_only() {
    return open_read_only_at(database_path());
}

Result<DatabasePtr> Database::open_read_only_at(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec))
        return std::unexpected(
            db_error("数据库尚未初始化: " + file.string()).in_english("database is not initialized: " + file.string()));
    auto conn = open_connection(file, true);
    if (!conn) return std::unexpected(conn.error());
    auto v = schema::get_user_version(*conn);
    if (!v) return std::unexpected(v.error());
    if (*v > kSchemaVersion) return std::unexpected(schema::database_too_new_error(*v));
    if (*v < kSchemaVersion)
        return std::unexpected(
            db_error("数据库架构版本 " + std::to_string(*v) + " 需先初始化才能读取快照；当前架构版本为 " +
                     std::to_string(kSchemaVersion))
                .in_english("database schema version " + std::to_string(*v) +
                            " requires initialization before snapshot reads; current schema version is " +
                            std::to_string(kSchemaVersion)));
    return std::make_shared<Database>(file, std::move(*conn));
}

void Database::run_usage_maintenance(std::string_view reason) {
    auto n = model_pricing::backfill_missing_costs(*this);
    if (!n) {
        spdlog::warn("[brindle_lib::database] Usage maintenance cost backfill failed ({}): {}", reason,
                     error::error_text(n.error()));
        return;
    }
    if (*n > 0) spdlog::info("[brindle_lib::database] Usage maintenance backfilled costs ({}): updated={}", reason, *n);
    auto deleted = dao::usage::rollup_and_prune(*this, 30);
    if (!deleted) {
        spdlog::warn("[brindle_lib::database] Usage maintenance rollup_and_prune failed ({}): {}", reason,
                     error::error_text(deleted.error()));
        return;
    }
    if (*deleted == 0) return;
    auto g = lock();
    if (!g) {
        spdlog::warn("[brindle_lib::database] Usage maintenance incremental vacuum lock failed ({}): {}", reason,
                     error::error_text(g.error()));
        return;
    }
    if (auto r = g->conn().exec("PRAGMA incremental_vacuum;"); !r)
        spdlog::warn("[brindle_lib::database] Usage maintenance incremental vacuum failed ({}): {}", reason,
                     r.error().message);
}

Status Database::ensure_model_pricing_seeded() {
    auto g = lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    if (auto st = schema::seed_model_pricing(conn); !st) return st;
    for (const auto& c : schema::model_pricing_corrections()) {
        auto r = conn.execute(
            "UPDATE model_pricing SET display_name = ?2, input_cost_per_million = ?3, output_cost_per_million = ?4, "
            "cache_read_cost_per_million = ?5, cache_creation_cost_per_million = ?6 WHERE model_id = ?1 AND "
            "input_cost_per_million = ?7 AND output_cost_per_million = ?8 AND cache_read_cost_per_million = ?9 AND "
            "cache_creation_cost_per_million = ?10",
            c.row.model_id, c.row.display_name, c.row.input, c.row.output, c.row.cache_read, c.row.cache_creation,
            c.expected_input, c.expected_output, c.expected_cache_read, c.expected_cache_creation);
        if (!r) return std::unexpected(sql_error(r.error(), std::string("修复模型 ") + c.row.model_id + " 定价失败: "));
    }
    auto deleted = dao::usage::get_deleted_pricing_ids(conn);
    if (!deleted) return std::unexpected(deleted.error());
    for (const auto& id : *deleted) {
        auto r = conn.execute("DELETE FROM model_pricing WHERE model_id = ?1", id);
        if (!r) return std::unexpected(sql_error(r.error()));
    }
    return {};
}

} // namespace brindle::database
