#include "pavo_runtime/media/mcp/sqlite_scope.h"

#include <sqlite3.h>

namespace pavo_runtime::media_mcp::db {

using pavo_base::Dict;
using pavo_base::Value;

bool DatabaseError::is_constraint() const {
    return (code & 0xff) == SQLITE_CONSTRAINT;
}

bool DatabaseError::is_duplicate_column() const {
    return std::string_view(what()).find("duplicate column name") != std::string_view::npos;
}

Connection::Connection(const std::filesystem::path& file) {
    int rc =
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseError(code, message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 30000);
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA busy_timeout=30000");
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

void Connection::fail(int rc) const {
    throw DatabaseError(sqlite3_extended_errcode(db_) ? sqlite3_extended_errcode(db_) : rc, sqlite3_errmsg(db_));
}

void Connection::exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw DatabaseError(sqlite3_extended_errcode(db_), message);
    }
}

void Connection::begin_if_needed() {
    if (in_transaction_) return;
    exec("BEGIN");
    in_transaction_ = true;
}

void Connection::write(std::string_view sql, const std::vector<Value>& values) {
    begin_if_needed();
    Statement statement(*this, sql);
    statement.bind_all(values);
    while (statement.step()) {}
}

std::vector<Dict> Connection::query(std::string_view sql, const std::vector<Value>& values) {
    Statement statement(*this, sql);
    statement.bind_all(values);
    return statement.all();
}

void Connection::commit() {
    if (!in_transaction_) return;
    exec("COMMIT");
    in_transaction_ = false;
}

void Connection::rollback() noexcept {
    if (!in_transaction_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction_ = false;
}

Statement::Statement(Connection& connection, std::string_view sql) : connection_(connection) {
    const int rc = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) connection.fail(rc);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind_all(const std::vector<Value>& values) {
    int index = 1;
    for (const Value& v : values) {
        int rc = SQLITE_OK;
        if (v.is_null()) rc = sqlite3_bind_null(stmt_, index);
        else if (v.is_bool()) rc = sqlite3_bind_int64(stmt_, index, v.as_bool() ? 1 : 0);
        else if (v.is_int()) rc = sqlite3_bind_int64(stmt_, index, v.as_int());
        else if (v.is_double()) rc = sqlite3_bind_double(stmt_, index, v.as_double());
        else {
            const std::string text = v.is_string() ? v.as_string() : pavo_base::to_str(v);
            rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) connection_.fail(rc);
        ++index;
    }
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    connection_.fail(rc);
}

Dict Statement::row() const {
    Dict out;
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER: out.set(name, Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)))); break;
            case SQLITE_FLOAT: out.set(name, Value(sqlite3_column_double(stmt_, i))); break;
            case SQLITE_NULL: out.set(name, Value()); break;
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
                out.set(name,
                        Value(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))));
            }
        }
    }
    return out;
}

std::vector<Dict> Statement::all() {
    std::vector<Dict> rows;
    while (step()) rows.push_back(row());
    return rows;
}

} // namespace pavo_runtime::media_mcp::db
