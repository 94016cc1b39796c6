// The guarded SQL import: whatever the text, the import either is refused and
// leaves the database as it was, or leaves a database laid out exactly as this
// version creates it.
#include <cstdlib>

#include "database/backup.h"
#include "database/database.h"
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

std::string rows(Database& db) {
    auto g = db.lock();
    auto n = g->conn().query_int("SELECT COUNT(*) FROM providers WHERE id = 'keep'");
    return n ? std::to_string(*n) : "?";
}

} // namespace

FUZZ_TARGET(sql_import) {
    static const Layout fresh = [] {
        // The import works in a temporary file; keep it out of the user's folders.
        ::setenv("TMPDIR", "/tmp", 0);
        auto db = Database::init_memory();
        return layout_of(**db);
    }();
    auto db = Database::init_memory();
    FUZZ_CHECK(db, "");
    {
        auto g = (*db)->lock();
        FUZZ_CHECK(g->conn().exec("INSERT INTO providers (id, app_type, name, settings_config) VALUES "
                                  "('keep', 'claude', 'K', '{}')"),
                   "");
    }
    std::string text = std::string(backup::kExportHeader) + "\n" + std::string(data);
    auto r = backup::import_sql(**db, text);
    FUZZ_CHECK(layout_of(**db) == fresh, text);
    if (!r) FUZZ_CHECK(rows(**db) == "1", text);
}
