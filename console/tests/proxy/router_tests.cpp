/*
 * Checks which providers a router offers for a request, and how reported outcomes and outside
 * changes alter that answer. Most tests fill the fixture's database, build a ProviderRouter on it
 * and compare ordered_providers with a list of ids; the health tests report through record_outcome
 * and read the provider_health row back by SQL. The later router tests change the current provider
 * from another connection, another process or another thread, and expect the next call to follow.
 * One test without a database covers the mapping of the upstream endpoint.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "fixture.h"
#include "proxy/request/request_builder.h"
#include "proxy/routing/provider_router.h"

using namespace brindle::proxy::wire;
using namespace brindle::proxy::direct_client;
using namespace brindle::proxy::routing;
using namespace brindle::proxy::request;
using proxytest::ProxyDbTest;

namespace {
// Keeps the order of the list, so comparing the result checks preference as well as membership.
std::vector<std::string> ids(const std::vector<brindle::core::Provider>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.id);
    return out;
}
} // namespace

using RouterTest = ProxyDbTest;

// The providers are added as b, c, a to show that the position decides: a has 1, b has 2, and c,
// without a position, comes last.
TEST_F(RouterTest, FailoverQueueOrderSkipsOpenBreakersAndNamesWhyNoneIsLeft) {
    add_provider("codex", "b", "http://127.0.0.1:1", 2, true);
    add_provider("codex", "c", "http://127.0.0.1:1", std::nullopt, true);
    add_provider("codex", "a", "http://127.0.0.1:1", 1, true);
    set_failover("codex", true, 1);
    ProviderRouter router(db);
    auto list = router.ordered_providers("codex");
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"a", "b", "c"}));

    // The failover threshold was set to 1, so a single failure each is enough to take all three
    // out of the list.
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(router.record_outcome(id, "codex", false, false, "boom"));
    auto none = router.ordered_providers("codex");
    ASSERT_FALSE(none);
    // The queue still has its three entries, so the error has to blame the open breakers and not a
    // lack of providers.
    EXPECT_EQ(none.error().kind(), ProxyError::Kind::AllProvidersCircuitOpen);
}

// Failover is not switched on here, so the ten failures recorded against main must neither empty
// the list nor bring in other.
TEST_F(RouterTest, WithoutFailoverOnlyTheCurrentProviderServesEvenWithAnOpenBreaker) {
    add_provider("claude", "main", "http://127.0.0.1:1");
    add_provider("claude", "other", "http://127.0.0.1:1");
    make_current("claude", "main");
    ProviderRouter router(db);
    for (int i = 0; i < 10; ++i) (void)router.record_outcome("main", "claude", false, false, std::nullopt);
    auto list = router.ordered_providers("claude");
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(*list), std::vector<std::string>{"main"});
}

// An app whose proxy settings cannot be read is served by its current provider,
// as with failover off, even when the queue names another: a request is not
// lost for the want of those settings.
TEST_F(RouterTest, UnreadableProxySettingsLeaveTheCurrentProviderServing) {
    add_provider("claude", "main", "http://127.0.0.1:1");
    add_provider("claude", "other", "http://127.0.0.1:1");
    make_current("claude", "main");
    // With failover on and only other queued, readable settings would point to other. Getting main
    // below therefore shows that the fallback was taken.
    set_failover("claude", true, 3);
    ASSERT_TRUE(brindle::database::dao::failover::add_to_failover_queue(*db, "claude", "other"));
    {
        auto guard = db->lock();
        ASSERT_TRUE(guard);
        // Renaming the table makes queries on proxy_config fail while the providers and the queue
        // stay readable. The enclosing block gives the lock back before the router is used.
        ASSERT_TRUE(guard->conn().exec("ALTER TABLE proxy_config RENAME TO proxy_config_away"));
    }
    ProviderRouter router(db);
    auto list = router.ordered_providers("claude");
    ASSERT_TRUE(list) << list.error().display();
    EXPECT_EQ(ids(*list), std::vector<std::string>{"main"});
}

TEST_F(RouterTest, OutcomesUpdateProviderHealthRows) {
    add_provider("gemini", "g", "http://127.0.0.1:1");
    set_failover("gemini", false, 3);
    ProviderRouter router(db);
    // The success comes first so that last_success_at is set; the failures that follow must leave
    // it set, which is why the third column stays 1 throughout.
    ASSERT_TRUE(router.record_outcome("g", "gemini", false, true, std::nullopt));
    // Has no WHERE clause, so it relies on g being the only provider with a health row. The lock
    // is taken per call and released on return, before the next outcome is recorded.
    auto row = [&] {
        auto guard = db->lock();
        auto st = guard->conn().prepare(
            "SELECT is_healthy, consecutive_failures, last_success_at IS NOT NULL FROM provider_health");
        EXPECT_TRUE(st->step().value());
        return std::tuple{*st->integer(0), *st->integer(1), *st->integer(2)};
    };
    EXPECT_EQ(row(), std::tuple(1, 0, 1));
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> seen;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(router.record_outcome("g", "gemini", false, false, "503"));
        seen.push_back(row());
    }
    // The provider stays healthy at one and two failures and turns unhealthy at the third, the
    // threshold given to set_failover.
    EXPECT_EQ(seen,
              (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{{1, 1, 1}, {1, 2, 1}, {0, 3, 1}}));
    // Only the low 32 bits of a stored count count.
    {
        auto guard = db->lock();
        // 4294967297 is 2^32 + 1 and so counts as 1. The next failure makes it 2, which is below
        // the threshold of 3, and the row that was unhealthy becomes healthy again.
        ASSERT_TRUE(guard->conn().exec("UPDATE provider_health SET consecutive_failures = 4294967297"));
    }
    ASSERT_TRUE(router.record_outcome("g", "gemini", false, false, "503"));
    EXPECT_EQ(row(), std::tuple(1, 2, 1));
}

// Outcomes reported before the writer's next batch make one row per provider,
// the row that writing them one by one gives, from a stored count of two failures.
TEST_F(RouterTest, HealthOutcomesOfOneBatchAreMergedIntoTheRowWrittenOneByOne) {
    struct Case {
        const char* outcomes; // s = success, f = failure (message: its position)
    };
    // Each string starts from two stored failures. For "fsff" the count goes 3, 0, 1, 2, so a
    // merge that merely added up the failures would store a wrong count.
    const Case cases[] = {{"f"}, {"s"}, {"ff"}, {"fs"}, {"sf"}, {"fsff"}, {"sss"}, {"ffsfs"}};
    // A threshold of 4 puts the limit inside the cases: "f" ends at 3 and stays healthy, "ff"
    // reaches 4 and does not.
    set_failover("claude", false, 4);
    // The interval of a minute is far longer than a case takes, so the explicit flush below is
    // what writes the batch.
    auto writer = std::make_shared<brindle::database::BatchWriter>(
        db, brindle::database::BatchWriter::Options{std::chrono::seconds(60), 512});
    // Only merged gets the writer. The other router writes each outcome on its own and so supplies
    // the row to compare with.
    ProviderRouter merged(db), direct(db);
    merged.set_writer(writer);
    // Selects by id because the rows of earlier cases remain in the table; IFNULL lets a missing
    // error be read as text.
    auto row = [&](const std::string& id) {
        auto guard = db->lock();
        auto st = guard->conn().prepare(
            "SELECT is_healthy, consecutive_failures, last_success_at IS NOT NULL, last_failure_at IS NOT NULL, "
            "IFNULL(last_error, '') FROM provider_health WHERE provider_id = ?1 AND app_type = 'claude'");
        EXPECT_TRUE(st->bind_all(id));
        EXPECT_TRUE(st->step().value());
        return std::tuple{*st->integer(0), *st->integer(1), *st->integer(2), *st->integer(3), *st->text(4)};
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcomes);
        // Both names use the same number, as n is raised only after the second is built. New ids
        // per case keep earlier counts out.
        std::string one = "direct" + std::to_string(n), many = "merged" + std::to_string(n++);
        add_provider("claude", one, "http://127.0.0.1:1");
        add_provider("claude", many, "http://127.0.0.1:1");
        // Both rows are seeded through direct, so the two old failures of the merged provider are
        // already stored when its batch is written.
        for (const auto* id : {&one, &many})
            for (int i = 0; i < 2; ++i) {
                auto st = direct.record_outcome(*id, "claude", false, false, "old");
                ASSERT_TRUE(st) << st.error().display();
            }
        // Read after the seeding, so the difference below covers this case's batch alone.
        auto jobs = writer->jobs_run();
        for (std::size_t i = 0; c.outcomes[i]; ++i) {
            bool ok = c.outcomes[i] == 's';
            std::optional<std::string> message;
            if (!ok) message = std::to_string(i);
            ASSERT_TRUE(direct.record_outcome(one, "claude", false, ok, message));
            ASSERT_TRUE(merged.record_outcome(many, "claude", false, ok, message));
        }
        writer->flush();
        // One job is expected however many outcomes were reported, for example for the five of
        // "ffsfs".
        EXPECT_EQ(writer->jobs_run() - jobs, 1u);
        EXPECT_EQ(row(many), row(one));
    }
}

// The rewrite to /v1/responses needs the Claude app and the bare path: with a query string, or for
// Codex with the same provider, the path comes back unchanged.
TEST(UpstreamEndpointTest, ClaudeMessagesFollowTheProviderFormat) {
    brindle::core::Provider p;
    p.id = "x";
    p.settings_config = brindle::json::Value::object({});
    p.meta.emplace();
    p.meta->api_format = "openai_responses";
    EXPECT_EQ(resolve_upstream_endpoint(brindle::core::AppType::Claude, p, "/v1/messages"), "/v1/responses");
    EXPECT_EQ(resolve_upstream_endpoint(brindle::core::AppType::Claude, p, "/v1/messages?beta=true"),
              "/v1/messages?beta=true");
    EXPECT_EQ(resolve_upstream_endpoint(brindle::core::AppType::Codex, p, "/v1/messages"), "/v1/messages");
}

// The router keeps what it read while nothing changed; every kind of writer
// still reaches the very next request: another connection, another process,
// this connection, and a wholesale replacement. Health rows written per request
// do not count as changes.
TEST_F(RouterTest, KeptRoutingDataFollowsEveryWriterButNotHealthRows) {
    namespace dao = brindle::database::dao;
    add_provider("claude", "a", "http://127.0.0.1:1", 1);
    add_provider("claude", "b", "http://127.0.0.1:1", 2);
    make_current("claude", "a");
    ProviderRouter router(db);
    // Holding on to this snapshot keeps its address from being reused, so equal pointers later
    // mean that nothing was read again.
    auto first = router.snapshot("claude");
    EXPECT_EQ(ids(*router.ordered_providers("claude")), std::vector<std::string>{"a"});
    ASSERT_TRUE(router.record_outcome("a", "claude", false, true, std::nullopt));
    EXPECT_EQ(router.snapshot("claude").get(), first.get());

    // A second connection to the same file, whose writes do not pass through the db object the
    // router was given.
    auto other = brindle::database::Database::init_at(home.home() / "brindle.db");
    ASSERT_TRUE(other);
    ASSERT_TRUE(dao::providers::set_current_provider(**other, "claude", "b"));
    EXPECT_EQ(ids(*router.ordered_providers("claude")), std::vector<std::string>{"b"});

    make_current("claude", "a");
    EXPECT_EQ(ids(*router.ordered_providers("claude")), std::vector<std::string>{"a"});
    // Asked again with no write in between, so the kept data has to give the same answer.
    EXPECT_EQ(ids(*router.ordered_providers("claude")), std::vector<std::string>{"a"});

    // Another process (the sqlite3 shell) switches; the next request follows.
    std::string cmd = "sqlite3 '" + (home.home() / "brindle.db").string() +
                      "' \"UPDATE providers SET is_current = (id = 'b') WHERE app_type = 'claude'\"";
    // Needs the sqlite3 shell on the PATH; a missing shell or a failed update gives a non-zero
    // status and ends the test here.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ids(*router.ordered_providers("claude")), std::vector<std::string>{"b"});
    make_current("claude", "a");

    // b is queued before a, yet the expected order is a, b: the positions 1 and 2 given to
    // add_provider decide, not the time of queueing.
    ASSERT_TRUE(dao::failover::add_to_failover_queue(**other, "claude", "b"));
    ASSERT_TRUE(dao::failover::add_to_failover_queue(**other, "claude", "a"));
    auto cfg = dao::proxy::get_app_proxy_config(**other, "claude");
    ASSERT_TRUE(cfg);
    cfg->auto_failover_enabled = true;
    cfg->enabled = true;
    ASSERT_TRUE(dao::proxy::update_app_proxy_config(**other, *cfg));
    EXPECT_EQ(ids(*router.ordered_providers("claude")), (std::vector<std::string>{"a", "b"}));

    auto before = router.snapshot("claude");
    // No row changes here, so the new snapshot can come only from this notice.
    db->note_contents_replaced();
    EXPECT_NE(router.snapshot("claude").get(), before.get());
}

// Long work of another thread under the database lock (the usage maintenance
// holds it for a second or more on a large log) does not hold requests up: they
// go on with the routing data as last committed (the holder's committed change
// included), read beside the held connection.
TEST_F(RouterTest, RequestsGoOnWithTheirRoutingDataWhileAnotherThreadHoldsTheDatabase) {
    add_provider("claude", "a", "http://127.0.0.1:1", 1);
    add_provider("claude", "b", "http://127.0.0.1:1", 2);
    make_current("claude", "a");
    ProviderRouter router(db);
    ASSERT_EQ(ids(*router.ordered_providers("claude")), std::vector<std::string>{"a"});

    // The first promise tells the test that the lock is held and the update has run; the second
    // keeps the holder inside its guard until the answer has been timed.
    std::promise<void> holding, release;
    std::thread holder([&] {
        auto guard = db->lock();
        // Runs outside an explicit transaction, so SQLite commits it at once and other connections
        // can see b while the lock is still held.
        EXPECT_TRUE(guard->conn().exec("UPDATE providers SET is_current = (id = 'b') WHERE app_type = 'claude'"));
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    auto during = std::async(std::launch::async, [&] { return ids(*router.ordered_providers("claude")); });
    // The limit turns a blocked request into a failed check instead of a test that hangs.
    bool answered = during.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release and join come before the ASSERT, which may leave the function: destroying a joinable
    // thread ends the process, and the future from std::async waits for its task when destroyed.
    release.set_value();
    holder.join();
    ASSERT_TRUE(answered) << "a request waited for another thread's hold of the database";
    EXPECT_EQ(during.get(), std::vector<std::string>{"b"});
    EXPECT_EQ(ids(*router.ordered_providers("claude")), std::vector<std::string>{"b"});
}
