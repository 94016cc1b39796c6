// The task store's connection: one per operation, opened with the 30-second
// busy time-out and the WAL pragmas; a transaction begins just before the
// first data-changing statement; the scope commits when its block ends and
// rolls back when it throws, and always closes. Internal to the store.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pavo_base/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pavo_runtime::media_mcp::db {

// SQLite's own message; `code` is the extended result code.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int result_code, const std::string& message) : std::runtime_error(message), code(result_code) {}
    int code;
    bool is_constraint() const;
    bool is_duplicate_column() const;
};

class Connection;

class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds the values in order (1-based), as their SQLite types.
    Statement& bind_all(const std::vector<pavo_base::Value>& values);
    bool step();
    // The current row keyed by column name, in the result's column order.
    pavo_base::Dict row() const;
    std::vector<pavo_base::Dict> all();

private:
    Connection& connection_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    explicit Connection(const std::filesystem::path& file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a script; rows are discarded. Schema statements never begin a transaction.
    void exec(const std::string& sql);
    // A data-changing statement: begins the deferred transaction first when none is open.
    void write(std::string_view sql, const std::vector<pavo_base::Value>& values);
    std::vector<pavo_base::Dict> query(std::string_view sql, const std::vector<pavo_base::Value>& values = {});
    void begin_if_needed();
    void commit();
    void rollback() noexcept;

    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(int rc) const;

private:
    sqlite3* db_ = nullptr;
    bool in_transaction_ = false;
};

// Opens a connection, runs `body` with it, commits; a throw rolls back. Closed last.
template <class F>
auto with_connection(const std::filesystem::path& file, F&& body) {
    Connection connection(file);
    using R = std::invoke_result_t<F, Connection&>;
    try {
        if constexpr (std::is_void_v<R>) {
            body(connection);
            connection.commit();
        } else {
            R result = body(connection);
            connection.commit();
            return result;
        }
    } catch (...) {
        connection.rollback();
        throw;
    }
}

} // namespace pavo_runtime::media_mcp::db
