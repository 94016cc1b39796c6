// Opening brindle.db: the current layout, migrations from every earlier version,
// refusal of newer files, the price seed and the repairs every opening runs.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "database/backup.h"
#include "database/database.h"
#include "../common/log_capture.h"
#include "database/schema.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::database::Database;
using dbtest::RawDb;
namespace fs = std::filesystem;

namespace {

// Joins the column texts that exist at version `v`; each part carries the version that introduced
// it. Parts need not be sorted by version: a key or foreign key clause is tagged 0 yet comes last,
// because SQLite wants table constraints after the columns. For `provider_endpoints`, v = 0 keeps
// the first part and the foreign key and leaves out `added_at`; v = 1 keeps all three.
std::string cols(std::initializer_list<std::pair<int, const char*>> parts, int v) {
    std::string out;
    for (const auto& [since, text] : parts) {
        if (v < since) continue;
        // The comma depends on what has been written so far, not on the part's position, so a
        // skipped part leaves neither a leading nor a doubled comma.
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// A database file in the layout of schema version `v`, as the migration steps
// describe the older layouts, with one row of user data per table.
void build_fixture(const fs::path& file, int v) {
    RawDb db(file);
    // Row r1 gets the current time. The maintenance test at the end of this file shows a log row
    // with a very old `created_at` being folded into the daily sums, while the migration test
    // needs to read r1 back from the log itself.
    std::string now = std::to_string(std::time(nullptr));
    // A version 0 file has neither `meta` nor `is_current` here. The row p1 inserted further down
    // names only the version 0 columns, so the `{}` the migration test reads from `meta` comes
    // from a column default, whether this table's or the migrated one's.
    db.exec("CREATE TABLE providers (" +
            cols({{0, "id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, settings_config TEXT NOT NULL, "
                      "website_url TEXT"},
                  {1, "category TEXT, created_at INTEGER, sort_index INTEGER, notes TEXT, icon TEXT, icon_color TEXT, "
                      "meta TEXT NOT NULL DEFAULT '{}', is_current BOOLEAN NOT NULL DEFAULT 0"},
                  {2, "cost_multiplier TEXT NOT NULL DEFAULT '1.0', limit_daily_usd TEXT, limit_monthly_usd TEXT, "
                      "provider_type TEXT, in_failover_queue BOOLEAN NOT NULL DEFAULT 0"},
                  {0, "PRIMARY KEY (id, app_type)"}},
                 v) +
            ")");
    db.exec("CREATE TABLE provider_endpoints (" +
            cols({{0, "id INTEGER PRIMARY KEY AUTOINCREMENT, provider_id TEXT NOT NULL, app_type TEXT NOT NULL, url "
                      "TEXT NOT NULL"},
                  {1, "added_at INTEGER"},
                  {0, "FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE"}},
                 v) +
            ")");
    db.exec("CREATE TABLE mcp_servers (" +
            cols({{0, "id TEXT PRIMARY KEY, name TEXT NOT NULL, server_config TEXT NOT NULL, enabled_claude BOOLEAN "
                      "NOT NULL DEFAULT 0"},
                  {1, "description TEXT, homepage TEXT, docs TEXT, tags TEXT NOT NULL DEFAULT '[]', enabled_codex "
                      "BOOLEAN NOT NULL DEFAULT 0, enabled_gemini BOOLEAN NOT NULL DEFAULT 0"},
                  {4, "enabled_opencode BOOLEAN NOT NULL DEFAULT 0"},
                  {10, "enabled_hermes BOOLEAN NOT NULL DEFAULT 0"}},
                 v) +
            ")");
    db.exec("CREATE TABLE prompts (" +
            cols({{0, "id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, content TEXT NOT NULL"},
                  {1, "description TEXT, enabled BOOLEAN NOT NULL DEFAULT 1, created_at INTEGER, updated_at INTEGER"},
                  {0, "PRIMARY KEY (id, app_type)"}},
                 v) +
            ")");
    // The skills table has three shapes, not one that grows: keyed by a single text up to version
    // 1, by directory and app at version 2, and by id with one flag per app from version 3. Only
    // the last shape's row is expected to survive; for the first two the migration test wants an
    // empty table and a pending flag in `settings`.
    if (v <= 1) {
        db.exec("CREATE TABLE skills (" +
                cols({{0, "key TEXT PRIMARY KEY, installed BOOLEAN NOT NULL DEFAULT 0"},
                      {1, "installed_at INTEGER NOT NULL DEFAULT 0"}},
                     v) +
                ")");
        db.exec("INSERT INTO skills (key, installed) VALUES ('claude:git', 1), ('codex:lint', 1), ('plain', 0)");
    } else if (v == 2) {
        db.exec("CREATE TABLE skills (directory TEXT NOT NULL, app_type TEXT NOT NULL, installed BOOLEAN NOT NULL "
                "DEFAULT 0, installed_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (directory, app_type))");
        // No column names are given, so the values follow the four columns declared just above:
        // directory, app_type, installed, installed_at.
        db.exec("INSERT INTO skills VALUES ('git', 'claude', 1, 5)");
    } else {
        db.exec("CREATE TABLE skills (" +
                cols({{3, "id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, directory TEXT NOT NULL, "
                          "repo_owner TEXT, repo_name TEXT, repo_branch TEXT DEFAULT 'main', readme_url TEXT, "
                          "enabled_claude BOOLEAN NOT NULL DEFAULT 0, enabled_codex BOOLEAN NOT NULL DEFAULT 0, "
                          "enabled_gemini BOOLEAN NOT NULL DEFAULT 0, installed_at INTEGER NOT NULL DEFAULT 0"},
                      {4, "enabled_opencode BOOLEAN NOT NULL DEFAULT 0"},
                      {7, "content_hash TEXT, updated_at INTEGER NOT NULL DEFAULT 0"},
                      {10, "enabled_hermes BOOLEAN NOT NULL DEFAULT 0"}},
                     v) +
                ")");
        db.exec("INSERT INTO skills (id, name, directory) VALUES ('s1', 'Skill', 'skill-dir')");
    }
    db.exec("CREATE TABLE skill_repos (" +
            cols({{0, "owner TEXT NOT NULL, name TEXT NOT NULL"},
                  {1, "branch TEXT NOT NULL DEFAULT 'main', enabled BOOLEAN NOT NULL DEFAULT 1"},
                  {0, "PRIMARY KEY (owner, name)"}},
                 v) +
            ")");
    db.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
    // Before version 2 the proxy had one row for all apps, its breaker limits in a table of their
    // own, and each app's takeover as a key in `settings`. The migration has to spread these over
    // one row per app and remove the old places.
    if (v < 2) {
        db.exec("CREATE TABLE proxy_config (id INTEGER PRIMARY KEY, listen_address TEXT NOT NULL, listen_port INTEGER "
                "NOT NULL, max_retries INTEGER NOT NULL, enable_logging INTEGER NOT NULL)");
        // The one row holds port 8080. After the migration the codex row must show 8080 too, which
        // proves the shared value was copied to the apps.
        db.exec("INSERT INTO proxy_config VALUES (1, '127.0.0.1', 8080, 9, 1)");
        db.exec("CREATE TABLE circuit_breaker_config (id INTEGER PRIMARY KEY, failure_threshold INTEGER, "
                "success_threshold INTEGER, timeout_seconds INTEGER, error_rate_threshold REAL, min_requests "
                "INTEGER)");
        db.exec("INSERT INTO circuit_breaker_config VALUES (1, 7, 2, 60, 0.5, 10)");
        // This key must turn into `enabled = 1` on the codex row and then disappear from
        // `settings`; the migration test checks both.
        db.exec("INSERT INTO settings VALUES ('proxy_takeover_codex', 'true')");
        db.exec("CREATE TABLE failover_queue (provider_id TEXT, app_type TEXT, queue_order INTEGER)");
        db.exec("CREATE INDEX idx_failover_queue_order ON failover_queue(queue_order)");
    } else {
        // From version 2 there is one row per app, and the CHECK admits just these three app
        // names. The two cost columns of version 5 are placed before the timestamps, so a version
        // 4 fixture simply lacks them in the middle of the table.
        db.exec("CREATE TABLE proxy_config (" +
                cols({{2, "app_type TEXT PRIMARY KEY CHECK (app_type IN ('claude','codex','gemini')), proxy_enabled "
                          "INTEGER NOT NULL DEFAULT 0, listen_address TEXT NOT NULL DEFAULT '127.0.0.1', listen_port "
                          "INTEGER NOT NULL DEFAULT 15721, enable_logging INTEGER NOT NULL DEFAULT 1, enabled "
                          "INTEGER NOT NULL DEFAULT 0, auto_failover_enabled INTEGER NOT NULL DEFAULT 0, max_retries "
                          "INTEGER NOT NULL DEFAULT 3, streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60, "
                          "streaming_idle_timeout INTEGER NOT NULL DEFAULT 120, non_streaming_timeout INTEGER NOT "
                          "NULL DEFAULT 600, circuit_failure_threshold INTEGER NOT NULL DEFAULT 4, "
                          "circuit_success_threshold INTEGER NOT NULL DEFAULT 2, circuit_timeout_seconds INTEGER NOT "
                          "NULL DEFAULT 60, circuit_error_rate_threshold REAL NOT NULL DEFAULT 0.6, "
                          "circuit_min_requests INTEGER NOT NULL DEFAULT 10"},
                      {5, "default_cost_multiplier TEXT NOT NULL DEFAULT '1', pricing_model_source TEXT NOT NULL "
                          "DEFAULT 'response'"},
                      {2, "created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT "
                          "(datetime('now'))"}},
                     v) +
                ")");
        // The port differs from the column default of 15721, so a row that was dropped and seeded
        // again would be told apart from one that was kept.
        db.exec("INSERT INTO proxy_config (app_type, listen_port) VALUES ('claude', 8080), ('codex', 8080), ('gemini', "
                "8080)");
        db.exec("CREATE TABLE proxy_request_logs (" +
                cols({{2, "request_id TEXT PRIMARY KEY, provider_id TEXT NOT NULL, app_type TEXT NOT NULL, model TEXT "
                          "NOT NULL"},
                      {5, "request_model TEXT"},
                      {11, "pricing_model TEXT"},
                      {2, "input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0, "
                          "cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL "
                          "DEFAULT 0, input_cost_usd TEXT NOT NULL DEFAULT '0', output_cost_usd TEXT NOT NULL DEFAULT "
                          "'0', cache_read_cost_usd TEXT NOT NULL DEFAULT '0', cache_creation_cost_usd TEXT NOT NULL "
                          "DEFAULT '0', total_cost_usd TEXT NOT NULL DEFAULT '0', latency_ms INTEGER NOT NULL, "
                          "first_token_ms INTEGER, duration_ms INTEGER, status_code INTEGER NOT NULL, error_message "
                          "TEXT, session_id TEXT, provider_type TEXT, is_streaming INTEGER NOT NULL DEFAULT 0, "
                          "cost_multiplier TEXT NOT NULL DEFAULT '1.0', created_at INTEGER NOT NULL"},
                      {8, "data_source TEXT NOT NULL DEFAULT 'proxy'"}},
                     v) +
                ")");
        // `data_source` is not named, because the column exists only from version 8. For versions
        // 2 to 7 the value `proxy` must come from the migration, and from 8 on from the default
        // declared above.
        db.exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
                "created_at) VALUES ('r1', 'p1', 'claude', 'm', 10, 200, " +
                now + ")");
        db.exec("CREATE TABLE model_pricing (model_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, "
                "input_cost_per_million TEXT NOT NULL, output_cost_per_million TEXT NOT NULL, "
                "cache_read_cost_per_million TEXT NOT NULL DEFAULT '0', cache_creation_cost_per_million TEXT NOT NULL "
                "DEFAULT '0')");
        // A price row the user added. Files below version 9 lose it to the price resets, while
        // versions 9 and 10 keep it, so it shows which steps ran.
        db.exec("INSERT INTO model_pricing (model_id, display_name, input_cost_per_million, output_cost_per_million) "
                "VALUES ('my-model', 'Mine', '1', '2')");
    }
    // The daily sums exist from version 6. Their primary key also changes at version 11, where the
    // two model columns join it; SQLite cannot alter a primary key in place, so that step is more
    // than adding columns.
    if (v >= 6) {
        db.exec("CREATE TABLE usage_daily_rollups (date TEXT NOT NULL, app_type TEXT NOT NULL, provider_id TEXT NOT "
                "NULL, model TEXT NOT NULL, " +
                std::string(v >= 11 ? "request_model TEXT NOT NULL DEFAULT '', pricing_model TEXT NOT NULL DEFAULT "
                                      "'', "
                                    : "") +
                "request_count INTEGER NOT NULL DEFAULT 0, success_count INTEGER NOT NULL DEFAULT 0, input_tokens "
                "INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0, cache_read_tokens INTEGER NOT "
                "NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL DEFAULT 0, total_cost_usd TEXT NOT NULL "
                "DEFAULT '0', avg_latency_ms INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (date, app_type, provider_id, "
                "model" +
                std::string(v >= 11 ? ", request_model, pricing_model" : "") + "))");
        // The count of 4 is what the migration test looks for again, under empty `request_model`
        // and `pricing_model`, once the key has been widened.
        db.exec("INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_count) VALUES "
                "('2024-01-01', 'claude', 'p1', 'm', 4)");
    }
    // These inserts name only columns that version 0 already had, so the same statements work for
    // every layout and the remaining columns take their defaults.
    db.exec("INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p1', 'claude', 'Relay', "
            "'{\"env\":{}}')");
    db.exec("INSERT INTO mcp_servers (id, name, server_config) VALUES ('m1', 'Fetch', '{\"command\":\"x\"}')");
    db.exec("INSERT INTO prompts (id, app_type, name, content) VALUES ('pr1', 'claude', 'Prompt', 'Be brief')");
    db.exec("INSERT INTO skill_repos (owner, name) VALUES ('o', 'n')");
    db.exec("PRAGMA user_version = " + std::to_string(v));
}

// Returns the file's bytes unchanged, hence the binary mode. A file that cannot be opened gives an
// empty string, so a missing golden file shows up as a failed comparison and not as an error of
// its own.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives each test its own temporary directory, since GoogleTest builds a new fixture object per
// test. `file()` only names the database path; each test decides whether something is put there
// before the opening.
class SchemaTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    fs::path file() const { return dir.path() / "brindle.db"; }
};

} // namespace

// Pins the layout and the seeded rows of a new file. The raw connection reads the file directly,
// beside the open database, so the checks do not depend on the class under test.
TEST_F(SchemaTest, FreshDatabaseMatchesGoldenSchemaAtVersion11) {
    auto db = Database::init_at(file());
    ASSERT_TRUE(db) << brindle::error::error_text(db.error());
    RawDb raw(file());
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 11);
    // WAL mode is recorded in the database file itself, so a second connection reports it without
    // having set it.
    EXPECT_EQ(raw.text("PRAGMA journal_mode").value_or(""), "wal");
    std::string schema = dbtest::schema_text(raw.raw());
    fs::path golden = dbtest::source_dir() / "golden_schema.sql";
    // With this variable set, to any value, the golden file is rewritten before the comparison
    // below, which then compares the schema with itself. The temporary stream closes at the end of
    // the statement, so the text is on disk before `read` opens it.
    if (std::getenv("UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << schema;
    }
    EXPECT_EQ(schema, read(golden));
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM proxy_config"), 3);
    // The reopening test below depends on this 6: it changes the value to 2, and a reseed would
    // show by bringing 6 back.
    EXPECT_EQ(raw.integer("SELECT max_retries FROM proxy_config WHERE app_type = 'claude'"), 6);
    // Providers end with the four columns the 1 -> 2 step adds after in_failover_queue.
    auto names = raw.column("SELECT name FROM pragma_table_info('providers')");
    // Stops the test before `names.end() - 5` could point ahead of the first element. The 18 is
    // the 5 columns of version 0, the 8 of version 1 and the 5 of version 2.
    ASSERT_GE(names.size(), 18u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
              (std::vector<std::string>{"in_failover_queue", "cost_multiplier", "limit_daily_usd", "limit_monthly_usd",
                                        "provider_type"}));
    EXPECT_FALSE(fs::exists(dir.path() / "backups")) << "a new file needs no backup";
}

// The `cfg` folder does not exist beforehand, so the opening has to create it as well as the file.
// The expected modes are 0700 for the folder and 0600 for the file.
TEST_F(SchemaTest, DatabaseFileAndFolderAreOwnerOnly) {
    fs::path nested = dir.path() / "cfg" / "brindle.db";
    ASSERT_TRUE(Database::init_at(nested));
    // Masking with `perms::all` leaves just the read, write and execute bits, so a set-group-ID or
    // sticky bit does not disturb the comparison.
    EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(nested.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::path wal = nested.string() + "-wal";
    // The database returned above is a temporary and is already gone here. SQLite normally removes
    // the log when the last connection closes, so its mode can be checked only if it is still
    // there.
    if (fs::exists(wal)) {
        EXPECT_EQ(fs::status(wal).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(SchemaTest, OpeningTwiceChangesNothingAndKeepsUserEdits) {
    {
        auto db = Database::init_at(file());
        ASSERT_TRUE(db);
        dbtest::exec(**db, "UPDATE proxy_config SET max_retries = 2 WHERE app_type = 'claude'");
    }
    std::string before;
    {
        RawDb raw(file());
        before = dbtest::schema_text(raw.raw());
    }
    // The second opening goes through table creation and seeding again. It must leave the schema
    // text equal and must not put the edited `max_retries` back to 6.
    auto again = Database::init_at(file());
    ASSERT_TRUE(again);
    RawDb raw(file());
    EXPECT_EQ(dbtest::schema_text(raw.raw()), before);
    EXPECT_EQ(raw.integer("SELECT max_retries FROM proxy_config WHERE app_type = 'claude'"), 2);
}

// Adds `GetParam()` to the same fixture in a class of its own, so the plain `TEST_F` cases stay on
// `SchemaTest` and run once each.
class MigrationFromVersion : public SchemaTest, public ::testing::WithParamInterface<int> {};

// Builds a file of version `v`, opens it once to migrate it, then checks in turn the log, the
// user's rows, the layout against a new file, an export and import round trip, and the number of
// backups. Expectations that depend on `v` mark the step that moves or drops the data.
TEST_P(MigrationFromVersion, OpensToVersion11WithItsData) {
    const int v = GetParam();
    build_fixture(file(), v);
    // Capturing must begin before the opening, since the lines checked below are written while it
    // runs.
    testsupport::LogCapture log;
    auto db = Database::init_at(file());
    ASSERT_TRUE(db) << brindle::error::error_text(db.error());
    // Lets go of the migrated database before the raw connection looks at the file.
    db->reset();
    RawDb raw(file());
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 11);
    // Each step's opening line names the schema's log target.
    const std::string opening = v == 0
                                    ? "[brindle_lib::database::schema] 检测到 user_version=0"
                                    : fmt::format("[brindle_lib::database::schema] 迁移数据库从 v{} 到 v{}", v, v + 1);
    // The chain must begin at the file's own version and log that step once: for v = 4 the line
    // names v4 and v5. Version 0 is announced with a text of its own.
    EXPECT_EQ(log.count(opening), 1u) << log.text();
    // The backup taken before it names the database's own target.
    if (v >= 1 && v <= 10) {
        // The message names the file's version and the final 11, not the next step, because one
        // backup covers the whole chain. Version 0 is outside the condition and gets no backup, as
        // the count at the end of this test confirms.
        EXPECT_EQ(
            log.count(fmt::format("[brindle_lib::database] Creating pre-migration database backup (v{} -> v11)", v)),
            1u)
            << log.text();
    }
    EXPECT_EQ(raw.text("SELECT name FROM providers WHERE id = 'p1'").value_or(""), "Relay");
    EXPECT_EQ(raw.text("SELECT meta FROM providers WHERE id = 'p1'").value_or(""), "{}");
    EXPECT_EQ(raw.text("SELECT name FROM mcp_servers WHERE id = 'm1'").value_or(""), "Fetch");
    EXPECT_EQ(raw.integer("SELECT enabled_hermes FROM mcp_servers WHERE id = 'm1'"), 0);
    EXPECT_EQ(raw.text("SELECT content FROM prompts WHERE id = 'pr1'").value_or(""), "Be brief");
    EXPECT_EQ(raw.integer("SELECT enabled FROM skill_repos WHERE owner = 'o'"), 1);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM proxy_config"), 3);
    EXPECT_EQ(raw.integer("SELECT listen_port FROM proxy_config WHERE app_type = 'codex'"), 8080);
    // The fixture never inserts this model, so finding it proves that the price seed also runs on
    // a migrated file.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM model_pricing WHERE model_id = 'claude-opus-4-8'"), 1);
    // The price resets of the 1 -> 2 and 8 -> 9 steps drop the user's own rows.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM model_pricing WHERE model_id = 'my-model'"), v >= 9 ? 1 : 0);
    if (v < 2) {
        EXPECT_EQ(raw.integer("SELECT enabled FROM proxy_config WHERE app_type = 'codex'"), 1);
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM settings WHERE key LIKE 'proxy_takeover_%'"), 0);
        // The fixture creates the first two of these tables but not `skills_old`, so that name
        // could only be left behind by the migration.
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('failover_queue', "
                              "'circuit_breaker_config', 'skills_old')"),
                  0);
    } else {
        EXPECT_EQ(raw.text("SELECT data_source FROM proxy_request_logs WHERE request_id = 'r1'").value_or(""), "proxy");
    }
    if (v < 3) {
        // Skills from before version 3 are not carried over as rows. The table ends empty and the
        // setting checked next records that they still have to be brought in.
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM skills"), 0);
        EXPECT_EQ(raw.text("SELECT value FROM settings WHERE key = 'skills_ssot_migration_pending'").value_or(""),
                  "true");
    } else {
        EXPECT_EQ(raw.text("SELECT directory FROM skills WHERE id = 's1'").value_or(""), "skill-dir");
    }
    if (v >= 6) {
        // The old sums must land under empty strings, not NULL: a comparison with NULL matches no
        // row, and this query would then not find the count of 4.
        EXPECT_EQ(raw.integer("SELECT request_count FROM usage_daily_rollups WHERE date = '2024-01-01' AND "
                              "request_model = '' AND pricing_model = ''"),
                  4);
    }
    // Columns and indexes equal those of a new file.
    testing_support::TempDir other;
    ASSERT_TRUE(Database::init_at(other.path() / "brindle.db"));
    RawDb fresh(other.path() / "brindle.db");
    for (const auto& t : brindle::database::schema::current_tables()) {
        // Sorted by name because the column order may differ. In the version 2 fixture
        // `cost_multiplier` stands before `in_failover_queue`, while a new file has it after.
        auto want = fresh.column("SELECT name FROM pragma_table_info('" + t + "') ORDER BY name");
        auto got = raw.column("SELECT name FROM pragma_table_info('" + t + "') ORDER BY name");
        EXPECT_EQ(got, want) << t;
    }
    // The filter leaves out the indexes SQLite makes itself for primary keys and unique
    // constraints, whose names begin with `sqlite_`.
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY "
                         "name"),
              fresh.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER "
                           "BY name"));
    // The whole layout too (types, defaults, constraints, indexes): the guarded
    // import holds every import against it, this user's own export included.
    {
        namespace sq = brindle::database::sqlite;
        // Both files are opened by plain read-only connections, so the comparison sees them as
        // they lie on disk and no repair step of an opening can level them first.
        auto a = sq::Connection::open(file().string(), sq::kReadOnly);
        auto b = sq::Connection::open((other.path() / "brindle.db").string(), sq::kReadOnly);
        ASSERT_TRUE(a && b);
        auto la = brindle::database::backup::describe_tables(*a);
        auto lb = brindle::database::backup::describe_tables(*b);
        ASSERT_TRUE(la && lb);
        // A table missing from the migrated file gets an empty entry through `operator[]` and
        // fails here against the expected lines. A surplus table is not visited by this loop; the
        // size comparison after it catches that.
        for (const auto& [table, lines] : *lb) EXPECT_EQ((*la)[table], lines) << table;
        EXPECT_EQ(la->size(), lb->size());
    }
    {
        // Round trip of the migrated file: open it again, export it as SQL, and import the text
        // into a third, new database. A layout that strayed from the current one could make the
        // import refuse the user's own export.
        auto again = Database::init_at(file());
        ASSERT_TRUE(again);
        auto text = brindle::database::backup::export_sql_string(**again);
        ASSERT_TRUE(text);
        testing_support::TempDir third;
        auto target = Database::init_at(third.path() / "brindle.db");
        ASSERT_TRUE(target);
        auto imported = brindle::database::backup::import_sql(**target, *text);
        EXPECT_TRUE(imported) << brindle::error::error_text(imported.error());
    }
    // An older file is backed up before it is changed.
    std::size_t backups = 0;
    // Iterating over a directory that does not exist throws, and version 0 makes no backup folder,
    // so the existence check comes first. Only `.db` files are counted.
    if (fs::exists(dir.path() / "backups"))
        for (auto& e : fs::directory_iterator(dir.path() / "backups")) backups += e.path().extension() == ".db";
    // Exactly one backup is expected however many steps ran: v = 1 passes through ten steps and
    // still leaves one. The reopening for the export must not have added another, the file being
    // current by then.
    EXPECT_EQ(backups, v >= 1 ? 1u : 0u);
}

// The upper end of `Range` is exclusive, so this runs versions 0 to 10. A new schema version needs
// a higher end here and its columns in `build_fixture`.
INSTANTIATE_TEST_SUITE_P(EveryEarlierVersion, MigrationFromVersion, ::testing::Range(0, 11));

// A file one version ahead must be turned away before anything is written: no tables created, no
// backup made.
TEST_F(SchemaTest, NewerFileIsRefusedUntouched) {
    {
        RawDb raw(file());
        raw.exec("CREATE TABLE keep (x)");
        raw.exec("PRAGMA user_version = 12");
    }
    auto db = Database::init_at(file());
    ASSERT_FALSE(db);
    // Each language's text whole: the Chinese one, and the English one an English session shows alone.
    EXPECT_EQ(brindle::error::error_text(db.error())
                  .rfind("当前数据库由较新版本的 Brindle 创建，旧版本无法打开。\n数据库版本: 12\n"
                         "当前应用: v5.8.4，最高支持数据库版本: 11\n"
                         "请运行 `brindle update` 升级到最新版；如果仍然失败，请从 GitHub Releases 安装最新版本。 (",
                         0),
              0u);
    // Compared as a whole, unlike the text above, which is matched only as a prefix up to its
    // opening bracket.
    EXPECT_EQ(db.error().to_english_string(),
              "This database was created by a newer version of Brindle, which this version cannot open.\n"
              "Database version: 12\nThis app: v5.8.4, highest supported database version: 11\n"
              "Run `brindle update` to upgrade to the latest version; if that still fails, install the latest "
              "version from GitHub Releases.");
    RawDb raw(file());
    // The single table is `keep`, put there by the test, so the refusal came before table
    // creation.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "backups"));
}

// SQLite stores `user_version` as a signed number, so -1 can occur. It is not above 11, so it is
// not reported as a newer file; the refusal comes from the migration, which knows no step from it.
TEST_F(SchemaTest, NegativeVersionIsRefusedByTheMigration) {
    {
        RawDb raw(file());
        raw.exec("PRAGMA user_version = -1");
    }
    auto db = Database::init_at(file());
    ASSERT_FALSE(db);
    EXPECT_EQ(brindle::error::error_text(db.error()), "数据库错误: 未知的数据库版本 -1，无法迁移到 11");
}

// Starts at version 3 and makes a later step fail, so that several steps have already succeeded by
// then. The file must come out as it went in: either the whole chain is kept or none of it.
TEST_F(SchemaTest, FailingStepLeavesVersionAndEarlierColumnsUnchanged) {
    build_fixture(file(), 3);
    {
        // A view in place of model_pricing makes the price reset of the 8 -> 9 step fail.
        RawDb raw(file());
        // Tables and views share one set of names in SQLite, so the table has to go before the
        // view can take its name.
        raw.exec("DROP TABLE model_pricing");
        raw.exec("CREATE VIEW model_pricing AS SELECT 1 AS model_id");
    }
    auto db = Database::init_at(file());
    ASSERT_FALSE(db);
    RawDb raw(file());
    // The version still reads 3 and not 8, although the steps up to 8 went through before the
    // failure.
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 3);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM pragma_table_info('mcp_servers') WHERE name = 'enabled_opencode'"), 0)
        << "the 3 -> 4 step's column is rolled back with the failing 8 -> 9 step";
}

TEST_F(SchemaTest, PriceSeedHoldsDefaultsWithCorrectionsAndHonoursDeletions) {
    {
        auto db = Database::init_at(file());
        ASSERT_TRUE(db);
        // The number of seeded models. Adding a model to the seed or removing one changes it, so
        // this line has to follow.
        EXPECT_EQ(dbtest::integer(**db, "SELECT COUNT(*) FROM model_pricing"), 136);
        // Joining the columns with a bar checks the name and all four prices in one comparison.
        // Prices are stored as text, so `0.20` keeps its final zero.
        EXPECT_EQ(dbtest::text(**db, "SELECT display_name || '|' || input_cost_per_million || '|' || "
                                     "output_cost_per_million || '|' || cache_read_cost_per_million || '|' || "
                                     "cache_creation_cost_per_million FROM model_pricing WHERE model_id = "
                                     "'grok-code-fast-1'"),
                  "Grok Build 0.1 (Code Fast Alias)|1|2|0.20|0");
        EXPECT_EQ(dbtest::text(**db, "SELECT input_cost_per_million || '|' || output_cost_per_million FROM "
                                     "model_pricing WHERE model_id = 'glm-5'"),
                  "1|3.2");
        dbtest::exec(**db, "UPDATE model_pricing SET input_cost_per_million = '9' WHERE model_id = 'claude-opus-4-8'");
        dbtest::exec(**db, "INSERT INTO model_pricing VALUES ('deepseek-v4-pro', 'x', '1.68', '3.36', '0.14', '0')");
    }
    // The second opening is the point of the test: seeding and price corrections run again, now
    // over rows that were touched in between.
    auto db = Database::init_at(file());
    ASSERT_TRUE(db);
    EXPECT_EQ(dbtest::text(**db, "SELECT input_cost_per_million FROM model_pricing WHERE model_id = 'claude-opus-4-8'"),
              "9");
    // This model must now read 0.435 under its proper name and not the 1.68 and `x` given above,
    // while the edited 9 stands. A correction therefore may not be a blanket reseed of all prices.
    EXPECT_EQ(dbtest::text(**db, "SELECT display_name || '|' || input_cost_per_million FROM model_pricing WHERE "
                                 "model_id = 'deepseek-v4-pro'"),
              "DeepSeek V4 Pro|0.435");
}

// Several openings in one process, so a shortcut that remembers a file as already checked would be
// found out when the file changes between two of them.
TEST_F(SchemaTest, OpeningAgainInTheSameProcessRepairsWhatChangedMeanwhile) {
    std::string golden;
    {
        auto db = Database::init_at(file());
        ASSERT_TRUE(db);
        RawDb raw(file());
        golden = dbtest::schema_text(raw.raw());
    }
    {
        // A second open of an untouched file keeps the schema as it was.
        auto again = Database::init_at(file());
        ASSERT_TRUE(again);
        RawDb raw(file());
        EXPECT_EQ(dbtest::schema_text(raw.raw()), golden);
        // Another program drops a table and an index behind this process's back.
        raw.exec("DROP TABLE stream_check_logs");
        // The version stays at 11 after both drops, so the repair cannot rely on the version
        // number; the opening has to look for the missing objects themselves.
        raw.exec("DROP INDEX idx_providers_failover");
    }
    auto repaired = Database::init_at(file());
    ASSERT_TRUE(repaired);
    RawDb raw(file());
    // The names cover one table and one index, so 2 means both are back.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('stream_check_logs', "
                          "'idx_providers_failover')"),
              2);
}

TEST_F(SchemaTest, ProbesValidateIdentifiersAndIgnoreCase) {
    auto db = Database::init_at(file());
    ASSERT_TRUE(db);
    auto g = (*db)->lock();
    ASSERT_TRUE(g);
    namespace schema = brindle::database::schema;
    // The table was created as `providers`; the probe must find it under other capitals, as SQLite
    // itself does.
    EXPECT_TRUE(schema::table_exists(g->conn(), "Providers").value());
    auto bad = schema::has_column(g->conn(), "providers;", "id");
    ASSERT_FALSE(bad);
    EXPECT_EQ(brindle::error::error_text(bad.error()), "数据库错误: 非法表名: providers;，仅允许字母、数字和下划线");
    auto empty = schema::has_column(g->conn(), "providers", "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(brindle::error::error_text(empty.error()), "数据库错误: 列名 不能为空");
    // `false` is a success here: `NAME` is the existing `name` column, so nothing was added.
    // Without the case-insensitive match the ALTER would run and fail on a duplicate column.
    EXPECT_FALSE(schema::add_column_if_missing(g->conn(), "providers", "NAME", "TEXT").value());
    // A missing table is an error and not `false`, so a caller cannot take it for a column that
    // was already there.
    auto missing = schema::add_column_if_missing(g->conn(), "nope", "c", "TEXT");
    ASSERT_FALSE(missing);
    EXPECT_EQ(brindle::error::error_text(missing.error()), "数据库错误: 表 nope 不存在，无法添加列 c");
}

TEST_F(SchemaTest, ProbesNameTheQueryThatCouldNotStart) {
    auto db = Database::init_at(file());
    ASSERT_TRUE(db);
    auto g = (*db)->lock();
    ASSERT_TRUE(g);
    namespace schema = brindle::database::schema;
    // A progress handler that stops every statement at its first step.
    sqlite3_progress_handler(
        g->conn().raw(), 1, [](void*) { return 1; }, nullptr);
    // Both results are collected while the handler is active and checked only after it is removed.
    // A failing ASSERT returns from the test at once and would otherwise leave the connection with
    // a handler that stops every statement.
    auto tables = schema::table_exists(g->conn(), "providers");
    auto columns = schema::has_column(g->conn(), "providers", "id");
    sqlite3_progress_handler(g->conn().raw(), 0, nullptr, nullptr);
    ASSERT_FALSE(tables);
    // `rfind` with position 0 returning 0 means the text begins with this prefix, which names the
    // query that failed. What follows it is not compared.
    EXPECT_EQ(brindle::error::error_text(tables.error()).rfind("数据库错误: 查询表名失败: ", 0), 0u)
        << brindle::error::error_text(tables.error());
    ASSERT_FALSE(columns);
    EXPECT_EQ(brindle::error::error_text(columns.error()).rfind("数据库错误: 查询表结构失败: ", 0), 0u)
        << brindle::error::error_text(columns.error());
    // The same probe succeeds again, so the interrupted statements did no lasting harm to the
    // connection.
    EXPECT_TRUE(schema::has_column(g->conn(), "providers", "id").value());
}

TEST_F(SchemaTest, PoisonedLockFailsEveryLaterOperation) {
    auto db = Database::init_at(file());
    ASSERT_TRUE(db);
    try {
        // The guard is destroyed while the exception unwinds the block, and that marks the lock as
        // poisoned. `create_tables` below then gets an error when it asks for the lock, instead of
        // waiting forever or working on state left half changed.
        auto g = (*db)->lock();
        throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {}
    auto st = (*db)->create_tables();
    ASSERT_FALSE(st);
    EXPECT_EQ(brindle::error::error_text(st.error()),
              "数据库错误: 互斥锁获取失败: poisoned lock: another task failed inside");
}

// A read-only opening neither creates nor migrates. A missing file is refused and stays missing,
// and a file of version 10, one step short, is refused with both version numbers in the message.
TEST_F(SchemaTest, ReadOnlyOpeningNeedsAnUpToDateFile) {
    auto missing = Database::open_read_only_at(file());
    ASSERT_FALSE(missing);
    EXPECT_EQ(brindle::error::error_text(missing.error()), "数据库错误: 数据库尚未初始化: " + file().string());
    EXPECT_FALSE(fs::exists(file()));
    build_fixture(file(), 10);
    auto old = Database::open_read_only_at(file());
    ASSERT_FALSE(old);
    EXPECT_EQ(brindle::error::error_text(old.error()),
              "数据库错误: 数据库架构版本 10 需先初始化才能读取快照；当前架构版本为 11");
}

#include <thread>

#include "database/maintenance.h"

TEST_F(SchemaTest, PeriodicMaintenanceWaitsOnePeriodAndStopsWithItsHandle) {
    auto db = Database::init_at(file());
    ASSERT_TRUE(db);
    // The time 1000 is less than seventeen minutes into 1970, so the row is far past any age at
    // which maintenance folds a log row into the daily sums.
    dbtest::exec(**db, "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, "
                       "status_code, created_at) VALUES ('old', 'p', 'claude', 'm', 1, 200, 1000)");
    {
        // A period of 50 ms keeps the test short. The loop polls `runs()` until the first pass is
        // over, so no fixed delay has to be guessed; leaving the block then destroys the task
        // before the rows are checked.
        brindle::database::PeriodicMaintenance task(*db, "test", std::chrono::milliseconds(50));
        while (task.runs() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(dbtest::integer(**db, "SELECT COUNT(*) FROM proxy_request_logs"), 0);
    // Read together with the empty log above: the request was moved into a daily sum with a count
    // of 1, not merely deleted.
    EXPECT_EQ(dbtest::integer(**db, "SELECT request_count FROM usage_daily_rollups"), 1);
}
