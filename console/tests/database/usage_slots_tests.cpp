// The request log's quarter-hour sums on real database files: after every
// kind of change to the log, each quarter hour still marked built holds
// exactly what the log gives, and the maintenance builds the rest again.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/provider.h"
#include "database/backup.h"
#include "database/batch_writer.h"
#include "database/dao/providers.h"
#include "database/dao/usage.h"
#include "database/dao/usage_slots.h"
#include "database/database.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::database::Database;
using brindle::database::DatabasePtr;
namespace backup = brindle::database::backup;
namespace usage = brindle::database::dao::usage;
using brindle::error::error_text;

namespace {

const std::int64_t kNow = static_cast<std::int64_t>(std::time(nullptr));

// Each built quarter hour's sums, as lines of text, and the same sums from the log.
std::vector<std::string> lines(Database& db, const std::string& sql) {
    auto g = db.lock();
    auto st = g->conn().prepare(sql);
    EXPECT_TRUE(st) << sql;
    std::vector<std::string> out;
    if (!st) return out;
    while (auto r = st->step()) {
        if (!*r) break;
        out.emplace_back(st->text_view(0));
    }
    return out;
}

const char* kRow = "slot || '|' || app_type || '|' || provider_id || '|' || model || '|' || n || '|' || ok || '|' || "
                   "i || '|' || o || '|' || cr || '|' || cc || '|' || printf('%.9f', cost) || '|' || lat || '|' || ln";

void expect_sums_match_log(Database& db, const std::string& label) {
    const std::string from_sums =
        std::string("SELECT ") + kRow +
        " FROM (SELECT slot, app_type, provider_id, model, request_count n, success_count ok, input_tokens i, "
        "output_tokens o, cache_read_tokens cr, cache_creation_tokens cc, total_cost_usd cost, latency_sum_ms lat, "
        "latency_count ln FROM usage_slot_rollups WHERE slot IN (SELECT slot FROM usage_slot_built)) ORDER BY 1";
    const std::string from_log =
        std::string("SELECT ") + kRow +
        " FROM (SELECT l.created_at / 900 slot, l.app_type, l.provider_id, l.model, COUNT(*) n, SUM(l.status_code "
        ">= 200 AND l.status_code < 300) ok, SUM(CASE WHEN l.app_type IN ('codex', 'gemini') AND l.input_tokens >= "
        "l.cache_read_tokens THEN l.input_tokens - l.cache_read_tokens ELSE l.input_tokens END) i, "
        "SUM(l.output_tokens) o, SUM(l.cache_read_tokens) cr, SUM(l.cache_creation_tokens) cc, "
        "SUM(CAST(l.total_cost_usd AS REAL)) cost, SUM(CASE WHEN l.latency_ms > 0 THEN l.latency_ms ELSE 0 END) lat, "
        "SUM(l.latency_ms > 0) ln FROM proxy_request_logs l WHERE l.created_at / 900 IN (SELECT slot FROM "
        "usage_slot_built) AND " +
        usage::session_log_dedup_filter_sql() + " GROUP BY 1, 2, 3, 4) ORDER BY 1";
    EXPECT_EQ(lines(db, from_sums), lines(db, from_log)) << label;
}

// Every quarter hour with rows, up to the one before the last, is built.
void expect_all_built(Database& db, const std::string& label) {
    EXPECT_EQ(dbtest::integer(db, "SELECT COUNT(DISTINCT created_at / 900) FROM proxy_request_logs WHERE created_at "
                                  "/ 900 <= " +
                                      std::to_string(kNow / 900 - 2) +
                                      " AND created_at / 900 NOT IN (SELECT slot FROM usage_slot_built)"),
              0)
        << label;
}

// n rows, one every `step` seconds back from `from`, over two apps, three
// providers and models, a failure in seven, session-log rows among them.
void add_rows(Database& db, int n, std::int64_t from, std::int64_t step, const std::string& tag) {
    std::string sql = "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                      "output_tokens, cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_ms, "
                      "status_code, created_at, data_source) VALUES ";
    for (int i = 0; i < n; ++i) {
        sql += (i ? ", ('" : "('") + tag + std::to_string(i) + "', 'p" + std::to_string(i % 3) + "', '" +
               (i % 2 ? "codex" : "claude") + "', 'm" + std::to_string(i % 4) + "', " + std::to_string(100 + i % 13) +
               ", " + std::to_string(20 + i % 5) + ", " + std::to_string(i % 9) + ", " + std::to_string(i % 2) +
               ", '0." + std::to_string(1000 + i) + "', " + std::to_string(i % 6 ? 300 + i : 0) + ", " +
               (i % 7 ? "200" : "500") + ", " + std::to_string(from - i * step) + ", '" +
               (i % 11 == 3 ? "session_log" : "proxy") + "')";
    }
    dbtest::exec(db, sql);
}

class UsageSlots : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = Database::init_at(file());
        ASSERT_TRUE(d);
        db = *d;
        brindle::core::Provider p;
        p.id = "p0";
        p.name = "P";
        p.settings_config = brindle::json::Value::object({});
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(*db, "claude", p));
        // 35 days of rows, some past the 30 kept.
        add_rows(*db, 3000, kNow - 600, 1013, "r");
    }
    std::filesystem::path file() const { return dir.path() / "brindle.db"; }
    testing_support::TempDir dir;
    DatabasePtr db;
};

} // namespace

TEST_F(UsageSlots, BuiltSumsMatchTheLogAfterEveryKindOfChange) {
    db->extend_usage_slots("test");
    ASSERT_GT(dbtest::integer(*db, "SELECT COUNT(*) FROM usage_slot_built"), 30 * 96);
    expect_sums_match_log(*db, "first build");
    expect_all_built(*db, "first build");
    auto copy = [](const char* tag) {
        return std::string("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                           "output_tokens, "
                           "cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_ms, status_code, "
                           "created_at, data_source) "
                           "SELECT '") +
               tag +
               "' || request_id, provider_id, app_type, model, input_tokens, output_tokens, cache_read_tokens, "
               "cache_creation_tokens, total_cost_usd, latency_ms, ";
    };
    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        {"new rows", [&] { add_rows(*db, 300, kNow - 3 * 86400, 1700, "n"); }},
        // Copies of proxy rows, which do not count, and proxy rows that make
        // earlier session-log rows copies.
        {"session-log copies",
         [&] {
             dbtest::exec(*db, copy("c") + "200, created_at + 400, 'session_log' FROM proxy_request_logs WHERE "
                                           "status_code = 200 AND rowid % 17 = 0");
         }},
        {"proxy rows after session rows",
         [&] {
             dbtest::exec(*db, copy("q") + "200, created_at + 550, 'proxy' FROM proxy_request_logs WHERE data_source "
                                           "= 'session_log' AND rowid % 2 = 0");
         }},
        // The proxy's rows come through the writer's own connection.
        {"rows from the request writer",
         [&] {
             brindle::database::BatchWriter writer(db);
             for (int i = 0; i < 20; ++i)
                 writer.submit([i](brindle::database::sqlite::Connection& c) {
                     (void)c.execute("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, "
                                     "input_tokens, total_cost_usd, latency_ms, status_code, created_at) VALUES (?1, "
                                     "'p1', 'claude', 'm1', 77, '0.5', 120, 200, ?2)",
                                     "w" + std::to_string(i), kNow - 86400 - i * 5000);
                 });
             writer.flush();
         }},
        {"changed costs",
         [&] {
             dbtest::exec(*db, "UPDATE proxy_request_logs SET total_cost_usd = '2.25' WHERE "
                               "rowid % 23 = 0");
         }},
        {"moved rows",
         [&] {
             dbtest::exec(*db, "UPDATE proxy_request_logs SET created_at = created_at - 4000 WHERE "
                               "rowid % 29 = 0");
         }},
        {"deleted rows", [&] { dbtest::exec(*db, "DELETE FROM proxy_request_logs WHERE rowid % 31 = 0"); }},
        {"prune", [&] { ASSERT_TRUE(usage::rollup_and_prune(*db, 30)); }},
        {"prune of most rows", [&] { ASSERT_TRUE(usage::rollup_and_prune(*db, 5)); }},
        // A sync download keeps this machine's log and sums.
        {"sync import",
         [&] {
             auto text = backup::export_sql_for_sync(*db);
             ASSERT_TRUE(text);
             EXPECT_EQ(text->find("INSERT INTO \"usage_slot_"), std::string::npos);
             auto r = backup::import_sql(*db, *text, &backup::sync_data_policy());
             ASSERT_TRUE(r) << error_text(r.error());
         }},
        {"SQL import",
         [&] {
             auto text = backup::export_sql_string(*db);
             ASSERT_TRUE(text);
             // Sums in the file that do not match its log are not taken.
             std::string edited = *text;
             edited.insert(edited.rfind("COMMIT;"),
                           "INSERT INTO usage_slot_rollups (slot, app_type, provider_id, model, request_count) "
                           "VALUES (" +
                               std::to_string(kNow / 900 - 20) + ", 'claude', 'forged', 'm', 99);\n");
             auto r = backup::import_sql(*db, edited);
             ASSERT_TRUE(r) << error_text(r.error());
         }},
    };
    for (const auto& c : changes) {
        c.apply();
        expect_sums_match_log(*db, std::string("right after ") + c.name);
        db->extend_usage_slots("test");
        expect_sums_match_log(*db, std::string("built again after ") + c.name);
        expect_all_built(*db, c.name);
    }
    // Kept days start at a local midnight and the build stops two quarter hours
    // before now, so just after midnight the count falls short of whole days.
    EXPECT_GE(dbtest::integer(*db, "SELECT COUNT(*) FROM usage_slot_built"), 4 * 96 - 2);
}

// A file of the layout before the sums (the same without their two tables)
// opens with its log untouched and gets its sums at the first start.
TEST_F(UsageSlots, AFileFromBeforeTheSumsOpensKeepsItsLogAndGetsItsSums) {
    db.reset();
    const std::int64_t rows = [&] {
        dbtest::RawDb raw(file());
        raw.exec("DROP TABLE usage_slot_rollups; DROP TABLE usage_slot_built;");
        return raw.integer("SELECT COUNT(*) FROM proxy_request_logs");
    }();
    auto d = Database::init_at(file());
    ASSERT_TRUE(d) << error_text(d.error());
    db = *d;
    // The start-up maintenance prunes past 30 days and builds the rest.
    const std::int64_t kept = dbtest::integer(*db, "SELECT COUNT(*) FROM proxy_request_logs");
    EXPECT_GT(kept, rows * 8 / 10);
    EXPECT_EQ(kept + dbtest::integer(*db, "SELECT COALESCE(SUM(request_count), 0) FROM usage_daily_rollups"), rows);
    EXPECT_GE(dbtest::integer(*db, "SELECT COUNT(*) FROM usage_slot_built"), 29 * 96 - 2);
    expect_sums_match_log(*db, "after the first start");
    expect_all_built(*db, "after the first start");
}
