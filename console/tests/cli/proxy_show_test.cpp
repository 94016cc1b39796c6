/*
 * Runs the proxy subcommands that show and change settings and compares their exit codes and
 * printed text with what is expected. Each test works in a Sandbox of its own and issues several
 * commands there, so a later command reads what an earlier one stored. The order of commands
 * therefore matters: the language or port is set first, and the page is read afterwards. The last
 * test also keeps a real proxy running between two readings of the page, to compare the running
 * and stopped states.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(ProxyShow, MatchesTheGoldenPagesInEnglishAndChinese) {
    for (std::string lang : {"en", "zh"}) {
        // A new box for each language, so the second round starts without the first one's
        // settings.
        Sandbox box;
        ASSERT_EQ(box.run({"settings", "language", lang}).status.code, 0);
        auto r = box.run({"proxy", "show"});
        ASSERT_EQ(r.status.code, 0) << r.err;
        // The whole page is compared, so a change to its wording or layout needs both the en and
        // the zh golden file updated.
        EXPECT_EQ(r.out, testing_support::read_file(std::string(CLI_GOLDEN_DIR) + "/proxy_show." + lang + ".txt"))
            << lang;
        // `proxy config` without options shows the same page.
        EXPECT_EQ(box.run({"proxy", "config"}).out, r.out);
    }
}

TEST(ProxyConfig, RouteSwitchesAndListenSettingsAreStoredAndShown) {
    Sandbox box;
    // Routes belong to background proxy sessions, which this build does not
    // run: turning one on is refused, turning it off releases the app.
    auto on = box.run({"proxy", "enable"});
    EXPECT_EQ(on.status.code, 1);
    EXPECT_EQ(on.err,
              "Error: managed proxy sessions are not available: this build runs no background proxy sessions (run "
              "`brindle proxy serve --takeover claude` in another terminal to route the app through the proxy in the "
              "foreground)\n");
    // Succeeds although no route was on, and names claude because no --app was given.
    auto off = box.run({"proxy", "disable"});
    ASSERT_EQ(off.status.code, 0) << off.err;
    EXPECT_EQ(off.out, "Proxy route claude: disabled\n");
    // The port is kept per app: Codex gets 16001 here while Claude still shows 15721 below.
    ASSERT_EQ(box.run({"--app", "codex", "proxy", "config", "--listen-port", "16001"}).status.code, 0);
    // The spaces around the address are dropped before it is checked and stored.
    auto addr = box.run({"proxy", "config", "--listen-address", " 0.0.0.0 "});
    EXPECT_EQ(addr.out, "Proxy listen address: 0.0.0.0\n");
    auto shown = box.run({"proxy", "show"}).out;
    EXPECT_NE(shown.find("Active routes: Claude=off, Codex=off, Gemini=off"), std::string::npos) << shown;
    EXPECT_NE(shown.find("- Codex: disabled, configured 16001"), std::string::npos);
    EXPECT_NE(shown.find("- Claude: disabled, configured 15721"), std::string::npos);
    // Combines the stored address with Claude's port, not the 16001 set for Codex.
    EXPECT_NE(shown.find("Debug command: brindle proxy serve --listen-address 0.0.0.0 --listen-port 15721"),
              std::string::npos);

    struct Refusal {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case must exit with 1 and print exactly its message: a host name other than localhost,
    // a port below 1024, and an app that cannot be taken over, given as "open-code" but reported
    // as "opencode".
    for (const auto& r : std::vector<Refusal>{
             {{"proxy", "config", "--listen-address", "example.com"},
              "Error: Invalid input: proxy listen address must be localhost, 0.0.0.0, or an IPv4 address\n"},
             {{"proxy", "config", "--listen-port", "80"},
              "Error: Invalid input: proxy listen port must be between 1024 and 65535\n"},
             {{"--app", "open-code", "proxy", "enable"},
              "Error: Invalid input: proxy takeover is not supported for opencode\n"}}) {
        auto result = box.run(r.args);
        EXPECT_EQ(result.status.code, 1);
        EXPECT_EQ(result.err, r.message);
    }
}

// The address shown for Claude is where the running proxy listens, not Claude's
// own port preference, which `proxy serve` does not take.
TEST(ProxyShow, NamesTheAddressTheRunningProxyListensOn) {
    Sandbox box;
    // A port other than the default 15721, so the checks can tell the stored preference from the
    // address in use.
    auto saved = box.run({"proxy", "config", "--listen-port", "18510"});
    ASSERT_EQ(saved.status.code, 0) << saved.err;
    cli_test::ServeChild serve(box);
    ASSERT_TRUE(serve.ready) << serve.output();
    const std::string& port = serve.port;
    auto shown = box.run({"proxy", "show"});
    EXPECT_NE(shown.out.find("Running: yes"), std::string::npos) << shown.out;
    // The newline in the searched text makes the port match in full, not merely as the start of a
    // longer number.
    EXPECT_NE(shown.out.find("- ANTHROPIC_BASE_URL=http://127.0.0.1:" + port + "\n"), std::string::npos) << shown.out;
    // Each route line ends after its configured port while no worker serves the app.
    EXPECT_NE(shown.out.find("- Claude: disabled, configured 18510\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("- Codex: disabled, configured 15721\n"), std::string::npos) << shown.out;
    // The proxy must have ended before the page is read again, or it could still be reported as
    // running.
    serve.child.kill(SIGINT);
    auto status = serve.child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    // Stopped: the address `proxy serve` takes by default.
    auto stopped = box.run({"proxy", "show"});
    // Back to 15721 and not 18510: the stored preference does not affect this address even when
    // nothing runs.
    EXPECT_NE(stopped.out.find("- ANTHROPIC_BASE_URL=http://127.0.0.1:15721\n"), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.out.find("- Codex: disabled, configured 15721\n"), std::string::npos) << stopped.out;
}

} // namespace
