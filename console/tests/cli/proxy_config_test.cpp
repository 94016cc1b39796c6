// `proxy config` checks everything before it writes, and refuses changes the
// running proxy could not follow.
#include <gtest/gtest.h>

#include <csignal>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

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
    const std::string port = std::to_string(cli_test::free_port());
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN, "proxy", "serve", "--listen-address", "127.0.0.1", "--listen-port", port};
    o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
    testing_support::ChildProcess serve(std::move(o));
    ASSERT_TRUE(serve.wait_for_stdout("Listening on http://127.0.0.1:" + port, std::chrono::seconds(20)))
        << serve.stdout_text() << serve.stderr_text();

    auto both =
        box.run({"--app", "gemini", "proxy", "config", "--listen-address", "0.0.0.0", "--listen-port", "15900"});
    EXPECT_EQ(both.status.code, 1);
    EXPECT_EQ(both.err, "Error: stop the proxy before changing its listen address\n");
    EXPECT_EQ(both.out, "") << "nothing is written when one change is refused";
    auto port_only = box.run({"--app", "gemini", "proxy", "config", "--listen-port", "15900"});
    EXPECT_EQ(port_only.status.code, 0) << port_only.err;
    EXPECT_EQ(port_only.out, "Proxy listen port gemini: 15900\n");

    serve.kill(SIGINT);
    ASSERT_TRUE(serve.wait(std::chrono::seconds(20)).has_value());
}
