// The real OpenCode server (npm opencode-ai, pinned in scripts/install-deps)
// driven by the adapter against a scripted loopback Chat Completions server.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/agent_turns.h"
#include "pavo_runtime/core/turn_context.h"
#include "pavo_runtime/opencode/opencode_adapter.h"
#include "testing/http_server.h"
#include "tests/pavo_runtime/opencode/opencode_agent/opencode_fixture.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/support/agent_process_check.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/peer_cli.h"
#include "testing/process_watch.h"
#include "tests/support/message_names.h"

using pavo_state::AccountState;
using pavo_state::AgentSession;
using pavo_state::AgentSessionRef;
using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

namespace {

// The secret the running server was started with, read from its environment.
template <class Adapter>
std::string server_secret(const Adapter& adapter) {
    // The handle is fetched once, so the null test and the pid use the same object. With no server
    // running the result is an empty string.
    const auto process = adapter.process();
    return process ? testing_support::environment_value(process->pid(), "OPENCODE_SERVER_PASSWORD") : std::string();
}

// One server-sent event: a data line, closed by the blank line that tells the reader the event is
// complete.
std::string chunk(const std::string& json) {
    return "data: " + json + "\n\n";
}

// `finish` is spliced in as raw JSON, which is why its default is the bare word null. A caller
// passing a reason has to bring the quotes itself; usage_end builds its own chunk and adds them
// there.
std::string delta(const std::string& delta_json, const std::string& finish = "null") {
    return chunk(
        R"({"id":"c1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":)" +
        delta_json + R"(,"finish_reason":)" + finish + "}]}");
}

// Ends a stream: an empty delta with the finish reason and the usage, then the [DONE] event. The
// tests below count on these numbers: 120 is the total a turn reports, 100 the input tokens stored
// for its session.
std::string usage_end(const std::string& finish) {
    return chunk(
               R"({"id":"c1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{},"finish_reason":")" +
               finish + R"("}],"usage":{"prompt_tokens":100,"completion_tokens":20,"total_tokens":120}})") +
           "data: [DONE]\n\n";
}

// Streams reasoning first, then the text in two pieces: "Hello world" goes out as "Hel" and "lo
// world", so a correct result shows the deltas were joined. The text needs at least three
// characters, since substr(3) throws on a shorter one, and no quotes or backslashes, since it is
// put into the JSON unescaped. `pause` belongs to the first piece of text.
ScriptedResponse text_answer(const std::string& text, std::chrono::milliseconds pause = {}) {
    return ScriptedResponse::sse({{delta(R"({"role":"assistant","reasoning_content":"thinking it over"})")},
                                  {delta(R"({"content":")" + text.substr(0, 3) + R"("})"), pause},
                                  {delta(R"({"content":")" + text.substr(3) + R"("})")},
                                  {usage_end("stop")}});
}

ScriptedResponse bash_call(const std::string& command) {
    // Encoded twice on purpose: a tool call carries its arguments as a JSON string, not an object.
    // The inner call gives {"command":...}, the outer one quotes and escapes that text so it can
    // stand as the value of "arguments".
    const std::string args = pavo_base::to_json(
        Value(pavo_base::to_json(Value(Dict{{"command", command}, {"description", "Compute a number"}}))));
    return ScriptedResponse::sse(
        {{delta(
             R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"bash","arguments":)" +
             args + "}}]}")},
         {usage_end("tool_calls")}});
}

// The model server: titles and other side requests get a short answer; the
// turn's own requests go to `script` with their index.
struct ModelServer {
    ModelServer() {
        // The handler captures `this`, so the struct has to stay where it was built; its mutex
        // already rules out copying.
        server.on("POST", "/v1/chat/completions", [this](const RecordedRequest& request) {
            const auto body = pavo_base::parse_json(request.body);
            const std::string text = request.body;
            // A request without a "stream" field lands here as well as one with false. A body that
            // does not parse falls through and is counted as a turn request.
            if (body && body->get("stream") != Value(true))
                return ScriptedResponse::json(
                    200,
                    R"({"id":"t","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"Pavo title"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})");
            // Title requests can also be streamed and are then known by their prompt text. They
            // have to leave before the counter: a title that took index 0 would shift the script,
            // and the turn's first request would get the answer meant for its second.
            if (text.find("title generator") != std::string::npos || text.find("Generate a title") != std::string::npos)
                return text_answer("Pavo title");
            int n;
            {
                // Requests are handled while the test thread calls bodies(), so the index and the
                // stored body change together under the lock. The lock is released before `script`
                // runs.
                std::lock_guard lock(mutex);
                n = turns++;
                turn_bodies.push_back(text);
            }
            return script(n);
        });
    }
    // Returns a copy, so a caller can loop over it while further requests are being added.
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex);
        return turn_bodies;
    }
    std::mutex mutex;
    int turns = 0;
    std::vector<std::string> turn_bodies;
    // Not covered by the mutex: a test that wants another script sets it before it starts
    // OpenCode.
    std::function<ScriptedResponse(int)> script = [](int) { return text_answer("Hello world"); };
    // Declared last and so destroyed first, while the mutex, the bodies and the script its handler
    // uses still exist.
    HttpServer server;
};

using runtime_agent_host::alive_anywhere;
using runtime_agent_host::Events;
using runtime_agent_host::turn_message;
using test_support::StandInAgent;

// A real OpenCode installed in the test's data folder, routed to the model server.
struct PeerFixture : test_support::AgentProcessCheck, opencode_test::Fixture, runtime_agent_host::ManagerWindow {
    PeerFixture() {
        const fs::path manifest_dir = pavo_runtime::installs::agents::agents_root() / "opencode";
        fs::create_directories(manifest_dir);
        // The manifest is what makes the adapter see OpenCode as installed. install_dir is two
        // levels above the executable: for /a/b/c/d/e/opencode it is /a/b/c/d, and the cache
        // folder further down, five levels up, is /a/opencode-npm-cache.
        testing_support::write_file(
            manifest_dir / "current.json",
            pavo_base::to_json(Value(Dict{{"install_dir", peer_cli::opencode().parent_path().parent_path().string()},
                                          {"executable", peer_cli::opencode().string()},
                                          {"version", "1.19.5"}})));
        // Has to be set before the first start. `model` is a member, so it is already built when
        // this constructor body runs and can give its address.
        env.set("PAVO_MODEL_BASE_URL", model.server.url("/v1"));
        // OpenCode fetches its provider package through npm into its home; the
        // fetched copy is kept beside the peer npm folder for the next tests.
        const fs::path kept =
            peer_cli::opencode().parent_path().parent_path().parent_path().parent_path().parent_path() /
            "opencode-npm-cache";
        fs::create_directories(kept);
        fs::create_directories(adapter->home_root());
        // The home folder must exist before a link can be made in it. This call throws if .npm is
        // already there, so it relies on a home that has none yet.
        fs::create_directory_symlink(kept, adapter->home_root() / ".npm");
        // One adapter stands under all three ids, so whichever of them the manager holds as
        // current, the turn ends up at this OpenCode.
        manager = pavo_runtime::core::AgentRuntimeManager::create(
            *app, window, {{"codex", adapter}, {"opencode", adapter}, {"hermes", adapter}});
        app->set_agent_runtime(manager);
    }
    // Runs before the members and bases are destroyed, so the adapter is stopped while its model
    // server and the app still exist; then the app lets go of the manager.
    ~PeerFixture() {
        adapter->stop();
        app->set_agent_runtime(nullptr);
    }
    // Takes a new context on each call, so a repeated start sees what the test has changed since
    // the last one. The bool lets a test leave through ASSERT_TRUE, while the adapter's detail is
    // reported here.
    bool start() {
        const auto [ok, detail] = adapter->start(*pavo_runtime::core::turn_context_of(*app, ""));
        EXPECT_TRUE(ok) << detail;
        return ok;
    }
    ModelServer model;
};

// A turn on a thread of its own, as the manager runs it: it reads the copy of
// the state taken when it starts. The thread is joined when the turn goes.
struct TurnOnThread {
    // The request is built on the calling thread, before the new thread exists. `text` is captured
    // by value because the argument may be a temporary; `f` is captured by reference and has to
    // outlive this object, so tests declare it first.
    TurnOnThread(PeerFixture& f, const std::string& text)
        : request(f.turn_for(turn_message())), thread([this, &f, text] {
              result = f.adapter->send_message("conv-1", text, request, events.callback());
              // Set after `result` is written, so whoever reads true here can also read the
              // result.
              finished = true;
          }) {}
    // Destroying a std::thread that is still joinable ends the program. Joining here covers a test
    // that leaves early through a failed ASSERT.
    ~TurnOnThread() { join(); }
    TurnOnThread(const TurnOnThread&) = delete;
    TurnOnThread& operator=(const TurnOnThread&) = delete;
    // The joinable check allows a second call: tests join explicitly and the destructor then does
    // so again.
    void join() {
        if (thread.joinable()) thread.join();
    }

    const pavo_runtime::core::TurnRequest request;
    Events events;
    pavo_runtime::core::AgentResult result;
    std::atomic<bool> finished{false};
    // Must stay the last member. Members are built in declaration order, and the thread starts
    // using request, events, result and finished as soon as it is constructed.
    std::thread thread;
};

} // namespace

TEST(OpenCodePeer, StartReuseAndRestartByRoute) {
    PeerFixture f;
    ASSERT_TRUE(f.start());
    // Kept for the whole test: comparing this handle with a later process() shows whether the
    // server was reused or replaced.
    const auto first = f.adapter->process();
    ASSERT_TRUE(first);
    const int first_port = f.adapter->port();
    EXPECT_TRUE(f.adapter->health_check(true));
    EXPECT_TRUE(f.adapter->get_runtime_info().installed);
    EXPECT_EQ(f.adapter->get_runtime_info().running_pid, static_cast<std::int64_t>(first->pid()));

    // The same route reuses the server, a model change alone too.
    ASSERT_TRUE(f.start());
    EXPECT_EQ(f.adapter->process(), first);
    EXPECT_EQ(f.adapter->set_model("kimi-k3", *pavo_runtime::core::turn_context_of(*f.app, "")),
              (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(f.adapter->process(), first);
    const std::string config = testing_support::read_file(f.adapter->config_root() / "opencode.json");
    EXPECT_NE(config.find(R"("model": "pavo/kimi-k3")"), std::string::npos);
    // The route's key must not be written to the config file in clear text.
    EXPECT_EQ(config.find("sk-test-secret-key-123"), std::string::npos);

    // Another key is another route: a new server on a new port with a new password.
    const auto tree = pavo_process::process_tree(first->pid());
    // Read, like the process tree above, while the first server still runs; once it is gone
    // neither its environment nor its children can be looked up.
    const std::string first_password = server_secret(*f.adapter);
    f.env.set("PAVO_API_KEY", "sk-another-key");
    // The model name is the same as in the call before, so the key is the one thing that can cause
    // the new server.
    const auto switched = f.adapter->set_model("kimi-k3", *pavo_runtime::core::turn_context_of(*f.app, ""));
    ASSERT_TRUE(switched.first) << switched.second;
    ASSERT_TRUE(f.adapter->process());
    EXPECT_NE(f.adapter->process(), first);
    EXPECT_NE(f.adapter->port(), first_port);
    EXPECT_NE(server_secret(*f.adapter), first_password);
    EXPECT_FALSE(alive_anywhere(tree));

    // Stop leaves no process of the server behind.
    const auto second_tree = pavo_process::process_tree(f.adapter->process()->pid());
    // An empty tree would let the check after stop() pass without proving anything.
    ASSERT_FALSE(second_tree.empty());
    f.adapter->stop();
    EXPECT_FALSE(alive_anywhere(second_tree));
    EXPECT_FALSE(f.adapter->health_check());
    EXPECT_FALSE(f.adapter->get_runtime_info().running_pid.has_value());

    // A server no turn runs on goes when a conversation takes over, and the
    // next start brings a new one.
    ASSERT_TRUE(f.start());
    const auto idle_tree = pavo_process::process_tree(f.adapter->process()->pid());
    f.adapter->release_idle_server();
    EXPECT_FALSE(f.adapter->process());
    // The handle is gone as soon as release_idle_server returns, but the processes get up to ten
    // seconds to end. After stop() the test allows no such wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive_anywhere(idle_tree) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(alive_anywhere(idle_tree));
    ASSERT_TRUE(f.start());
    EXPECT_TRUE(f.adapter->health_check(true));
}

TEST(OpenCodePeer, ATurnWithReasoningAndTokens) {
    PeerFixture f;
    const fs::path media_log = f.dir.path() / "media-server.log";
    // Set before the start, because a child process gets its environment when it is launched.
    f.env.set("FAKE_MEDIA_MCP_LOG", media_log.string());
    ASSERT_TRUE(f.start());
    Events events;
    Dict message = turn_message();
    const auto result = f.adapter->send_message("conv-1", "Say hello", f.turn_for(message), events.callback());
    ASSERT_TRUE(result.ok) << result.content;
    // The reasoning text streamed ahead of the answer must not show up in the content; it is
    // reported through agent.thinking instead.
    EXPECT_EQ(result.content, "Hello world");
    // OpenCode asked the media server of its configuration for its tools: the
    // stand-in, not this test program.
    EXPECT_NE(testing_support::read_file(media_log).find("tools/list"), std::string::npos);
    EXPECT_TRUE(events.has("agent.started"));
    EXPECT_TRUE(events.has("agent.thinking"));
    EXPECT_TRUE(events.has("agent.message.delta"));
    EXPECT_TRUE(events.has("agent.completed"));
    EXPECT_EQ(events.tokens_used, 120);
    const auto bodies = f.model.bodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies[0].find("Agent=OpenCode"), std::string::npos);
    f.window.pump(); // the session record is the window's: written when it runs the turn's hand-over
    const AgentSessionRef record = pavo_runtime::core::session_record(*f.app, "conv-1", "opencode");
    const std::string session = record.get(&AgentSession::session_id).value_or("");
    // Input tokens are kept per OpenCode session id: 100 is the prompt_tokens value from
    // usage_end, not the total of 120.
    EXPECT_EQ(record.raw(&AgentSession::input_tokens_by_session).get(session), Value(100));
}

TEST(OpenCodePeer, AManagedTurnSendsWhatWasCopiedAtItsStartAndItsResultLandsOnlyThroughTheWindow) {
    PeerFixture f;
    ASSERT_TRUE(f.start());
    // The conversation as the window holds it when the turn is sent: one
    // earlier exchange, then the user's words and the running answer.
    pavo_state::RefList<pavo_state::Message> messages =
        f.app->state.rows(&pavo_state::AccountState::sessions).at(0).ensure_rows(&pavo_state::Conversation::messages);
    messages.append(
        MessageRef(Dict{{"role", "user"}, {"content", "Earlier question about tides"}, {"message_id", "m-1"}}));
    // The handle is kept so that the test can rewrite this very row after the request has been
    // built.
    MessageRef earlier_answer = messages.append(
        MessageRef(Dict{{"role", "assistant"}, {"content", "Earlier answer about tides"}, {"message_id", "m-2"}}));
    messages.append(MessageRef(Dict{{"role", "user"}, {"content", "Say hello"}, {"message_id", "m-3"}}));
    const MessageRef running = messages.append(MessageRef(Dict{{"role", "assistant"},
                                                               {"content", ""},
                                                               {"message_id", "m-run"},
                                                               {"conversation_id", "conv-1"},
                                                               {"_running", true},
                                                               {"response_language", "en"}}));
    f.app->state.set(&AccountState::active_session_id, "conv-1");

    // Sent on the window thread: what the turn reads is copied now.
    pavo_runtime::core::TurnRequest request =
        pavo_runtime::core::turn_request_of_message("conv-1", "Say hello", running);
    // From here on the turn has its own copy of the conversation, model and workspace. The three
    // changes below must have no effect on it; the model server's request bodies are checked for
    // the old answer and the old model name.
    request.context = pavo_runtime::core::turn_context_of(*f.app, "conv-1", running);
    // The window goes on changing its state before the worker reads anything.
    earlier_answer.set(&Message::content, "Rewritten after the send");
    f.app->state.set(&AccountState::active_model, "kimi-k3");
    f.app->state.set(&AccountState::workspace_path, "/no/such/folder");

    pavo_runtime::core::AgentResult result;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = f.manager->turns().send_message(request);
        finished = true;
    });
    // Joining without pumping also shows that the worker can finish without the window: if
    // send_message waited for window work, this line would hang.
    worker.join(); // the window runs nothing meanwhile: every write waits for it
    ASSERT_TRUE(result.ok) << result.content;
    EXPECT_EQ(result.content, "Hello world");
    const auto bodies = f.model.bodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies[0].find("Earlier answer about tides"), std::string::npos) << "the hand-over copied at the send";
    EXPECT_EQ(bodies[0].find("Rewritten after the send"), std::string::npos);
    EXPECT_NE(bodies[0].find("Model=glm-5.3"), std::string::npos) << "the model chosen when the turn was sent";
    EXPECT_EQ(bodies[0].find("kimi-k3"), std::string::npos);
    // What the worker learnt is not in the state until the window runs it.
    EXPECT_FALSE(f.app->state.has(&AccountState::agent_sessions));
    EXPECT_FALSE(running.has(&Message::agent_name));
    const pavo_state::ConversationRef session = f.app->state.rows(&AccountState::sessions).at(0);
    EXPECT_FALSE(session.has(&pavo_state::Conversation::context_last_successful_agent_id));

    f.window.pump();
    const AgentSessionRef record = pavo_runtime::core::session_record(*f.app, "conv-1", "opencode");
    const std::string opencode_session = record.get(&AgentSession::session_id).value_or("");
    EXPECT_FALSE(opencode_session.empty());
    EXPECT_EQ(record.raw(&AgentSession::shared_sync_cursors).get(opencode_session), Value("m-run"))
        << "the next turn of this session hands over only what came after this answer";
    EXPECT_EQ(session.get(&pavo_state::Conversation::context_last_successful_agent_id),
              std::optional<std::string>("opencode"));
    EXPECT_EQ(running.get(&Message::agent_name), std::optional<std::string>("OpenCode"));
    // Two messages were handed over, m-1 and m-2. The message being sent (m-3) and the running
    // answer are not counted.
    EXPECT_EQ(running.get(&Message::handoff_message_count), std::optional<pavo_state::Number>(2));
    // The server's token total reaches the answer as decimal text, under both of its keys.
    EXPECT_EQ(running.tree().get("token_usage"), Value("120"));
    EXPECT_EQ(running.tree().get("tokens_used"), Value("120"));
}

TEST(OpenCodePeer, BashPermissionIsAskedAndTheAnswerReachesTheServer) {
    // Each round builds its own fixture, so the request index starts at 0 again and no permission
    // answer carries over.
    for (const bool approve : {true, false}) {
        SCOPED_TRACE(approve ? "allowed" : "refused");
        PeerFixture f;
        // The command contains 6*7 but not 42, so the result has to come from a shell that really
        // ran it. Request 0 gets the tool call; later ones get the closing text.
        f.model.script = [](int n) { return n == 0 ? bash_call("echo $((6*7))") : text_answer("All done"); };
        ASSERT_TRUE(f.start());
        TurnOnThread turn(f, "Compute");
        // The permission request is answered on this thread with `approve`, so the window has to
        // be pumped while the turn waits on its own thread.
        f.pump_until([&] { return turn.finished.load(); }, approve);
        turn.join();
        Events& events = turn.events;
        const pavo_runtime::core::AgentResult& result = turn.result;
        ASSERT_FALSE(f.window.shown_requests.empty());
        EXPECT_EQ(f.window.shown_requests[0].get("title"), Value("允许 OpenCode 执行bash？"));
        const auto resolved = events.first("permission.resolved");
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->get("approved"), Value(approve));
        bool tool_output_seen = false;
        for (const std::string& body : f.model.bodies())
            if (body.find(R"("role":"tool")") != std::string::npos && body.find("42") != std::string::npos)
                tool_output_seen = true;
        // After a refusal no tool message with the result may reach the model. Whether the refused
        // turn itself counts as ok is left unchecked.
        EXPECT_EQ(tool_output_seen, approve);
        if (approve) {
            EXPECT_TRUE(result.ok) << result.content;
            const auto finished_tool = events.first("tool.finished");
            ASSERT_TRUE(finished_tool);
            EXPECT_EQ(finished_tool->get("ok"), Value(true));
        }
    }
}

TEST(OpenCodePeer, SteeringAbortAndACrashMidTurn) {
    enum class Action { steer, abort, kill };
    for (const Action action : {Action::steer, Action::abort, Action::kill}) {
        SCOPED_TRACE(static_cast<int>(action));
        PeerFixture f;
        // For steering, the three-second pause keeps the first answer open long enough for the
        // guidance to arrive during it. For abort and kill the stream stalls after "Wor", so the
        // turn cannot complete normally before the action ends it.
        f.model.script = [action](int n) {
            if (action == Action::steer) return text_answer(n == 0 ? "First part" : "Steered", std::chrono::seconds(3));
            return ScriptedResponse::sse({{delta(R"({"role":"assistant","content":"Wor"})")}})
                .then(ScriptedResponse::Ending::stall);
        };
        ASSERT_TRUE(f.start());
        f.app->state.set(&AccountState::active_model, "glm-5.3");
        TurnOnThread turn(f, "Work");
        // Waits until the model has been asked, which shows the turn is really under way. It also
        // stops if the turn ends early, and the action is then skipped, as there is nothing left
        // to act on.
        f.pump_until([&] { return turn.finished.load() || !f.model.bodies().empty(); });
        const bool asked = !f.model.bodies().empty();
        EXPECT_TRUE(asked);
        if (asked) switch (action) {
                case Action::steer: {
                    const auto steered = f.adapter->steer("conv-1", "Also mention pavo");
                    EXPECT_TRUE(steered.ok) << steered.content;
                    break;
                }
                case Action::abort: EXPECT_TRUE(f.adapter->abort("conv-1")); break;
                // SIGKILL cannot be caught, so the server gets no chance to close its connections
                // in order or report an error; the adapter has to notice the loss itself.
                case Action::kill: ::kill(f.adapter->process()->pid(), SIGKILL); break;
            }
        f.pump_until([&] { return turn.finished.load(); });
        turn.join();
        Events& events = turn.events;
        const pavo_runtime::core::AgentResult& result = turn.result;
        switch (action) {
            case Action::steer: {
                EXPECT_TRUE(result.ok) << result.content;
                // The guidance joins the session's work: the model is asked with it.
                auto guidance_seen = [&] {
                    for (const std::string& body : f.model.bodies())
                        if (body.find("Also mention pavo") != std::string::npos) return true;
                    return false;
                };
                // The turn may finish before the request carrying the guidance is sent, so this
                // waits for that request rather than checking once.
                f.pump_until(guidance_seen);
                EXPECT_TRUE(guidance_seen());
                break;
            }
            case Action::abort:
                EXPECT_FALSE(result.ok);
                EXPECT_EQ(result.content, "已停止生成。");
                break;
            case Action::kill:
                // The content is the adapter's crash message and not the partial "Wor" that had
                // been streamed; the failure is also sent as an event.
                EXPECT_FALSE(result.ok);
                EXPECT_EQ(result.content, "OpenCode 运行中崩溃。");
                EXPECT_TRUE(events.has("agent.failed"));
                break;
        }
    }
}

TEST(OpenCodePeer, TheAgentChoiceReachesTheAdapterThroughTheManager) {
    PeerFixture f;
    auto manager =
        pavo_runtime::core::AgentRuntimeManager::create(*f.app, f.window,
                                                        {{"codex", std::make_shared<StandInAgent>(*f.app, "codex")},
                                                         {"opencode", f.adapter},
                                                         {"hermes", std::make_shared<StandInAgent>(*f.app, "hermes")}});
    f.app->set_agent_runtime(manager);
    ASSERT_EQ(manager->current_agent(), "codex");
    // The switch is asked for by display name, "OpenCode", while current_agent() answers with the
    // id, "opencode".
    ASSERT_TRUE(manager->request_switch("OpenCode"));
    f.pump_until([&] { return !manager->switching(); });
    manager->wait_idle();
    // Runs what the switch may still have queued for the window once the manager is idle, before
    // its outcome is read.
    f.window.pump();
    EXPECT_EQ(manager->current_agent(), "opencode");
    // The test never calls start(): the switch itself has to bring the server up. On failure the
    // server's stderr is shown.
    ASSERT_TRUE(f.adapter->process()) << testing_support::read_file(f.adapter->stderr_path());

    const auto [result, running] = f.turn_through(*manager, *f.app, "Say hello", "请求批准");
    ASSERT_TRUE(result.ok) << result.content;
    EXPECT_EQ(result.content, "Hello world");
    EXPECT_FALSE(running.text(&Message::native_session_id).empty());
    EXPECT_NE(running.text(&Message::content).find("Hello world"), std::string::npos);
    // Shut down while the fixture, its app and its adapter are still alive; the fixture's
    // destructor then stops the adapter.
    manager->shutdown();
}
