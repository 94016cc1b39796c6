// A thin RAII layer over the SQLite C API, shared by the artifact registry and
// the media task store: one connection, prepared statements with positional
// binding, rows read by column index or name, or whole as dynamic values.
// Database failures surface as DatabaseError carrying SQLite's own message and
// result code, unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pavo_artifacts::sqlite {

class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // The extended SQLite result code (SQLITE_BUSY, SQLITE_CONSTRAINT_NOTNULL, ...).
    int code() const noexcept { return code_; }
    // Any kind of constraint failure (unique, not null, check, ...).
    bool is_constraint() const noexcept;
    // An ALTER TABLE ... ADD COLUMN for a column the table already has.
    bool is_duplicate_column() const noexcept;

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
    // Switches the file to write-ahead logging (kept in the file once set).
    void use_wal();
    // Ends an open transaction, ignoring errors (used on failure paths).
    void rollback_quietly() noexcept;
    Statement prepare(std::string_view sql);
    // First column of the first row of a query, as an integer.
    std::int64_t query_int(std::string_view sql);
    // Every row of a query with `values` bound in order, keyed by column name.
    std::vector<pavo_base::Dict> query(std::string_view sql, const std::vector<pavo_base::Value>& values = {});
    // Runs one statement with `values` bound in order to its end.
    void run(std::string_view sql, const std::vector<pavo_base::Value>& values);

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
    // A dynamic value as its SQLite type: null, integer (true and false as 1
    // and 0), real, text; lists and maps as their text form.
    void bind_value(int index, const pavo_base::Value& value);
    // Binds the values in order, from 1.
    void bind_all(const std::vector<pavo_base::Value>& values);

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
    // A column's value as stored: integer, real, text, or nothing (also for a
    // column index of -1).
    pavo_base::Value value(int column) const;
    // The current row keyed by column name, in the result's column order.
    pavo_base::Dict row() const;

private:
    Connection* connection_;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace pavo_artifacts::sqlite
