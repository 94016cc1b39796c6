// The guarded SQL import: whatever the text, the import either is refused and
// leaves the database as it was (its schema and the user's row), or leaves a
// database laid out exactly as this version creates it.
#include <cstdlib>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "database/backup.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "fuzz.h"

namespace backup = brindle::database::backup;
using brindle::database::Database;

namespace {

using Layout = std::map<std::string, std::vector<std::string>>;

Layout layout_of(Database& db) {
    auto g = db.lock();
    FUZZ_CHECK(g, "");
    auto d = backup::describe_tables(g->conn());
    FUZZ_CHECK(d, "");
    return *d;
}

// What a refused import must leave as it was, read cheaply: the schema's text
// and cookie, and the user's row. (Describing every table after each refusal
// cost more than the import, and most inputs are refused at once.)
std::string fingerprint(Database& db) {
    auto g = db.lock();
    FUZZ_CHECK(g, "");
    auto q = g->conn().prepare("SELECT (SELECT group_concat(type || ' ' || name || ' ' || coalesce(sql, ''), char(10)) "
                               "FROM sqlite_master) || char(10) || (SELECT COUNT(*) FROM providers WHERE id = 'keep')");
    FUZZ_CHECK(q && q->step().value_or(false), "");
    auto cookie = g->conn().query_int("PRAGMA schema_version");
    FUZZ_CHECK(cookie, "");
    return q->text(0).value_or("?") + "\n" + std::to_string(*cookie);
}

// One database for the whole run, put back from a copy before each input:
// building a fresh one ran every migration (and logged each) for every input.
struct Fixture {
    brindle::database::DatabasePtr db;
    brindle::database::sqlite::Connection pristine;
    Layout fresh;
};

Fixture& fixture() {
    static Fixture f = [] {
        // The import works in a temporary file: in memory where the system has
        // a memory file system, and out of the user's folders in any case.
        ::setenv("TMPDIR", std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp", 1);
        spdlog::set_level(spdlog::level::off);
        auto db = Database::init_memory();
        FUZZ_CHECK(db, "");
        {
            auto g = (*db)->lock();
            FUZZ_CHECK(g->conn().exec("INSERT INTO providers (id, app_type, name, settings_config) VALUES "
                                      "('keep', 'claude', 'K', '{}')"),
                       "");
        }
        auto copy = brindle::database::sqlite::Connection::open_memory();
        FUZZ_CHECK(copy, "");
        {
            auto g = (*db)->lock();
            FUZZ_CHECK(copy->restore_from(g->conn()), "");
        }
        Layout layout = layout_of(**db);
        return Fixture{std::move(*db), std::move(*copy), std::move(layout)};
    }();
    return f;
}

} // namespace

FUZZ_TARGET(sql_import) {
    Fixture& f = fixture();
    {
        auto g = f.db->lock();
        FUZZ_CHECK(g->conn().restore_from(f.pristine), "");
        f.db->note_contents_replaced();
    }
    // (The copy back raised the schema's cookie: it is read after it.)
    const std::string before = fingerprint(*f.db);
    std::string text = std::string(backup::kExportHeader) + "\n" + std::string(data);
    auto r = backup::import_sql(*f.db, text);
    if (r) FUZZ_CHECK(layout_of(*f.db) == f.fresh, text);
    else FUZZ_CHECK(fingerprint(*f.db) == before, text);
}
