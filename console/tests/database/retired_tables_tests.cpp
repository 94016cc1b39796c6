// A file an earlier edition wrote with the request log's quarter-hour sums (two
// tables kept up by temporary triggers on each of its connections): it opens,
// keeps its data, and its file backup, SQL export and WebDAV sync archive all
// import; a process of that edition still running beside this one keeps
// writing the request log.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "database/backup.h"
#include "database/database.h"
#include "database/schema.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::database::Database;
using brindle::database::DatabasePtr;
using brindle::error::error_text;
using dbtest::RawDb;
namespace backup = brindle::database::backup;
namespace sq = brindle::database::sqlite;
namespace fs = std::filesystem;

namespace {

// The two tables as the earlier edition created them.
const char* kEarlierTables = R"(CREATE TABLE IF NOT EXISTS usage_slot_rollups (
    slot INTEGER NOT NULL,
    app_type TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    model TEXT NOT NULL,
    request_count INTEGER NOT NULL DEFAULT 0,
    success_count INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    total_cost_usd REAL NOT NULL DEFAULT 0,
    latency_sum_ms INTEGER NOT NULL DEFAULT 0,
    latency_count INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (slot, app_type, provider_id, model)
);
CREATE TABLE IF NOT EXISTS usage_slot_built (
    slot INTEGER PRIMARY KEY
);)";

// The triggers each of that edition's writable connections carried.
const char* kEarlierTriggers =
    "CREATE TEMP TRIGGER usage_slots_after_insert AFTER INSERT ON main.proxy_request_logs BEGIN "
    "DELETE FROM usage_slot_built WHERE slot BETWEEN (NEW.created_at - 600) / 900 AND (NEW.created_at + 600) / 900; "
    "END;"
    "CREATE TEMP TRIGGER usage_slots_after_delete AFTER DELETE ON main.proxy_request_logs BEGIN "
    "DELETE FROM usage_slot_built WHERE slot BETWEEN (OLD.created_at - 600) / 900 AND (OLD.created_at + 600) / 900; "
    "END;";

const std::string kNow = std::to_string(std::time(nullptr));

std::string log_row(const std::string& id) {
    return "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
           "created_at) VALUES ('" +
           id + "', 'p1', 'claude', 'm', 5, 200, " + kNow + ");";
}

// What an earlier edition's WebDAV sync left out of its archive: this one's,
// and the sums.
backup::SyncDataPolicy earlier_sync_policy() {
    backup::SyncDataPolicy p = backup::sync_data_policy();
    p.local_only_tables.emplace_back("usage_slot_rollups");
    p.local_only_tables.emplace_back("usage_slot_built");
    return p;
}

class EarlierEditionFile : public ::testing::Test {
protected:
    void SetUp() override {
        {
            auto d = Database::init_at(file());
            ASSERT_TRUE(d) << error_text(d.error());
            dbtest::exec(**d, "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES ('p1', "
                              "'claude', 'Mine', '{\"env\":{\"K\":\"v\"}}', '{}');"
                              "INSERT INTO mcp_servers (id, name, server_config) VALUES ('m1', 'Fetch', '{}');" +
                                  log_row("r1"));
        }
        RawDb raw(file());
        raw.exec(kEarlierTables);
        raw.exec("INSERT INTO usage_slot_rollups (slot, app_type, provider_id, model, request_count) VALUES (" + kNow +
                 " / 900 - 4, 'claude', 'p1', 'm', 7);"
                 "INSERT INTO usage_slot_built (slot) VALUES (" +
                 kNow + " / 900 - 4), (" + kNow + " / 900 - 3);");
        // The earlier edition's own export of it, and its sync archive.
        auto conn = sq::Connection::open(file().string(), sq::kReadOnly);
        ASSERT_TRUE(conn);
        auto text = backup::export_sql(*conn);
        const auto policy = earlier_sync_policy();
        auto synced = backup::export_sql(*conn, &policy);
        ASSERT_TRUE(text && synced);
        earlier_export = *text;
        earlier_archive = *synced;
    }
    fs::path file() const { return dir.path() / "brindle.db"; }

    testing_support::TempDir dir;
    std::string earlier_export, earlier_archive;
};

std::int64_t retired_tables_in(RawDb& raw) {
    return raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('usage_slot_rollups', 'usage_slot_built')");
}

} // namespace

// The tables stay, without their rows: the earlier edition's proxy, started
// before the upgrade, writes the request log through its triggers; were they
// gone its every insert would fail. That edition, opened again, finds no
// quarter hour built and builds its sums from the log.
TEST_F(EarlierEditionFile, OpensWithItsDataWhileAnEarlierProcessKeepsWritingItsLog) {
    RawDb earlier(file());
    earlier.exec(kEarlierTriggers);

    auto db = Database::init_at(file());
    ASSERT_TRUE(db) << error_text(db.error());
    ASSERT_NO_THROW(earlier.exec(log_row("from-the-earlier-proxy")));
    dbtest::exec(**db, log_row("from-this-one"));
    RawDb raw(file());
    EXPECT_EQ(raw.integer("PRAGMA user_version"), brindle::database::kSchemaVersion);
    EXPECT_EQ(raw.text("SELECT name FROM providers WHERE id = 'p1'"), "Mine");
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM proxy_request_logs"), 3);
    EXPECT_EQ(retired_tables_in(raw), 2);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM usage_slot_rollups"), 0);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM usage_slot_built"), 0);
    ASSERT_NO_THROW(earlier.exec("DELETE FROM proxy_request_logs WHERE request_id = 'from-this-one'"));
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM proxy_request_logs"), 2);
}

// Its file backup is a whole copy; its export (this edition's and the earlier
// one's) restores over it and into a new file; the earlier edition's sync
// archive imports as a WebDAV download does. The imported copies hold only the
// tables this edition keeps, laid out as a new file's.
TEST_F(EarlierEditionFile, ItsBackupsExportsAndSyncArchivesImport) {
    ASSERT_NE(earlier_export.find("INSERT INTO \"usage_slot_built\""), std::string::npos);
    ASSERT_NE(earlier_archive.find("CREATE TABLE usage_slot_built"), std::string::npos);
    auto db = Database::init_at(file());
    ASSERT_TRUE(db) << error_text(db.error());
    auto copy = backup::create_db_backup(**db);
    ASSERT_TRUE(copy && *copy);
    {
        RawDb raw(**copy);
        EXPECT_EQ(raw.text("SELECT name FROM providers WHERE id = 'p1'"), "Mine");
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM proxy_request_logs"), 1);
    }
    auto own_export = backup::export_sql_string(**db);
    ASSERT_TRUE(own_export);
    EXPECT_NE(own_export->find("CREATE TABLE usage_slot_built"), std::string::npos);

    struct Case {
        const char* name;
        const std::string* text;
        bool sync;
        bool into_itself;
    };
    const Case cases[] = {
        {"this edition's export over the file itself", &*own_export, false, true},
        {"the earlier export into a new file", &earlier_export, false, false},
        {"the earlier export over the file itself", &earlier_export, false, true},
        {"the earlier sync archive into a new file", &earlier_archive, true, false},
    };
    testing_support::TempDir fresh_dir;
    ASSERT_TRUE(Database::init_at(fresh_dir.path() / "brindle.db"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir other;
        const fs::path target_file = c.into_itself ? file() : other.path() / "brindle.db";
        auto target = c.into_itself ? *db : Database::init_at(target_file).value_or(nullptr);
        ASSERT_TRUE(target);
        if (c.sync) dbtest::exec(*target, log_row("this-machine"));
        auto r = c.sync ? backup::import_sql(*target, *c.text, &backup::sync_data_policy())
                        : backup::import_sql(*target, *c.text);
        ASSERT_TRUE(r) << error_text(r.error());
        RawDb raw(target_file);
        EXPECT_EQ(raw.text("SELECT name FROM providers WHERE id = 'p1'"), "Mine");
        EXPECT_EQ(raw.text("SELECT request_id FROM proxy_request_logs"), c.sync ? "this-machine" : "r1");
        EXPECT_EQ(retired_tables_in(raw), 0);
        auto got = sq::Connection::open(target_file.string(), sq::kReadOnly);
        auto want = sq::Connection::open((fresh_dir.path() / "brindle.db").string(), sq::kReadOnly);
        ASSERT_TRUE(got && want);
        auto a = backup::describe_tables(*got);
        auto b = backup::describe_tables(*want);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
        // The import's safety copy of the live file before it.
        EXPECT_FALSE(r->empty());
    }
    // The imported file opens again as any other.
    db->reset();
    auto again = Database::init_at(file());
    ASSERT_TRUE(again) << error_text(again.error());
}
