// The real Codex and Gemini CLIs (npm, pinned in scripts/install-deps) read the
// files that brindle wrote. Skipped with a message when a CLI is not installed.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "testing/ci_skip.h"
#include "peer_home.h"
#include "json/reader.h"
#include "mcp/mcp.h"
#include "services/provider/live.h"
#include "testing/child_process.h"

namespace {

// The id doubles as the display name. The parse result is dereferenced unchecked, so `spec` has to
// be valid JSON.
brindle::core::McpServer server(const char* id, const char* spec) {
    brindle::core::McpServer s;
    s.id = id;
    s.name = id;
    s.server = *brindle::json::parse(spec);
    return s;
}

} // namespace

// Skips its tests when the codex CLI is missing from the folder that peer_bin() works out.
class CodexPeer : public PeerHome {
protected:
    // The base set-up comes first because it moves HOME to a temporary folder. The CLI is still
    // found afterwards, since peer_bin() takes the account's home from the password database and
    // not from HOME.
    void SetUp() override {
        LiveHome::SetUp();
        if (!require("codex")) SKIP_UNLESS_CI() << "codex CLI not installed";
        codex_ = cli_;
    }
    // A copy of the path that require() left in `cli_`.
    std::filesystem::path codex_;
};

// The same set-up as CodexPeer, but the test uses `cli_` directly.
class GeminiPeer : public PeerHome {
protected:
    void SetUp() override {
        LiveHome::SetUp();
        if (!require("gemini")) SKIP_UNLESS_CI() << "gemini CLI not installed";
    }
};

// The provider and both servers are written one after another into the same home, so the listing
// also shows that the second server did not push out the first.
TEST_F(GeminiPeer, GeminiListsTheMcpServersBrindleWrote) {
    std::filesystem::create_directories(home() / ".gemini");
    brindle::core::Provider p;
    p.id = "g";
    p.name = "g";
    p.settings_config = *brindle::json::parse(R"({"env":{"GEMINI_API_KEY":"k","GEMINI_MODEL":"gemini-2.5-pro"}})");
    ASSERT_TRUE(brindle::services::provider::write_provider_to_live(
        brindle::core::AppType::Gemini, p, brindle::services::provider::LiveConflictPolicy::fail()));
    // The spec names no type; a bare command has to be listed as stdio.
    ASSERT_TRUE(brindle::mcp::sync_server_to_app(server("ctx", R"({"command":"npx","args":["-y","ctx"]})"),
                                                 brindle::core::AppType::Gemini));
    // The URL is a loopback address, so a CLI that tries to connect stays on this machine.
    ASSERT_TRUE(brindle::mcp::sync_server_to_app(server("web", R"({"type":"http","url":"http://127.0.0.1:9/mcp"})"),
                                                 brindle::core::AppType::Gemini));
    testing_support::ChildOptions opts;
    opts.argv = {cli_.string(), "mcp", "list"};
    // HOME leads the CLI to the files just written. NO_COLOR asks for plain output, as colour
    // codes inside a line would break the text searches below.
    opts.env = {{"HOME", home().string()}, {"NO_COLOR", "1"}};
    // Keeps project settings in the folder the tests were started from out of the listing.
    opts.cwd = home();
    auto r = testing_support::run_process(opts);
    ASSERT_EQ(r.status.code, 0) << r.err;
    // Joined so that the search works whichever stream the CLI lists its servers on.
    std::string all = r.out + r.err;
    EXPECT_NE(all.find("ctx: npx -y ctx (stdio)"), std::string::npos) << all;
    EXPECT_NE(all.find("web: http://127.0.0.1:9/mcp (http)"), std::string::npos) << all;
}

// The order matters: the provider is written over a user's file first and the servers after it, so
// the checks at the end show what survived all three writes.
TEST_F(CodexPeer, CodexListsTheMcpServersAndKeepsTheProviderBrindleWrote) {
    auto dir = home() / ".codex";
    // The comment is the marker for the user's own text; it is looked for again at the end.
    testing_support::write_file(dir / "config.toml", "# mine\nmodel = \"gpt-5\"\n");
    brindle::core::Provider p;
    p.id = "packy";
    p.name = "packy";
    // The TOML is a string inside JSON, so `\n` and `\"` in it become real line breaks and quotes
    // when parsed.
    p.settings_config = *brindle::json::parse(
        R"({"auth":{"OPENAI_API_KEY":"sk-test"},"config":"model_provider = \"packy\"\n\n[model_providers.packy]\nname = \"packy\"\nbase_url = \"https://packy.example/v1\"\nwire_api = \"responses\"\n"})");
    ASSERT_TRUE(brindle::services::provider::write_provider_to_live(
        brindle::core::AppType::Codex, p, brindle::services::provider::LiveConflictPolicy::fail()));
    ASSERT_TRUE(brindle::mcp::sync_server_to_app(
        server("ctx", R"({"command":"npx","args":["-y","ctx"],"env":{"A":"1"}})"), brindle::core::AppType::Codex));
    ASSERT_TRUE(brindle::mcp::sync_server_to_app(server("web", R"({"type":"http","url":"http://127.0.0.1:9/mcp"})"),
                                                 brindle::core::AppType::Codex));

    testing_support::ChildOptions opts;
    opts.argv = {codex_.string(), "mcp", "list", "--json"};
    // CODEX_HOME names the folder outright, so a value from the tester's own environment can't
    // lead Codex elsewhere.
    opts.env = {{"HOME", home().string()}, {"CODEX_HOME", dir.string()}};
    auto r = testing_support::run_process(opts);
    ASSERT_EQ(r.status.code, 0) << r.err;
    // Only standard output is parsed; a warning from the other stream would spoil the JSON.
    auto list = brindle::json::parse(r.out);
    ASSERT_TRUE(list && list->is_array()) << r.out;
    // Keyed by name, so the order in which Codex lists the servers doesn't matter.
    std::map<std::string, std::string> transports;
    for (const auto& s : list->as_array())
        transports[s.find("name")->as_string()] = s.find("transport")->find("type")->as_string();
    // A server that is missing from the list reads as an empty string here and fails the
    // comparison with a clear message.
    EXPECT_EQ(transports["ctx"], "stdio");
    // Codex's own word for what the spec calls "http".
    EXPECT_EQ(transports["web"], "streamable_http");

    // The provider keys survived the MCP edits and Codex still accepts the file.
    auto text = testing_support::read_file(dir / "config.toml");
    EXPECT_NE(text.find("model_provider = \"packy\""), std::string::npos);
    EXPECT_NE(text.find("# mine"), std::string::npos);
}

// Set up like the other peers, for the claude CLI.
class ClaudePeer : public PeerHome {
protected:
    void SetUp() override {
        LiveHome::SetUp();
        if (!require("claude")) SKIP_UNLESS_CI() << "claude CLI not installed";
    }
};

// Claude keeps its user-level MCP servers in `~/.claude.json`, next to its own state, so the file
// is seeded with such state before the servers are added.
TEST_F(ClaudePeer, ClaudeListsTheMcpServersBrindleWrote) {
    std::filesystem::create_directories(home() / ".claude");
    testing_support::write_file(home() / ".claude.json", R"({"numStartups":1,"hasCompletedOnboarding":true})");
    // A stdio server that exits at once keeps the CLI's health check short.
    ASSERT_TRUE(brindle::mcp::sync_server_to_app(
        server("ctx", R"({"type":"stdio","command":"/bin/false","name":"meta"})"), brindle::core::AppType::Claude));
    ASSERT_TRUE(brindle::mcp::sync_server_to_app(server("web", R"({"type":"http","url":"http://127.0.0.1:9/mcp"})"),
                                                 brindle::core::AppType::Claude));
    testing_support::ChildOptions opts;
    opts.argv = {cli_.string(), "mcp", "list"};
    // CLAUDE_CONFIG_DIR is given no value: with a folder in it, Claude would look there and not
    // under HOME.
    opts.env = {{"HOME", home().string()}, {"NO_COLOR", "1"}, {"CLAUDE_CONFIG_DIR", std::nullopt}};
    opts.cwd = home();
    auto r = testing_support::run_process(opts);
    ASSERT_EQ(r.status.code, 0) << r.err;
    std::string all = r.out + r.err;
    // Stops after the command, because the health status that the CLI prints behind it is of no
    // interest here.
    EXPECT_NE(all.find("ctx: /bin/false"), std::string::npos) << all;
    EXPECT_NE(all.find("web: http://127.0.0.1:9/mcp (HTTP)"), std::string::npos) << all;
    // Brindle kept Claude's own keys.
    EXPECT_NE(testing_support::read_file(home() / ".claude.json").find("\"numStartups\": 1"), std::string::npos);
}

// Set up like the other peers, for the opencode CLI.
class OpenCodePeer : public PeerHome {
protected:
    void SetUp() override {
        LiveHome::SetUp();
        if (!require("opencode")) SKIP_UNLESS_CI() << "opencode CLI not installed";
    }
};

// Needs two commands: `models` shows that the provider was understood, and `debug config` shows
// the MCP entry as OpenCode resolved it.
TEST_F(OpenCodePeer, OpenCodeShowsTheProviderAndMcpServerBrindleWrote) {
    std::filesystem::create_directories(home() / ".config" / "opencode");
    brindle::core::Provider p;
    p.id = "myp";
    p.name = "My P";
    p.settings_config = *brindle::json::parse(
        R"({"npm":"@ai-sdk/openai-compatible","name":"My P","options":{"baseURL":"http://127.0.0.1:9/v1"},"models":{"m1":{"name":"M1"}}})");
    ASSERT_TRUE(brindle::services::provider::write_provider_to_live(
        brindle::core::AppType::OpenCode, p, brindle::services::provider::LiveConflictPolicy::fail()));
    ASSERT_TRUE(brindle::mcp::sync_server_to_app(server("ctx", R"({"command":"/bin/false"})"),
                                                 brindle::core::AppType::OpenCode));
    testing_support::ChildOptions opts;
    // OpenCode looks for its configuration under XDG_CONFIG_HOME, so this points into the test
    // home as well.
    opts.env = {{"HOME", home().string()}, {"XDG_CONFIG_HOME", (home() / ".config").string()}, {"NO_COLOR", "1"}};
    opts.cwd = home();
    opts.argv = {cli_.string(), "models", "myp"};
    auto models = testing_support::run_process(opts);
    ASSERT_EQ(models.status.code, 0) << models.err;
    // Made of the provider's id and the model's key, not the display names "My P" and "M1".
    EXPECT_NE(models.out.find("myp/m1"), std::string::npos) << models.out;
    // The same options serve again; only the arguments change.
    opts.argv = {cli_.string(), "debug", "config"};
    auto cfg = testing_support::run_process(opts);
    ASSERT_EQ(cfg.status.code, 0) << cfg.err;
    auto doc = brindle::json::parse(cfg.out);
    ASSERT_TRUE(doc) << cfg.out;
    // Steps through "mcp" with a null check, so a configuration without that member fails the
    // assert below instead of crashing.
    const brindle::json::Value* ctx = doc->find("mcp") ? doc->find("mcp")->find("ctx") : nullptr;
    ASSERT_NE(ctx, nullptr) << cfg.out;
    // The spec has no type; OpenCode calls a server started by a command "local".
    EXPECT_EQ(ctx->find("type")->as_string(), "local");
}
