// Real Codex turns over the app-server protocol: straight to a loopback
// Responses server and through the brindle bridge to a loopback Chat
// Completions server; the next turn resumes the thread; an escalated command
// asks through the banner ("是" runs it, "否" declines it) and in full control
// shows none; a stalled stream is stopped by "turn/interrupt"; on the
// flat-tools model a tool call of the model reaches a configured MCP server;
// once the Blender tools are ready, the model is offered the Blender server's.
#include <gtest/gtest.h>

#include <mutex>

#include <fstream>
#include <future>
#include <thread>

#include "tests/support/window_road.h"
#include "testing/ci_skip.h"
#include "pavo_base/json.h"
#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/codex/app_server/codex_app_server.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/turn_context.h"
#include "pavo_runtime/installs/tools/blender_runtime.h"
#include "pavo_runtime/installs/tools/install.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/support/agent_process_check.h"
#include "tests/support/long_answers.h"
#include "tests/support/peer_codex.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/support/runtime_host_app.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

namespace {

using Host = test_support::WindowedRuntimeHostApp;

struct CodexAgentPeer : ::testing::Test {
    test_support::AgentProcessCheck processes; // first: checked last
    void SetUp() override {
        if (!fs::exists(peer_cli::codex())) SKIP_UNLESS_CI() << "scripts/install-deps installs the Codex CLI";
        home = std::make_unique<testing_support::TempHome>();
        env.set("PAVO_MEDIA_MCP_ROOT", (home->home() / "media").string());
        peer_codex::allow_loopback_models(env);
        host.open_in(home->home());
        host.state.set(&AccountState::active_model, "deepseek-v4-pro");
    }
    void TearDown() override {
        if (host.runtime) cr::stop_codex_takeover(*host.runtime);
    }
    // The skills of the test's home.
    ca::SkillFolders skill_folders() const { return {home->home() / "program", home->home() / "data"}; }
    // The route of this conversation, prepared by the real route module.
    void route(const cr::RouteRequest& request, double unreachable_limit = ca::UNREACHABLE_MODEL_SERVICE_SECONDS) {
        ca::CodexOptions options = peer_codex::peer_options(request);
        options.unreachable_limit = unreachable_limit;
        options.skill_folders = skill_folders();
        host.state.set(&AccountState::active_model, request.model);
        adapter = std::make_unique<pavo_runtime::codex::CodexAgentAdapter>(host, std::move(options));
        auto [ok, detail] = adapter->start(*pavo_runtime::core::turn_context_of(host, "c1"));
        ASSERT_TRUE(ok) << detail;
    }
    // A turn begun on the test's thread, the state's: the running answer
    // added, its session restored, the request read from it.
    struct Begun {
        pavo_runtime::core::TurnRequest request;
        pavo_runtime::core::AgentEventCallback deliver;
    };
    Begun begin_turn(const std::string& access = "请求批准") {
        running = host.messages().append(MessageRef(Dict{{"role", "assistant"},
                                                         {"content", ""},
                                                         {"conversation_id", "c1"},
                                                         {"run_id", "run-" + std::to_string(++turns)},
                                                         {"_running", true},
                                                         {"access_mode", access}}));
        running.set(&Message::native_session_id, adapter->create_or_restore_session(
                                                     "c1", *pavo_runtime::core::turn_context_of(host, "c1", running)));
        // The runner's own changes reach the message when the window applies
        // them; the turn reads the copy of the state taken here.
        pavo_runtime::core::TurnRequest request = pavo_runtime::core::turn_request_of_message("c1", "", running);
        request.context = pavo_runtime::core::turn_context_of(host, "c1", running);
        return {request, road->to(running)};
    }
    // The agent's part of the turn, on any thread: it reads nothing of the state.
    pavo_runtime::core::AgentResult send(const std::string& prompt, const Begun& begun) {
        return adapter->send_message("c1", prompt, begun.request,
                                     [deliver = begun.deliver](pavo_runtime::core::AgentEvent event) {
                                         if (event.runner_edit()) deliver(std::move(event));
                                     });
    }
    // A whole turn on the test's thread, then the window applies what it handed over.
    pavo_runtime::core::AgentResult turn(const std::string& prompt, const std::string& access = "请求批准") {
        auto result = send(prompt, begin_turn(access));
        road->settle();
        return result;
    }
    // A turn sent on a thread of its own, as the manager sends one; the test's
    // thread, the window, goes on meanwhile. The turn reads the copy of the
    // state its request carries.
    struct Sent {
        std::future<pavo_runtime::core::AgentResult> result;
    };
    std::unique_ptr<Sent> send_aside(const std::string& prompt) {
        const Begun begun = begin_turn();
        return std::unique_ptr<Sent>(
            new Sent{std::async(std::launch::async, [this, prompt, begun] { return send(prompt, begun); })});
    }
    pavo_runtime::core::AgentResult finish(Sent& sent) {
        auto result = sent.result.get();
        road->settle();
        return result;
    }
    bool wait_for(const std::function<bool()>& done) {
        for (int i = 0; i < 4000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<RecordedRequest> model_requests(HttpServer& server, const std::string& path) {
        std::vector<RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.path() == path) out.push_back(r);
        return out;
    }

    std::unique_ptr<testing_support::TempHome> home;
    testing_support::ScopedEnv env;
    Host host;
    std::unique_ptr<test_support::WindowRoad> road = std::make_unique<test_support::WindowRoad>(host);
    std::unique_ptr<pavo_runtime::codex::CodexAgentAdapter> adapter;
    MessageRef running;
    int turns = 0;
};

} // namespace

TEST_F(CodexAgentPeer, DirectResponsesTurnAnswersCountsTokensAndResumesItsThread) {
    HttpServer upstream;
    // Answers in order: the first turn's request, then every later one.
    upstream.on("POST", "/v1/responses", peer_model::responses_streamed_answer("PONG-DIRECT"));
    upstream.on("POST", "/v1/responses", peer_model::responses_streamed_answer("PONG-AGAIN"));
    route({.model = "deepseek-v4-pro", .key = "sk-peer-direct", .base_url = upstream.url("/v1")});
    auto first = turn("Say pong");
    ASSERT_TRUE(first.ok) << first.content;
    EXPECT_EQ(first.content, "PONG-DIRECT");
    EXPECT_EQ(running.tree().get("token_usage"), Value("42"));
    const std::string thread = pavo_base::text_form(running.tree().get("native_session_id"));
    EXPECT_FALSE(thread.empty());
    auto requests = model_requests(upstream, "/v1/responses");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().header("Authorization").value_or(""), "Bearer sk-peer-direct");
    EXPECT_NE(requests.back().body.find("[END_PAVO_CURRENT_USER_PROMPT_V1]"), std::string::npos);

    auto second = turn("Once more");
    ASSERT_TRUE(second.ok) << second.content;
    EXPECT_EQ(second.content, "PONG-AGAIN");
    EXPECT_EQ(running.tree().get("native_session_id"), Value(thread)) << "the thread was resumed";
    // The resumed thread carries the first exchange to the model.
    EXPECT_NE(model_requests(upstream, "/v1/responses").back().body.find("PONG-DIRECT"), std::string::npos);
}

TEST_F(CodexAgentPeer, BridgeTurnAnswersFromChatCompletions) {
    HttpServer upstream;
    upstream.on("POST", "/v1/chat/completions", peer_model::chat_answer("PONG-BRIDGE"));
    route({.model = "kimi-k3", .key = "sk-peer-bridge", .base_url = upstream.url("/v1")});
    auto result = turn("Say pong");
    ASSERT_TRUE(result.ok) << result.content;
    EXPECT_EQ(result.content, "PONG-BRIDGE");
    EXPECT_FALSE(model_requests(upstream, "/v1/chat/completions").empty());
}

// Long answers pass whole through the bridge: one that the model sends as a
// single delta larger than any one event a stream usually carries, and one
// in hundreds of deltas.
TEST_F(CodexAgentPeer, LongBridgeAnswersArriveWhole) {
    struct Case {
        std::size_t bytes;
        std::size_t deltas;
    };
    // One model service, the user's own: the conversation keeps the route it
    // prepared first, and each case changes only what the service answers.
    HttpServer upstream;
    std::mutex answering;
    testing_support::ScriptedResponse reply;
    upstream.on("POST", "/v1/chat/completions", [&](const testing_support::RecordedRequest&) {
        std::lock_guard lock(answering);
        return reply;
    });
    for (const Case c : {Case{20u << 20, 1}, Case{1u << 20, 500}}) {
        std::string answer = test_support::long_answers::long_answer(c.bytes);
        answer.pop_back(); // its last line feed, which the turn's answer leaves out
        {
            std::lock_guard lock(answering);
            reply = peer_model::chat_answer(answer, c.deltas);
        }
        route({.model = "kimi-k3", .key = "sk-peer-bridge", .base_url = upstream.url("/v1")});
        auto result = turn("Write a long answer");
        ASSERT_TRUE(result.ok) << c.bytes << " in " << c.deltas << ": " << result.content.substr(0, 400);
        EXPECT_EQ(result.content.size(), answer.size()) << c.bytes << " in " << c.deltas;
        EXPECT_TRUE(result.content == answer) << c.bytes << " in " << c.deltas;
        cr::stop_codex_takeover(*host.runtime);
    }
}

// An answer over the bridge's limit ends the turn with the limit named, in
// the user's language, and what came before it kept.
TEST_F(CodexAgentPeer, AnAnswerOverTheBridgesLimitNamesItAndKeepsWhatCame) {
    HttpServer upstream;
    const std::string answer = test_support::long_answers::long_answer(65u << 20);
    upstream.on("POST", "/v1/chat/completions", peer_model::chat_answer(answer, 100));
    route({.model = "kimi-k3", .key = "sk-peer-bridge", .base_url = upstream.url("/v1")});
    auto result = turn("Write a long answer");
    EXPECT_FALSE(result.ok);
    const std::string limit = "模型的回答超过了本地模型转发服务的上限（64 MiB），没有完整收到。";
    EXPECT_EQ(result.content.substr(0, limit.size()), limit);
    const std::string kept = "\n\n已收到的部分回答：\n\n";
    const auto at = result.content.find(kept);
    ASSERT_NE(at, std::string::npos) << result.content.substr(0, 400);
    const std::string partial = result.content.substr(at + kept.size());
    EXPECT_GT(partial.size(), 32u << 20);
    EXPECT_TRUE(answer.starts_with(partial)) << "the answer's beginning, unchanged";
}

TEST_F(CodexAgentPeer, StopDuringAStalledStreamInterruptsTheTurn) {
    HttpServer upstream;
    upstream.on("POST", "/v1/responses", ScriptedResponse::stall());
    route({.model = "deepseek-v4-pro", .key = "sk-peer", .base_url = upstream.url("/v1")});
    const auto sent = send_aside("wait forever");
    ASSERT_TRUE(upstream.wait_for_requests(1, std::chrono::seconds(120)));
    ASSERT_TRUE(wait_for([&] { return host.codex_turn_under_way(); }));
    EXPECT_TRUE(adapter->abort("c1"));
    auto result = finish(*sent);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.content, "已停止生成。");
}

TEST_F(CodexAgentPeer, AGatewayThatRefusesConnectionsEndsTheTurnWithTheTimeoutText) {
    // Nothing listens on the port: the agent reports that it reconnects and
    // would retry for as long as the turn lasts.
    const int port = pavo_base::free_loopback_port();
    route({.model = "deepseek-v4-pro",
           .key = "sk-peer",
           .base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1",
           .source = "development-environment"},
          3.0);
    auto result = turn("Say pong");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.content, "模型服务连接超时，请稍后重试。");
    EXPECT_EQ(host.turn().current_process(), nullptr);
    EXPECT_TRUE(running.rows(&Message::codex_events).present());
    int retry_rows = 0;
    for (const pavo_state::ActivityRowRef row : running.rows(&Message::codex_events)) {
        const std::string text = row.text(&ActivityRow::text);
        EXPECT_FALSE(text.starts_with("{")) << "protocol text shown: " << text;
        EXPECT_NE(row.text(&ActivityRow::status), "inProgress") << text;
        // The user reads the agent's retries in their words; its own line is the log's.
        EXPECT_EQ(text.find("Reconnecting"), std::string::npos) << text;
        retry_rows += text.starts_with("模型服务暂时无法连接，正在重试（第 ");
    }
    EXPECT_EQ(retry_rows, 1);
    EXPECT_EQ(result.run_log.find("Reconnecting"), std::string::npos) << "shown under the answer: " << result.run_log;
    // The line reaches the run log when the window applies what was posted to it.
    const bool logged = wait_for([&] {
        host.window.pump();
        for (const auto entry : host.state.rows(&AccountState::runtime_logs))
            if (entry.text(&pavo_state::RuntimeLogEntry::text).starts_with("Codex reconnecting: Reconnecting"))
                return true;
        return false;
    });
    EXPECT_TRUE(logged) << "the agent's own line is kept in the window's run log";
}

TEST_F(CodexAgentPeer, FullControlNeverShowsTheBanner) {
    HttpServer upstream;
    upstream.on("POST", "/v1/responses", peer_model::exec_command("touch approved.txt", true, "c"));
    upstream.on("POST", "/v1/responses", peer_model::responses_streamed_answer("DONE"));
    route({.model = "deepseek-v4-pro", .key = "sk-peer", .base_url = upstream.url("/v1")});
    auto result = turn("make the file", "完全控制");
    EXPECT_TRUE(result.ok) << result.content;
    EXPECT_EQ(result.content, "DONE");
    EXPECT_TRUE(host.window.shown_requests.empty());
}

TEST_F(CodexAgentPeer, AnEscalatedCommandAsksTheBannerAndTheAnswerDecides) {
    HttpServer upstream;
    // Each turn: the command, then the answer after its outcome.
    for (int i = 0; i < 2; ++i) {
        upstream.on("POST", "/v1/responses", peer_model::exec_command("touch approved.txt", true, "c"));
        upstream.on("POST", "/v1/responses", peer_model::responses_streamed_answer("DONE"));
    }
    route({.model = "deepseek-v4-pro", .key = "sk-peer", .base_url = upstream.url("/v1")});
    const fs::path made = home->home() / "work" / "approved.txt";
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "是" : "否");
        host.window.shown_requests.clear();
        {
            host.state.erase(&AccountState::agent_sessions); // a new thread each time
        }
        fs::remove(made);
        const auto sent = send_aside("make the file");
        ASSERT_TRUE(wait_for([&] {
            host.window.pump();
            return host.window.banner.visible();
        })) << "no banner";
        EXPECT_EQ(host.window.shown_requests.size(), 1u);
        EXPECT_NE(host.window.banner.text().find("touch approved.txt"), std::string::npos) << host.window.banner.text();
        host.window.banner.answer(allow);
        auto result = finish(*sent);
        EXPECT_TRUE(result.ok) << result.content;
        EXPECT_EQ(result.content, "DONE");
        EXPECT_EQ(fs::exists(made), allow);
    }
}

TEST_F(CodexAgentPeer, OnTheFlatToolsModelAToolCallReachesTheConfiguredMcpServerAndReturns) {
    HttpServer upstream;
    upstream.on(
        "POST", "/v1/responses",
        peer_model::responses_item(peer_model::function_call("pavo_helper_echo", Dict{{"text", "hi"}}), "resp_t"));
    upstream.on("POST", "/v1/responses", peer_model::responses_streamed_answer("DONE"));
    // The route's configuration, plus one more local server.
    const cr::RouteRequest request{.model = "agnes-3.0-flash", .key = "sk-peer", .base_url = upstream.url("/v1")};
    ca::CodexOptions options = peer_codex::peer_options();
    options.skill_folders = skill_folders();
    options.route_preparer = [request](pavo_runtime::core::ConversationRuntimeState& runtime, const std::string&) {
        auto prepared = cr::prepare_codex_route(runtime, request);
        std::ofstream(runtime.values().CODEX_CONFIG, std::ios::app)
            << "\n[mcp_servers.helper]\ncommand = \"" << FAKE_MCP_SERVER
            << "\"\nargs = [\"mcp-server\"]\nenabled = false\nrequired = true\n"
            << "[mcp_servers.helper.env]\nFAKE_MCP_MARK = \"configured\"\n";
        return prepared;
    };
    host.state.set(&AccountState::active_model, request.model);
    adapter = std::make_unique<pavo_runtime::codex::CodexAgentAdapter>(host, std::move(options));
    ASSERT_TRUE(adapter->start(*pavo_runtime::core::turn_context_of(host, "c1")).first);
    auto result = turn("use the tool", "完全控制");
    ASSERT_TRUE(result.ok) << result.content;
    EXPECT_EQ(result.content, "DONE");
    const auto requests = model_requests(upstream, "/v1/responses");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("pavo_helper_echo"), std::string::npos) << "the tool was offered";
    EXPECT_NE(requests[1].body.find("echo:hi:configured"), std::string::npos) << requests[1].body.substr(0, 3000);
}

// Once the skills page has the Blender tools ready, the turn's agent starts
// the Blender server the route wrote and offers the model its tools. The
// stand-in launcher runs the scripted MCP server, whose one tool is "echo".
TEST_F(CodexAgentPeer, OnceTheBlenderToolsAreReadyTheModelIsOfferedTheirTools) {
    pavo_runtime::installs::tools::install_tool_installers(); // as the program's start-up does
    const auto blender = pavo_runtime::installs::tools::blender_runtime::runtime_paths();
    testing_support::write_file(blender.uv_executable, "#!/bin/sh\n");
    testing_support::write_file(blender.server_executable,
                                std::string("#!/bin/sh\nexec \"") + FAKE_MCP_SERVER + "\" mcp-server\n");
    fs::permissions(blender.server_executable, fs::perms::owner_all);
    testing_support::write_file(blender.manifest, R"({"installed": true, "package": "blender-mcp"})");
    HttpServer upstream;
    upstream.on("POST", "/v1/responses", peer_model::responses_streamed_answer("DONE"));
    route({.model = "deepseek-v4-pro", .key = "sk-peer", .base_url = upstream.url("/v1")});
    auto result = turn("what can you do in Blender?", "完全控制");
    ASSERT_TRUE(result.ok) << result.content;
    const auto requests = model_requests(upstream, "/v1/responses");
    ASSERT_FALSE(requests.empty());
    // The agent offers each MCP server's tools in a namespace of the server's name.
    const auto offered = pavo_base::parse_json(requests.front().body);
    ASSERT_TRUE(offered) << requests.front().body.substr(0, 400);
    std::vector<std::string> blender_tools;
    for (const Value& group : offered->get("tools").as_list())
        if (group.get("name") == Value("mcp__blender"))
            for (const Value& tool : group.get("tools").as_list())
                blender_tools.push_back(tool.get("name").as_string());
    EXPECT_EQ(blender_tools, std::vector<std::string>{"echo"});
}
