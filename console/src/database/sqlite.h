// A thin RAII layer over the SQLite C interface: connections, prepared
// statements, a per-connection statement cache, typed column reads that refuse
// the wrong storage class, and the online backup. Errors are values carrying
// SQLite's own text; the database module turns them into CoreError.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace brindle::database::sqlite {

struct SqlError {
    int code = 0;
    std::string message;
    // The system's errno behind an I/O failure (0 when none), and the
    // connection's main file (empty in memory or when unknown).
    int sys_errno = 0;
    std::string file;
};

template <class T>
using SqlResult = std::expected<T, SqlError>;
using SqlStatus = std::expected<void, SqlError>;

using Blob = std::vector<unsigned char>;
struct Null {};
// One cell as SQLite stores it.
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;

class Connection;

class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool valid() const { return stmt_ != nullptr; }
    sqlite3_stmt* raw() const { return stmt_; }

    // Parameters are numbered from 1, as in the SQL text (?1, ?2, ...).
    SqlStatus bind(int index, std::nullptr_t);
    SqlStatus bind_int64(int index, std::int64_t v);
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) SqlStatus bind(int index, I v) {
        return bind_int64(index, static_cast<std::int64_t>(v));
    }
    SqlStatus bind(int index, bool v) { return bind_int64(index, v ? 1 : 0); }
    SqlStatus bind(int index, double v);
    SqlStatus bind(int index, std::string_view v);
    SqlStatus bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    SqlStatus bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    SqlStatus bind(int index, const Value& v);
    // Binds text without copying it: SQLite reads `v` where it stands, so it must
    // stay unchanged until the statement is reset (a cached statement resets as it
    // goes back to the cache). For rows bound by the hundred, where the copies
    // would be a good part of the writer's work.
    SqlStatus bind_in_place(int index, std::string_view v);
    template <class T>
    SqlStatus bind(int index, const std::optional<T>& v) {
        if (!v) return bind(index, nullptr);
        return bind(index, *v);
    }
    // Binds every argument in order, starting at ?1.
    template <class... Args>
    SqlStatus bind_all(const Args&... args) {
        int i = 0;
        SqlStatus st;
        ((st = st ? bind(++i, args) : st), ...);
        return st;
    }

    // true: a row is ready; false: done.
    SqlResult<bool> step();
    // Steps to the end; for statements without rows.
    SqlStatus run();
    void reset();

    int column_count() const;
    std::string column_name(int i) const;
    int column_type(int i) const; // SQLITE_INTEGER, ...
    bool is_null(int i) const;

    // Strict reads: the storage class must match, NULL fails (except optional_*).
    SqlResult<std::string> text(int i) const;
    SqlResult<std::optional<std::string>> optional_text(int i) const;
    SqlResult<std::int64_t> integer(int i) const;
    SqlResult<std::optional<std::int64_t>> optional_integer(int i) const;
    // Integer within the signed 32-bit range.
    SqlResult<std::int32_t> small_integer(int i) const;
    SqlResult<bool> flag(int i) const;
    // INTEGER (converted) or REAL.
    SqlResult<double> real(int i) const;
    SqlResult<std::optional<double>> optional_real(int i) const;
    // Any cell as it is stored.
    Value value(int i) const;
    // The cell's text without a copy (empty for NULL); valid until the next step.
    std::string_view text_view(int i) const;
    // An INTEGER cell's value, 0 for any other storage class.
    std::int64_t int_or_zero(int i) const;

private:
    SqlError type_error(int i, const char* wanted) const;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// A statement borrowed from a connection's cache; goes back (reset) on destruction.
class CachedStatement {
public:
    CachedStatement(Connection* owner, std::string sql, Statement stmt)
        : owner_(owner), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
    CachedStatement(CachedStatement&&) = default;
    CachedStatement& operator=(CachedStatement&&) = delete;
    ~CachedStatement();
    Statement* operator->() { return &stmt_; }
    Statement& operator*() { return stmt_; }

private:
    Connection* owner_;
    std::string sql_;
    Statement stmt_;
};

enum OpenFlags : int {
    kReadWrite = 0x02,
    kReadOnly = 0x01,
    kCreate = 0x04,
    kUri = 0x40,
    kNoMutex = 0x8000,
    kNoFollow = 0x01000000,
};

class Connection {
public:
    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    static SqlResult<Connection> open(const std::string& path, int flags);
    // ":memory:" with read-write, create, URI names, no internal mutex.
    static SqlResult<Connection> open_memory();

    bool valid() const { return db_ != nullptr; }
    sqlite3* raw() const { return db_; }
    void close();

    SqlStatus exec(std::string_view sql);
    SqlResult<Statement> prepare(std::string_view sql);
    SqlResult<CachedStatement> cached(const std::string& sql);
    // Runs one statement with the given parameters; returns the changed-row count.
    template <class... Args>
    SqlResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
        auto st = prepare(sql);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
        if (auto r = st->run(); !r) return std::unexpected(r.error());
        return changes();
    }
    // The same through the statement cache, for statements run again and again.
    template <class... Args>
    SqlResult<std::int64_t> execute_cached(const std::string& sql, const Args&... args) {
        auto st = cached(sql);
        if (!st) return std::unexpected(st.error());
        if (auto b = (*st)->bind_all(args...); !b) return std::unexpected(b.error());
        if (auto r = (*st)->run(); !r) return std::unexpected(r.error());
        return changes();
    }
    // Runs a query expected to produce one integer in its first row's first column.
    SqlResult<std::int64_t> query_int(std::string_view sql);

    std::int64_t changes() const;
    // Rows changed by this connection since it was opened.
    std::int64_t total_changes() const;
    std::int64_t last_insert_rowid() const;
    SqlStatus busy_timeout(int ms);
    SqlError last_error() const;
    bool autocommit() const;

    // Online backup of the main database of `from` into this connection's main
    // database, in one pass (a consistent read of the source).
    SqlStatus restore_from(Connection& from);

    void return_to_cache(std::string sql, Statement stmt);

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
    std::multimap<std::string, Statement> cache_;
};

// The text SQLite uses for a column read of the wrong type, in the style of the
// row readers: "Invalid column type Null at index: 0, name: value".
std::string storage_class_name(int type);

} // namespace brindle::database::sqlite
