// `proxy config` checks everything before it writes, and refuses changes the
// running proxy could not follow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include "database/dao/settings.h"
#include "database/database.h"
#include "run_brindle.h"
#include "testing/http_server.h"

namespace {

using cli_test::Sandbox;
namespace dao = brindle::database::dao;

// The sandbox's database, created by a first run of the program.
brindle::database::DatabasePtr started_database(const Sandbox& box) {
    if (box.run({"provider", "list"}).status.code != 0) return nullptr;
    auto opened = brindle::database::Database::init_at(box.config() / "brindle.db");
    return opened ? *opened : nullptr;
}

} // namespace

TEST(ProxyConfig, InputIsRefusedBeforeAnythingIsOpened) {
    Sandbox box;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"proxy", "config", "--listen-address", "::1"},
         "Error: Invalid input: proxy listen address must be localhost, 0.0.0.0, or an IPv4 address\n"},
        {{"--app", "hermes", "proxy", "config", "--listen-port", "80"},
         "Error: Invalid input: proxy listen port must be between 1024 and 65535\n"},
        {{"--app", "hermes", "proxy", "config", "--listen-port", "15800"},
         "Error: Invalid input: proxy takeover is not supported for hermes\n"},
        {{"--app", "open-claw", "proxy", "enable"},
         "Error: Invalid input: proxy takeover is not supported for openclaw\n"},
    };
    for (const auto& c : cases) {
        auto r = box.run(c.args);
        EXPECT_EQ(r.status.code, 1) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
    for (const char* refused : {"256.0.0.1", "1.2.3", "1..2.3", "LOCALHOST", "+.1.2.3", "1.2.3.-4"}) {
        auto r = box.run({"proxy", "config", "--listen-address", refused});
        EXPECT_EQ(r.status.code, 1) << refused;
    }
    // Parts may carry a "+" and leading zeros.
    for (const char* accepted : {"+1.2.3.4", "010.0.0.1", "127.0.0.0001"}) {
        auto r = box.run({"proxy", "config", "--listen-address", accepted});
        EXPECT_EQ(r.out, "Proxy listen address: " + std::string(accepted) + "\n") << r.err;
    }
    auto blanks = box.run({"proxy", "config", "--listen-address", " 0.0.0.0 "});
    EXPECT_EQ(blanks.out, "Proxy listen address: 0.0.0.0\n");
    EXPECT_EQ(box.run({"proxy", "config"}).out, box.run({"proxy", "show"}).out);
}

TEST(ProxyConfig, WhileTheProxyRunsTheAddressIsRefusedButAnIdleAppsPortChanges) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    cli_test::ServeChild serve(box);
    ASSERT_TRUE(serve.ready) << serve.output();

    auto both =
        box.run({"--app", "gemini", "proxy", "config", "--listen-address", "0.0.0.0", "--listen-port", "15900"});
    EXPECT_EQ(both.status.code, 1);
    EXPECT_EQ(both.err, "Error: stop the proxy before changing its listen address\n");
    EXPECT_EQ(both.out, "") << "nothing is written when one change is refused";
    auto port_only = box.run({"--app", "gemini", "proxy", "config", "--listen-port", "15900"});
    EXPECT_EQ(port_only.status.code, 0) << port_only.err;
    EXPECT_EQ(port_only.out, "Proxy listen port gemini: 15900\n");

    serve.child.kill(SIGINT);
    ASSERT_TRUE(serve.child.wait(std::chrono::seconds(20)).has_value());
}

// Turning a route on runs its preparation before it is refused: a recorded
// managed process (single form) is forgotten, even one that still answers as
// itself. Turning it off while `proxy serve` runs is refused too.
TEST(ProxyConfig, ARouteIsPreparedBeforeManagedSessionsAreRefused) {
    Sandbox box;
    const auto db = started_database(box);
    ASSERT_TRUE(db);
    // The managed process: this test, answering /status with its token.
    testing_support::HttpServer managed;
    managed.on("GET", "/status",
               testing_support::ScriptedResponse::json(
                   200, R"({"running":true,"address":"127.0.0.1","port":)" + std::to_string(managed.port()) +
                            R"(,"active_connections":0,"total_requests":0,"success_requests":0,"failed_requests":0,)"
                            R"("success_rate":0,"uptime_seconds":0,"failover_count":0,"managed_session_token":"t"})"));
    ASSERT_TRUE(dao::settings::set_setting(*db, "proxy_runtime_session",
                                           R"({"pid":)" + std::to_string(::getpid()) +
                                               R"(,"address":"127.0.0.1","port":)" + std::to_string(managed.port()) +
                                               R"(,"started_at":"2020-01-01T00:00:00+00:00",)"
                                               R"("kind":"managed_external","session_token":"t","app_type":null})"));
    auto on = box.run({"--app", "codex", "proxy", "enable"});
    EXPECT_EQ(on.status.code, 1);
    EXPECT_TRUE(
        on.err.starts_with("Error: managed proxy sessions are not available: this build runs no background proxy "
                           "sessions ("))
        << on.err;
    EXPECT_NE(on.err.find("`brindle proxy serve --takeover codex`"), std::string::npos) << on.err;
    EXPECT_GT(managed.request_count(), 0u);
    EXPECT_FALSE(dao::settings::get_setting(*db, "proxy_runtime_session").value().has_value());

    cli_test::ServeChild serve(box);
    ASSERT_TRUE(serve.ready) << serve.output();
    auto off = box.run({"--app", "codex", "proxy", "disable"});
    EXPECT_EQ(off.status.code, 1);
    EXPECT_TRUE(
        off.err.starts_with("Error: managed proxy sessions are not available: this build runs no background proxy "
                            "sessions ("))
        << off.err;
    EXPECT_TRUE(dao::settings::get_setting(*db, "proxy_runtime_session").value().has_value());
    serve.child.kill(SIGINT);
    ASSERT_TRUE(serve.child.wait(std::chrono::seconds(20)).has_value());
}

// Any command's start-up deletes a recorded run it cannot read.
TEST(ProxyConfig, TheStartUpForgetsAnUnreadableRecordedRun) {
    Sandbox box;
    const auto db = started_database(box);
    ASSERT_TRUE(db);
    ASSERT_TRUE(dao::settings::set_setting(*db, "proxy_runtime_session", "{not json"));
    auto shown = box.run({"proxy", "show"});
    ASSERT_EQ(shown.status.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("Running: no\n"), std::string::npos) << shown.out;
    EXPECT_FALSE(dao::settings::get_setting(*db, "proxy_runtime_session").value().has_value());
}
