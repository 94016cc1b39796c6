// SQLite, opened with the first database this program opens (see
// platform/lazy_library.h): the window's start reads none; the media tasks'
// records, the artifacts' index and the console program's database do.
#include <sqlite3.h>

#include "platform/lazy_library.h"

namespace {
// The name carries the number of the library's binary interface, as the runtime package installs
// it. The bare "libsqlite3.so" usually comes with the development package only, so asking for that
// would fail on a user's machine that has SQLite itself.
constexpr const char* kSqlite = "libsqlite3.so.0";
} // namespace

// Fixes the library for the rows below, so a row gives just the return type, the name, the
// parameter list and the argument names. The last two stand in parentheses because the
// preprocessor splits at bare commas: sqlite3_exec's five parameters, callback type included, then
// count as one macro argument. The arguments must name the parameters in their declared order.
#define PAVO_SQLITE_FORWARD(ret, name, params, args) PAVO_LAZY_FORWARD(kSqlite, ret, name, params, args)

extern "C" {

// Each row has to agree with the declaration in sqlite3.h, which is included above: the compiler
// refuses two C functions of one name with different parameters. A further SQLite call needs its
// own row to be opened this way, while constants and macros of the header need none. Memory that
// sqlite3_exec hands out through `error` goes back through sqlite3_free, forwarded to the same
// library that allocated it.
PAVO_SQLITE_FORWARD(int, sqlite3_open_v2, (const char* file, sqlite3** db, int flags, const char* vfs),
                    (file, db, flags, vfs))
PAVO_SQLITE_FORWARD(int, sqlite3_close_v2, (sqlite3 * db), (db))
PAVO_SQLITE_FORWARD(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))
PAVO_SQLITE_FORWARD(int, sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on))
PAVO_SQLITE_FORWARD(int, sqlite3_exec,
                    (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
                     char** error),
                    (db, sql, callback, arg, error))
PAVO_SQLITE_FORWARD(int, sqlite3_prepare_v2,
                    (sqlite3 * db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail),
                    (db, sql, bytes, statement, tail))
PAVO_SQLITE_FORWARD(int, sqlite3_step, (sqlite3_stmt * statement), (statement))
PAVO_SQLITE_FORWARD(int, sqlite3_finalize, (sqlite3_stmt * statement), (statement))
PAVO_SQLITE_FORWARD(int, sqlite3_bind_double, (sqlite3_stmt * statement, int index, double value),
                    (statement, index, value))
PAVO_SQLITE_FORWARD(int, sqlite3_bind_int64, (sqlite3_stmt * statement, int index, sqlite3_int64 value),
                    (statement, index, value))
PAVO_SQLITE_FORWARD(int, sqlite3_bind_null, (sqlite3_stmt * statement, int index), (statement, index))
PAVO_SQLITE_FORWARD(int, sqlite3_bind_text,
                    (sqlite3_stmt * statement, int index, const char* text, int bytes, void (*destructor)(void*)),
                    (statement, index, text, bytes, destructor))
PAVO_SQLITE_FORWARD(int, sqlite3_column_count, (sqlite3_stmt * statement), (statement))
PAVO_SQLITE_FORWARD(const char*, sqlite3_column_name, (sqlite3_stmt * statement, int column), (statement, column))
PAVO_SQLITE_FORWARD(int, sqlite3_column_type, (sqlite3_stmt * statement, int column), (statement, column))
PAVO_SQLITE_FORWARD(int, sqlite3_column_bytes, (sqlite3_stmt * statement, int column), (statement, column))
PAVO_SQLITE_FORWARD(double, sqlite3_column_double, (sqlite3_stmt * statement, int column), (statement, column))
PAVO_SQLITE_FORWARD(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * statement, int column), (statement, column))
PAVO_SQLITE_FORWARD(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * statement, int column),
                    (statement, column))
PAVO_SQLITE_FORWARD(int, sqlite3_get_autocommit, (sqlite3 * db), (db))
PAVO_SQLITE_FORWARD(const char*, sqlite3_errmsg, (sqlite3 * db), (db))
PAVO_SQLITE_FORWARD(const char*, sqlite3_errstr, (int code), (code))
PAVO_SQLITE_FORWARD(int, sqlite3_extended_errcode, (sqlite3 * db), (db))
PAVO_SQLITE_FORWARD(void, sqlite3_free, (void* memory), (memory))
}
