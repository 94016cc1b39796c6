/*
 * Runs SQL for the tests over two routes: a separate SQLite connection owned by RawDb, or a
 * Database's own connection taken under its lock. Reads on both routes go through column_of, which
 * turns the first result column into strings that the callers then convert. Failures surface as
 * std::runtime_error, mostly with the SQL appended.
 */
#include "test_support.h"

#include <cstdlib>
#include <stdexcept>

namespace dbtest {

RawDb::RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() {
    sqlite3_close_v2(db_);
}

void RawDb::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg + " in: " + sql);
    }
}

namespace {
// NULL becomes the marker "<null>", so rows (1), (NULL) give {"1", "<null>"}; text() maps the
// marker back to nullopt.
std::vector<std::string> column_of(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in: " + sql);
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    // The loop ends on completion or error alike, so the statement is released before rc tells
    // them apart.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    return out;
}
} // namespace

// No rows gives 0, but a NULL value makes std::stoll throw, so wrap such sums in COALESCE.
std::int64_t RawDb::integer(const std::string& sql) {
    auto c = column_of(db_, sql);
    return c.empty() ? 0 : std::stoll(c.front());
}

std::optional<std::string> RawDb::text(const std::string& sql) {
    auto c = column_of(db_, sql);
    if (c.empty() || c.front() == "<null>") return std::nullopt;
    return c.front();
}

std::vector<std::string> RawDb::column(const std::string& sql) {
    return column_of(db_, sql);
}

void exec(brindle::database::Database& db, const std::string& sql) {
    auto g = db.lock();
    if (!g) throw std::runtime_error("lock");
    if (auto r = g->conn().exec(sql); !r) throw std::runtime_error(r.error().message + " in: " + sql);
}

std::int64_t integer(brindle::database::Database& db, const std::string& sql) {
    auto g = db.lock();
    if (!g) throw std::runtime_error("lock");
    // The guard g must outlive this call, since column_of works on the bare connection.
    auto c = column_of(g->conn().raw(), sql);
    return c.empty() ? 0 : std::stoll(c.front());
}

std::optional<std::string> text(brindle::database::Database& db, const std::string& sql) {
    auto g = db.lock();
    if (!g) throw std::runtime_error("lock");
    auto c = column_of(g->conn().raw(), sql);
    if (c.empty() || c.front() == "<null>") return std::nullopt;
    return c.front();
}

std::string schema_text(sqlite3* db) {
    std::string out;
    // Automatic indexes have a NULL sql and are skipped.
    for (const auto& s : column_of(db, "SELECT sql FROM sqlite_master WHERE sql NOT NULL ORDER BY rowid"))
        out += s + ";\n";
    return out;
}

std::filesystem::path source_dir() {
    // Without the variable, the path is relative to the working directory.
    const char* p = std::getenv("PROJECT_SOURCE_DIR");
    return std::filesystem::path(p ? p : ".") / "console" / "tests" / "database";
}

} // namespace dbtest
