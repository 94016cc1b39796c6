#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device_settings/settings.h"
#include "fixture.h"
#include "proxy/routing/provider_router.h"
#include "proxy/server/server.h"
#include "testing/http_server.h"

using namespace brindle::proxy::routing;
using namespace brindle::proxy::server;
using proxytest::ProxyDbTest;

namespace {

class DeviceSettingsRefreshTest : public ProxyDbTest {
protected:
    // "pa" is current in the database; "pb" is the other choice.
    void two_providers_pa_current() {
        add_provider("claude", "pa", "http://127.0.0.1:1");
        add_provider("claude", "pb", "http://127.0.0.1:2");
        make_current("claude", "pa");
    }
};

// Replaces the settings file the way another program instance does: a new file
// renamed over the old one.
void replace_settings_file(const std::string& text) {
    auto path = brindle::device_settings::settings_path();
    auto tmp = path;
    tmp += ".other";
    testing_support::write_file(tmp, text);
    std::filesystem::rename(tmp, path);
}

TEST_F(DeviceSettingsRefreshTest, RouterFollowsEveryRewriteOfTheSettingsFileByAnotherProcess) {
    two_providers_pa_current();
    ProviderRouter router(db);

    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pa")));
    const std::string choose_a = testing_support::read_file(brindle::device_settings::settings_path());
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pb")));
    const std::string choose_b = testing_support::read_file(brindle::device_settings::settings_path());
    ASSERT_EQ(choose_a.size(), choose_b.size()); // same size: only the file's identity tells them apart

    auto current = [&] {
        auto p = router.current_provider("claude");
        EXPECT_TRUE(p);
        return p && *p ? (*p)->id : std::string("<none>");
    };
    EXPECT_EQ(current(), "pb");
    for (int round = 0; round < 5; ++round) {
        replace_settings_file(choose_a);
        EXPECT_EQ(current(), "pa") << "round " << round;
        EXPECT_EQ(current(), "pa") << "round " << round; // unchanged file: same answer
        replace_settings_file(choose_b);
        EXPECT_EQ(current(), "pb") << "round " << round;
    }

    // The file removed: the device setting is gone and the database's current provider counts.
    std::filesystem::remove(brindle::device_settings::settings_path());
    EXPECT_EQ(current(), "pa");
}

TEST_F(DeviceSettingsRefreshTest, AnotherConfigurationFolderIsReadAfresh) {
    two_providers_pa_current();
    ProviderRouter router(db);
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pb")));
    ASSERT_EQ((*router.current_provider("claude"))->id, "pb");

    // Same file contents elsewhere would look alike; the folder switch alone must force a read.
    testing_support::TempDir other;
    env.set("BRINDLE_CONFIG_DIR", other.path().string());
    EXPECT_EQ((*router.current_provider("claude"))->id, "pa");
}

} // namespace

namespace {

class RunningSettingsTest : public proxytest::RunningProxyTest {
protected:
    // Providers "pa" and "pb" answered by `a` and `b`; "pa" current in the database and the device settings.
    void two_answering_providers(testing_support::HttpServer& a, testing_support::HttpServer& b) {
        for (auto* upstream : {&a, &b})
            upstream->on("POST", "/v1/messages", testing_support::ScriptedResponse::json(200, R"({"type":"message"})"));
        add_provider("claude", "pa", a.base_url());
        add_provider("claude", "pb", b.base_url());
        make_current("claude", "pa");
        ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pa")));
    }
    // Three requests, each on a connection of its own (either lane), each given 3 s.
    std::future<std::vector<proxytest::RawAnswer>> three_requests() {
        return std::async(std::launch::async, [this] {
            std::vector<proxytest::RawAnswer> answers;
            for (int i = 0; i < 3; ++i)
                answers.push_back(
                    proxytest::request(port,
                                       "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                           "\r\nContent-Type: application/json\r\nContent-Length: "
                                           "27\r\n\r\n"
                                           R"({"model":"m","messages":[]})",
                                       std::chrono::seconds(3)));
            return answers;
        });
    }
};

// Another program's change of the device settings reaches the very next request of
// a running proxy, however the file was changed.
TEST_P(RunningSettingsTest, ASettingsChangeReachesTheNextRequest) {
    testing_support::HttpServer a, b;
    two_answering_providers(a, b);
    const std::string choose_a = testing_support::read_file(brindle::device_settings::settings_path());
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pb")));
    const std::string choose_b = testing_support::read_file(brindle::device_settings::settings_path());
    start_proxy();
    const auto path = brindle::device_settings::settings_path();
    auto answered_by = [&] {
        std::size_t before_a = a.requests().size(), before_b = b.requests().size();
        auto answer = post("/v1/messages", R"({"model":"m","messages":[]})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return a.requests().size() > before_a ? "pa" : b.requests().size() > before_b ? "pb" : "none";
    };
    auto rewrite_in_place = [&](const std::string& text) {
        std::FILE* f = std::fopen(path.c_str(), "r+");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
        ASSERT_EQ(std::fclose(f), 0);
    };
    EXPECT_STREQ(answered_by(), "pb");
    struct Step {
        const char* how;
        std::function<void()> change;
        const char* expected;
    } steps[] = {
        {"replaced by rename", [&] { replace_settings_file(choose_a); }, "pa"},
        {"rewritten in place", [&] { rewrite_in_place(choose_b); }, "pb"},
        {"replaced again", [&] { replace_settings_file(choose_a); }, "pa"},
        {"removed (the database's choice counts)", [&] { std::filesystem::remove(path); }, "pa"},
        {"made anew", [&] { testing_support::write_file(path, choose_b); }, "pb"},
    };
    for (int round = 0; round < 3; ++round)
        for (const auto& step : steps) {
            step.change();
            EXPECT_STREQ(answered_by(), step.expected) << step.how << ", round " << round;
            EXPECT_STREQ(answered_by(), step.expected) << step.how << " (unchanged since), round " << round;
        }
}

// The process names another configuration folder while the proxy runs and
// watches the first one: the next request reads the device settings there.
TEST_P(RunningSettingsTest, AConfigurationFolderNamedWhileRunningIsReadByTheNextRequest) {
    testing_support::HttpServer a, b;
    two_answering_providers(a, b);
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pb")));
    const std::string choose_b = testing_support::read_file(brindle::device_settings::settings_path());
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pa")));
    start_proxy();
    auto answered_by = [&] {
        std::size_t before_a = a.requests().size(), before_b = b.requests().size();
        auto answer = post("/v1/messages", R"({"model":"m","messages":[]})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return a.requests().size() > before_a ? "pa" : b.requests().size() > before_b ? "pb" : "none";
    };
    EXPECT_STREQ(answered_by(), "pa");
    EXPECT_STREQ(answered_by(), "pa");
    testing_support::TempDir other;
    env.set("BRINDLE_CONFIG_DIR", other.path().string());
    testing_support::write_file(brindle::device_settings::settings_path(), choose_b);
    EXPECT_STREQ(answered_by(), "pb");
    EXPECT_STREQ(answered_by(), "pb");
}

// The usage maintenance holds the database for seconds on a large request log. A
// switch of the current provider made by another program meanwhile (the database
// and the device settings, as `brindle use` writes them) is no failover: the next
// requests go to the new provider and are answered while the hold lasts, and the
// proxy counts no failover.
TEST_P(RunningSettingsTest, RequestsAfterASwitchAreAnsweredWhileTheDatabaseIsHeld) {
    namespace dao = brindle::database::dao;
    testing_support::HttpServer a, b;
    two_answering_providers(a, b);
    start_proxy();
    ASSERT_EQ(post("/v1/messages", R"({"model":"m","messages":[]})").status, 200);
    ASSERT_EQ(a.requests().size(), 1u);

    proxytest::DatabaseHold hold(*db);
    auto other = brindle::database::Database::init_at(home.home() / "brindle.db");
    ASSERT_TRUE(other);
    ASSERT_TRUE(dao::providers::set_current_provider(**other, "claude", "pb"));
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pb")));

    auto answers = three_requests();
    const bool answered = answers.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    hold.release();
    ASSERT_TRUE(answered) << "the requests waited for the hold of the database to end";
    std::vector<int> statuses;
    for (const auto& answer : answers.get()) statuses.push_back(answer.status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(b.requests().size(), 3u);
    EXPECT_EQ(a.requests().size(), 1u);
    EXPECT_EQ(server->get_status().failover_count, 0u);
    auto current = dao::providers::get_current_provider(*db, "claude");
    ASSERT_TRUE(current && *current);
    EXPECT_EQ(**current, "pb");
}

// Another program switches to a provider whose address it changes at the same time, while the usage
// maintenance holds the database: the next requests reach the provider at its new address (read as
// last committed), not at the one read before the hold.
TEST_P(RunningSettingsTest, AProviderMovedWithASwitchWhileTheDatabaseIsHeldIsReachedAtItsNewAddress) {
    namespace dao = brindle::database::dao;
    testing_support::HttpServer a, b, moved;
    two_answering_providers(a, b);
    moved.on("POST", "/v1/messages", testing_support::ScriptedResponse::json(200, R"({"type":"moved"})"));
    start_proxy();
    ASSERT_EQ(post("/v1/messages", R"({"model":"m","messages":[]})").status, 200);

    proxytest::DatabaseHold hold(*db);
    auto other = brindle::database::Database::init_at(home.home() / "brindle.db");
    ASSERT_TRUE(other);
    const auto ours = db;
    db = *other; // the other program's writes
    add_current("claude", "pb", moved.base_url());
    db = ours;
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pb")));

    auto answers = three_requests();
    const bool answered = answers.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    hold.release();
    ASSERT_TRUE(answered) << "the requests waited for the hold of the database to end";
    for (const auto& answer : answers.get()) EXPECT_EQ(answer.body, R"({"type":"moved"})");
    EXPECT_EQ(moved.requests().size(), 3u);
    EXPECT_EQ(b.requests().size(), 0u);
}

BOTH_UPSTREAM_CLIENTS(RunningSettingsTest);

} // namespace
