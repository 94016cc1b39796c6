// After each provider switch the real CLIs (pinned npm packages) send their
// next request to the provider switched to, with that provider's own key: two
// loopback servers stand for two providers, and the model call each one
// receives is checked. Skipped with a message when a CLI is not installed.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "testing/ci_skip.h"
#include "peer_home.h"
#include "console/tests/services_provider/provider_state.h"
#include "services/provider/switch.h"
#include "testing/child_process.h"
#include "testing/http_server.h"

namespace {

namespace sp = brindle::services::provider;
using brindle::core::AppType;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

// Each test seeds three providers with state_for, switches to b and then to c, and after each
// switch lets key_seen read which key the CLI presented. Provider a has empty settings and is just
// the starting point, so the switch to b is a real change, and the switch to c has b's settings to
// replace.
class SwitchPeer : public PeerHome {
protected:
    // Runs the CLI until `server` receives a request with the header `name` (the
    // CLI is stopped then); that header's value, or none when none came.
    std::optional<std::string> key_seen(const HttpServer& server, std::vector<std::string> argv,
                                        std::vector<std::pair<std::string, std::optional<std::string>>> env,
                                        const char* name) {
        testing_support::ChildOptions o;
        o.argv = std::move(argv);
        o.env = std::move(env);
        o.env.emplace_back("HOME", home().string());
        o.env.emplace_back("NO_COLOR", "1");
        o.cwd = work();
        // The child is a local, so both ways out of this function end its lifetime; no CLI is left
        // for the next run to meet.
        testing_support::ChildProcess child(std::move(o));
        child.close_stdin(); // the prompt is in the arguments
        // The model call carries the key; a CLI may check the address first.
        for (std::size_t n = 1; n <= 8; ++n) {
            // The count runs from the server's start, not from this call, so a server can serve
            // one call of key_seen: a second would find the first run's requests. Once n requests
            // are in, index n - 1 is in range. If request 1 is an address check without the
            // header, the loop goes on to wait for request 2, up to eight requests with 90 seconds
            // for each wait.
            if (!server.wait_for_requests(n, std::chrono::seconds(90))) break;
            if (auto v = server.requests()[n - 1].header(name)) return v;
        }
        // Reached when a wait ran out and also when eight requests came without the header. The
        // caller's comparison would show just a missing value, so the CLI's own words are printed
        // here.
        std::cout << "no model call; output:\n" << child.stdout_text() << child.stderr_text() << "\n";
        return std::nullopt;
    }

    // Creating a directory that exists is no error, so this can be called again for each run and
    // gives the same path each time.
    std::filesystem::path work() const {
        auto w = home() / "work";
        std::filesystem::create_directories(w);
        return w;
    }

    // b and c are the settings of those providers as JSON text. The current provider is named
    // twice, in the device settings and in the state, and both must say "a".
    brindle::app_state::AppStatePtr state_for(AppType app, const std::string& b, const std::string& c) {
        brindle::device_settings::set_current_provider(app, std::string("a"));
        return state_in(home(), app,
                        {make_provider("a", "{}"), make_provider("b", b.c_str()), make_provider("c", c.c_str())}, "a");
    }
};

// Every request gets a quick refusal: the CLI gives up without retrying long.
void refuse_all(HttpServer& s) {
    s.enqueue(ScriptedResponse::json(401, R"({"error":{"type":"authentication_error","message":"test"}})"));
}

} // namespace

// The two providers differ in the variable that holds the key. Claude sends ANTHROPIC_AUTH_TOKEN
// as a bearer in `authorization` and ANTHROPIC_API_KEY in `x-api-key`, so the header asked for
// also shows which variable took effect.
TEST_F(SwitchPeer, ClaudeCallsTheProviderSwitchedToWithItsOwnKey) {
    if (!require("claude")) SKIP_UNLESS_CI() << "claude CLI not installed";
    std::filesystem::create_directories(home() / ".claude");
    testing_support::write_file(home() / ".claude.json", R"({"numStartups":1,"hasCompletedOnboarding":true})");
    HttpServer b, c;
    refuse_all(b);
    refuse_all(c);
    // The servers must exist before this, as their addresses are part of the settings. The tail
    // "\"}}" closes the address string, the env object and the root.
    auto state = state_for(
        AppType::Claude, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-peer-b","ANTHROPIC_BASE_URL":")" + b.base_url() + "\"}}",
        R"({"env":{"ANTHROPIC_API_KEY":"sk-peer-c","ANTHROPIC_BASE_URL":")" + c.base_url() + "\"}}");
    // The test gives no value for the key or the address, so what reaches the server has to come
    // from what the switch wrote.
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"CLAUDE_CONFIG_DIR", std::nullopt},
                                                                                 {"ANTHROPIC_API_KEY", std::nullopt},
                                                                                 {"ANTHROPIC_AUTH_TOKEN", std::nullopt},
                                                                                 {"ANTHROPIC_BASE_URL", std::nullopt}};
    // Asserted, not expected: after a failed switch the CLI would call elsewhere and key_seen
    // would sit out its long wait.
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail()));
    // The request arriving at b's server proves the address, the header's value proves the key.
    EXPECT_EQ(key_seen(b, {cli_.string(), "-p", "hello"}, env, "authorization"), "Bearer sk-peer-b");
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "c", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(key_seen(c, {cli_.string(), "-p", "hello"}, env, "x-api-key"), "sk-peer-c");
    // b's token left with b: c's request carries no bearer of b's.
    EXPECT_EQ(c.requests().front().header("authorization"), std::nullopt);
}

TEST_F(SwitchPeer, CodexCallsTheProviderSwitchedToWithItsOwnKey) {
    if (!require("codex")) SKIP_UNLESS_CI() << "codex CLI not installed";
    HttpServer b, c;
    refuse_all(b);
    refuse_all(c);
    // In a raw string \" and \n stay two characters each. They are JSON escapes inside "config",
    // and become real quotes and line breaks when the settings are parsed. For id "b" the TOML
    // then reads `model_provider = "b"` with a table `[model_providers.b]`; the two must agree or
    // Codex finds no such provider. The key stands apart, under "auth", and requires_openai_auth
    // makes Codex use it for this provider.
    auto settings = [](const char* id, const HttpServer& s, const char* key) {
        return std::string(R"({"auth":{"OPENAI_API_KEY":")") + key + R"("},"config":"model_provider = \")" + id +
               R"(\"\nmodel = \"gpt-5\"\n\n[model_providers.)" + id + R"(]\nname = \")" + id + R"(\"\nbase_url = \")" +
               s.base_url() + R"(/v1\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n"})";
    };
    testing_support::write_file(home() / ".codex" / "config.toml", "# mine\n");
    auto state = state_for(AppType::Codex, settings("b", b, "sk-peer-b"), settings("c", c, "sk-peer-c"));
    // CODEX_HOME names the directory where config.toml was written above, so a value from the
    // shell running the test cannot lead the CLI to another one.
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"CODEX_HOME", (home() / ".codex").string()}, {"OPENAI_API_KEY", std::nullopt}};
    // The work directory is a plain one, and `codex exec` refuses to run outside a git repository
    // without this flag.
    const std::vector<std::string> run = {cli_.string(), "exec", "--skip-git-repo-check", "hello"};
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "b", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(key_seen(b, run, env, "authorization"), "Bearer sk-peer-b");
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "c", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(key_seen(c, run, env, "authorization"), "Bearer sk-peer-c");
}

TEST_F(SwitchPeer, GeminiCallsTheProviderSwitchedToWithItsOwnKeyInATrustedFolder) {
    if (!require("gemini")) SKIP_UNLESS_CI() << "gemini CLI not installed";
    std::filesystem::create_directories(home() / ".gemini");
    // The trusted path must be spelled as the directory the CLI starts in; both come from work(),
    // which key_seen uses for the child's cwd.
    testing_support::write_file(home() / ".gemini" / "trustedFolders.json",
                                "{\"" + work().string() + "\": \"TRUST_FOLDER\"}");
    HttpServer b, c;
    refuse_all(b);
    refuse_all(c);
    auto state = state_for(
        AppType::Gemini, R"({"env":{"GEMINI_API_KEY":"gk-peer-b","GOOGLE_GEMINI_BASE_URL":")" + b.base_url() + "\"}}",
        R"({"env":{"GEMINI_API_KEY":"gk-peer-c","GOOGLE_GEMINI_BASE_URL":")" + c.base_url() + "\"}}");
    // GOOGLE_API_KEY is listed too because the Gemini CLI also takes a key from that variable,
    // which no provider here sets.
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"GEMINI_API_KEY", std::nullopt}, {"GOOGLE_API_KEY", std::nullopt}, {"GOOGLE_GEMINI_BASE_URL", std::nullopt}};
    const std::vector<std::string> run = {cli_.string(), "-p", "hello"};
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Gemini, "b", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(key_seen(b, run, env, "x-goog-api-key"), "gk-peer-b");
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Gemini, "c", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(key_seen(c, run, env, "x-goog-api-key"), "gk-peer-c");
}

// Here the provider is picked on the command line: `-m b/m1` is provider id, slash, model id. The
// switch has to have put that provider into the file for the name to resolve.
TEST_F(SwitchPeer, OpenCodeCallsEachProviderAddedToItsFileWithItsOwnKey) {
    if (!require("opencode")) SKIP_UNLESS_CI() << "opencode CLI not installed";
    std::filesystem::create_directories(home() / ".config" / "opencode");
    HttpServer b, c;
    refuse_all(b);
    refuse_all(c);
    // The id "m1" under "models" must match the part after the slash in the `-m` argument.
    auto settings = [](const HttpServer& s, const char* key) {
        return std::string(R"({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":")") + s.base_url() +
               R"(/v1","apiKey":")" + key + R"("},"models":{"m1":{"name":"M1"}}})";
    };
    auto state = state_for(AppType::OpenCode, settings(b, "sk-oc-b"), settings(c, "sk-oc-c"));
    // OpenCode looks for its configuration in the `opencode` directory below this one, which was
    // created above.
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"XDG_CONFIG_HOME", (home() / ".config").string()}};
    ASSERT_TRUE(sp::switch_provider(*state, AppType::OpenCode, "b", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(key_seen(b, {cli_.string(), "run", "-m", "b/m1", "hello"}, env, "authorization"), "Bearer sk-oc-b");
    ASSERT_TRUE(sp::switch_provider(*state, AppType::OpenCode, "c", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(key_seen(c, {cli_.string(), "run", "-m", "c/m1", "hello"}, env, "authorization"), "Bearer sk-oc-c");
}
