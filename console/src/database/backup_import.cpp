// The guarded SQL import: the text runs on a private scratch database under an
// authorizer, the result is checked against this version's layout, and only
// then copied over the live database.
#include "database/backup.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "core/provider.h"
#include "database/backup_common.h"
#include "database/schema.h"
#include "json/reader.h"
#include "json/writer.h"

namespace brindle::database::backup {

using error::db_error;

namespace {

// Names an export of this or an earlier edition may create.
bool importable_table(std::string_view name) {
    // Asked twice: by the authorizer while the text runs, and by check_imported_schema before the
    // migrations. The comparison is exact, so a known name in other letter case is refused.
    const auto& t = schema::current_tables();
    const auto& retired = schema::retired_tables();
    return std::find(t.begin(), t.end(), name) != t.end() ||
           std::find(retired.begin(), retired.end(), name) != retired.end() || name == "failover_queue" ||
           name == "circuit_breaker_config";
}

// The tables of an earlier edition that this one leaves out of an imported copy.
Status drop_retired_tables(sqlite::Connection& conn) {
    // Has to run after the authorizer is taken off, which denies DROP, and before the second
    // schema check, which refuses tables that a fresh database lacks.
    for (const auto& table : schema::retired_tables())
        if (auto r = conn.exec("DROP TABLE IF EXISTS " + quote_identifier(table)); !r)
            return std::unexpected(sql_error(r.error(), "删除表 " + table + " 失败: "));
    return {};
}

// Carries the reason for a refusal out of the SQLite callback. When it stays empty, a failed run
// was the SQL's own error and not a denial.
struct AuthState {
    std::string denied;
};

// SQLite calls this while it compiles a statement, so a denied statement fails before it runs,
// although those before it have already changed the scratch database. What a1 and a2 mean depends
// on the action: for an index they are its name and its table, for a function the name comes in
// a2.
int import_authorizer(void* user, int action, const char* a1, const char* a2, const char* /*db*/,
                      const char* /*trigger*/) {
    auto* state = static_cast<AuthState*>(user);
    auto deny = [&](std::string what) {
        // The first denial is kept, since that is the one that stopped the text.
        if (state->denied.empty()) state->denied = std::move(what);
        return SQLITE_DENY;
    };
    // SQLite passes null for arguments an action does not use, and a string_view must not be built
    // from null.
    std::string_view s1 = a1 ? a1 : "", s2 = a2 ? a2 : "";
    switch (action) {
        case SQLITE_CREATE_TABLE:
            // sqlite_sequence is made by SQLite itself for AUTOINCREMENT tables.
            return importable_table(s1) || s1 == "sqlite_sequence" ? SQLITE_OK
                                                                   : deny("CREATE TABLE " + std::string(s1));
        // Judged by the table it belongs to, not by its own name, which is free; the name serves
        // only for the message.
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
            // SQLite matches function names without regard to case, so DATETIME and datetime must
            // meet the same entry.
            std::string lower(s2);
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return allowed.count(lower) ? SQLITE_OK : deny("function " + std::string(s2));
        }
        // Whatever is not admitted above is denied, also actions a later SQLite may add. The map
        // only makes the message readable: an action missing from it, say code 28, is reported as
        // "statement 28".
        default: {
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

// These settings belong to the connection and outlast the authorizer, so they also hold while the
// migrations run: a migration step that needs ATTACH, a trigger or a view would fail here. They
// must be set before the text is executed.
void harden_import_connection(sqlite::Connection& conn) {
    sqlite3* db = conn.raw();
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // With this off, defaults, CHECK constraints and indexes in the imported schema cannot call
    // application functions unless those are marked innocuous.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

// Owns the scratch database's file and removes it, with the journals SQLite may leave beside it,
// on every way out of the import. It must be declared before the connection that uses the file, so
// that the connection closes first.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() {
        // An empty path means create did not succeed, so there is nothing to delete. Removal
        // errors are ignored because the journals often do not exist.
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
        if (ec)
            return std::unexpected(error::io_context("创建临时数据库文件失败", ec)
                                       .in_english("Failed to create the temporary database file"));
        // The process id in the name tells a later run that the import which
        // made it was killed (see sweep_import_leftovers).
        std::string tmpl = (dir / (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkstemp writes the chosen name over the X's in tmpl and creates the file in the same
        // step, so no other process can take the name in between.
        int fd = ::mkstemp(tmpl.data());
        if (fd < 0)
            return std::unexpected(
                error::io_context("创建临时数据库文件失败", std::error_code(errno, std::generic_category()))
                    .in_english("Failed to create the temporary database file"));

        ::close(fd);
        // Set only once the file exists, so the destructor cannot delete a file this object did
        // not make. The descriptor is closed because SQLite opens the file by name.
        path_ = tmpl;
        return {};
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Builds a flat map for check_imported_schema: "table:providers" holds that table's column names,
// "index:providers" the names of the indexes on it, and any other object gets a key such as
// "view:x" with an empty set.
Result<std::map<std::string, std::set<std::string>>> table_layout(sqlite::Connection& conn) {
    std::map<std::string, std::set<std::string>> layout;
    auto st = conn.prepare("SELECT type, name, tbl_name FROM sqlite_master");
    if (!st) return std::unexpected(sql_error(st.error()));
    std::vector<std::string> tables;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (!*r) break;
        // A type that cannot be read becomes empty text and lands in the last branch, so its key
        // matches no known prefix and the schema check refuses it.
        std::string type = st->text(0).value_or("");
        std::string name = st->text(1).value_or("");
        if (type == "table") {
            tables.push_back(name);
        } else if (type == "index") {
            layout["index:" + st->text(2).value_or("")].insert(name);
        } else {
            // Indexing the map is enough to add the key; the check refuses the object for its key
            // alone.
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

// A refusal of an imported SQL text, in both languages as the program's other
// two-language texts read ("中文 (English)"): the database layer does not know
// which one the user reads.
core::CoreError refusal(const std::string& en, const std::string& zh) {
    return db_error(zh + " (" + en + ")");
}

} // namespace

// Called twice by import_sql. Before the migrations only names are judged, since an older export
// may lack tables and columns. Afterwards the layout is compared with a reference database built
// on the spot, so a change to the schema code needs no second list here.
Status check_imported_schema(sqlite::Connection& conn, bool after_migration) {
    std::map<std::string, std::set<std::string>> want;
    std::optional<sqlite::Connection> fresh;
    if (after_migration) {
        auto f = sqlite::Connection::open_memory();
        if (!f) return std::unexpected(sql_error(f.error()));
        fresh = std::move(*f);
        // The reference goes through the same two steps, in the same order, as the imported copy,
        // so what the migrations themselves add does not count as a difference.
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
            // Both "table:" and "index:" are six characters long, so the rest is the table's name.
            std::string name = key.substr(6);
            if (name == "sqlite_sequence") continue;
            bool known = after_migration ? want.count(key) > 0 : importable_table(name);
            if (!known)
                return std::unexpected(refusal("the imported SQL has a table this version does not take: " + name,
                                               "导入的 SQL 包含不受支持的表: " + name));
            // Finds missing columns only. Extra ones pass here and are caught by the line
            // comparison further down. The key is known to exist, so want[key] adds nothing.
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
        // set_difference needs both lists sorted, which describe_tables provides. A column whose
        // type changed shows up in both results, once as the imported line and once as the wanted
        // one, and is reported as the extra.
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
    // The loop above visits only tables the import has, so one that is absent altogether is found
    // here.
    for (const auto& [table, lines] : *expected)
        if (!actual->count(table))
            return std::unexpected(refusal("the imported SQL lacks the table " + table, "导入的 SQL 缺少表: " + table));
    return {};
}

// Refuses an import without providers and MCP servers (either one is enough) or with a blank
// provider id, and rewrites unusable provider settings in place. Both tables must exist, so it
// runs after the schema check.
Status validate_imported_data(sqlite::Connection& conn) {
    auto p = conn.query_int("SELECT COUNT(*) FROM providers");
    if (!p) return std::unexpected(sql_error(p.error()));
    auto m = conn.query_int("SELECT COUNT(*) FROM mcp_servers");
    if (!m) return std::unexpected(sql_error(m.error()));
    if (*p == 0 && *m == 0)
        return std::unexpected(error::config_error("导入的 SQL 未包含有效的供应商或 MCP 数据")
                                   .in_english("The imported SQL holds no valid providers or MCP data"));
    // A provider's settings are stored as the record reads them: text that is
    // no JSON (broken text, nesting deeper than the reader takes) reads as
    // null, as it does in the program's own database, so its own export comes
    // back whole. The live writers refuse a value that is no JSON object, so
    // none is ever written over a tool's file.
    auto st = conn.prepare("SELECT app_type, id, settings_config FROM providers ORDER BY app_type, id");
    if (!st) return std::unexpected(sql_error(st.error()));
    // Collected first and updated after the loop, because changing rows of a table while a SELECT
    // still walks it can alter what the SELECT returns.
    std::vector<std::array<std::string, 3>> reread;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (!*r) break;
        // An empty id cannot be told apart from "no current provider" (as the legacy import refuses it).
        if (text::trim(st->text(1).value_or(""), text::kLineSpace).empty())
            return std::unexpected(
                error::core_error_localized("provider.id.empty", "供应商 ID 不能为空", "Provider ID cannot be empty"));
        auto text = st->optional_text(2);
        // A NULL or unreadable column counts as empty text, which is no JSON object and so gets
        // rewritten.
        const std::string stored = text && *text ? **text : std::string();
        // Valid JSON that is not an object, such as a list, is rewritten as well; a proper object
        // keeps its stored text byte for byte.
        if (auto parsed = json::parse_record(stored); !parsed || !parsed->is_object())
            reread.push_back({st->text(0).value_or(""), st->text(1).value_or(""),
                              json::to_record_string(core::settings_from_column(stored))});
    }
    // The row is addressed by app type and id together, since the same id may stand under two app
    // types.
    for (const auto& [app, id, value] : reread)
        if (auto r = conn.execute("UPDATE providers SET settings_config = ?1 WHERE app_type = ?2 AND id = ?3", value,
                                  app, id);
            !r)
            return std::unexpected(sql_error(r.error()));
    return {};
}

// Switches automatic failover off in the imported copy, so the setting does not arrive turned on.
// import_sql calls it after restore_local_data, so rows put back from this machine are covered
// too. A missing table or column counts as success.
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

// Replaces the live database with the one the text describes. All work happens on the scratch
// database, and an error before the final copy leaves the live contents as they were. The order
// matters: run the text, check names, complete and migrate the tables, drop retired ones, check
// the layout, check the data, put back local data, and only then back up and copy.
Result<std::string> import_sql(Database& db, std::string_view text, const SyncDataPolicy* policy) {
    // begins_as_export strips the marks from its own copy of the view, so they are taken off here
    // for the text that is executed.
    std::string_view x1 = text;
    while (x1.substr(0, 3) == "\xEF\xBB\xBF") x1.remove_prefix(3);
    if (!begins_as_export(x1))
        return std::unexpected(error::core_error_localized("backup.sql.invalid_format",
                                                           "仅支持导入由 Brindle 导出的 SQL 备份文件。",
                                                           "Only SQL backups exported by Brindle are supported."));
    // Holds this machine's data for restore_local_data; without a policy the import replaces
    // everything and no snapshot is needed.
    std::optional<sqlite::Connection> local;
    if (policy) {
        auto s = snapshot_to_memory(db);
        if (!s) return std::unexpected(s.error());
        local = std::move(*s);
    }
    // Scratch databases of imports killed earlier go before this one makes its own.
    if (db.path()) (void)sweep_import_leftovers(db.path()->parent_path() / "backups");
    // Declared before the connection t, so at the end of the function t closes first and the files
    // are deleted after it.
    TempFile tmp;
    if (auto st = tmp.create(); !st) return std::unexpected(st.error());
    auto t = sqlite::Connection::open(tmp.path().string(),
                                      sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri | sqlite::kNoMutex);
    if (!t) return std::unexpected(sql_error(t.error()));
    harden_import_connection(*t);
    // The scratch database is thrown away whatever happens (a crash leaves it
    // to the next import's sweep): its steps need no journal file and no sync
    // to the disk, which made a sync's import take seconds on a busy disk.
    if (auto st = t->exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"); !st)
        return std::unexpected(sql_error(st.error()));
    // SQLite keeps a pointer to this while the authorizer is set, so it must live until the
    // authorizer is removed.
    AuthState auth;
    sqlite3_set_authorizer(t->raw(), import_authorizer, &auth);
    auto ran = t->exec(x1);
    // Taken off before the program's own steps, which need what it denies: dropping retired tables
    // and updating provider and proxy rows.
    sqlite3_set_authorizer(t->raw(), nullptr, nullptr);
    if (!ran) {
        // A denial explains the failure better than SQLite's general message, so it is preferred
        // when there is one.
        std::string why = auth.denied.empty() ? ran.error().message : "not allowed: " + auth.denied;
        return std::unexpected(
            db_error("执行 SQL 导入失败: " + why).in_english("Running the SQL import failed: " + why));
    }
    // Every statement may have succeeded and the text still be cut short: a file that ends before
    // its COMMIT leaves the transaction open, and its rows must not pass for a whole import.
    if (!t->autocommit()) {
        (void)t->exec("ROLLBACK");
        return std::unexpected(db_error("执行 SQL 导入失败: unterminated transaction")
                                   .in_english("Running the SQL import failed: unterminated transaction"));
    }
    // Comes before create_tables_on_conn, so what is judged is what the text alone made.
    if (auto st = check_imported_schema(*t, false); !st) return std::unexpected(st.error());
    // Adds the tables an older export does not have; the migrations then work on a full set.
    if (auto st = schema::create_tables_on_conn(*t); !st) return std::unexpected(st.error());
    if (auto st = schema::apply_schema_migrations_on_conn(*t); !st) return std::unexpected(st.error());
    if (auto st = drop_retired_tables(*t); !st) return std::unexpected(st.error());
    if (auto st = check_imported_schema(*t, true); !st) return std::unexpected(st.error());
    if (auto st = validate_imported_data(*t); !st) return std::unexpected(st.error());
    if (policy)
        if (auto st = restore_local_data(*local, *t, *policy); !st) return std::unexpected(st.error());
    if (auto st = clear_imported_auto_failover(*t); !st) return std::unexpected(st.error());
    // Only an import that passed every check touches anything: the safety
    // backup of the live database, then the live database itself.
    auto safety = create_db_backup(db);
    // Without the safety copy the import stops here, before the live database is changed. A
    // successful result may still be empty, for instance for an in-memory database.
    if (!safety) return std::unexpected(safety.error());
    {
        // create_db_backup takes and gives back the lock by itself, so it is finished before the
        // lock is taken here for the overwrite.
        auto g = db.lock();
        if (!g) return std::unexpected(g.error());
        if (auto r = g->conn().restore_from(*t); !r) return std::unexpected(sql_error(r.error()));
        // Reported only after the copy succeeded, and while the lock is still held.
        db.note_contents_replaced();
    }
    if (!*safety) return std::string();
    // stem drops the last extension only, so a.db becomes a.
    return safety->value().stem().string();
}

// Reads the whole file into memory and imports it without a policy, so no data of this machine is
// put back afterwards.
Result<std::string> import_sql_from_file(Database& db, const fs::path& source) {
    std::error_code ec;
    if (!fs::exists(source, ec))
        return std::unexpected(error::invalid_input("SQL 文件不存在: " + source.string())
                                   .in_english("SQL file not found: " + source.string()));
    std::ifstream in(source, std::ios::binary);
    if (!in) return std::unexpected(error::core_error_io(source, std::make_error_code(std::errc::io_error)));
    std::ostringstream ss;
    // An empty file gives empty text, which import_sql refuses for its missing header.
    ss << in.rdbuf();
    std::string text = ss.str();
    // import_sql does not check the encoding itself, so bytes read from a file are checked here
    // first.
    if (!valid_utf8(text))
        return std::unexpected(error::core_error_io(source, std::make_error_code(std::errc::illegal_byte_sequence)));
    return import_sql(db, text, nullptr);
}

} // namespace brindle::database::backup
