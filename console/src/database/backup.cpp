/*
 * Copies, exports and replaces the program's SQLite database. Backups are copied under the
 * database lock into a partial file, then renamed. Exports take an in-memory copy under the lock
 * and build the SQL text from that. An import runs the text in a scratch file under an authorizer,
 * checks, migrates and checks it again, and for a sync merges this machine's data back in; after
 * that comes a safety backup, and last the live database is overwritten. Export and import share
 * one sync policy, so what the first leaves out the second restores or empties.
 */
#include "database/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "database/dao/usage_slots.h"
#include "database/schema.h"
#include "json/reader.h"
#include "config_dir/config.h"

namespace brindle::database::backup {

using error::db_error;

namespace {

// Last field of a backup name. It counts up for the life of the process, so two backups made in
// the same nanosecond still differ; it starts again at 0 in the next process, which is why the
// name has the pid as well.
std::atomic<std::uint64_t> g_backup_sequence{0};

// Formats the current time in UTC. gmtime_r fills the local tm, so threads share no static buffer.
// The result has to fit in 64 bytes: strftime leaves the buffer's contents undefined when it does
// not, so keep the format short.
std::string utc_stamp(const char* fmt) {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

// Beside a database backup while it is written.
constexpr std::string_view kPartialSuffix = ".partial";

// db_backup_owner takes this name apart from the right, so the pid must stay the last field but
// one and the sequence number the last, with no underscore inside either.
std::string backup_name() {
    auto now = std::chrono::system_clock::now();
    // Second and fraction come from one clock reading, so they cannot fall on two sides of a
    // second's end: 5000000042 ns gives second 5 and, padded to nine digits, 000000042.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(ns / 1000000000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(ns % 1000000000));
    return std::string("db_backup_") + buf + "_" + frac + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(g_backup_sequence.fetch_add(1)) + ".db";
}

std::string real_literal(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // Zeros may be cut only behind a point; without this test 100 would shrink to 1.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

// Walks the text character by character: the lead byte's top bits say how many bytes of the form
// 10xxxxxx must follow. 0xE4 starts with 1110, so two follow; a byte that cannot start a
// character, such as 0x80, gives -1 and the text is refused. An empty text is valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Keeps the loop below from reading past the end. With 5 bytes and i at 3, a two-byte
        // character fits (3 + 1 < 5) and a three-byte one does not (3 + 2 = 5). For a single byte
        // the limit is raised by one, so that test cannot fail.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) >> 6) != 2) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Writes two hex digits a byte, high half first: 0x0A 0xFF becomes X'0AFF'. No bytes give X'',
// which is an empty blob and not NULL.
std::string blob_literal(const unsigned char* p, std::size_t n) {
    static const char* hex = "0123456789ABCDEF";
    std::string s = "X'";
    for (std::size_t i = 0; i < n; ++i) {
        s += hex[p[i] >> 4];
        s += hex[p[i] & 15];
    }
    s += "'";
    return s;
}

// Picks the SQL spelling by the type the value has in SQLite, so null, integer, real, text and
// blob each get their own form. The visitor needs one overload for each alternative of
// sqlite::Value, or it does not compile.
std::string literal(const sqlite::Value& v) {
    struct V {
        std::string operator()(sqlite::Null) { return "NULL"; }
        std::string operator()(std::int64_t x) { return std::to_string(x); }
        std::string operator()(double x) { return real_literal(x); }
        std::string operator()(const std::string& x) {
            // Text that is not UTF-8 is carried byte for byte as a blob literal.
            if (!valid_utf8(x)) return blob_literal(reinterpret_cast<const unsigned char*>(x.data()), x.size());
            std::string s = "'";
            for (char c : x) {
                // A quote inside the text is doubled, as SQL asks: it's becomes 'it''s'. Otherwise
                // the literal would end early and the rest would be read as SQL.
                if (c == '\'') s += '\'';
                s += c;
            }
            s += "'";
            return s;
        }
        std::string operator()(const sqlite::Blob& x) { return blob_literal(x.data(), x.size()); }
    };
    return std::visit(V{}, v);
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

// Serves both directions. An export leaves out the rows of the first two lists; an import copies
// the first list back from the local snapshot and empties the second. The third names settings
// keys that stay on this machine, the fourth columns that do so row by row. A new table with rows
// bound to one machine has to be listed here, or its rows travel with the sync.
const SyncDataPolicy& sync_data_policy() {
    static const SyncDataPolicy p{{"proxy_request_logs", "stream_check_logs", "proxy_live_backup",
                                   "proxy_failover_live_snapshots", "usage_daily_rollups", "usage_slot_rollups",
                                   "usage_slot_built"},
                                  {"provider_health"},
                                  {"proxy_runtime_session"},
                                  {KeyedColumnRule{"proxy_config",
                                                   "app_type",
                                                   {"proxy_enabled", "listen_address", "listen_port", "enabled"},
                                                   {{"proxy_enabled", std::int64_t{0}},
                                                    {"listen_address", std::string("127.0.0.1")},
                                                    {"listen_port", std::int64_t{15721}},
                                                    {"enabled", std::int64_t{0}},
                                                    {"auto_failover_enabled", std::int64_t{0}},
                                                    {"live_takeover_active", std::int64_t{0}}}}}};
    return p;
}

// ---- File backups ----

Result<std::optional<fs::path>> create_db_backup(Database& db) {
    // No path, or no file there yet, is success with nothing to copy. Callers have to tell this
    // empty result from an error; import_sql turns it into an empty name.
    if (!db.path()) return std::optional<fs::path>{};
    const fs::path& file = *db.path();
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::optional<fs::path>{};
    if (!file.has_parent_path()) return std::unexpected(error::config_error("无效的数据库路径"));
    fs::path folder = file.parent_path() / "backups";
    if (auto st = normalize_path(folder); !st) return std::unexpected(st.error());
    fs::path target;
    {
        // Held from here until the rename is done. The pruning further down runs after its
        // release, since it works on files and not on the connection.
        auto g = db.lock();
        if (!g) return std::unexpected(g.error());
        bool reserved = false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = folder / backup_name();
            // O_EXCL fails when the name exists, so this empty file claims the name against other
            // processes too. On EEXIST the loop tries again, and backup_name gives a new name by
            // its counter; another error ends the attempt at once.
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                target = candidate;
                reserved = true;
                break;
            }
            if (errno != EEXIST)
                return std::unexpected(
                    error::core_error_io(candidate, std::error_code(errno, std::generic_category())));
        }
        if (!reserved)
            return std::unexpected(
                error::io_context(folder.string() + ": failed to allocate a unique database backup path",
                                  std::make_error_code(std::errc::file_exists)));
        // The copy is made under a name of its own and takes the reserved one
        // only when whole: a kill leaves no cut backup among the restorable ones,
        // only a ".partial" file the next start removes.
        const fs::path partial = fs::path(target.string() + std::string(kPartialSuffix));
        // Failures after the claim go through here, because the claimed file is still empty and
        // would otherwise stay in the folder and count as a backup. The caller builds the error
        // from errno before this runs, so the removals cannot change it, and their own errors are
        // dropped in favour of the first.
        auto fail = [&](core::CoreError e) -> Result<std::optional<fs::path>> {
            std::error_code rec;
            fs::remove(partial, rec);
            fs::remove(target, rec);
            return std::unexpected(std::move(e));
        };
        // Made first with the backup's own mode (the user's alone), which SQLite keeps.
        if (int pfd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); pfd >= 0) ::close(pfd);
        else return fail(error::core_error_io(partial, std::error_code(errno, std::generic_category())));
        {
            // The inner block ends this connection's life before the rename, so SQLite is done
            // with the file while it still has its partial name.
            auto dest = sqlite::Connection::open(partial.string(), sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri |
                                                                       sqlite::kNoMutex);
            if (!dest) return fail(sql_error(dest.error()));
            // The copy runs into the object the method is called on: the live connection is the
            // source and is read, the new file is filled.
            if (auto r = dest->restore_from(g->conn()); !r) return fail(sql_error(r.error()));
        }
        if (::rename(partial.c_str(), target.c_str()) != 0)
            return fail(error::core_error_io(target, std::error_code(errno, std::generic_category())));
    }
    // Comes after the rename so that the new backup is counted too; being the newest, it pushes
    // out an older one.
    cleanup_db_backups(folder);
    return std::optional<fs::path>(target);
}

void cleanup_db_backups(const fs::path& folder) {
    prune_oldest_files(folder, ".db", kDbBackupRetain, "删除旧数据库备份失败 ");
}

// Keeps the newest files of one extension, by modification time. It is housekeeping and returns
// nothing: a folder that cannot be opened is left as it is, and a file whose time cannot be read
// is neither counted nor deleted.
void prune_oldest_files(const fs::path& folder, std::string_view extension, std::size_t keep,
                        std::string_view failure_text) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    struct Entry {
        fs::path path;
        fs::file_time_type mtime;
    };
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& p = it->path();
        // extension() is the last part of the name alone, so a backup still ending in .db.partial
        // is not taken for a .db file and does not use up a place.
        if (p.extension() != extension) continue;
        std::error_code mec;
        auto t = fs::last_write_time(p, mec);
        if (mec) continue;
        entries.push_back({p, t});
    }
    if (entries.size() <= keep) return;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
    // The oldest stand in front after the sort. With 12 entries and keep at 10, i takes 0 and 1
    // and the ten newest remain.
    for (std::size_t i = 0; i + keep < entries.size(); ++i) {
        std::error_code dec;
        // remove gives false without an error when the file is already gone, for example by
        // another process; that is no failure. A real one is logged and the loop goes on.
        if (!fs::remove(entries[i].path, dec) && dec)
            spdlog::warn("{}{}: {}", failure_text, entries[i].path.string(), dec.message());
    }
}

// ---- Export ----

Result<sqlite::Connection> snapshot_to_memory(Database& db) {
    // The lock lasts for the copy alone and ends on return, so writing the SQL text from the copy
    // does not hold up other users of the database. The price is a second copy of the whole
    // database in memory.
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto mem = sqlite::Connection::open_memory();
    if (!mem) return std::unexpected(sql_error(mem.error()));
    if (auto r = mem->restore_from(g->conn()); !r) return std::unexpected(sql_error(r.error()));
    return std::move(*mem);
}

Result<std::string> export_sql(sqlite::Connection& conn, const SyncDataPolicy* policy) {
    std::int64_t version = conn.query_int("PRAGMA user_version;").value_or(0);
    std::string out;
    // Has to come first: is_sql_export_file and import_sql know an export by this beginning, past
    // a byte order mark and white space.
    out += kExportHeader;
    out += "\n-- 生成时间: " + utc_stamp("%Y-%m-%d %H:%M:%S") + "\n";
    out += "-- user_version: " + std::to_string(version) + "\n";
    out += "PRAGMA foreign_keys=OFF;\n";
    // Sets the schema version in the scratch database too, so it is there when import_sql runs the
    // migrations.
    out += "PRAGMA user_version=" + std::to_string(version) + ";\n";
    out += "BEGIN TRANSACTION;\n";
    std::vector<std::string> tables;
    {
        // type='table' is 1 or 0 in SQLite, so the descending order puts tables before the
        // indexes, triggers and views that need them. Indexes SQLite makes by itself for a UNIQUE
        // or PRIMARY KEY have no sql text and drop out.
        auto st =
            conn.prepare("SELECT type, name, tbl_name, sql\n    FROM sqlite_master\n    WHERE sql NOT NULL AND type IN "
                         "('table','index','trigger','view')\n    ORDER BY type='table' DESC, name");
        if (!st) return std::unexpected(sql_error(st.error()));
        for (;;) {
            auto r = st->step();
            if (!r) return std::unexpected(sql_error(r.error()));
            if (!*r) break;
            auto type = st->text(0);
            // Each read depends on the one before and hands its error on, so the one test of sql
            // covers all three, and type and name may be used after it.
            auto name = type ? st->text(1) : sqlite::SqlResult<std::string>(std::unexpected(type.error()));
            auto sql = name ? st->text(3) : sqlite::SqlResult<std::string>(std::unexpected(name.error()));
            if (!sql) return std::unexpected(sql_error(sql.error()));
            // Names with this prefix are reserved by SQLite, which refuses a CREATE for them and
            // makes such tables itself. Skipping them here keeps their rows out as well.
            if (name->rfind("sqlite_", 0) == 0) continue;
            out += *sql + ";\n";
            if (*type == "table") tables.push_back(*name);
        }
    }
    for (const auto& table : tables) {
        // By now the CREATE statement is already written; only the rows are left out, so the
        // receiving side finds an empty table and not a missing one.
        if (policy && (contains(policy->local_only_tables, table) || contains(policy->reset_tables, table))) continue;
        auto cols = table_columns(conn, table);
        if (!cols) return std::unexpected(cols.error());
        if (cols->empty()) continue;
        // The start shared by all INSERTs of the table. Naming the columns ties each value to its
        // column, not to the order in which the receiving table has them.
        std::string head = "INSERT INTO " + quote_identifier(table) + " (";
        for (std::size_t i = 0; i < cols->size(); ++i) head += (i ? ", " : "") + quote_identifier((*cols)[i]);
        head += ") VALUES (";
        std::optional<std::size_t> key_col;
        if (policy && table == "settings")
            if (auto it = std::find(cols->begin(), cols->end(), "key"); it != cols->end())
                key_col = static_cast<std::size_t>(it - cols->begin());
        // Column positions and the values to put there, worked out once for the table and laid
        // over each row later. For proxy_config under the sync policy, listen_port is written as
        // 15721 whatever this machine uses. A column the table does not have is passed over.
        std::vector<std::pair<std::size_t, sqlite::Value>> overrides;
        if (policy)
            for (const auto& rule : policy->keyed_column_rules)
                if (rule.table == table)
                    for (const auto& [col, val] : rule.export_overrides)
                        if (auto it = std::find(cols->begin(), cols->end(), col); it != cols->end()) {
                            sqlite::Value v = std::holds_alternative<std::int64_t>(val)
                                                  ? sqlite::Value(std::get<std::int64_t>(val))
                                                  : sqlite::Value(std::get<std::string>(val));
                            overrides.emplace_back(static_cast<std::size_t>(it - cols->begin()), std::move(v));
                        }
        // The positions in head, key_col and overrides come from table_columns, so that list and
        // this SELECT * must have the columns in the same order.
        auto st = conn.prepare("SELECT * FROM " + quote_identifier(table));
        if (!st) return std::unexpected(sql_error(st.error()));
        const int n = st->column_count();
        std::vector<sqlite::Value> row(static_cast<std::size_t>(n));
        for (;;) {
            auto r = st->step();
            if (!r) return std::unexpected(sql_error(r.error()));
            if (!*r) break;
            for (int i = 0; i < n; ++i) row[static_cast<std::size_t>(i)] = st->value(i);
            // Drops the row of a settings key that stays on this machine; the continue goes on
            // with the next row of the table. Under a null policy key_col is never set, so the
            // policy is not touched here.
            if (key_col && *key_col < row.size())
                if (auto* k = std::get_if<std::string>(&row[*key_col]); k && contains(policy->local_settings_keys, *k))
                    continue;
            for (const auto& [idx, val] : overrides)
                if (idx < row.size()) row[idx] = val;
            out += head;
            for (int i = 0; i < n; ++i) out += (i ? ", " : "") + literal(row[static_cast<std::size_t>(i)]);
            out += ");\n";
        }
    }
    out += "COMMIT;\n";
    out += "PRAGMA foreign_keys=ON;\n";
    return out;
}

// Without a policy the export is complete: request logs and machine-bound settings are in it,
// unlike in export_sql_for_sync.
Result<std::string> export_sql_string(Database& db) {
    auto snap = snapshot_to_memory(db);
    if (!snap) return std::unexpected(snap.error());
    return export_sql(*snap, nullptr);
}

// The whole text is built before the target is touched, so an export that fails leaves an existing
// file there as it was.
Status export_sql_file(Database& db, const fs::path& target) {
    auto text = export_sql_string(db);
    if (!text) return std::unexpected(text.error());
    // A bare file name has no parent path, and the folder step is then skipped.
    if (target.has_parent_path())
        if (auto st = normalize_path(target.parent_path()); !st) return st;
    return config_dir::write_text_atomic(target, *text);
}

Result<std::string> export_sql_for_sync(Database& db) {
    auto snap = snapshot_to_memory(db);
    if (!snap) return std::unexpected(snap.error());
    return export_sql(*snap, &sync_data_policy());
}

// ---- Import ----

namespace {

// Names an export of this or an earlier edition may create.
bool importable_table(std::string_view name) {
    // The list comes from the schema, so a newly added table is admitted without a change here.
    // This is the wide test for text not yet migrated; the second run of check_imported_schema
    // compares tables with a freshly built schema instead.
    const auto& t = schema::current_tables();
    return std::find(t.begin(), t.end(), name) != t.end() || name == "failover_queue" ||
           name == "circuit_breaker_config";
}

// Holds what was refused, since SQLite's own message does not say which statement it was.
// import_sql puts this text into its error, so the object has to live as long as the authorizer is
// set.
struct AuthState {
    std::string denied;
};

// SQLite calls this while it compiles a statement, before the statement runs, with an action code
// and names whose meaning depends on that code. A denial makes the whole exec fail. It works as a
// list of what is allowed: an action without a case of its own lands in the default and is
// refused.
int import_authorizer(void* user, int action, const char* a1, const char* a2, const char* /*db*/,
                      const char* /*trigger*/) {
    auto* state = static_cast<AuthState*>(user);
    auto deny = [&](std::string what) {
        // The first refusal is the cause, so later ones do not overwrite it.
        if (state->denied.empty()) state->denied = std::move(what);
        return SQLITE_DENY;
    };
    // SQLite passes null where an action has no such name, and a string_view must not be built
    // from null.
    std::string_view s1 = a1 ? a1 : "", s2 = a2 ? a2 : "";
    switch (action) {
        case SQLITE_CREATE_TABLE:
            // sqlite_sequence is made by SQLite itself for AUTOINCREMENT tables.
            return importable_table(s1) || s1 == "sqlite_sequence" ? SQLITE_OK
                                                                   : deny("CREATE TABLE " + std::string(s1));
        // For an index the first name is the index and the second its table. The table decides;
        // the index name just goes into the message.
        case SQLITE_CREATE_INDEX: return importable_table(s2) ? SQLITE_OK : deny("CREATE INDEX " + std::string(s1));
        case SQLITE_INSERT:
            // Creating a table or an index records it in the schema table.
            if (importable_table(s1) || s1 == "sqlite_master" || s1 == "sqlite_sequence") return SQLITE_OK;
            return deny("INSERT INTO " + std::string(s1));
        case SQLITE_UPDATE:
            // Creating a table records its root page in the schema table.
            if (s1 == "sqlite_master" || s1 == "sqlite_sequence") return SQLITE_OK;
            return deny("UPDATE " + std::string(s1));
        case SQLITE_PRAGMA:
            if (s1 == "foreign_keys" || s1 == "user_version") return SQLITE_OK;
            return deny("PRAGMA " + std::string(s1));
        case SQLITE_TRANSACTION:
        case SQLITE_REINDEX: // part of building an index
        case SQLITE_READ:
        case SQLITE_SELECT: return SQLITE_OK;
        case SQLITE_FUNCTION: {
            static const std::set<std::string_view> allowed = {"coalesce", "ifnull",    "datetime", "date",  "time",
                                                               "strftime", "julianday", "lower",    "upper", "char",
                                                               "abs",      "nullif",    "length",   "trim"};
            // The function's name is the second argument here. SQL does not tell COALESCE from
            // coalesce, so it is put in lower case before the lookup, and names added to the set
            // must be in lower case.
            std::string lower(s2);
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return allowed.count(lower) ? SQLITE_OK : deny("function " + std::string(s2));
        }
        default: {
            // Serves the message only: an action missing from this map is refused too and shown by
            // its number.
            static const std::map<int, const char*> names = {{SQLITE_ATTACH, "ATTACH"},
                                                             {SQLITE_DETACH, "DETACH"},
                                                             {SQLITE_CREATE_TRIGGER, "TRIGGER"},
                                                             {SQLITE_CREATE_TEMP_TRIGGER, "TRIGGER"},
                                                             {SQLITE_CREATE_VIEW, "VIEW"},
                                                             {SQLITE_CREATE_TEMP_VIEW, "VIEW"},
                                                             {SQLITE_CREATE_TEMP_TABLE, "TEMP TABLE"},
                                                             {SQLITE_CREATE_VTABLE, "VIRTUAL TABLE"},
                                                             {SQLITE_DELETE, "DELETE"},
                                                             {SQLITE_ALTER_TABLE, "ALTER TABLE"},
                                                             {SQLITE_DROP_TABLE, "DROP"}};
            auto it = names.find(action);
            return deny(it != names.end() ? it->second : "statement " + std::to_string(action));
        }
    }
}

// Limits that stay for the life of the scratch connection, while the authorizer is taken off after
// the imported text has run. Migrations and checks work on the imported schema after that, so
// attached databases, triggers, views and extensions stay off for them as well. It has to be
// called before the text runs.
void harden_import_connection(sqlite::Connection& conn) {
    sqlite3* db = conn.raw();
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

constexpr std::string_view kScratchPrefix = "brindle-import-";

// Whether the process of this id is gone (a process we may not signal runs).
bool process_gone(std::string_view pid_text) {
    // Nine digits is at most 999999999, which fits a 32-bit pid. Anything that is not such a
    // number answers false, so a file of unclear origin is kept.
    if (pid_text.empty() || pid_text.size() > 9 || pid_text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const long pid = std::strtol(std::string(pid_text).c_str(), nullptr, 10);
    // Signal 0 sends nothing and just asks whether the process exists. The pid must be above 0,
    // since kill(0) means the caller's own process group. If the system has given the pid to a new
    // process, the writer looks alive and its file waits for a later sweep.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool older_than(const fs::path& file, std::chrono::minutes age) {
    std::error_code ec;
    auto when = fs::last_write_time(file, ec);
    // Uses the file clock, as its epoch need not be the system clock's. An unreadable time, or one
    // in the future, counts as not older, so the file stays.
    return !ec && fs::file_time_type::clock::now() - when > age;
}

// "brindle-import-<pid>-XXXXXX" and its "-journal", "-wal", "-shm": the
// writer's pid. The older "brindle-import-XXXXXX" names carry none.
std::optional<std::string_view> scratch_owner(std::string_view name) {
    if (name.substr(0, kScratchPrefix.size()) != kScratchPrefix) return std::nullopt;
    std::string_view rest = name.substr(kScratchPrefix.size());
    auto dash = rest.find('-');
    // There are three answers: none for a foreign name, an empty text for brindle-import-ab12cd,
    // and 4711 for brindle-import-4711-ab12cd. The caller has to treat the empty one apart,
    // because it cannot ask for a process then.
    if (dash == std::string_view::npos) return std::string_view();
    return rest.substr(0, dash);
}

// "<id>.sql.tmp.<pid>.<ns>": the writer's pid.
std::optional<std::string_view> backup_temp_owner(std::string_view name) {
    auto at = name.find(".sql.tmp.");
    if (at == std::string_view::npos) return std::nullopt;
    // Nine is the length of ".sql.tmp.". From x.sql.tmp.4711.99 this leaves 4711.99, and the part
    // before the point is the pid.
    std::string_view rest = name.substr(at + 9);
    auto dot = rest.find('.');
    if (dot == std::string_view::npos || rest.substr(dot + 1).find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return rest.substr(0, dot);
}

// "db_backup_<date>_<time>_<ns>_<pid>_<n>.db" (and its ".partial"): the writer's pid.
std::optional<std::string_view> db_backup_owner(std::string_view name) {
    if (name.rfind("db_backup_", 0) != 0) return std::nullopt;
    if (name.ends_with(kPartialSuffix)) name.remove_suffix(kPartialSuffix.size());
    if (!name.ends_with(".db")) return std::nullopt;
    name.remove_suffix(3);
    // Counting from the right avoids reading date and time: in a name ending in _4711_3 the last
    // underscore stands before 3, the one before it in front of 4711, and the text between them is
    // the answer.
    auto last = name.rfind('_');
    if (last == std::string_view::npos) return std::nullopt;
    auto before = name.rfind('_', last - 1);
    if (before == std::string_view::npos) return std::nullopt;
    return name.substr(before + 1, last - before - 1);
}

// Whether an SQLite file is whole: its header, and as many pages as the header
// counts (a copy cut short by a kill has fewer).
bool whole_database_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char h[100] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
    // The literal has 15 characters; its closing zero byte is the sixteenth of the file's
    // signature and is compared too.
    if (std::memcmp(h, "SQLite format 3", 16) != 0) return false;
    std::uint64_t page = (std::uint64_t(h[16]) << 8) | h[17];
    // Two bytes cannot hold 65536, so the SQLite format stores 1 for that page size.
    if (page == 1) page = 65536;
    const std::uint64_t pages =
        (std::uint64_t(h[28]) << 24) | (std::uint64_t(h[29]) << 16) | (std::uint64_t(h[30]) << 8) | h[31];
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // With a page size of 4096 and a count of 10, the file needs at least 40960 bytes. A page
    // count of 0 is taken as not whole, and so is a file whose size cannot be read.
    return !ec && page >= 512 && pages > 0 && size >= page * pages;
}

// Gives 1 or 0 so that the sweep can add up what was really deleted. A file that is already gone,
// or that cannot be removed, counts 0 and is not logged.
std::size_t remove_leftover(const fs::path& file) {
    std::error_code ec;
    if (!fs::remove(file, ec)) return 0;
    spdlog::info("Removed a file left by an interrupted import or backup: {}", file.string());
    return 1;
}

// Owns the scratch database on disk: create makes the file, the destructor deletes it with the
// side files SQLite may put next to it. In import_sql it is declared before the connection that
// opens the file, so the connection is destroyed first. Do not copy it, since each copy would
// delete the same files.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() {
        // The path stays empty until create has succeeded, so after a failed create there is
        // nothing to delete.
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
            fs::remove(fs::path(path_.string() + "-journal"), ec);
            fs::remove(fs::path(path_.string() + "-wal"), ec);
            fs::remove(fs::path(path_.string() + "-shm"), ec);
        }
    }
    Status create() {
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        if (ec) return std::unexpected(error::io_context("创建临时数据库文件失败", ec));
        // The process id in the name tells a later run that the import which
        // made it was killed (see sweep_import_leftovers).
        std::string tmpl = (dir / (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkstemp writes the real name over the six X in place and creates the file in the same
        // step, so no other process can take the name in between. The string has to be writable,
        // and the path is taken from it afterwards.
        int fd = ::mkstemp(tmpl.data());
        if (fd < 0)
            return std::unexpected(
                error::io_context("创建临时数据库文件失败", std::error_code(errno, std::generic_category())));
        ::close(fd);
        path_ = tmpl;
        return {};
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sums up a schema as a map from a prefixed name to a set: "table:providers" leads to its columns,
// "index:providers" to the names of its indexes. A trigger or view gets a key with an empty set,
// and that key alone makes check_imported_schema refuse it. The prefixes are a contract between
// these two functions.
Result<std::map<std::string, std::set<std::string>>> table_layout(sqlite::Connection& conn) {
    std::map<std::string, std::set<std::string>> layout;
    auto st = conn.prepare("SELECT type, name, tbl_name FROM sqlite_master");
    if (!st) return std::unexpected(sql_error(st.error()));
    std::vector<std::string> tables;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (!*r) break;
        std::string type = st->text(0).value_or("");
        std::string name = st->text(1).value_or("");
        if (type == "table") {
            tables.push_back(name);
        } else if (type == "index") {
            layout["index:" + st->text(2).value_or("")].insert(name);
        } else {
            layout[type + ":" + name]; // trigger or view: never in the layout
        }
    }
    for (const auto& t : tables) {
        auto cols = table_columns(conn, t);
        if (!cols) return std::unexpected(cols.error());
        layout["table:" + t] = std::set<std::string>(cols->begin(), cols->end());
    }
    return layout;
}

} // namespace

// Clears the temp folder of scratch databases, then the backups folder of unfinished files, and
// prunes both kinds of backup. A matching name alone does not get a file deleted: its writer must
// be gone, or the file must have rested for a while. A folder that cannot be read ends its pass
// without an error. The count covers leftovers and not pruned backups.
std::size_t sweep_import_leftovers(const fs::path& backups_folder) {
    std::size_t removed = 0;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) {
        for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            auto owner = scratch_owner(name);
            if (!owner) continue;
            // An older version named its scratch file without its pid: only
            // one no import has touched for an hour is taken for abandoned.
            const bool abandoned =
                owner->empty() ? older_than(it->path(), std::chrono::minutes(60)) : process_gone(*owner);
            // symlink_status does not follow links, so a link or a folder that happens to have a
            // matching name is left alone.
            std::error_code tec;
            if (abandoned && it->symlink_status(tec).type() == fs::file_type::regular)
                removed += remove_leftover(it->path());
        }
    }
    for (fs::directory_iterator it(backups_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        const std::string name = file.filename().string();
        std::error_code tec;
        if (it->symlink_status(tec).type() != fs::file_type::regular) continue;
        if (auto owner = backup_temp_owner(name)) {
            if (process_gone(*owner)) removed += remove_leftover(file);
        } else if (auto writer = db_backup_owner(name)) {
            // Unfinished, or (an older version's) cut short: nothing to restore.
            if (process_gone(*writer) && (name.ends_with(kPartialSuffix) || !whole_database_file(file)))
                removed += remove_leftover(file);
        } else if (file.extension() == ".sql" && fs::file_size(file, tec) == 0 && !tec &&
                   older_than(file, std::chrono::minutes(1))) {
            // An empty .sql file holds nothing to restore. The minute of waiting spares one that
            // another process has just created and not yet written.
            removed += remove_leftover(file);
        }
    }
    // The whole backups of killed imports (their safety copies) were never
    // counted into the rotation: they are now.
    cleanup_db_backups(backups_folder);
    prune_oldest_files(backups_folder, ".sql", kSqlBackupRetain, "删除旧 SQL 备份失败 ");
    return removed;
}

// Judges a file by its first 512 bytes, so a large one is not loaded. A shorter file makes read
// fail, and gcount then says how much is valid. The skipping of byte order marks and white space
// has to match import_sql, or a file could pass here and be refused there.
bool is_sql_export_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string head(512, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::string_view lead = head;
    while (lead.substr(0, 3) == "\xEF\xBB\xBF") lead.remove_prefix(3);
    while (!lead.empty() && std::isspace(static_cast<unsigned char>(lead.front()))) lead.remove_prefix(1);
    return lead.substr(0, std::string_view(kExportHeader).size()) == kExportHeader;
}

// A refusal of an imported SQL text, in both languages: the database layer does
// not know which one the user reads.
core::CoreError refusal(const std::string& en, const std::string& zh) {
    return db_error(en + " / " + zh);
}

// Runs twice in an import. Before the migrations it looks at names only, because an older export
// may rightly lack tables and columns. Afterwards it builds a new database in memory and demands
// the same layout in both directions: nothing extra and nothing missing.
Status check_imported_schema(sqlite::Connection& conn, bool after_migration) {
    std::map<std::string, std::set<std::string>> want;
    std::optional<sqlite::Connection> fresh;
    if (after_migration) {
        auto f = sqlite::Connection::open_memory();
        if (!f) return std::unexpected(sql_error(f.error()));
        fresh = std::move(*f);
        // The same two calls import_sql made on the imported database, in the same order, so a
        // difference found below comes from the imported text and not from the way the schema was
        // built.
        if (auto st = schema::create_tables_on_conn(*fresh); !st) return st;
        if (auto st = schema::apply_schema_migrations_on_conn(*fresh); !st) return st;
        auto w = table_layout(*fresh);
        if (!w) return std::unexpected(w.error());
        want = std::move(*w);
    }
    auto got = table_layout(conn);
    if (!got) return std::unexpected(got.error());
    for (const auto& [key, cols] : *got) {
        if (key.rfind("table:", 0) == 0) {
            // Both prefixes, "table:" and "index:", have six characters.
            std::string name = key.substr(6);
            if (name == "sqlite_sequence") continue;
            // In the first run want is empty, so asking it then would refuse every table.
            bool known = after_migration ? want.count(key) > 0 : importable_table(name);
            if (!known)
                return std::unexpected(refusal("the imported SQL has a table this version does not take: " + name,
                                               "导入的 SQL 包含不受支持的表: " + name));
            if (after_migration)
                for (const auto& c : want[key])
                    if (!cols.count(c))
                        return std::unexpected(refusal("the imported SQL's table " + name + " lacks the column " + c,
                                                       "导入的 SQL 表 " + name + " 缺少列: " + c));
        } else if (key.rfind("index:", 0) == 0) {
            std::string table = key.substr(6);
            if (!importable_table(table) || (after_migration && !want.count("table:" + table)))
                return std::unexpected(refusal("the imported SQL has an index this version does not take: " + table,
                                               "导入的 SQL 包含不受支持的索引: " + table));
        } else {
            return std::unexpected(refusal("the imported SQL has an object this version does not take: " + key,
                                           "导入的 SQL 包含不受支持的对象: " + key));
        }
    }
    // The rest compares against fresh, which is filled in the second run alone.
    if (!after_migration) return {};
    // Same tables and columns is not enough: an extra UNIQUE index, a CHECK, a
    // changed type or default would make later writes fail or change meaning.
    auto expected = describe_tables(*fresh);
    if (!expected) return std::unexpected(expected.error());
    auto actual = describe_tables(conn);
    if (!actual) return std::unexpected(actual.error());
    for (const auto& [table, lines] : *actual) {
        auto it = expected->find(table);
        if (it == expected->end())
            return std::unexpected(refusal("the imported SQL has a table this version does not take: " + table,
                                           "导入的 SQL 包含不受支持的表: " + table));
        const std::vector<std::string>& wanted = it->second;
        std::vector<std::string> extra, missing;
        // set_difference needs both lists sorted in the same order, so describe_tables has to
        // deliver its lines sorted. What only the import has goes to extra, what only this version
        // has to missing.
        std::set_difference(lines.begin(), lines.end(), wanted.begin(), wanted.end(), std::back_inserter(extra));
        std::set_difference(wanted.begin(), wanted.end(), lines.begin(), lines.end(), std::back_inserter(missing));
        if (!extra.empty())
            return std::unexpected(
                refusal("the imported SQL's table " + table + " is laid out unlike this version's: " + extra.front(),
                        "导入的 SQL 表 " + table + " 的结构与当前版本不同: " + extra.front()));
        if (!missing.empty())
            return std::unexpected(refusal(
                "the imported SQL's table " + table + " is laid out unlike this version's, lacking: " + missing.front(),
                "导入的 SQL 表 " + table + " 的结构与当前版本不同，缺少: " + missing.front()));
    }
    // The loop above goes through the tables the import has, so a table it lacks altogether shows
    // up only here.
    for (const auto& [table, lines] : *expected)
        if (!actual->count(table))
            return std::unexpected(refusal("the imported SQL lacks the table " + table, "导入的 SQL 缺少表: " + table));
    return {};
}

Status validate_imported_data(sqlite::Connection& conn) {
    auto p = conn.query_int("SELECT COUNT(*) FROM providers");
    if (!p) return std::unexpected(sql_error(p.error()));
    auto m = conn.query_int("SELECT COUNT(*) FROM mcp_servers");
    if (!m) return std::unexpected(sql_error(m.error()));
    // An import replaces the whole database, so text with neither a provider nor an MCP server
    // would leave the user without both. One of either kind is enough.
    if (*p == 0 && *m == 0) return std::unexpected(error::config_error("导入的 SQL 未包含有效的供应商或 MCP 数据"));
    // A provider's settings become its tool's live file at the next switch:
    // text that is not a JSON object there (broken text, a number, nesting
    // deeper than the reader takes) would be written over the user's file.
    auto st = conn.prepare("SELECT app_type, id, settings_config FROM providers ORDER BY app_type, id");
    if (!st) return std::unexpected(sql_error(st.error()));
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (!*r) break;
        auto text = st->optional_text(2);
        bool object = false;
        // A read error, a NULL and text that does not parse all leave object false, and so does
        // valid JSON of another kind: 5 and [1] are refused, {} is accepted.
        if (text && *text)
            if (auto settings = json::parse(**text)) object = settings->is_object();
        if (!object) {
            const std::string provider = st->text(0).value_or("") + "/" + st->text(1).value_or("");
            return std::unexpected(
                refusal("the imported SQL has an invalid provider configuration: the settings_config of " + provider +
                            " is not a JSON object",
                        "导入的 SQL 包含无效的供应商配置: " + provider + " 的 settings_config 不是 JSON 对象"));
        }
    }
    return {};
}

// Puts this machine's data back into an imported database: s is the local snapshot and is just
// read, t is the scratch database and is changed. A failure can leave t half done; import_sql then
// gives up the scratch file, and the live database has not been touched yet.
Status restore_local_data(sqlite::Connection& s, sqlite::Connection& t, const SyncDataPolicy& policy) {
    auto both_have = [&](const std::string& table) -> Result<bool> {
        auto a = schema::table_exists(s, table);
        // Passes on an error as well as a plain false, so the second database is asked only when
        // the first one has the table.
        if (!a || !*a) return a;
        return schema::table_exists(t, table);
    };
    for (const auto& table : policy.local_only_tables) {
        auto both = both_have(table);
        if (!both) return std::unexpected(both.error());
        if (!*both) continue;
        auto cols = table_columns(s, table);
        if (!cols) return std::unexpected(cols.error());
        if (cols->empty()) continue;
        // The local rows replace the imported ones and are not merged with them, so request logs
        // in the text do not mix with this machine's.
        if (auto r = t.exec("DELETE FROM " + quote_identifier(table)); !r)
            return std::unexpected(sql_error(r.error(), "清空表 " + table + " 失败: "));
        std::string insert = "INSERT INTO " + quote_identifier(table) + " (";
        std::string params;
        for (std::size_t i = 0; i < cols->size(); ++i) {
            insert += (i ? ", " : "") + quote_identifier((*cols)[i]);
            // SQLite counts parameters from 1, while columns are counted from 0: three columns
            // give ?1, ?2, ?3, and the copy loop binds column i to parameter i + 1.
            params += (i ? ", ?" : "?") + std::to_string(i + 1);
        }
        insert += ") VALUES (" + params + ")";
        std::string select = "SELECT ";
        for (std::size_t i = 0; i < cols->size(); ++i) select += (i ? ", " : "") + quote_identifier((*cols)[i]);
        select += " FROM " + quote_identifier(table);
        auto src = s.prepare(select);
        if (!src) return std::unexpected(sql_error(src.error(), "读取表 " + table + " 失败: "));
        auto dst = t.prepare(insert);
        if (!dst) return std::unexpected(sql_error(dst.error(), "恢复表 " + table + " 数据失败: "));
        for (;;) {
            auto r = src->step();
            if (!r) return std::unexpected(sql_error(r.error()));
            if (!*r) break;
            // SQLite refuses new bindings on a statement that has run and not been reset, so this
            // comes before the bind calls of each row.
            dst->reset();
            for (int i = 0; i < static_cast<int>(cols->size()); ++i) (void)dst->bind(i + 1, src->value(i));
            if (auto x = dst->run(); !x)
                return std::unexpected(sql_error(x.error(), "恢复表 " + table + " 数据失败: "));
        }
    }
    // These tables are emptied and nothing is copied into them, so they start afresh after the
    // import. Our sync export already leaves their rows out; this also covers text that has them.
    for (const auto& table : policy.reset_tables) {
        auto e = schema::table_exists(t, table);
        if (!e) return std::unexpected(e.error());
        if (!*e) continue;
        if (auto r = t.exec("DELETE FROM " + quote_identifier(table)); !r)
            return std::unexpected(sql_error(r.error(), "清空表 " + table + " 失败: "));
    }
    if (!policy.local_settings_keys.empty()) {
        auto both = both_have("settings");
        if (!both) return std::unexpected(both.error());
        if (*both) {
            for (const auto& key : policy.local_settings_keys) {
                // Stays none when the local database has no such key, or a NULL under it. The
                // imported row is then deleted with nothing in its place, so another machine's
                // value does not come in.
                std::optional<std::string> local;
                auto st = s.prepare("SELECT value FROM settings WHERE key = ?1");
                if (!st) return std::unexpected(sql_error(st.error(), "读取本地 settings 键 " + key + " 失败: "));
                (void)st->bind(1, key);
                auto r = st->step();
                if (!r) return std::unexpected(sql_error(r.error(), "读取本地 settings 键 " + key + " 失败: "));
                if (*r) {
                    auto v = st->optional_text(0);
                    if (!v) return std::unexpected(sql_error(v.error(), "读取本地 settings 键 " + key + " 失败: "));
                    local = *v;
                }
                // Deleting first means the INSERT below cannot meet a row with the same key.
                if (auto d = t.execute("DELETE FROM settings WHERE key = ?1", key); !d)
                    return std::unexpected(sql_error(d.error(), "清理远端 settings 键 " + key + " 失败: "));
                if (local)
                    if (auto i = t.execute("INSERT INTO settings (key, value) VALUES (?1, ?2)", key, *local); !i)
                        return std::unexpected(sql_error(i.error(), "恢复本地 settings 键 " + key + " 失败: "));
            }
        }
    }
    // Restores single columns and leaves the rest of the row as imported. Rows are matched by the
    // key column, here app_type: a local row without an imported partner changes nothing, and an
    // imported row without a local one keeps its imported values.
    for (const auto& rule : policy.keyed_column_rules) {
        auto both = both_have(rule.table);
        if (!both) return std::unexpected(both.error());
        if (!*both) continue;
        auto lc = table_columns(s, rule.table);
        if (!lc) return std::unexpected(lc.error());
        auto ic = table_columns(t, rule.table);
        if (!ic) return std::unexpected(ic.error());
        if (!contains(*lc, rule.key_column) || !contains(*ic, rule.key_column)) continue;
        // Just the columns that both databases have, as the statements below name them on both
        // sides.
        std::vector<std::string> kept;
        for (const auto& c : rule.local_columns)
            if (contains(*lc, c) && contains(*ic, c)) kept.push_back(c);
        if (kept.empty()) continue;
        std::string select = "SELECT " + quote_identifier(rule.key_column);
        for (const auto& c : kept) select += ", " + quote_identifier(c);
        select += " FROM " + quote_identifier(rule.table);
        std::string update = "UPDATE " + quote_identifier(rule.table) + " SET ";
        for (std::size_t i = 0; i < kept.size(); ++i)
            update += (i ? ", " : "") + quote_identifier(kept[i]) + " = ?" + std::to_string(i + 1);
        // With four kept columns, SET uses ?1 to ?4 and WHERE uses ?5. In the SELECT the key is
        // column 0 and the kept ones are 1 to 4, so for these the column and the parameter have
        // the same number, and column 0 is bound last.
        update += " WHERE " + quote_identifier(rule.key_column) + " = ?" + std::to_string(kept.size() + 1);
        auto src = s.prepare(select);
        if (!src) return std::unexpected(sql_error(src.error(), "读取本地表 " + rule.table + " 的列组失败: "));
        auto dst = t.prepare(update);
        if (!dst) return std::unexpected(sql_error(dst.error(), "恢复本地表 " + rule.table + " 的列组失败: "));
        for (;;) {
            auto r = src->step();
            if (!r) return std::unexpected(sql_error(r.error()));
            if (!*r) break;
            dst->reset();
            for (std::size_t i = 0; i < kept.size(); ++i)
                (void)dst->bind(static_cast<int>(i + 1), src->value(static_cast<int>(i + 1)));
            (void)dst->bind(static_cast<int>(kept.size() + 1), src->value(0));
            if (auto x = dst->run(); !x)
                return std::unexpected(sql_error(x.error(), "恢复本地表 " + rule.table + " 的列组失败: "));
        }
    }
    return {};
}

// Applied to each import, with or without a policy, so failover does not come in switched on. A
// database without the table or the column has nothing to clear and counts as success.
Status clear_imported_auto_failover(sqlite::Connection& conn) {
    auto e = schema::table_exists(conn, "proxy_config");
    if (!e) return std::unexpected(e.error());
    if (!*e) return {};
    auto cols = table_columns(conn, "proxy_config");
    if (!cols) return std::unexpected(cols.error());
    if (!contains(*cols, "auto_failover_enabled")) return {};
    if (auto r =
            conn.exec("UPDATE proxy_config\n    SET auto_failover_enabled = 0\n    WHERE auto_failover_enabled != 0");
        !r)
        return std::unexpected(sql_error(r.error(), "清理导入的自动故障转移状态失败: "));
    return {};
}

// Returns the name of the safety backup without its extension, or an empty string when there was
// no file to back up. The order of the steps is the protection: until the backup near the end, an
// error leaves the live database's contents as they were.
Result<std::string> import_sql(Database& db, std::string_view text, const SyncDataPolicy* policy) {
    std::string_view x1 = text;
    while (x1.substr(0, 3) == "\xEF\xBB\xBF") x1.remove_prefix(3);
    std::string_view lead = x1;
    while (!lead.empty() && std::isspace(static_cast<unsigned char>(lead.front()))) lead.remove_prefix(1);
    if (lead.substr(0, std::string_view(kExportHeader).size()) != kExportHeader)
        return std::unexpected(error::core_error_localized("backup.sql.invalid_format",
                                                           "仅支持导入由 Brindle 导出的 SQL 备份文件。",
                                                           "Only SQL backups exported by Brindle are supported."));
    // Taken only for a sync; restore_local_data reads it further down. Without a policy it stays
    // empty and must not be dereferenced.
    std::optional<sqlite::Connection> local;
    if (policy) {
        auto s = snapshot_to_memory(db);
        if (!s) return std::unexpected(s.error());
        local = std::move(*s);
    }
    // Scratch databases of imports killed earlier go before this one makes its own.
    if (db.path()) (void)sweep_import_leftovers(db.path()->parent_path() / "backups");
    TempFile tmp;
    if (auto st = tmp.create(); !st) return std::unexpected(st.error());
    auto t = sqlite::Connection::open(tmp.path().string(),
                                      sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri | sqlite::kNoMutex);
    if (!t) return std::unexpected(sql_error(t.error()));
    harden_import_connection(*t);
    AuthState auth;
    // Set for the imported text alone. The migrations that follow are the program's own and may
    // need statements it refuses, such as ALTER TABLE, so it is taken off right after the exec, on
    // success and on failure.
    sqlite3_set_authorizer(t->raw(), import_authorizer, &auth);
    auto ran = t->exec(x1);
    sqlite3_set_authorizer(t->raw(), nullptr, nullptr);
    if (!ran) {
        std::string why = auth.denied.empty() ? ran.error().message : "not allowed: " + auth.denied;
        return std::unexpected(db_error("执行 SQL 导入失败: " + why));
    }
    // Text cut off before its COMMIT can run without an error and leave its transaction open. It
    // is refused here, as its rows may be incomplete.
    if (!t->autocommit()) {
        (void)t->exec("ROLLBACK");
        return std::unexpected(db_error("执行 SQL 导入失败: unterminated transaction"));
    }
    // Names are checked before the migrations so that these meet known tables only; the exact
    // layout can be checked just after them, when an older export has caught up.
    if (auto st = check_imported_schema(*t, false); !st) return std::unexpected(st.error());
    if (auto st = schema::create_tables_on_conn(*t); !st) return std::unexpected(st.error());
    if (auto st = schema::apply_schema_migrations_on_conn(*t); !st) return std::unexpected(st.error());
    if (auto st = check_imported_schema(*t, true); !st) return std::unexpected(st.error());
    if (auto st = validate_imported_data(*t); !st) return std::unexpected(st.error());
    if (policy)
        if (auto st = restore_local_data(*local, *t, *policy); !st) return std::unexpected(st.error());
    if (auto st = clear_imported_auto_failover(*t); !st) return std::unexpected(st.error());
    // A sync keeps this machine's log and its quarter-hour sums; any other
    // import has the sums built again from the imported log.
    if (!policy)
        if (auto st = dao::usage_slots::forget_all(*t); !st) return std::unexpected(st.error());
    // Only an import that passed every check touches anything: the safety
    // backup of the live database, then the live database itself.
    auto safety = create_db_backup(db);
    // No import without its safety backup: this stops while the live contents are still unchanged.
    if (!safety) return std::unexpected(safety.error());
    {
        // One guard spans the replacement, the notice and the triggers, so nobody else who takes
        // the lock meets the new contents before all three are done.
        auto g = db.lock();
        if (!g) return std::unexpected(g.error());
        if (auto r = g->conn().restore_from(*t); !r) return std::unexpected(sql_error(r.error()));
        db.note_contents_replaced();
        // check_imported_schema refuses a database with triggers, so the contents just copied have
        // none and they must be put in place again.
        if (auto st = dao::usage_slots::install_triggers(g->conn()); !st) return std::unexpected(st.error());
    }
    // Stands outside the block, so the guard is already released when it runs.
    db.extend_usage_slots("import");
    if (!*safety) return std::string();
    // stem() drops the .db, so the caller gets the bare backup name.
    return safety->value().stem().string();
}

Result<std::string> import_sql_from_file(Database& db, const fs::path& source) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return std::unexpected(error::invalid_input("SQL 文件不存在: " + source.string()));
    std::ifstream in(source, std::ios::binary);
    if (!in) return std::unexpected(error::core_error_io(source, std::make_error_code(std::errc::io_error)));
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Checks the whole file before import_sql sees it, so text in another encoding, such as GBK,
    // ends with an error instead of garbled names in the database.
    if (!valid_utf8(text))
        return std::unexpected(error::core_error_io(source, std::make_error_code(std::errc::illegal_byte_sequence)));
    // With no policy the file's contents win throughout: logs and machine-bound settings are
    // replaced as well, and nothing is carried over from the local database.
    return import_sql(db, text, nullptr);
}

} // namespace brindle::database::backup
