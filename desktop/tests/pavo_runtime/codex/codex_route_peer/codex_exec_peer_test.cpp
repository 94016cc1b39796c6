// The real Codex CLI (npm @openai/codex, pinned) answering in the home the
// route prepared: straight from a loopback Responses server, and through the
// real brindle bridge from a loopback Chat Completions server; and calling the
// Office tool server of the configuration.
#include "testing/ci_skip.h"
#include "pavo_runtime/codex_route/codex_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "pavo_runtime/core/conversation_state.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/agent_process_check.h"
#include "tests/support/peer_codex.h"
#include "tests/support/peer_model_streams.h"

namespace fs = std::filesystem;
namespace cr = pavo_runtime::codex_route;
using testing_support::HttpServer;

namespace {

// The route of `request` with the build's brindle as the bridge.
cr::PreparedRoute prepare(pavo_runtime::core::ConversationRuntimeState& runtime, cr::RouteRequest request) {
    request.brindle_program = BRINDLE_EXE;
    request.media_program = FAKE_MEDIA_MCP_SERVER;
    return cr::prepare_codex_route(runtime, request);
}

struct CodexRoutePeer : ::testing::Test {
    test_support::AgentProcessCheck processes; // first: checked last
    void SetUp() override {
        if (!fs::exists(peer_cli::codex())) SKIP_UNLESS_CI() << "scripts/install-deps installs the Codex CLI";
        home = std::make_unique<testing_support::TempHome>();
        state = pavo_runtime::core::make_state(home->home() / "conv");
        env.set("PAVO_MEDIA_MCP_ROOT", (home->home() / "media").string());
        peer_codex::allow_loopback_models(env);
    }
    void TearDown() override {
        if (state) cr::stop_codex_takeover(*state);
    }

    std::string codex_exec(const std::string& prompt) {
        const auto env_list = cr::isolated_child_env(*state, state->values().ACTIVE_CODEX_API_KEY);
        testing_support::ChildOptions options{
            .argv = {peer_cli::codex().string(), "exec", "--skip-git-repo-check", prompt},
            .clear_env = true,
            .cwd = home->home()};
        for (const auto& entry : env_list) {
            const auto eq = entry.find('=');
            options.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
        auto r = testing_support::run_process(options, {}, std::chrono::seconds(120));
        EXPECT_EQ(r.status.code, 0) << r.out << r.err;
        return r.out;
    }

    std::unique_ptr<testing_support::TempHome> home;
    testing_support::ScopedEnv env;
    pavo_runtime::core::RuntimeStatePtr state;
};

} // namespace

TEST_F(CodexRoutePeer, CodexAnswersStraightFromTheResponsesServer) {
    HttpServer upstream;
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("PONG-DIRECT", {.input = 3, .output = 2}));
    auto route =
        prepare(*state, {.model = "deepseek-v4-pro", .key = "sk-peer-direct", .base_url = upstream.url("/v1")});
    ASSERT_TRUE(route.ok) << route.detail;

    EXPECT_NE(codex_exec("Say pong").find("PONG-DIRECT"), std::string::npos);
    bool seen = false;
    for (const auto& request : upstream.requests()) {
        if (request.path() != "/v1/responses") continue;
        seen = true;
        EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer sk-peer-direct");
        EXPECT_EQ(request.body.find("sk-peer-direct"), std::string::npos);
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(
        prepare(*state, {.model = "deepseek-v4-pro", .key = "sk-peer-direct", .base_url = upstream.url("/v1")}).reused);
}

TEST_F(CodexRoutePeer, CodexAnswersThroughTheBrindleBridgeFromChatCompletions) {
    HttpServer upstream;
    upstream.on("POST", "/v1/chat/completions", peer_model::chat_answer("PONG-BRIDGE"));
    auto route = prepare(*state, {.model = "kimi-k3", .key = "sk-peer-bridge", .base_url = upstream.url("/v1")});
    ASSERT_TRUE(route.ok) << route.detail;
    const int port = state->values().BRINDLE_PORT;

    EXPECT_NE(codex_exec("Say pong").find("PONG-BRIDGE"), std::string::npos);
    bool seen = false;
    for (const auto& request : upstream.requests()) {
        if (request.path() != "/v1/chat/completions") continue;
        seen = true;
        EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer sk-peer-bridge");
        EXPECT_EQ(request.body.find("sk-peer-bridge"), std::string::npos);
    }
    EXPECT_TRUE(seen);

    EXPECT_TRUE(prepare(*state, {.model = "kimi-k3", .key = "sk-peer-bridge", .base_url = upstream.url("/v1")}).reused);
    cr::stop_codex_takeover(*state);
    EXPECT_FALSE(cr::port_open(port));
}

// The Office tool server of the route's configuration (the program folder's
// officecli, "mcp") starts under Codex and offers its tool: the model calls it
// by the name Codex lists, the document lands in the path it named, and the
// tool's answer goes back to the model.
TEST_F(CodexRoutePeer, CodexOffersAndCallsTheOfficeToolOfItsConfiguration) {
    HttpServer upstream;
    const fs::path document = home->home() / "周报.docx";
    std::atomic<int> turn{0};
    std::atomic<bool> offered{false};
    std::string answered;
    std::mutex answered_lock;
    upstream.on("POST", "/v1/responses", [&](const testing_support::RecordedRequest& r) {
        const pavo_base::Dict body = pavo_base::parse_json(r.body).value().as_dict();
        const auto tool = peer_model::listed_tool(body, "officecli");
        if (!tool.second.empty()) offered = true;
        if (turn++ == 0 && !tool.second.empty())
            return peer_model::responses_item(peer_model::listed_tool_call(
                tool, pavo_base::Dict{{"command", "create"}, {"output", document.string()}, {"type", "docx"}}, 1));
        std::lock_guard lock(answered_lock);
        answered = peer_model::last_call_output(body);
        return peer_model::responses_answer("DOCUMENT-MADE");
    });
    auto route = cr::prepare_codex_route(
        *state, {.model = "deepseek-v4-pro", .key = "sk-peer-office", .base_url = upstream.url("/v1")});
    ASSERT_TRUE(route.ok) << route.detail;
    const std::string config = testing_support::read_file(state->values().CODEX_CONFIG);
    ASSERT_NE(config.find("[mcp_servers.pavo_office]"), std::string::npos) << config;

    EXPECT_NE(codex_exec("写一份周报").find("DOCUMENT-MADE"), std::string::npos);
    EXPECT_TRUE(offered) << "Codex lists the office tool to the model";
    EXPECT_TRUE(fs::is_regular_file(document));
    std::lock_guard lock(answered_lock);
    EXPECT_NE(answered.find("success"), std::string::npos) << answered;
    EXPECT_NE(answered.find("周报.docx"), std::string::npos) << answered;
}
