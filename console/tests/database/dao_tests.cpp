// The typed operations on providers, the failover queue, proxy settings, the
// settings table and the usage rollup, on real database files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/dao/settings.h"
#include "database/dao/usage.h"
#include "json/reader.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::core::Provider;
using brindle::database::Database;
using brindle::database::DatabasePtr;
namespace providers = brindle::database::dao::providers;
namespace failover = brindle::database::dao::failover;
namespace proxy = brindle::database::dao::proxy;
namespace settings = brindle::database::dao::settings;
namespace usage = brindle::database::dao::usage;
using brindle::error::error_text;

namespace {

class DaoTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = Database::init_at(dir.path() / "brindle.db");
        ASSERT_TRUE(d);
        db = *d;
    }
    Provider make(std::string id, std::optional<unsigned long> sort = std::nullopt) {
        Provider p;
        p.id = std::move(id);
        p.name = "Name " + p.id;
        p.settings_config = *brindle::json::parse(R"({"env":{"A":"1"}})");
        if (sort) p.sort_index = *sort;
        return p;
    }
    void save(const std::string& app, const Provider& p) {
        auto st = providers::save_provider(*db, app, p);
        ASSERT_TRUE(st) << error_text(st.error());
    }
    testing_support::TempDir dir;
    DatabasePtr db;
};

std::vector<std::string> keys(const brindle::json::OrderedMap<Provider>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

} // namespace

TEST_F(DaoTest, ProvidersListInDisplayOrderWithTheirEndpoints) {
    save("claude", make("b", 2));
    save("claude", make("none"));
    save("claude", make("a", 0));
    Provider with_endpoints = make("e", 2);
    with_endpoints.meta.emplace();
    with_endpoints.meta->custom_endpoints.insert_or_assign("https://x",
                                                           brindle::core::CustomEndpoint{"https://x", 5, 9});
    with_endpoints.meta->custom_endpoints.insert_or_assign("https://y",
                                                           brindle::core::CustomEndpoint{"https://y", 3, {}});
    save("claude", with_endpoints);
    save("claude", with_endpoints); // saving again must not duplicate endpoint rows
    auto all = providers::get_all_providers(*db, "claude");
    ASSERT_TRUE(all);
    EXPECT_EQ(keys(*all), (std::vector<std::string>{"a", "b", "e", "none"}));
    const Provider* e = all->find("e");
    ASSERT_TRUE(e && e->meta);
    ASSERT_EQ(e->meta->custom_endpoints.size(), 2u);
    EXPECT_FALSE(e->meta->custom_endpoints.find("https://x")->last_used);
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM provider_endpoints"), 2);
    EXPECT_EQ(dbtest::text(*db, "SELECT meta FROM providers WHERE id = 'e'"), "{}");
    // An endpoint removed from the record is gone after the next save.
    with_endpoints.meta->custom_endpoints.erase("https://y");
    save("claude", with_endpoints);
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM provider_endpoints"), 1);
    auto by_id = providers::get_provider_by_id(*db, "e", "claude");
    ASSERT_TRUE(by_id && *by_id);
    EXPECT_TRUE((*by_id)->meta->custom_endpoints.empty());
    EXPECT_TRUE(providers::get_all_providers(*db, "codex")->empty());
}

TEST_F(DaoTest, BadStoredJsonReadsLenientlyButNegativeSortIndexFails) {
    dbtest::exec(*db, "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES ('x', 'codex', 'X', "
                      "'not json', '[1')");
    auto all = providers::get_all_providers(*db, "codex");
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->find("x")->settings_config.is_null());
    EXPECT_TRUE(all->find("x")->meta.has_value());
    dbtest::exec(*db, "UPDATE providers SET sort_index = -1 WHERE id = 'x'");
    EXPECT_FALSE(providers::get_all_providers(*db, "codex"));
}

TEST_F(DaoTest, SavingKeepsStoredCurrentAndQueueFlags) {
    save("claude", make("p"));
    ASSERT_TRUE(providers::set_current_provider(*db, "claude", "p"));
    ASSERT_TRUE(failover::add_to_failover_queue(*db, "claude", "p"));
    Provider p = make("p");
    p.in_failover_queue = false;
    save("claude", p);
    EXPECT_EQ(dbtest::integer(*db, "SELECT is_current FROM providers WHERE id = 'p'"), 1);
    EXPECT_EQ(dbtest::integer(*db, "SELECT in_failover_queue FROM providers WHERE id = 'p'"), 1);
    Provider fresh = make("q");
    fresh.in_failover_queue = true;
    save("claude", fresh);
    EXPECT_EQ(dbtest::integer(*db, "SELECT is_current FROM providers WHERE id = 'q'"), 0);
    EXPECT_EQ(dbtest::integer(*db, "SELECT in_failover_queue FROM providers WHERE id = 'q'"), 1);
}

// The proxy's request log writes through a connection of its own: a row it
// commits while a provider is being saved (between the save's read of the
// stored flags and its write) neither fails the save nor is lost.
TEST_F(DaoTest, AProviderIsSavedWhileAnotherConnectionWritesAtTheSameTime) {
    save("claude", make("a"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "brindle.db").c_str(), &other), SQLITE_OK);
    struct Writer {
        sqlite3* conn;
        int tried = 0, written = 0;
    } writer{other};
    // It writes once, at the moment the save's own write begins.
    sqlite3* own = db->lock()->conn().raw();
    sqlite3_trace_v2(
        own, SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) -> int {
            auto& w = *static_cast<Writer*>(ctx);
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            if (w.tried == 0 && sql && std::string_view(sql).starts_with("UPDATE providers SET name")) {
                ++w.tried;
                // The save holds the write lock: this writer's row waits its turn.
                if (sqlite3_exec(w.conn, "INSERT INTO settings (key, value) VALUES ('log-row', '1')", nullptr, nullptr,
                                 nullptr) == SQLITE_OK)
                    ++w.written;
            }
            return 0;
        },
        &writer);
    Provider renamed = make("a");
    renamed.name = "Renamed";
    auto st = providers::save_provider(*db, "claude", renamed);
    sqlite3_trace_v2(own, 0, nullptr, nullptr);
    EXPECT_TRUE(st) << error_text(st.error());
    EXPECT_EQ(writer.tried, 1);
    auto all = providers::get_all_providers(*db, "claude");
    ASSERT_TRUE(all);
    const Provider* saved = all->find("a");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->name, "Renamed");
    // The other writer, refused while the save held the lock, writes after it.
    if (writer.written == 0) {
        EXPECT_EQ(
            sqlite3_exec(other, "INSERT INTO settings (key, value) VALUES ('log-row', '1')", nullptr, nullptr, nullptr),
            SQLITE_OK);
    }
    sqlite3_close(other);
}

TEST_F(DaoTest, UnknownProviderIdsAreReportedAndChangeNothing) {
    save("claude", make("p"));
    ASSERT_TRUE(providers::set_current_provider(*db, "claude", "p"));
    auto st = providers::set_current_provider(*db, "claude", "ghost");
    ASSERT_FALSE(st);
    EXPECT_EQ(providers::get_current_provider(*db, "claude")->value_or(""), "p");
    EXPECT_FALSE(providers::update_settings_config(*db, "claude", "ghost", brindle::json::Value()));
    EXPECT_FALSE(providers::delete_provider(*db, "claude", "ghost"));
    // Queueing checks nothing: no row changes, and nothing is queued.
    EXPECT_TRUE(failover::add_to_failover_queue(*db, "claude", "ghost"));
    EXPECT_FALSE(*failover::is_in_failover_queue(*db, "claude", "ghost"));
    EXPECT_TRUE(failover::get_failover_queue(*db, "claude")->empty());
    EXPECT_TRUE(providers::delete_provider(*db, "claude", "p"));
}

TEST_F(DaoTest, LastQueuedProviderCannotBeDeletedOrRemovedWhileFailoverIsOn) {
    Provider a = make("a", 1);
    a.in_failover_queue = true;
    save("claude", a);
    dbtest::exec(*db, "INSERT INTO provider_health (provider_id, app_type, updated_at) VALUES ('a', 'claude', 'x');"
                      "UPDATE proxy_config SET enabled = 1, auto_failover_enabled = 1 WHERE app_type = 'claude'");
    auto del = providers::delete_provider(*db, "claude", "a");
    ASSERT_FALSE(del);
    EXPECT_EQ(error_text(del.error()), "无效输入: 代理故障转移启用期间，故障转移队列中至少要保留一个供应商。");
    EXPECT_FALSE(failover::remove_from_failover_queue(*db, "claude", "a"));
    EXPECT_FALSE(failover::clear_failover_queue(*db, "claude"));
    Provider b = make("b", 3);
    b.in_failover_queue = true;
    save("claude", b);
    ASSERT_TRUE(failover::remove_from_failover_queue(*db, "claude", "a"));
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM provider_health"), 0);
    EXPECT_FALSE(failover::remove_from_failover_queue(*db, "claude", "b"));
    // Tools without a proxy row never refuse.
    Provider o = make("o");
    o.in_failover_queue = true;
    save("opencode", o);
    EXPECT_TRUE(failover::clear_failover_queue(*db, "opencode"));
}

TEST_F(DaoTest, FailoverQueueOrdersBySortIndexThenId) {
    for (const auto& [id, idx] : std::vector<std::pair<std::string, std::optional<unsigned long>>>{
             {"n", std::nullopt}, {"c", 3}, {"z", 1}, {"b", 2}, {"a", 2}, {"big", 1000000}, {"nine", 999999}}) {
        Provider p = make(id, idx);
        p.in_failover_queue = true;
        save("codex", p);
    }
    auto q = failover::get_failover_queue(*db, "codex");
    ASSERT_TRUE(q);
    std::vector<std::string> ids;
    for (const auto& i : *q) ids.push_back(i.provider_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b", "c", "n", "nine", "big"}));
}

TEST_F(DaoTest, AvailableForFailoverAreTheOthersInListOrder) {
    for (const auto& [id, queued] :
         std::vector<std::pair<std::string, bool>>{{"c", false}, {"a", true}, {"b", false}}) {
        Provider p = make(id);
        p.in_failover_queue = queued;
        save("claude", p);
    }
    auto all = providers::get_all_providers(*db, "claude");
    auto available = failover::get_available_providers_for_failover(*db, "claude");
    ASSERT_TRUE(all && available);
    std::vector<std::string> expected, ids;
    for (const auto& [id, p] : *all)
        if (id != "a") expected.push_back(id);
    for (const auto& p : *available) ids.push_back(p.id);
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(failover::get_available_providers_for_failover(*db, "gemini")->empty());
}

TEST_F(DaoTest, OfficialSeedsComeOnceAfterExistingIndexes) {
    save("claude", make("mine", 4));
    auto n = providers::seed_official_providers(*db);
    ASSERT_TRUE(n) << error_text(n.error());
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(dbtest::integer(*db, "SELECT sort_index FROM providers WHERE id = 'claude-official'"), 5);
    EXPECT_EQ(dbtest::integer(*db, "SELECT sort_index FROM providers WHERE id = 'codex-official'"), 0);
    EXPECT_EQ(dbtest::text(*db, "SELECT settings_config FROM providers WHERE id = 'codex-official'"),
              R"({"auth":{},"config":""})");
    dbtest::exec(*db, "DELETE FROM providers WHERE id = 'gemini-official'");
    EXPECT_EQ(*providers::seed_official_providers(*db), 0u);
    EXPECT_FALSE(*providers::has_non_official_providers(*db, "gemini"));
    EXPECT_TRUE(*providers::has_non_official_providers(*db, "claude"));
}

TEST_F(DaoTest, ProxySettingsReadDefaultsAndKeepTheLowBitsOfAPort) {
    dbtest::exec(*db, "DELETE FROM proxy_config WHERE app_type = 'claude'");
    auto first = proxy::get_proxy_config(*db);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->max_retries, 3);
    auto second = proxy::get_proxy_config(*db);
    EXPECT_EQ(second->max_retries, 6);
    EXPECT_EQ(second->streaming_idle_timeout, 180u);
    dbtest::exec(*db, "UPDATE proxy_config SET streaming_idle_timeout = 'x' WHERE app_type = 'claude'");
    EXPECT_EQ(proxy::get_proxy_config(*db)->streaming_idle_timeout, 120u);
    dbtest::exec(*db, "UPDATE proxy_config SET listen_port = 70000");
    // Both readers of the shared settings narrow the stored port to its low 16 bits.
    auto shared = proxy::get_proxy_config(*db);
    ASSERT_TRUE(shared) << brindle::error::error_text(shared.error());
    EXPECT_EQ(shared->listen_port, 4464);
    auto global = proxy::get_global_proxy_config(*db);
    ASSERT_TRUE(global) << brindle::error::error_text(global.error());
    EXPECT_EQ(global->listen_port, 4464);
    dbtest::exec(*db, "UPDATE proxy_config SET listen_port = 0 WHERE app_type = 'codex'");
    EXPECT_EQ(*proxy::get_listen_port(*db, "codex"), 15722);
    EXPECT_EQ(*proxy::get_listen_port(*db, "hermes"), 15721);
    ASSERT_TRUE(proxy::set_preferred_port(*db, "codex", 18000));
    EXPECT_EQ(*proxy::get_listen_port(*db, "codex"), 18000);
    EXPECT_EQ(dbtest::text(*db, "SELECT value FROM settings WHERE key = 'proxy_preferences_cli_only'"),
              R"({"apps":{"codex":{"preferredPort":18000}}})");
    ASSERT_TRUE(proxy::save_proxy_preferences(*db, {}));
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM settings WHERE key = 'proxy_preferences_cli_only'"), 0);
}

TEST_F(DaoTest, StoredProxyPreferencesAreReadByTheirRecord) {
    auto store = [&](const char* text) {
        dbtest::exec(*db, std::string("INSERT OR REPLACE INTO settings (key, value) VALUES "
                                      "('proxy_preferences_cli_only', '") +
                              text + "')");
    };
    store(R"({"apps":null})");
    auto bad = proxy::get_listen_port(*db, "claude");
    ASSERT_FALSE(bad);
    EXPECT_EQ(brindle::error::error_text(bad.error()),
              "JSON 解析错误: proxy_preferences_cli_only: invalid type: null, expected a map at line 1 column 12");
    store(R"({"apps":{"codex":{"preferredPort":70000}}})");
    bad = proxy::get_listen_port(*db, "codex");
    ASSERT_FALSE(bad);
    EXPECT_NE(brindle::error::error_text(bad.error()).find("invalid value: integer `70000`, expected u16"),
              std::string::npos)
        << brindle::error::error_text(bad.error());
    // Entries keep their keys sorted; an entry without a port stays, written as {}.
    store(R"({"apps":{"codex":{"preferredPort":15800},"claude":{}}, "other": 1})");
    EXPECT_EQ(*proxy::get_listen_port(*db, "codex"), 15800);
    ASSERT_TRUE(proxy::set_preferred_port(*db, "gemini", 15900));
    EXPECT_EQ(dbtest::text(*db, "SELECT value FROM settings WHERE key = 'proxy_preferences_cli_only'"),
              R"({"apps":{"claude":{},"codex":{"preferredPort":15800},"gemini":{"preferredPort":15900}}})");
}

TEST_F(DaoTest, AutoFailoverIsStoredOnlyWithAQueue) {
    auto c = proxy::get_app_proxy_config(*db, "gemini");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->max_retries, 5);
    c->enabled = true;
    c->auto_failover_enabled = true;
    ASSERT_TRUE(proxy::update_app_proxy_config(*db, *c));
    EXPECT_EQ(proxy::get_proxy_flags(*db, "gemini"), std::make_pair(true, false));
    auto o = proxy::get_app_proxy_config(*db, "opencode");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->app_type, "opencode");
    EXPECT_TRUE(proxy::update_app_proxy_config(*db, *o));
    EXPECT_EQ(*proxy::clear_all_auto_failover(*db), 0);
}

TEST_F(DaoTest, SettingsFlagsAndSnippets) {
    for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{{"true", true},
                                                                                   {"1", true},
                                                                                   {"TRUE", false},
                                                                                   {"True", false},
                                                                                   {"yes", false},
                                                                                   {"0", false},
                                                                                   {"", false},
                                                                                   {"true ", false}}) {
        ASSERT_TRUE(settings::set_setting(*db, "flag", value));
        EXPECT_EQ(*settings::get_bool_setting(*db, "flag"), expected) << value;
    }
    EXPECT_FALSE(*settings::get_bool_setting(*db, "missing"));
    ASSERT_TRUE(settings::set_common_config_snippet(*db, "codex", std::string()));
    EXPECT_EQ(settings::get_common_config_snippet(*db, "codex")->value_or("none"), "");
    ASSERT_TRUE(settings::set_common_config_snippet(*db, "codex", std::nullopt));
    EXPECT_FALSE(*settings::get_common_config_snippet(*db, "codex"));
    EXPECT_TRUE(settings::delete_setting(*db, "never-there"));
}

namespace {

class RollupTest : public DaoTest {
protected:
    void SetUp() override {
        // A zone with daylight-saving changes decides the day boundaries.
        const char* old = std::getenv("TZ");
        saved_tz = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        DaoTest::SetUp();
    }
    void TearDown() override {
        if (saved_tz) setenv("TZ", saved_tz->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    void log(const std::string& id, std::int64_t at, int status, int latency, const char* source = "proxy",
             const char* request_model = nullptr, int input = 10) {
        dbtest::exec(*db, "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
                          "input_tokens, total_cost_usd, latency_ms, status_code, created_at, data_source) VALUES ('" +
                              id + "', 'p', 'claude', 'm', " +
                              (request_model ? "'" + std::string(request_model) + "'" : std::string("NULL")) + ", " +
                              std::to_string(input) + ", '0.5', " + std::to_string(latency) + ", " +
                              std::to_string(status) + ", " + std::to_string(at) + ", '" + source + "')");
    }
    std::optional<std::string> saved_tz;
};

// 2024-03-31 is the day the clocks go forward in Berlin.
constexpr std::int64_t kDstDayNoon = 1711879200; // 2024-03-31 12:00 +02:00

} // namespace

TEST_F(RollupTest, OldRowsMergeIntoLocalDayTotalsAndAreDeleted) {
    dbtest::exec(*db, "INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, "
                      "pricing_model, request_count, avg_latency_ms, total_cost_usd) VALUES ('2024-03-31', 'claude', "
                      "'p', 'm', '', '', 2, 50, '1')");
    log("a", kDstDayNoon, 200, 100);
    log("b", kDstDayNoon + 3600, 404, 300);
    // 00:30 local on the DST day is still 2024-03-31 locally but 2024-03-30 in UTC.
    log("early", 1711841400, 200, 10, "proxy", "req-model");
    // A session-log import duplicating the proxy row "a" is left out of the totals.
    log("dup", kDstDayNoon + 60, 200, 100, "codex_session");
    log("recent", std::time(nullptr), 200, 1);
    auto n = usage::rollup_and_prune(*db, 30);
    ASSERT_TRUE(n) << error_text(n.error());
    EXPECT_EQ(*n, 4);
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM proxy_request_logs"), 1);
    EXPECT_EQ(dbtest::text(*db, "SELECT request_count || '|' || success_count || '|' || avg_latency_ms || '|' || "
                                "total_cost_usd || '|' || input_tokens FROM usage_daily_rollups WHERE date = "
                                "'2024-03-31' AND request_model = ''"),
              "4|1|125|2.0|20");
    EXPECT_EQ(dbtest::integer(*db, "SELECT request_count FROM usage_daily_rollups WHERE date = '2024-03-31' AND "
                                   "request_model = 'req-model'"),
              1);
    EXPECT_EQ(*usage::rollup_and_prune(*db, 30), 0);
}

TEST_F(RollupTest, CutoffIsLocalMidnightAndSkipsADstGap) {
    // Berlin: a cutoff computed at noon of 2024-03-30 with no retention is the next
    // local midnight, 2024-03-31 00:00 +01:00.
    EXPECT_EQ(*usage::rollup_cutoff(1711796400, 0), 1711839600);
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    // Sao Paulo 2018-11-04 had no 00:00: the cutoff is 01:00 -02:00.
    EXPECT_EQ(*usage::rollup_cutoff(1541257200, 0), 1541300400);
}

TEST(PricingFieldChecks, TrimAndValidate) {
    EXPECT_EQ(*usage::validate_non_negative_decimal("input", "  0.50 "), "0.50");
    EXPECT_EQ(*usage::validate_non_negative_decimal("input", "-0"), "-0");
    EXPECT_EQ(error_text(usage::validate_non_negative_decimal("input", "abc").error()), "无效输入: input 必须是数字。");
    EXPECT_EQ(error_text(usage::validate_non_negative_decimal("input", "   ").error()), "无效输入: input 为必填项。");
    EXPECT_EQ(error_text(usage::validate_non_negative_decimal("input", "-1").error()), "无效输入: input 不能为负数。");
    EXPECT_EQ(*usage::validate_required_field("model_id", "\u3000gpt\u3000"), "gpt");
}

#include "database/readers.h"

TEST_F(DaoTest, DocumentSettingsUseDefaultsAndReportBadText) {
    EXPECT_TRUE(settings::get_rectifier_config(*db)->request_thinking_budget);
    EXPECT_EQ(settings::get_stream_check_config(*db)->timeout_secs, 45u);
    ASSERT_TRUE(settings::set_setting(*db, "optimizer_config", "{}"));
    EXPECT_EQ(settings::get_optimizer_config(*db)->cache_ttl, "1h");
    ASSERT_TRUE(settings::set_setting(*db, "optimizer_config", ""));
    auto bad = settings::get_optimizer_config(*db);
    ASSERT_FALSE(bad);
    EXPECT_EQ(error_text(bad.error()).rfind("数据库错误: 解析优化器配置失败: ", 0), 0u);
}

TEST_F(DaoTest, ModelUsageReadsNegativeSumsAsZero) {
    namespace readers = brindle::database::readers;
    for (int i = 0; i < 10; ++i)
        dbtest::exec(*db, "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
                          "input_tokens, total_cost_usd, latency_ms, status_code, created_at) VALUES ('r" +
                              std::to_string(i) + "', 'p" + std::to_string(i) + "', 'claude', 'm" + std::to_string(i) +
                              "', '  ', -5, '" + std::to_string(i) + "', 10, 200, 100)");
    auto g = db->lock();
    ASSERT_TRUE(g);
    auto models = readers::model_usage(g->conn(), "l.input_tokens", "claude", 0, 200);
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 10u);
    EXPECT_FALSE(models->front().request_model);
    EXPECT_EQ(models->front().input_tokens, 0u) << "negative sums read as 0";

    // White space beyond ASCII (a no-break and an ideographic space) is trimmed too.
    ASSERT_TRUE(
        g->conn().exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
                       "latency_ms, status_code, created_at) VALUES ('u1', 'p', 'gemini', 'm', ' \xc2\xa0"
                       "asked\xe3\x80\x80', 0, 200, 100), ('u2', 'p', 'gemini', 'n', '\xc2\xa0', 0, 200, 100)"));
    auto spaced = readers::model_usage(g->conn(), "l.input_tokens", "gemini", 0, 200);
    ASSERT_TRUE(spaced);
    ASSERT_EQ(spaced->size(), 2u);
    for (const auto& m : *spaced)
        EXPECT_EQ(m.request_model, m.response_model == "m" ? std::optional<std::string>("asked") : std::nullopt);
}

TEST_F(DaoTest, UsageSummariesGroupTheCostliestEightWithTheirLatency) {
    namespace readers = brindle::database::readers;
    // Ten providers and models, costlier as i grows, two rows each (one failed);
    // p0 and p1 cost the same, p1 with more requests. One row outside the window.
    std::string rows;
    auto row = [&](const std::string& id, int i, const std::string& model, const char* cost, int status, int latency,
                   int at) {
        if (!rows.empty()) rows += ", ";
        rows += "('" + id + "', 'p" + std::to_string(i) + "', 'claude', '" + model + "', 10, 5, '" + cost + "', " +
                std::to_string(latency) + ", " + std::to_string(status) + ", " + std::to_string(at) + ")";
    };
    for (int i = 2; i < 10; ++i) {
        const std::string cost = std::to_string(i);
        row("a" + std::to_string(i), i, " m" + std::to_string(i) + " ", cost.c_str(), 200, 100, 100);
        row("b" + std::to_string(i), i, "m" + std::to_string(i), cost.c_str(), 500, 0, 100);
    }
    row("c0", 0, "", "1", 200, 7, 100);
    row("c1", 1, "  ", "0.5", 200, 3, 100);
    row("c2", 1, "  ", "0.5", 200, 4, 100);
    row("late", 9, "m9", "100", 200, 100, 999);
    dbtest::exec(*db, "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                      "output_tokens, total_cost_usd, latency_ms, status_code, created_at) VALUES " +
                          rows);
    dbtest::exec(*db, "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p9', 'claude', "
                      "' Nine ', '{}'), ('p8', 'claude', '   ', '{}')");
    auto g = db->lock();
    ASSERT_TRUE(g);
    auto providers = readers::provider_usage_summary(g->conn(), "NULLIF(TRIM(p.name), '')",
                                                     "l.input_tokens + l.output_tokens", "claude", 0, 200);
    ASSERT_TRUE(providers) << error_text(providers.error());
    ASSERT_EQ(providers->size(), 8u);
    const auto& top = providers->front();
    EXPECT_EQ(top.key, "p9");
    EXPECT_EQ(top.name, "Nine");
    EXPECT_EQ(top.requests, 2u);
    EXPECT_EQ(top.successes, 1u);
    EXPECT_EQ(top.tokens, 30u);
    EXPECT_DOUBLE_EQ(top.cost_usd, 18.0);
    EXPECT_EQ(top.avg_latency_ms, 100u) << "a latency of 0 is not averaged";
    EXPECT_FALSE((*providers)[1].name) << "a blank stored name is no name";
    EXPECT_EQ(providers->back().key, "p2");

    auto models = readers::model_usage_summary(g->conn(), "l.input_tokens + l.output_tokens", "claude", 0, 200);
    ASSERT_TRUE(models) << error_text(models.error());
    ASSERT_EQ(models->size(), 8u);
    EXPECT_EQ(models->front().key, "m9") << "names are trimmed before grouping";
    EXPECT_EQ(models->front().requests, 2u);
    // Dropping p2..p7 leaves "unknown" (p0 and p1: 2.0 cost, 3 requests, latency 4.67 -> 5) on top.
    dbtest::exec(*db, "DELETE FROM proxy_request_logs WHERE provider_id IN ('p2', 'p3', 'p4', 'p5', 'p6', 'p7', "
                      "'p8', 'p9')");
    models = readers::model_usage_summary(g->conn(), "l.input_tokens + l.output_tokens", "claude", 0, 200);
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 1u);
    EXPECT_EQ(models->front().key, "unknown");
    EXPECT_EQ(models->front().requests, 3u);
    EXPECT_EQ(models->front().avg_latency_ms, 5u);
    providers = readers::provider_usage_summary(g->conn(), "NULLIF(TRIM(p.name), '')",
                                                "l.input_tokens + l.output_tokens", "claude", 0, 200);
    ASSERT_TRUE(providers);
    ASSERT_EQ(providers->size(), 2u);
    EXPECT_EQ(providers->front().key, "p1") << "on equal cost the one with more requests comes first";
}

TEST_F(DaoTest, UsageTrendAndSummaryOverTheWindow) {
    namespace readers = brindle::database::readers;
    // Two hours of one local day, plus a codex row (another app) and a row after
    // the window. Times are local: the buckets are local hours and dates.
    std::tm noon{};
    noon.tm_year = 126;
    noon.tm_mon = 0;
    noon.tm_mday = 2;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const std::int64_t t12 = std::mktime(&noon), t13 = t12 + 3600;
    auto row = [](const std::string& id, const char* app, std::int64_t at, int status, int input, int cache_read,
                  const char* cost, int latency) {
        return "('" + id + "', 'p', '" + app + "', 'm', " + std::to_string(input) + ", 2, " +
               std::to_string(cache_read) + ", 1, '" + cost + "', " + std::to_string(latency) + ", " +
               std::to_string(status) + ", " + std::to_string(at) + ")";
    };
    dbtest::exec(*db, "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                      "output_tokens, cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_ms, "
                      "status_code, created_at) VALUES " +
                          row("a", "claude", t12, 200, 10, 3, "0.5", 1000) + ", " +
                          row("b", "claude", t12 + 60, 502, 10, 3, "-0.25", 1469) + ", " +
                          row("c", "claude", t13, 199, 10, 3, "1", 0) + ", " +
                          row("x", "codex", t12, 200, 10, 3, "9", 5) + ", " +
                          row("late", "claude", t13 + 7200, 200, 10, 3, "9", 5));
    auto g = db->lock();
    ASSERT_TRUE(g);
    const std::int64_t start = t12 - 60, end = t13 + 60;

    struct Case {
        readers::TrendRange range;
        std::int64_t start, end;
        std::vector<std::string> buckets;
    } cases[] = {
        {readers::TrendRange::Today, start, end, {"12", "13"}},
        {readers::TrendRange::LastDays, start, end, {"2026-01-02"}},
        {readers::TrendRange::Custom, start, end, {"2026-01-02 12", "2026-01-02 13"}},
        {readers::TrendRange::Custom, start, start + 86401, {"2026-01-02"}},
    };
    for (const auto& c : cases) {
        auto trend = readers::usage_trend(g->conn(), readers::trend_bucket_sql(c.range, c.start, c.end),
                                          "l.input_tokens + l.output_tokens", "claude", c.start, c.end);
        ASSERT_TRUE(trend) << error_text(trend.error());
        std::vector<std::string> got;
        for (const auto& b : *trend) got.push_back(b.bucket);
        EXPECT_EQ(got, c.buckets);
    }
    auto hours = readers::usage_trend(g->conn(), readers::trend_bucket_sql(readers::TrendRange::Today, start, end),
                                      "l.input_tokens + l.output_tokens", "claude", start, end);
    ASSERT_TRUE(hours);
    ASSERT_EQ(hours->size(), 2u);
    EXPECT_EQ((*hours)[0].requests, 2);
    EXPECT_EQ((*hours)[0].tokens, 24);
    EXPECT_DOUBLE_EQ((*hours)[0].cost_usd, 0.25);
    EXPECT_EQ((*hours)[0].errors, 1);
    EXPECT_EQ((*hours)[1].errors, 1) << "a status below 200 is an error too";

    auto sum = readers::usage_summary(g->conn(), "l.input_tokens + l.output_tokens + l.cache_read_tokens", "claude",
                                      start, end);
    ASSERT_TRUE(sum) << error_text(sum.error());
    EXPECT_EQ(sum->requests, 3u);
    EXPECT_EQ(sum->successes, 1u);
    EXPECT_EQ(sum->total_tokens, 45u);
    EXPECT_EQ(sum->input_tokens, 30u) << "claude counts cache reads apart from the input";
    EXPECT_EQ(sum->output_tokens, 6u);
    EXPECT_EQ(sum->cache_read_tokens, 9u);
    EXPECT_EQ(sum->cache_creation_tokens, 3u);
    EXPECT_DOUBLE_EQ(sum->cost_usd, 1.25);
    EXPECT_EQ(sum->avg_latency_ms, 1235u) << "1234.5 ms, a latency of 0 left out";

    auto codex = readers::usage_summary(g->conn(), "l.input_tokens", "codex", start, end);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->input_tokens, 7u) << "codex counts cache reads inside the input";
    auto none = readers::usage_summary(g->conn(), "l.input_tokens", "gemini", start, end);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->requests, 0u);
    EXPECT_DOUBLE_EQ(none->cost_usd, 0.0);
    EXPECT_FALSE(none->avg_latency_ms);
}

TEST(OtherToolsDatabases, HermesMessagesWithoutIntegerTimesKeepTheirText) {
    auto conn = brindle::database::sqlite::Connection::open_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE messages (session_id TEXT, role TEXT, content TEXT, created_at);"
                           "INSERT INTO messages VALUES ('s', 'user', 'hi', NULL), ('s', 'assistant', 'yo', 'late');"
                           "CREATE TABLE session (id TEXT, title TEXT, directory TEXT, time_created INT, time_updated "
                           "INT); CREATE TABLE message (id TEXT, session_id TEXT, time_created INT, time_updated INT, "
                           "data TEXT); INSERT INTO session VALUES ('a', 't', '/', 1, 5), ('b', 't', '/', 1, 2);"
                           "INSERT INTO message VALUES ('m', 'b', 1, 9, '{}')"));
    namespace readers = brindle::database::readers;
    auto st = conn->prepare(readers::kHermesMessagesSql);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, "s"));
    std::vector<readers::HermesMessage> msgs;
    while (st->step().value()) msgs.push_back(readers::read_hermes_message(*st).value());
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_FALSE(msgs[0].created_at);
    EXPECT_EQ(msgs[1].content, "yo");
    auto wm = conn->prepare(readers::kOpenCodeUsageWatermarksSql);
    ASSERT_TRUE(wm);
    std::vector<readers::OpenCodeWatermark> marks;
    while (wm->step().value()) marks.push_back(readers::read_opencode_watermark(*wm).value());
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].session_id, "a");
    EXPECT_EQ(marks[1].sync_watermark, 9);
    // A text column holding NULL fails that row only.
    ASSERT_TRUE(conn->exec("INSERT INTO session VALUES ('c', NULL, '/', 1, 1)"));
    auto sessions = conn->prepare(readers::kOpenCodeSessionsSql);
    ASSERT_TRUE(sessions);
    int good = 0, bad = 0;
    while (sessions->step().value()) (readers::read_opencode_session(*sessions) ? good : bad)++;
    EXPECT_EQ(good, 2);
    EXPECT_EQ(bad, 1);
}

TEST_F(DaoTest, RecentRequestsClampStatusAndNegativeTimes) {
    dbtest::exec(*db, "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, "
                      "first_token_ms, status_code, created_at) VALUES ('a', 'p', 'claude', 'm', 5, -3, 70000, 10), "
                      "('b', 'p', 'claude', 'm', 5, NULL, -1, 20)");
    auto g = db->lock();
    ASSERT_TRUE(g);
    auto rows = brindle::database::readers::recent_request_logs(g->conn(), "TRIM(p.name)", "claude", std::nullopt, 10);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].request_id, "b");
    EXPECT_EQ((*rows)[0].status_code, 0);
    EXPECT_FALSE((*rows)[0].first_token_ms);
    EXPECT_EQ((*rows)[1].status_code, 65535);
    EXPECT_EQ((*rows)[1].first_token_ms, 0u);
}
