// The task store's connection: one per operation, opened with the 30-second
// busy time-out and write-ahead logging; a transaction begins just before the
// first data-changing statement; the scope commits when its block ends and
// rolls back when it throws, and always closes. Internal to the store; the
// SQLite layer underneath is the artifact registry's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pavo_artifacts/sqlite.h"
#include "pavo_base/value.h"

namespace pavo_runtime::media::mcp::db {

// SQLite's own message; `code()` is the extended result code.
using DatabaseError = pavo_artifacts::sqlite::DatabaseError;

class Connection {
public:
    explicit Connection(const std::filesystem::path& file);

    // Runs a script; rows are discarded. Schema statements never begin a transaction.
    void exec(const std::string& sql) { sql_.exec(sql); }
    // A data-changing statement: begins the deferred transaction first when none is open.
    void write(std::string_view sql, const std::vector<pavo_base::Value>& values);
    std::vector<pavo_base::Dict> query(std::string_view sql, const std::vector<pavo_base::Value>& values = {}) {
        return sql_.query(sql, values);
    }
    void begin_if_needed();
    void commit();
    void rollback() noexcept;

private:
    pavo_artifacts::sqlite::Connection sql_;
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

} // namespace pavo_runtime::media::mcp::db
