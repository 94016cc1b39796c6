// `proxy serve` started the way the desktop program starts it.
#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(ProxyServe, RunsInTheForegroundWithCodexTakeoverAndStopsOnInterrupt) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0); // creates the database
    // Codex has been run once: its live files exist and come back unchanged.
    std::filesystem::create_directories(box.home() / ".codex");
    const std::string config = "model = \"gpt-5\"\n";
    testing_support::write_file(box.home() / ".codex/config.toml", config);
    testing_support::write_file(box.home() / ".codex/auth.json", "{\"OPENAI_API_KEY\": \"sk-test\"}\n");
    const std::string port = std::to_string(cli_test::free_port());
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN,        "proxy",     "serve",         "--takeover", "codex",
              "--listen-address", "127.0.0.1", "--listen-port", port};
    o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
    testing_support::ChildProcess child(std::move(o));
    ASSERT_TRUE(child.wait_for_stdout("Listening on http://127.0.0.1:" + port, std::chrono::seconds(20)))
        << child.stdout_text() << child.stderr_text();
    EXPECT_TRUE(child.wait_for_stdout("Manual takeover enabled for: codex", std::chrono::seconds(5)));
    child.kill(SIGINT);
    auto status = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << child.stderr_text();
    EXPECT_NE(child.stdout_text().find("✓ Proxy stopped."), std::string::npos);
    EXPECT_EQ(testing_support::read_file(box.home() / ".codex/config.toml"), config);
}

} // namespace
