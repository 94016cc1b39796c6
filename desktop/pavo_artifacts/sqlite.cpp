#include "pavo_artifacts/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace pavo_artifacts::sqlite {

using pavo_base::Dict;
using pavo_base::Value;

bool DatabaseError::is_constraint() const noexcept {
    return (code_ & 0xff) == SQLITE_CONSTRAINT;
}

bool DatabaseError::is_duplicate_column() const noexcept {
    return std::string_view(what()).find("duplicate column name") != std::string_view::npos;
}

Connection::Connection(const std::filesystem::path& file, int busy_timeout_ms) : busy_timeout_ms_(busy_timeout_ms) {
    const int rc =
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseError(code, message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Connection::~Connection() {
    // Closing without a commit discards an open transaction.
    if (db_) sqlite3_close_v2(db_);
}

void Connection::fail(int rc) const {
    const int code = sqlite3_extended_errcode(db_);
    throw DatabaseError(code ? code : rc, sqlite3_errmsg(db_));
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

void Connection::exec_retrying_busy(const std::string& sql) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);
    for (int attempt = 0;; ++attempt) {
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return;
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) fail(rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 + attempt, 20)));
    }
}

void Connection::use_wal() {
    exec_retrying_busy("PRAGMA journal_mode = WAL");
}

void Connection::rollback_quietly() noexcept {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Statement Connection::prepare(std::string_view sql) {
    return Statement(*this, sql);
}

std::int64_t Connection::query_int(std::string_view sql) {
    Statement s = prepare(sql);
    if (!s.step()) throw DatabaseError(SQLITE_ERROR, "query returned no row");
    return s.integer(0);
}

std::vector<Dict> Connection::query(std::string_view sql, const std::vector<Value>& values) {
    Statement statement = prepare(sql);
    statement.bind_all(values);
    std::vector<Dict> rows;
    while (statement.step()) rows.push_back(statement.row());
    return rows;
}

void Connection::run(std::string_view sql, const std::vector<Value>& values) {
    Statement statement = prepare(sql);
    statement.bind_all(values);
    while (statement.step()) {}
}

Statement::Statement(Connection& connection, std::string_view sql) : connection_(&connection) {
    const int rc = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) connection.fail(rc);
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : connection_(other.connection_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
}

void Statement::bind(int index, std::string_view text) {
    const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) connection_->fail(rc);
}

void Statement::bind(int index, std::int64_t number) {
    const int rc = sqlite3_bind_int64(stmt_, index, number);
    if (rc != SQLITE_OK) connection_->fail(rc);
}

void Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) connection_->fail(rc);
}

void Statement::bind_value(int index, const Value& value) {
    if (value.is_null()) return bind_null(index);
    if (value.is_bool()) return bind(index, std::int64_t{value.as_bool() ? 1 : 0});
    if (value.is_int()) return bind(index, value.as_int());
    if (value.is_double()) {
        const int rc = sqlite3_bind_double(stmt_, index, value.as_double());
        if (rc != SQLITE_OK) connection_->fail(rc);
        return;
    }
    bind(index, std::string_view(value.is_string() ? value.as_string() : pavo_base::to_str(value)));
}

void Statement::bind_all(const std::vector<Value>& values) {
    int index = 1;
    for (const Value& v : values) bind_value(index++, v);
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    connection_->fail(rc);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

int Statement::column_index(std::string_view name) const {
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i)
        if (name == sqlite3_column_name(stmt_, i)) return i;
    return -1;
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int Statement::column_type(int column) const {
    return sqlite3_column_type(stmt_, column);
}

std::string Statement::text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

Value Statement::value(int column) const {
    if (column < 0) return Value();
    switch (column_type(column)) {
        case SQLITE_NULL: return Value();
        case SQLITE_INTEGER: return Value(integer(column));
        case SQLITE_FLOAT: return Value(real(column));
        default: return Value(text(column));
    }
}

Dict Statement::row() const {
    Dict out;
    const int n = column_count();
    for (int i = 0; i < n; ++i) out.set(sqlite3_column_name(stmt_, i), value(i));
    return out;
}

} // namespace pavo_artifacts::sqlite
