/*
 * Owns SQLite connections and prepared statements and turns failed calls into error values. A
 * connection compiles SQL into a statement, whose parameters are bound before it is stepped and
 * whose cells are read while a row is ready. Cached statements are lent out and return, reset,
 * when their wrapper is destroyed; the wrapper holds a plain pointer to its connection, which must
 * therefore stay open and in place until then. Error details live on the connection handle, so
 * they are collected before another call can replace them.
 */
#include "database/sqlite.h"

#include <sqlite3.h>

#include <climits>

namespace brindle::database::sqlite {

namespace {

// What the connection knows of a failure beyond its text: the errno of the
// system call that failed and which file it was on.
void add_origin(SqlError& e, sqlite3* db) {
    if (!db) return;
    e.sys_errno = sqlite3_system_errno(db);
    if (const char* f = sqlite3_db_filename(db, "main"); f) e.file = f;
}

// The code is the one passed in, but the message is whatever the connection last recorded, so call
// this straight after the failing call. Without a handle, the general text for `rc` is used.
SqlError error_of(sqlite3* db, int rc) {
    SqlError e;
    e.code = rc;
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    e.message = msg ? msg : sqlite3_errstr(rc);
    add_origin(e, db);
    return e;
}

} // namespace

std::string storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) {
    // Ownership has moved; with the pointer left in place, both destructors would finalise the
    // same statement. db_ is only borrowed and needs no clearing.
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalised before its pointer is overwritten, or it would
        // leak.
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        db_ = other.db_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

SqlStatus Statement::bind(int index, std::nullptr_t) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

SqlStatus Statement::bind_int64(int index, std::int64_t v) {
    int rc = sqlite3_bind_int64(stmt_, index, v);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

SqlStatus Statement::bind(int index, double v) {
    int rc = sqlite3_bind_double(stmt_, index, v);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

// SQLITE_TRANSIENT makes SQLite copy the text before returning, so `v` may be a temporary. The
// length is passed along, so the text needs no terminating zero.
SqlStatus Statement::bind(int index, std::string_view v) {
    int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

SqlStatus Statement::bind_in_place(int index, std::string_view v) {
    int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

// Dispatches on the alternative held and passes each to the matching bind overload; blobs have
// none and are bound here directly, with a copy. A further alternative in Value needs its own
// operator here.
SqlStatus Statement::bind(int index, const Value& v) {
    struct Visitor {
        Statement* s;
        int i;
        SqlStatus operator()(Null) { return s->bind(i, nullptr); }
        SqlStatus operator()(std::int64_t x) { return s->bind(i, x); }
        SqlStatus operator()(double x) { return s->bind(i, x); }
        SqlStatus operator()(const std::string& x) { return s->bind(i, std::string_view(x)); }
        SqlStatus operator()(const Blob& x) {
            int rc = sqlite3_bind_blob64(s->stmt_, i, x.data(), x.size(), SQLITE_TRANSIENT);
            if (rc != SQLITE_OK) return std::unexpected(error_of(s->db_, rc));
            return {};
        }
    };
    return std::visit(Visitor{this, index}, v);
}

SqlResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, rc));
}

// Rows that the statement yields are stepped over and dropped; the first error ends the run.
SqlStatus Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

// Resetting alone keeps the bound values, so they are cleared as well; parameters not bound again
// then read as NULL. The result of sqlite3_reset is ignored because it only repeats a failure that
// step() has already reported.
void Statement::reset() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int i) const {
    const char* n = sqlite3_column_name(stmt_, i);
    return n ? n : "";
}

int Statement::column_type(int i) const {
    return sqlite3_column_type(stmt_, i);
}

bool Statement::is_null(int i) const {
    return column_type(i) == SQLITE_NULL;
}

// Columns are numbered from 0 here, unlike parameters, which start at 1.
SqlError Statement::type_error(int i, const char* /*wanted*/) const {
    SqlError e;
    e.code = SQLITE_MISMATCH;
    e.message = "Invalid column type " + storage_class_name(column_type(i)) + " at index: " + std::to_string(i) +
                ", name: " + column_name(i);
    return e;
}

SqlResult<std::string> Statement::text(int i) const {
    // The class is checked before the read because sqlite3_column_text would quietly convert a
    // number to text.
    if (column_type(i) != SQLITE_TEXT) return std::unexpected(type_error(i, "text"));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // The size is asked for after the text, so that it is the length of the UTF-8 form just
    // produced. Using it keeps zero bytes inside the text.
    int n = sqlite3_column_bytes(stmt_, i);
    return std::string(p ? p : "", static_cast<std::size_t>(n));
}

SqlResult<std::optional<std::string>> Statement::optional_text(int i) const {
    // NULL is a success with an empty optional; any other class than TEXT still fails in text().
    if (column_type(i) == SQLITE_NULL) return std::optional<std::string>{};
    auto t = text(i);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

SqlResult<std::int64_t> Statement::integer(int i) const {
    if (column_type(i) != SQLITE_INTEGER) return std::unexpected(type_error(i, "integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
}

SqlResult<std::optional<std::int64_t>> Statement::optional_integer(int i) const {
    if (column_type(i) == SQLITE_NULL) return std::optional<std::int64_t>{};
    auto v = integer(i);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::int64_t>(*v);
}

SqlResult<std::int32_t> Statement::small_integer(int i) const {
    auto v = integer(i);
    if (!v) return std::unexpected(v.error());
    // 2147483647 passes, while 2147483648 is refused with SQLITE_RANGE instead of being cut to 32
    // bits.
    if (*v < INT32_MIN || *v > INT32_MAX) {
        SqlError e;
        e.code = SQLITE_RANGE;
        e.message = "Integer " + std::to_string(*v) + " out of range at index " + std::to_string(i);
        return std::unexpected(e);
    }
    return static_cast<std::int32_t>(*v);
}

// Any nonzero integer counts as true, so 2 does too. NULL, other classes and values beyond 32 bits
// are errors, not false.
SqlResult<bool> Statement::flag(int i) const {
    auto v = small_integer(i);
    if (!v) return std::unexpected(v.error());
    return *v != 0;
}

SqlResult<double> Statement::real(int i) const {
    int t = column_type(i);
    // Integers beyond 2^53 may be rounded by the conversion to double.
    if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, i));
    if (t == SQLITE_FLOAT) return sqlite3_column_double(stmt_, i);
    return std::unexpected(type_error(i, "real"));
}

SqlResult<std::optional<double>> Statement::optional_real(int i) const {
    if (column_type(i) == SQLITE_NULL) return std::optional<double>{};
    auto v = real(i);
    if (!v) return std::unexpected(v.error());
    return std::optional<double>(*v);
}

Value Statement::value(int i) const {
    switch (column_type(i)) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
        case SQLITE_FLOAT: return sqlite3_column_double(stmt_, i);
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
            return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, i));
            int n = sqlite3_column_bytes(stmt_, i);
            // For an empty blob SQLite returns a null pointer and a size of 0, which gives an
            // empty Blob.
            return Blob(p, p + n);
        }
        default: return Null{};
    }
}

// Unlike text(), this does not check the storage class: a number comes back as its text form. The
// view points into memory owned by the statement, so resetting or destroying the statement ends it
// too.
std::string_view Statement::text_view(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    if (!p) return {};
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::int64_t Statement::int_or_zero(int i) const {
    return column_type(i) == SQLITE_INTEGER ? static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)) : 0;
}

// ---- CachedStatement ----

CachedStatement::~CachedStatement() {
    // A wrapper that was moved from holds no statement any more and gives nothing back.
    if (owner_ && stmt_.valid()) {
        // Resetting before the return ends a query left halfway, which could otherwise hold its
        // read lock while cached, and drops pointers to text bound in place.
        stmt_.reset();
        owner_->return_to_cache(std::move(sql_), std::move(stmt_));
    }
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
    other.db_ = nullptr;
}

// Closes its own database first, then takes over the handle together with the cached statements,
// which belong to that handle.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        cache_ = std::move(other.cache_);
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    close();
}

void Connection::close() {
    // Cached statements are finalised before their connection is closed. sqlite3_close_v2 also
    // accepts statements still held elsewhere and puts off the release until the last of them is
    // finalised.
    cache_.clear();
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

SqlResult<Connection> Connection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The error is read from it
        // first, and it must then still be closed.
        SqlError e = error_of(db, rc);
        if (db) sqlite3_close_v2(db);
        return std::unexpected(e);
    }
    // From here on, failures carry the detailed code: a broken UNIQUE constraint reports 2067
    // instead of the general 19. Compare with the low byte when only the kind of error matters.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

SqlResult<Connection> Connection::open_memory() {
    return open(":memory:", kReadWrite | kCreate | kUri | kNoMutex);
}

SqlStatus Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise. The text may
    // hold several statements; they run in order until one fails, and those before it are not
    // undone by this call.
    std::string s(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        SqlError e;
        e.code = rc;
        e.message = err ? err : sqlite3_errmsg(db_);
        // The message belongs to SQLite's allocator and is released once copied; freeing null does
        // nothing.
        sqlite3_free(err);
        add_origin(e, db_);
        return std::unexpected(e);
    }
    return {};
}

// Compiles the first statement in `sql` only; text after it is not looked at.
SqlResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    // Text that is empty or only a comment compiles without an error but yields no statement.
    // Reporting it here means that a successful result holds a usable statement.
    if (!stmt) return std::unexpected(SqlError{SQLITE_MISUSE, "empty statement", 0, {}});
    return Statement(stmt, db_);
}

SqlResult<CachedStatement> Connection::cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        // The entry leaves the cache while it is lent, so a nested request for the same text gets
        // another statement and cannot disturb this one's rows. The lookup is by exact text: a
        // different space means a separate entry.
        Statement s = std::move(it->second);
        cache_.erase(it);
        return CachedStatement(this, sql, std::move(s));
    }
    auto s = prepare(sql);
    if (!s) return std::unexpected(s.error());
    return CachedStatement(this, sql, std::move(*s));
}

void Connection::return_to_cache(std::string sql, Statement stmt) {
    // Keep the cache small: statements beyond a few per text are finalised.
    if (cache_.count(sql) < 2 && cache_.size() < 128) cache_.emplace(std::move(sql), std::move(stmt));
}

SqlResult<std::int64_t> Connection::query_int(std::string_view sql) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(SqlError{SQLITE_DONE, "Query returned no rows", 0, {}});
    // Only the first row is read, and its cell must be an INTEGER: max() over an empty table gives
    // a NULL and so an error.
    return st->integer(0);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE; a statement of another kind leaves the
// number as it was.
std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

std::int64_t Connection::total_changes() const {
    return sqlite3_total_changes64(db_);
}
std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

SqlStatus Connection::busy_timeout(int ms) {
    int rc = sqlite3_busy_timeout(db_, ms);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

SqlError Connection::last_error() const {
    return error_of(db_, sqlite3_errcode(db_));
}

// False while a transaction is open on this connection.
bool Connection::autocommit() const {
    return sqlite3_get_autocommit(db_) != 0;
}

SqlStatus Connection::restore_from(Connection& from) {
    sqlite3_backup* b = sqlite3_backup_init(db_, "main", from.db_, "main");
    // SQLite records a failed start on the destination, so the error is read from there, not from
    // `from`.
    if (!b) return std::unexpected(error_of(db_, sqlite3_errcode(db_)));
    int rc;
    // One step over all pages: the copy reads one consistent snapshot of the
    // source. A paced copy (a few pages per step with pauses) restarts whenever
    // another connection writes the source and never ends under a steady writer.
    // Another process holding the destination's write lock is waited for up to
    // the usual busy timeout.
    for (int attempt = 0;; ++attempt) {
        // -1 asks for all remaining pages at once.
        rc = sqlite3_backup_step(b, -1);
        // Only a lock is worth waiting for; other errors end the loop at once. Up to 1000 pauses
        // of 5 ms make about five seconds of sleep.
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && attempt < 1000) {
            sqlite3_sleep(5);
            continue;
        }
        break;
    }
    // Finishing is needed after a failed copy as well: it frees the backup object and ends the
    // write on the destination. It runs before error_of so that the copy's error is on the
    // destination's handle when the message is read.
    int frc = sqlite3_backup_finish(b);
    // Only SQLITE_DONE means that every page was copied.
    if (rc != SQLITE_DONE) return std::unexpected(error_of(db_, rc == SQLITE_OK ? frc : rc));
    if (frc != SQLITE_OK) return std::unexpected(error_of(db_, frc));
    return {};
}

} // namespace brindle::database::sqlite
