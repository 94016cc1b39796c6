// Helpers shared by the database tests: raw SQLite access to the files the
// module writes, so the tests look at what is on disk rather than at the API.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"

namespace dbtest {

// A plain SQLite connection to a file, independent of the module.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& file);
    ~RawDb();
    void exec(const std::string& sql);
    std::int64_t integer(const std::string& sql);
    std::optional<std::string> text(const std::string& sql);
    std::vector<std::string> column(const std::string& sql);
    sqlite3* raw() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Runs a statement on a handle's own connection (under its lock).
void exec(brindle::database::Database& db, const std::string& sql);
std::int64_t integer(brindle::database::Database& db, const std::string& sql);
std::optional<std::string> text(brindle::database::Database& db, const std::string& sql);

// The schema as `sqlite3 file .schema` prints it (objects in creation order).
std::string schema_text(sqlite3* db);

std::filesystem::path source_dir();

} // namespace dbtest
