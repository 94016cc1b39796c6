// File backups, SQL export and the guarded SQL import, on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include "testing/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "database/backup.h"
#include "database/database.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::database::Database;
using brindle::database::DatabasePtr;
namespace backup = brindle::database::backup;
namespace fs = std::filesystem;

namespace {

// Gives each test its own file database in a temporary directory, filled with one row for each
// thing the export and import treat differently: a quoted name, a text with a line break, a
// session setting, a request log, a health row and a changed proxy row. The tests export this
// database, edit the text, and import it here or into a second database.
class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = Database::init_at(dir.path() / "brindle.db");
        ASSERT_TRUE(d) << brindle::error::error_text(d.error());
        db = *d;
        // Later tests depend on these exact values. The doubled quote must come back as `it's
        // mine` and the real line break in common_config_claude must survive the round trip. Port
        // 18000 differs from the 15721 a sync export writes, so the tests can tell a kept port
        // from a reset one, and auto_failover_enabled is 1 so that the import's reset to 0 shows.
        dbtest::exec(*db,
                     "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES ('p1', 'claude', "
                     "'it''s mine', '{\"env\":{\"K\":\"v\"}}', '{}');"
                     "INSERT INTO mcp_servers (id, name, server_config) VALUES ('m1', 'Fetch', '{}');"
                     "INSERT INTO settings VALUES ('proxy_runtime_session', 'local-session');"
                     "INSERT INTO settings VALUES ('common_config_claude', 'line1\nline2');"
                     "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, "
                     "status_code, created_at) VALUES ('r1', 'p1', 'claude', 'm', 5, 200, strftime('%s','now'));"
                     "INSERT INTO provider_health (provider_id, app_type, updated_at) VALUES ('p1', 'claude', 'x');"
                     "UPDATE proxy_config SET proxy_enabled = 1, listen_port = 18000, enabled = 1, "
                     "auto_failover_enabled = 1 WHERE app_type = 'claude';");
    }
    // Counts files whose last extension is exactly .db. An upper-case old.DB and an unfinished
    // copy ending in .db.partial are not counted, and a folder that does not exist counts as 0.
    std::size_t db_files(const fs::path& folder) {
        std::size_t n = 0;
        if (fs::exists(folder))
            for (auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".db";
        return n;
    }
    // Declared before db so that it is destroyed after it: members go in reverse order, and the
    // fixture must let go of the database before the directory that holds it.
    testing_support::TempDir dir;
    DatabasePtr db;
};

} // namespace

TEST_F(BackupTest, EleventhBackupPrunesTheOldestAndLeavesOtherFiles) {
    fs::path folder = dir.path() / "backups";
    fs::create_directories(folder);
    testing_support::write_file(folder / "backup_20250301_081502.sql", "x");
    testing_support::write_file(folder / "old.DB", "x");
    std::vector<fs::path> made;
    for (int i = 0; i < 11; ++i) {
        // The result has two layers: an error, or a success that may hold no path, as for an
        // in-memory database. Both are checked before the double dereference.
        auto b = backup::create_db_backup(*db);
        ASSERT_TRUE(b && *b);
        made.push_back(**b);
        // Distinct modification times, oldest first.
        fs::last_write_time(**b, fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
    }
    // The files now carry times from 100 hours ago (i = 0) to 90 hours ago (i = 10), so age alone
    // picks the one to remove: ten stay and made.front() goes. The .sql file and old.DB must not
    // take up places in that count.
    backup::cleanup_db_backups(folder);
    EXPECT_EQ(db_files(folder), 10u);
    EXPECT_FALSE(fs::exists(made.front()));
    EXPECT_TRUE(fs::exists(made.back()));
    EXPECT_TRUE(fs::exists(folder / "backup_20250301_081502.sql"));
    EXPECT_TRUE(fs::exists(folder / "old.DB"));
    // A backup holds provider settings, so it must be readable and writable by its owner and by
    // nobody else.
    EXPECT_EQ(fs::status(made.back()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Opened over a separate connection, the newest backup must be a complete database: its schema
    // version and its rows are both there.
    dbtest::RawDb copy(made.back());
    EXPECT_EQ(copy.integer("PRAGMA user_version"), 11);
    EXPECT_EQ(copy.text("SELECT name FROM providers").value_or(""), "it's mine");
}

// What killed backups leave: copies cut short or unfinished go at the next start
// (only when their writer is gone), whole ones count into the rotation.
TEST_F(BackupTest, TheStartSweepKeepsOnlyWholeBackupsWithinTheRotation) {
    const fs::path folder = dir.path() / "backups";
    fs::create_directories(folder);
    // The pid of a process that has ended.
    testing_support::ChildOptions o;
    // The child ends at once, and the test waits for it before using its pid. While a process
    // runs, or has ended without being waited for, its pid still exists and the sweep could take
    // the writer for a live one.
    o.argv = {"true"};
    testing_support::ChildProcess gone(std::move(o));
    ASSERT_TRUE(gone.wait(std::chrono::seconds(10)).has_value());
    const std::string dead = std::to_string(gone.pid());
    const std::string alive = std::to_string(::getpid());
    std::vector<fs::path> whole;
    // Ten whole backups fill the rotation exactly. If the sweep counted the cut copy as a backup
    // before removing it, a whole one would be pushed out and the checks at the end would fail.
    for (int i = 0; i < 10; ++i) {
        auto b = backup::create_db_backup(*db);
        ASSERT_TRUE(b && *b);
        whole.push_back(**b);
    }
    // An older version's copy cut short by a kill, an unfinished one of a dead
    // writer and one a running backup is still writing.
    const std::string cut = testing_support::read_file(whole.back()).substr(0, 1024);
    // The pid stands before the last number in the name, which is how a copy is tied to its
    // writer. This one has the final .db name, so nothing but its content shows that it is cut:
    // the first 1024 bytes still include the SQLite file header, and looking at the header alone
    // would take it for whole.
    const fs::path cut_short = folder / ("db_backup_20250101_000000_000000001_" + dead + "_0.db");
    testing_support::write_file(cut_short, cut);
    const fs::path unfinished = folder / ("db_backup_20250101_000000_000000002_" + dead + "_1.db.partial");
    testing_support::write_file(unfinished, cut);
    // Same content and the same .partial ending as the file above; the pid in the name is the one
    // difference that matters. It is this test's own process, which is alive, so the copy must
    // stay.
    const fs::path running = folder / ("db_backup_20250101_000000_000000003_" + alive + "_2.db.partial");
    testing_support::write_file(running, cut);
    // SQLite's journals beside the unfinished copies: the dead writer's go with
    // its copy, the running one's stay.
    std::vector<fs::path> dead_journals, live_journals;
    // SQLite appends these endings to the full file name, so they come after .partial and a search
    // by the .db extension would miss them.
    for (const char* journal : {"-journal", "-wal", "-shm"}) {
        dead_journals.push_back(fs::path(unfinished.string() + journal));
        live_journals.push_back(fs::path(running.string() + journal));
    }
    for (const auto& j : dead_journals) testing_support::write_file(j, "journal");
    for (const auto& j : live_journals) testing_support::write_file(j, "journal");
    // Fifteen different names come out of the two digits: i = 4 gives backup_20250104_000000.sql
    // and i = 14 gives backup_20250104_000001.sql.
    for (int i = 0; i < 15; ++i)
        testing_support::write_file(
            folder / ("backup_2025010" + std::to_string(i % 10) + "_00000" + std::to_string(i / 10) + ".sql"),
            "-- safety copy\n");
    backup::sweep_import_leftovers(folder);
    EXPECT_FALSE(fs::exists(cut_short));
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_TRUE(fs::exists(running));
    for (const auto& j : dead_journals) EXPECT_FALSE(fs::exists(j)) << j;
    for (const auto& j : live_journals) EXPECT_TRUE(fs::exists(j)) << j;
    EXPECT_EQ(db_files(folder), 10u); // the whole copies, none pushed out by the cut one
    for (const auto& w : whole) EXPECT_TRUE(fs::exists(w)) << w;
    // The .sql safety copies have their own limit of ten, apart from the ten .db files, so five of
    // the fifteen must be gone.
    std::size_t sql = 0;
    for (auto& e : fs::directory_iterator(folder)) sql += e.path().extension() == ".sql";
    EXPECT_EQ(sql, 10u);
}

// A database without a file has nothing to copy, and that is a success without a path, not an
// error. The import into it still works and returns an empty name where a file database returns
// the name of its safety backup.
TEST_F(BackupTest, InMemoryDatabaseMakesNoBackup) {
    auto mem = Database::init_memory();
    ASSERT_TRUE(mem);
    auto b = backup::create_db_backup(**mem);
    ASSERT_TRUE(b);
    EXPECT_FALSE(*b);
    auto imported = backup::import_sql(**mem, *backup::export_sql_string(*db));
    ASSERT_TRUE(imported) << brindle::error::error_text(imported.error());
    EXPECT_EQ(*imported, "");
}

TEST_F(BackupTest, BackupFinishesWhileAnotherProcessKeepsWriting) {
    // A second connection (as a running proxy in another process) writes without pause.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The writer opens its own connection to the same file instead of sharing db, so the two
        // meet at SQLite's file locks as two processes would, not at the lock inside Database.
        dbtest::RawDb w(dir.path() / "brindle.db");
        for (int i = 0; !stop.load(); ++i) {
            // A busy answer is what a real writer sees while the copy holds its lock; it
            // just tries the next row, as the proxy's request log does.
            try {
                w.exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, "
                       "status_code, created_at) VALUES ('w" +
                       std::to_string(i) + "', 'p', 'claude', 'm', 1, 200, " + std::to_string(time(nullptr)) + ")");
            } catch (const std::exception&) {}
        }
    });
    // Make the database large enough that a paced copy would take many steps.
    dbtest::exec(*db, "CREATE TEMP TABLE t(x); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i < "
                      "20000) INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, "
                      "message, tested_at) SELECT 'p', 'n', 'claude', 'ok', 1, hex(randomblob(40)), i FROM c");
    // The 20000 rows carry 80 hex characters each, about 1.6 MB in messages alone. If the copy
    // started over at each change by the other connection, it might not end while the writer runs.
    // The export has to get through under the same load.
    auto b = backup::create_db_backup(*db);
    auto text = backup::export_sql_string(*db);
    // The writer is stopped and joined before any assertion. A failed ASSERT returns from the
    // test, and destroying a thread that is still joinable would end the whole test program.
    stop = true;
    writer.join();
    ASSERT_TRUE(b && *b);
    ASSERT_TRUE(text);
    dbtest::RawDb copy(**b);
    EXPECT_EQ(copy.integer("SELECT COUNT(*) FROM stream_check_logs"), 20000);
}

TEST_F(BackupTest, ExportThenImportRoundTrips) {
    auto text = backup::export_sql_string(*db);
    ASSERT_TRUE(text);
    // rfind with start position 0 can match at the very beginning and nowhere else, so this checks
    // that the text starts with the header. The import looks for that header before it accepts a
    // text.
    EXPECT_EQ(text->rfind("-- Brindle SQLite 导出\n-- 生成时间: ", 0), 0u);
    EXPECT_NE(text->find("PRAGMA user_version=11;\n"), std::string::npos);
    EXPECT_NE(text->find("'it''s mine'"), std::string::npos);
    // SQLite keeps this table itself and does not let it be created by a statement, so an export
    // that included it could not be run again.
    EXPECT_EQ(text->find("sqlite_sequence"), std::string::npos);
    EXPECT_NE(text->find("INSERT INTO \"providers\" (\"id\", \"app_type\""), std::string::npos);

    testing_support::TempDir other;
    auto target = Database::init_at(other.path() / "brindle.db");
    ASSERT_TRUE(target);
    auto name = backup::import_sql(**target, *text);
    ASSERT_TRUE(name) << brindle::error::error_text(name.error());
    EXPECT_EQ(name->rfind("db_backup_", 0), 0u);
    // The returned name has no extension and refers to the copy of the target's old content, made
    // before the import replaced it.
    EXPECT_TRUE(fs::exists(other.path() / "backups" / (*name + ".db")));
    EXPECT_EQ(dbtest::text(**target, "SELECT name FROM providers WHERE id = 'p1'"), "it's mine");
    EXPECT_EQ(dbtest::text(**target, "SELECT value FROM settings WHERE key = 'common_config_claude'"), "line1\nline2");
    EXPECT_EQ(dbtest::integer(**target, "SELECT listen_port FROM proxy_config WHERE app_type = 'claude'"), 18000);
    EXPECT_EQ(dbtest::integer(**target, "SELECT COUNT(*) FROM proxy_request_logs"), 1);
    // Seeded as 1 for claude but 0 everywhere after the import: the switch for automatic failover
    // does not travel with a file, unlike the listen port checked above.
    EXPECT_EQ(dbtest::integer(**target, "SELECT SUM(auto_failover_enabled) FROM proxy_config"), 0);
    EXPECT_EQ(dbtest::integer(**target, "PRAGMA user_version"), 11);
    EXPECT_EQ(dbtest::integer(**target, "SELECT COUNT(*) FROM model_pricing"), 136);
}

TEST_F(BackupTest, ValueLiteralsFollowTheExportForm) {
    auto mem = brindle::database::sqlite::Connection::open_memory();
    ASSERT_TRUE(mem);
    // The columns have no declared type, so SQLite stores each value as given and the export alone
    // decides how it is written. The real 2.0 comes out as 2, 0.5 keeps its fraction, a blob
    // becomes upper-case hex and NULL stays a bare word.
    ASSERT_TRUE(mem->exec("CREATE TABLE v (a, b, c, d, e); INSERT INTO v VALUES (-5, 2.0, 0.5, X'00AB', NULL)"));
    auto text = backup::export_sql(*mem);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("INSERT INTO \"v\" (\"a\", \"b\", \"c\", \"d\", \"e\") VALUES (-5, 2, 0.5, X'00AB', NULL);"),
              std::string::npos)
        << *text;
}

TEST_F(BackupTest, SyncExportKeepsLocalDataOut) {
    dbtest::exec(*db, "INSERT INTO usage_daily_rollups (date, app_type, provider_id, model) VALUES ('2024-01-01', "
                      "'claude', 'p1', 'm');"
                      "INSERT INTO proxy_live_backup VALUES ('claude', '{}', 'now')");
    auto text = backup::export_sql_for_sync(*db);
    ASSERT_TRUE(text);
    // The search is for INSERT statements, not for the bare table names, because the definitions
    // of these tables may still be in the text. What must stay out is their rows.
    for (const char* t : {"proxy_request_logs", "stream_check_logs", "proxy_live_backup",
                          "proxy_failover_live_snapshots", "usage_daily_rollups", "provider_health"})
        EXPECT_EQ(text->find(std::string("INSERT INTO \"") + t + "\""), std::string::npos) << t;
    EXPECT_EQ(text->find("proxy_runtime_session"), std::string::npos);
    // The proxy row for claude goes out with port 15721, not with the 18000 set in SetUp, so this
    // machine's own proxy state does not reach another one.
    EXPECT_NE(text->find("'claude', 0, '127.0.0.1', 15721, 1, 0, 0,"), std::string::npos);
}

TEST_F(BackupTest, SyncImportKeepsThisMachinesLocalData) {
    auto remote_text = backup::export_sql_for_sync(*db);
    ASSERT_TRUE(remote_text);
    testing_support::TempDir other;
    auto local = Database::init_at(other.path() / "brindle.db");
    ASSERT_TRUE(local);
    dbtest::exec(**local,
                 "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('mine', 'claude', 'M', '{}');"
                 "INSERT INTO provider_health (provider_id, app_type, updated_at) VALUES ('mine', 'claude', 'x');"
                 "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
                 "created_at) VALUES ('local-log', 'mine', 'claude', 'm', 1, 200, strftime('%s','now'));"
                 "INSERT INTO settings VALUES ('proxy_runtime_session', 'mine');"
                 "UPDATE proxy_config SET listen_port = 19000, enabled = 1, proxy_enabled = 1, live_takeover_active "
                 "= 1 WHERE app_type = 'codex';");
    // The policy decides what stays. Synced tables are replaced, so p1 arrives and the provider
    // `mine` goes. The local request log, the session setting and the codex row's port 19000 and
    // enabled flag are carried over. The health row goes with its provider, and
    // live_takeover_active falls back to 0 although the rest of that row is kept. Without this
    // argument the import would follow the plain file rules.
    auto r = backup::import_sql(**local, *remote_text, &backup::sync_data_policy());
    ASSERT_TRUE(r) << brindle::error::error_text(r.error());
    EXPECT_EQ(dbtest::integer(**local, "SELECT COUNT(*) FROM providers WHERE id = 'p1'"), 1);
    EXPECT_EQ(dbtest::integer(**local, "SELECT COUNT(*) FROM providers WHERE id = 'mine'"), 0);
    EXPECT_EQ(dbtest::text(**local, "SELECT request_id FROM proxy_request_logs"), "local-log");
    EXPECT_EQ(dbtest::integer(**local, "SELECT COUNT(*) FROM provider_health"), 0);
    EXPECT_EQ(dbtest::text(**local, "SELECT value FROM settings WHERE key = 'proxy_runtime_session'"), "mine");
    EXPECT_EQ(dbtest::integer(**local, "SELECT listen_port FROM proxy_config WHERE app_type = 'codex'"), 19000);
    EXPECT_EQ(dbtest::integer(**local, "SELECT enabled FROM proxy_config WHERE app_type = 'codex'"), 1);
    EXPECT_EQ(dbtest::integer(**local, "SELECT live_takeover_active FROM proxy_config WHERE app_type = 'codex'"), 0);
}

struct BadImport {
    const char* name;
    std::string text;
};

// Deriving from the fixture gives each parameter its own freshly filled database to export from,
// so one case cannot affect the next.
class MaliciousImport : public BackupTest, public ::testing::WithParamInterface<BadImport> {};

TEST_P(MaliciousImport, IsRefusedAndChangesNothing) {
    auto text = backup::export_sql_string(*db);
    ASSERT_TRUE(text);
    std::string evil = *text;
    // The extra statement goes in front of the first COMMIT, inside the export's own transaction,
    // with a valid header and valid rows before it. The refusal must therefore come from the
    // statement itself, and everything that ran before it must be undone or not have run at all.
    evil.insert(evil.find("COMMIT;"), GetParam().text);
    testing_support::TempDir victim_dir;
    auto victim = Database::init_at(victim_dir.path() / "brindle.db");
    ASSERT_TRUE(victim);
    dbtest::exec(**victim, "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('keep', 'claude', 'K', "
                           "'{}')");
    fs::path outside = victim_dir.path() / "stolen.db";
    std::string payload = evil;
    // Puts a real path in place of the five-character marker. The path does not contain the
    // marker, so the loop ends, and texts without a marker pass through unchanged.
    for (std::size_t p; (p = payload.find("@OUT@")) != std::string::npos;) payload.replace(p, 5, outside.string());
    auto r = backup::import_sql(**victim, payload);
    EXPECT_FALSE(r) << GetParam().name;
    // An error alone is not enough. The earlier row must still be there, no trigger or view may
    // remain in the schema, and no file may appear at the outside path, which would show that
    // ATTACH or VACUUM INTO had run.
    EXPECT_EQ(dbtest::integer(**victim, "SELECT COUNT(*) FROM providers WHERE id = 'keep'"), 1);
    EXPECT_EQ(dbtest::integer(**victim, "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);
    EXPECT_FALSE(fs::exists(outside));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MaliciousImport,
    ::testing::Values(BadImport{"attach", "ATTACH DATABASE '@OUT@' AS x;\nCREATE TABLE x.t(a);\n"},
                      BadImport{"trigger",
                                "CREATE TRIGGER evil AFTER INSERT ON providers BEGIN DELETE FROM mcp_servers; END;\n"},
                      BadImport{"view", "CREATE VIEW evil AS SELECT * FROM providers;\n"},
                      BadImport{"unknown table", "CREATE TABLE extra (x);\n"},
                      BadImport{"other pragma", "PRAGMA writable_schema=ON;\n"},
                      BadImport{"vacuum into", "VACUUM INTO '@OUT@';\n"},
                      BadImport{"delete", "DELETE FROM providers;\n"},
                      BadImport{"function", "INSERT INTO settings VALUES ('x', load_extension('/tmp/nothing'));\n"}),
    [](const ::testing::TestParamInfo<BadImport>& bad) {
        // GoogleTest accepts letters, digits and underscores in parameter names, so `vacuum into`
        // becomes vacuum_into. The cast is needed because isalnum is undefined for a negative
        // char.
        std::string n = bad.param.name;
        for (auto& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST_F(BackupTest, ImportRefusesForeignHeaderAndEmptyData) {
    auto bad = backup::import_sql(*db, "-- Brindle SQLite export\nBEGIN;");
    ASSERT_FALSE(bad);
    EXPECT_EQ(brindle::error::error_text(bad.error()),
              "仅支持导入由 Brindle 导出的 SQL 备份文件。 (Only SQL backups exported by Brindle are supported.)");
    // The header is checked before the safety backup is made, so a refused foreign file leaves not
    // even the folder behind.
    EXPECT_FALSE(fs::exists(dir.path() / "backups"));
    auto empty = Database::init_memory();
    ASSERT_TRUE(empty);
    auto text = backup::export_sql_string(**empty);
    ASSERT_TRUE(text);
    // A byte order mark and blank lines before the header are skipped, so this text gets past the
    // header check and fails at a later one: it has neither providers nor MCP servers. Importing
    // it would have emptied the database, and the provider must still be there afterwards.
    auto r = backup::import_sql(*db, "\xEF\xBB\xBF\n\n" + *text);
    ASSERT_FALSE(r);
    EXPECT_EQ(brindle::error::error_text(r.error()), "配置错误: 导入的 SQL 未包含有效的供应商或 MCP 数据");
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM providers"), 1);
}

// Provider settings that are no JSON object are imported as the record reads
// them (text that does not parse reads as null), by the file import and by the
// WebDAV download's import alike: what the program's own database holds, its
// export brings back.
TEST_F(BackupTest, ImportStoresProviderSettingsThatAreNotAJsonObjectAsTheRecordReadsThem) {
    for (const char* what : {"file", "sync"}) {
        const std::string stored = R"('{"env":{"K":"v"}}')";
        // Each pair is the SQL literal put into the export and the text expected in the database
        // afterwards. The last one has balanced brackets but is nested 200000 levels deep; it must
        // be read as null, like broken text, and must not exhaust the stack.
        const std::pair<std::string, std::string> cases[] = {
            {"'{not json'", "null"},
            {"'42'", "42"},
            {"'null'", "null"},
            {"'" + std::string(200000, '[') + std::string(200000, ']') + "'", "null"},
        };
        for (const auto& [bad, read] : cases) {
            SCOPED_TRACE(std::string(what) + ": " + bad.substr(0, 12));
            // Each round imports into the database it exported from, so the round before has left
            // its own value here. Without this reset the search for the stored literal below would
            // find nothing from the second round on.
            ASSERT_TRUE(db->lock()->conn().exec(R"(UPDATE providers SET settings_config = '{"env":{"K":"v"}}')"));
            auto text = std::string(what) == "sync" ? backup::export_sql_for_sync(*db) : backup::export_sql_string(*db);
            ASSERT_TRUE(text);
            std::string payload = *text;
            auto at = payload.find(stored);
            ASSERT_NE(at, std::string::npos);
            payload.replace(at, stored.size(), bad);
            auto r = std::string(what) == "sync" ? backup::import_sql(*db, payload, &backup::sync_data_policy())
                                                 : backup::import_sql(*db, payload);
            ASSERT_TRUE(r) << brindle::error::error_text(r.error());
            EXPECT_EQ(dbtest::text(*db, "SELECT settings_config FROM providers WHERE id = 'p1'"), read);
        }
    }
}

// A provider with an empty or blank id (a hand-edited backup) is refused as the
// legacy import refuses it: it could not be told apart from "no current provider".
TEST_F(BackupTest, ImportRefusesAProviderWithAnEmptyId) {
    auto text = backup::export_sql_string(*db);
    ASSERT_TRUE(text);
    for (const std::string& id : {std::string("''"), std::string("'  '")}) {
        SCOPED_TRACE(id);
        std::string payload = *text;
        // The providers table's own row (other tables name the provider too).
        const auto row = payload.find("INSERT INTO \"providers\"");
        ASSERT_NE(row, std::string::npos);
        // Starts at the providers row and replaces the four characters of the quoted id, quotes
        // included. The id is the first column of that INSERT, so the first match is the id
        // itself.
        auto at = payload.find("'p1'", row);
        ASSERT_NE(at, std::string::npos);
        payload.replace(at, 4, id);
        auto r = backup::import_sql(*db, payload);
        ASSERT_FALSE(r);
        EXPECT_NE(brindle::error::error_text(r.error()).find("Provider ID cannot be empty"), std::string::npos);
        // The refused import must leave the old row in place, and TRIM makes the next check catch
        // the blank id as well as the empty one.
        EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM providers WHERE id = 'p1'"), 1);
        EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM providers WHERE TRIM(id) = ''"), 0);
    }
}

TEST_F(BackupTest, WriterWaitsForAnotherProcessHoldingTheWriteLock) {
    // The pipe sets the order between the two processes: the parent's read blocks until the child
    // has sent its byte, and the child sends it after its transaction has begun. Without it the
    // parent might write first and the test would pass without any waiting.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The child opens a connection of its own, because a SQLite connection must not be used
        // across a fork. BEGIN IMMEDIATE takes the write lock at once instead of at the first
        // write.
        sqlite3* raw = nullptr;
        sqlite3_open((dir.path() / "brindle.db").c_str(), &raw);
        sqlite3_exec(raw, "BEGIN IMMEDIATE; INSERT INTO settings VALUES ('child', '1');", nullptr, nullptr, nullptr);
        char c = 'x';
        (void)!write(ready[1], &c, 1);
        // The lock is held for 800 ms after the signal, so the parent's write meets it and its
        // busy timeout has to outlast that time.
        usleep(800 * 1000);
        sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        // Leaves without running destructors or exit handlers. The child has a copy of the whole
        // test program, and a normal exit could clean up the fixture's directory under the parent
        // and report test results twice.
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The busy timeout lets this write wait for the child's commit instead of failing.
    auto g = db->lock();
    ASSERT_TRUE(g);
    auto r = g->conn().exec("INSERT INTO settings VALUES ('parent', '1')");
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready[0]);
    close(ready[1]);
}

namespace {

// An export whose schema differs from what this version creates: each text is
// replaced in the export (or, with no `from`, added before the commit).
struct SchemaChange {
    // Used unchanged as the GoogleTest parameter name, so it may hold nothing but letters, digits
    // and underscores.
    const char* name;
    // Must match the exported schema character by character, indentation and line breaks included;
    // the first match is replaced. If a table definition changes, the test stops at the assertion
    // on this text instead of passing without having altered anything.
    const char* from;
    const char* to;
};

class AlteredSchemaImport : public BackupTest, public ::testing::WithParamInterface<SchemaChange> {};

} // namespace

TEST_P(AlteredSchemaImport, IsRefusedAndChangesNothing) {
    auto text = backup::export_sql_string(*db);
    ASSERT_TRUE(text);
    std::string altered = *text;
    const SchemaChange& c = GetParam();
    if (c.from) {
        std::size_t at = altered.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        altered.replace(at, std::string_view(c.from).size(), c.to);
    } else {
        altered.insert(altered.find("COMMIT;"), c.to);
    }
    testing_support::TempDir victim_dir;
    auto victim = Database::init_at(victim_dir.path() / "brindle.db");
    ASSERT_TRUE(victim);
    dbtest::exec(**victim, "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('keep', 'claude', 'K', "
                           "'{}')");
    auto r = backup::import_sql(**victim, altered);
    ASSERT_FALSE(r) << c.name;
    // All cases must fail with the message about an imported table's schema. This tells the
    // refusal apart from one by the statement check or by a failed row.
    EXPECT_NE(brindle::error::error_text(r.error()).find("导入的 SQL 表"), std::string::npos)
        << brindle::error::error_text(r.error());
    EXPECT_EQ(dbtest::integer(**victim, "SELECT COUNT(*) FROM providers"), 1);
    EXPECT_EQ(dbtest::integer(**victim, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'evil_u'"), 0);
    // The comparison with the expected schema comes before the safety backup. The unaltered text
    // is then imported into the same database, which shows that the one change caused the refusal
    // and that the refusal left the database usable.
    EXPECT_EQ(db_files(victim_dir.path() / "backups"), 0u) << "no safety backup for a refused import";
    // The unaltered export still imports.
    ASSERT_TRUE(backup::import_sql(**victim, *text));
}

// Several texts run on into the next line so that they match the right table: `id TEXT NOT NULL`
// followed by app_type, or name followed by settings_config. The added checks would accept the
// exported row (p1 has 2 characters against a limit of 20, the name 9 against 99), so it is the
// difference in schema that is refused, not the data.
INSTANTIATE_TEST_SUITE_P(
    Schemas, AlteredSchemaImport,
    ::testing::Values(SchemaChange{"unique_index", nullptr, "CREATE UNIQUE INDEX evil_u ON providers(app_type);\n"},
                      SchemaChange{"plain_index", nullptr, "CREATE INDEX evil_u ON providers(name);\n"},
                      SchemaChange{"check", "    id TEXT NOT NULL,\n    app_type",
                                   "    id TEXT NOT NULL CHECK (length(id) < 20),\n    app_type"},
                      SchemaChange{"table_check", "    PRIMARY KEY (id, app_type)\n)",
                                   "    PRIMARY KEY (id, app_type), CHECK (length(name) < 99)\n)"},
                      SchemaChange{"flipped_default", "is_current BOOLEAN NOT NULL DEFAULT 0",
                                   "is_current BOOLEAN NOT NULL DEFAULT 1"},
                      SchemaChange{"changed_type", "sort_index INTEGER", "sort_index TEXT"},
                      SchemaChange{"foreign_key", "    icon_color TEXT,",
                                   "    icon_color TEXT REFERENCES mcp_servers(id),"},
                      SchemaChange{"collation", "    name TEXT NOT NULL,\n    settings_config",
                                   "    name TEXT NOT NULL COLLATE NOCASE,\n    settings_config"},
                      SchemaChange{"unique_column", "    icon TEXT,", "    icon TEXT UNIQUE,"},
                      SchemaChange{"index_made_unique", "CREATE INDEX idx_providers_failover",
                                   "CREATE UNIQUE INDEX idx_providers_failover"},
                      SchemaChange{"not_null_dropped", "    name TEXT NOT NULL,\n    settings_config",
                                   "    name TEXT,\n    settings_config"}),
    [](const ::testing::TestParamInfo<SchemaChange>& param_info) { return std::string(param_info.param.name); });

// A value the restored database cannot take (longer than its length limit)
// fails the restore, whether it comes from a table kept on this machine or
// from a column kept on this machine: it never goes in as NULL.
TEST(BackupSync, AValueThatCannotBeBoundFailsTheRestoreInsteadOfGoingInAsNull) {
    namespace sqlite = brindle::database::sqlite;
    testing_support::TempDir dir;
    const std::string long_text(2000, 'x');
    struct Case {
        const char* what;
        backup::SyncDataPolicy policy;
    };
    // The two policies reach the same value by different ways: the first keeps the whole table,
    // the second keeps the column `local` of rows matched by `id`. Each copies with its own
    // statements, so each has to report a failed bind.
    std::vector<Case> cases(2);
    cases[0].what = "a table kept on this machine";
    cases[0].policy.local_only_tables = {"kept"};
    cases[1].what = "a column kept on this machine";
    cases[1].policy.keyed_column_rules = {{"kept", "id", {"local"}, {}}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The number gives every case its own pair of files; otherwise the second CREATE TABLE
        // would fail on the table left by the first case.
        auto local = sqlite::Connection::open((dir.path() / ("local" + std::to_string(n) + ".db")).string(),
                                              sqlite::kReadWrite | sqlite::kCreate);
        auto imported = sqlite::Connection::open((dir.path() / ("imported" + std::to_string(n) + ".db")).string(),
                                                 sqlite::kReadWrite | sqlite::kCreate);
        ++n;
        ASSERT_TRUE(local && imported);
        for (auto* conn : {&*local, &*imported})
            ASSERT_TRUE(conn->exec("CREATE TABLE kept (id TEXT PRIMARY KEY, local TEXT)"));
        ASSERT_TRUE(local->execute("INSERT INTO kept (id, local) VALUES ('a', ?1)", long_text));
        ASSERT_TRUE(imported->exec("INSERT INTO kept (id, local) VALUES ('a', 'remote')"));
        // Set on the imported connection alone and after its row is in. The local side can still
        // read its 2000 characters, but binding them here exceeds 1000 and SQLite refuses. A
        // parameter whose bind failed stays NULL, so running the statement regardless would store
        // NULL.
        sqlite3_limit(imported->raw(), SQLITE_LIMIT_LENGTH, 1000);
        auto restored = backup::restore_local_data(*local, *imported, c.policy);
        EXPECT_FALSE(restored);
        // The -1 makes a failed query fail the check too, instead of passing as a count of zero.
        EXPECT_EQ(imported->query_int("SELECT COUNT(*) FROM kept WHERE local IS NULL").value_or(-1), 0);
    }
}
