// A thin RAII layer over the SQLite C API for the artifact registry: one
// connection, prepared statements with positional binding, rows read by column
// index or name. Database failures surface as DatabaseError carrying SQLite's
// own message and result code, unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace pavo_artifacts::sqlite {

class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // The extended SQLite result code (SQLITE_BUSY, SQLITE_CONSTRAINT_NOTNULL, ...).
    int code() const noexcept { return code_; }

private:
    int code_;
};

class Statement;

class Connection {
public:
    // Opens (creating when missing) the database file with a busy timeout.
    Connection(const std::filesystem::path& file, int busy_timeout_ms);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements; rows are discarded.
    void exec(const std::string& sql);
    // Like exec, but an SQLITE_BUSY that SQLite reports without waiting (it does
    // so to break a lock-upgrade deadlock) is retried until the busy timeout.
    void exec_retrying_busy(const std::string& sql);
    // Ends an open transaction, ignoring errors (used on failure paths).
    void rollback_quietly() noexcept;
    Statement prepare(std::string_view sql);
    // First column of the first row of a query, as an integer.
    std::int64_t query_int(std::string_view sql);

    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(int rc) const;

private:
    sqlite3* db_ = nullptr;
    int busy_timeout_ms_;
};

class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    // Positional binding, 1-based.
    void bind(int index, std::string_view text);
    void bind(int index, std::int64_t number);
    void bind_null(int index);

    // Steps once: true when a row is available, false when done.
    bool step();

    int column_count() const;
    // Column index for a name of the result row, or -1.
    int column_index(std::string_view name) const;
    bool is_null(int column) const;
    int column_type(int column) const; // SQLITE_INTEGER, SQLITE_TEXT, ...
    std::string text(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;

private:
    Connection* connection_;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace pavo_artifacts::sqlite
