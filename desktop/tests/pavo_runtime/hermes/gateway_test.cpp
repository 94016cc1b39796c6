// The Hermes adapter against the in-tree fake gateway, installed through a
// current.json and started as Hermes is: `gateway run --replace` with the
// child environment, reading config.yaml and .env from the Hermes home.
#include <gtest/gtest.h>
// The test breaks the random source through the method table OpenSSL keeps for that.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/pavo_runtime/hermes/hermes_fixture.h"
#include "tests/support/agent_process_check.h"
#include "tests/support/gui_stand_in_agent.h"
#include "testing/process_watch.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::AgentSession;
using pavo_state::AgentSessionRef;

namespace {

// The secret the running server was started with, read from its environment.
template <class Adapter>
std::string server_secret(const Adapter& adapter) {
    // Without a process the result is an empty string. Callers therefore check the secret's length
    // or compare it with an earlier one, and do not take any returned text for a key.
    const auto process = adapter.process();
    return process ? testing_support::environment_value(process->pid(), "API_SERVER_KEY") : std::string();
}

// While it lives, OpenSSL's random bytes fail, as a broken random source does.
struct FailingRandom {
    // The method table found at construction, put back at the end so that later code gets working
    // random bytes again.
    const RAND_METHOD* saved = nullptr;
    RAND_METHOD broken{};
    FailingRandom() {
        saved = RAND_get_rand_method();
        // Starts from the working table and replaces two entries, so the others keep their
        // functions.
        broken = *saved;
        // OpenSSL takes 1 as success, so 0 reports a failure. The lambdas capture nothing, which
        // is what lets them become plain C function pointers.
        broken.bytes = [](unsigned char*, int) { return 0; };
        broken.pseudorand = [](unsigned char*, int) { return 0; };
        // OpenSSL keeps the pointer and not a copy of the table, so this object must live and stay
        // in place while the table is set.
        RAND_set_rand_method(&broken);
    }
    ~FailingRandom() { RAND_set_rand_method(saved); }
    // Copying is barred because a copy's destructor would restore the saved table while the
    // original still counts on its own being set.
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;
};

using runtime_agent_host::alive_anywhere;
using runtime_agent_host::Events;
using runtime_agent_host::turn_message;
using test_support::StandInAgent;

// A real Hermes adapter under a real manager, with a fake gateway program as its child process.
// The process check is the first base, so it is built before and destroyed after the fixture that
// holds the adapter.
struct GatewayFixture : test_support::AgentProcessCheck, hermes_test::Fixture, runtime_agent_host::ManagerWindow {
    GatewayFixture() {
        // The install tree and its manifest must be in place before anything starts: the manifest
        // points to the fake gateway program, and the install carries an API server source for the
        // start to change.
        install = hermes_test::make_install("current", hermes_test::golden("api_server.py"));
        hermes_test::write_manifest(install, FAKE_HERMES_GATEWAY);
        // Codex and OpenCode are represented by simple agents, so a switch has somewhere to come
        // from and no other agent program is needed.
        manager = pavo_runtime::core::AgentRuntimeManager::create(
            *app, window,
            {{"codex", std::make_shared<StandInAgent>(*app, "codex")},
             {"opencode", std::make_shared<StandInAgent>(*app, "opencode")},
             {"hermes", adapter}});
        app->set_agent_runtime(manager);
    }
    ~GatewayFixture() {
        // The order matters: the manager is shut down first so that it no longer runs turns on the
        // adapter, then the gateway is stopped, and last the app lets go of the manager.
        manager->shutdown();
        adapter->stop();
        app->set_agent_runtime(nullptr);
    }
    // Starts the gateway without the manager, with a context that belongs to no conversation. The
    // child's stderr is added to a failure, since the reason for a failed start is often found
    // only there.
    bool start() {
        const auto [ok, detail] = adapter->start(*pavo_runtime::core::turn_context_of(*app, ""));
        EXPECT_TRUE(ok) << detail << "\n" << testing_support::read_file(adapter->stderr_path());
        return ok;
    }
    // The gateway's request log: (method, path, body) per request.
    std::vector<Dict> requests(const std::string& path_suffix = {}) {
        // The suffix selects one kind of request: "/v1/runs" finds the requests that create runs
        // but not "/v1/runs/<id>/events". The empty default takes all of them. A missing log gives
        // an empty list, and lines that are no JSON object are skipped.
        std::vector<Dict> out;
        std::ifstream in(adapter->hermes_home() / "fake-gateway-requests.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto v = pavo_base::parse_json(line);
            if (v && v->is_dict() && pavo_base::text_form(v->get("path")).ends_with(path_suffix))
                out.push_back(v->as_dict());
        }
        return out;
    }
    // The switch finishes partly on other threads and partly in the window. The window is
    // therefore pumped until switching is over, the manager is awaited, and a last pump runs what
    // was posted in between.
    void switch_to_hermes() {
        ASSERT_TRUE(manager->request_switch("Hermes"));
        pump_until([&] { return !manager->switching(); });
        manager->wait_idle();
        window.pump();
        ASSERT_EQ(manager->current_agent(), "hermes") << testing_support::read_file(adapter->stderr_path());
    }
    // Gives both the result and the message the turn filled in. approve stays empty for a turn
    // that should raise no banner.
    std::pair<pavo_runtime::core::AgentResult, pavo_state::MessageRef>
    manager_turn(const std::string& prompt, const std::string& access_mode,
                 std::optional<bool> approve = std::nullopt) {
        return turn_through(*manager, *app, prompt, access_mode, approve);
    }

    fs::path install;
};

} // namespace

TEST(HermesGateway, ATurnThroughTheManagerStreamsTheAnswerReasoningAndOneToolItem) {
    GatewayFixture f;
    f.switch_to_hermes();
    // The start bridged the installed API server before it launched the gateway.
    EXPECT_NE(testing_support::read_file(f.install / "gateway/platforms/api_server.py")
                  .find("# PAVO_HERMES_REASONING_BRIDGE_V1"),
              std::string::npos);
    // The access mode here is the one that asks for approval; this prompt needs none, so no answer
    // is given.
    auto [result, running] = f.manager_turn("[stream] list the files", "请求批准");
    ASSERT_TRUE(result.ok) << result.content;
    EXPECT_EQ(result.content, "Hello from glm-5.3");
    EXPECT_FALSE(running.text(&pavo_state::Message::native_session_id).empty());
    // The usage is kept on the message as text, not as a number.
    EXPECT_EQ(running.tree().get("token_usage"), Value("15"));
    int tool_items = 0;
    std::string reasoning;
    // Each item is searched as JSON text, so the test does not depend on where in the item the
    // call id or the reasoning stands. It does rely on to_json writing Chinese characters
    // unescaped.
    for (const Value& item : pavo_runtime::core::codex_event_stream::events(running).list()) {
        const std::string text = pavo_base::to_json(item);
        if (text.find("call-7") != std::string::npos) {
            ++tool_items;
            // The single item for the call has to show the finished state; an item left as running
            // would mean that the end was not merged into the start.
            EXPECT_NE(text.find("completed"), std::string::npos) << text;
        }
        if (text.find("先想") != std::string::npos) reasoning += text;
    }
    EXPECT_EQ(tool_items, 1) << "the tool's start and end form one item";
    EXPECT_NE(reasoning.find("先想"), std::string::npos);
}

TEST(HermesGateway, TheTurnsEventsCarryDeltasReasoningOnceAndTheRecordedTranscript) {
    GatewayFixture f;
    ASSERT_TRUE(f.start());
    Events events;
    const Dict message = turn_message();
    // Calls the adapter directly on this thread, so all events of the turn are recorded when it
    // returns.
    const auto result = f.adapter->send_message(
        "conv-1", "[stream] go",
        runtime_agent_host::turn_with_context(
            *f.app, "conv-1",
            pavo_runtime::core::turn_request_of_message("conv-1", "", pavo_state::MessageRef(message))),
        events.callback());
    ASSERT_TRUE(result.ok) << result.content;
    const std::vector<std::string> types = events.types();
    // front() and back() need at least one element, so an empty list has to end the test here.
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "agent.started");
    EXPECT_EQ(types.back(), "agent.completed");
    std::string answer, thinking;
    // The pieces are joined because only their sum is fixed, not where the stream splits the text.
    for (const Value& d : events.of("agent.message.delta")) answer += d.get("delta").as_string();
    for (const Value& d : events.of("agent.thinking")) thinking += d.get("delta").as_string();
    // The deltas spell no more than "Hello", while the turn's answer is "Hello from glm-5.3", as
    // the transcript below shows. The final text is thus not simply the sum of the deltas.
    EXPECT_EQ(answer, "Hello");
    // Streamed under three names, then only the rest of the session's reasoning.
    EXPECT_EQ(thinking, "先想一想。然后回答。") << [&] {
        std::string all;
        for (const auto& [t, p] : events.list) all += t + " " + pavo_base::to_json(p) + "\n";
        return all;
    }();
    const auto started = events.of("tool.started");
    const auto finished = events.of("tool.finished");
    // Both lists must have one element before they are indexed below.
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(started[0].get("call_id"), Value("call-7"));
    EXPECT_EQ(started[0].get("text"), Value("ls")) << "the command is the label";
    EXPECT_EQ(finished[0].get("ok"), Value(true));
    // The run request carried the session headers and the transcript so far (empty).
    const auto runs = f.requests("/v1/runs");
    ASSERT_EQ(runs.size(), 1u);
    // The log holds the request body as a string inside its own JSON line, so it has to be parsed
    // a second time.
    const auto body = pavo_base::parse_json(runs[0].get("body").as_string());
    ASSERT_TRUE(body && body->is_dict());
    // The prompt is sent behind a block of metadata, hence the check of the beginning instead of
    // the whole input.
    EXPECT_TRUE(body->get("input").as_string().starts_with("[Pavo authoritative runtime metadata for this request]"));
    // A first turn sends an empty list and does not leave the key out.
    EXPECT_EQ(body->get("conversation_history"), Value(List()));
    // The second turn of the session sends the first one's exchange, which the
    // window thread recorded (nothing before it ran the turn's hand-over).
    EXPECT_FALSE(pavo_runtime::core::turn_context_of(*f.app, "conv-1")
                     ->session_record("hermes")
                     .has(&AgentSession::native_history_by_session));
    // Runs the recording that the first turn handed over. Without this pump the second turn would
    // be sent with an empty history.
    f.window.pump();
    // The context is made after the pump on purpose: it carries the state as it is at that moment,
    // now with the first exchange in it.
    ASSERT_TRUE(f.adapter
                    ->send_message("conv-1", "again",
                                   runtime_agent_host::turn_with_context(
                                       *f.app, "conv-1",
                                       pavo_runtime::core::turn_request_of_message(
                                           "conv-1", "", pavo_state::MessageRef(turn_message()))),
                                   {})
                    .ok);
    const auto second = pavo_base::parse_json(f.requests("/v1/runs").at(1).get("body").as_string());
    ASSERT_TRUE(second);
    const List history = second->get("conversation_history").as_list();
    // One exchange is two messages, the question and then the answer, so index 1 is the answer.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].get("content"), Value("Hello from glm-5.3"));
}

TEST(HermesGateway, AnApprovalShowsTheBannerAndTheAnswerReachesTheGatewayOnce) {
    GatewayFixture f;
    f.switch_to_hermes();
    // The first two cases need the user's answer in the banner. With full control the adapter
    // answers "once" by itself and no banner is shown.
    struct Case {
        const char* mode;
        std::optional<bool> answer;
        std::string expected;
        std::size_t banners;
    } cases[] = {
        {"请求批准", true, "choice=once", 1},
        {"请求批准", false, "choice=deny", 1},
        {"完全控制", std::nullopt, "choice=once", 0},
    };
    // The cases share one window and one request log, so the counts add up: banners are 1, 2, 2
    // and posted answers 1, 2, 3.
    std::size_t approvals = 0, shown = 0;
    for (const Case& c : cases) {
        auto [result, running] = f.manager_turn("[approval] clean up", c.mode, c.answer);
        ASSERT_TRUE(result.ok) << result.content;
        // The content shows the choice that arrived at the gateway, so this checks the whole way
        // from the banner through the post to the run's answer.
        EXPECT_EQ(result.content, c.expected) << c.mode;
        shown += c.banners;
        EXPECT_EQ(f.window.shown_requests.size(), shown) << c.mode;
        const auto posted = f.requests("/approval");
        ASSERT_EQ(posted.size(), ++approvals) << "the answer is posted once";
        // The body is compared as exact text, including the space after the colon.
        EXPECT_EQ(posted.back().get("body"),
                  Value(std::string("{\"choice\": \"") + (c.expected == "choice=deny" ? "deny" : "once") + "\"}"));
    }
    ASSERT_FALSE(f.window.shown_requests.empty());
    EXPECT_EQ(f.window.shown_requests[0].get("title"), Value("运行命令"));
}

TEST(HermesGateway, FailedCancelledUnauthorizedBrokenAndTimedOutRunsGiveTheirTexts) {
    GatewayFixture f;
    ASSERT_TRUE(f.start());
    // One gateway serves all the cases, so a run that ends badly must also leave the adapter fit
    // for the next one. A null timeout means that the variable is not set.
    struct Case {
        const char* prompt;
        const char* timeout;
        bool ok;
        std::string content;
        std::string event; // the closing event
    } cases[] = {
        {"[failed]", nullptr, false, "quota", "agent.failed"},
        {"[failed-silent]", nullptr, false, "Hermes 执行失败。", "agent.failed"},
        {"[unauthorized]", nullptr, false,
         "Hermes 上游模型凭据被拒绝（HTTP 401）。Pavo 已使用独立 named custom provider 传递 Sub2API "
         "Key；本次未收到可确认的模型 Token 用量。",
         "agent.failed"},
        {"[cancelled]", nullptr, false, "已停止生成。", "agent.aborted"},
        {"[broken]", nullptr, true, "from status", "agent.completed"},
        {"[stall]", "1", false, "Hermes 生成等待超时。", "agent.failed"},
        {"[stall]", "abc", false, "环境变量 PAVO_AGENT_TIMEOUT 的值不是秒数：“abc”", "agent.failed"},
    };
    // "[broken]" still succeeds, with the text "from status". "[stall]" with a limit of 1 second
    // gives the timeout text, while the limit "abc" fails the turn with a message naming the
    // variable and the value; it is not replaced by a default.
    for (const Case& c : cases) {
        // Set or cleared for each case, so that the limit of one case does not carry over to the
        // next.
        f.env.set("PAVO_AGENT_TIMEOUT", c.timeout ? std::optional<std::string>(c.timeout) : std::nullopt);
        Events events;
        Dict message = turn_message();
        const auto result = f.adapter->send_message(
            "conv-1", c.prompt,
            runtime_agent_host::turn_with_context(
                *f.app, "conv-1",
                pavo_runtime::core::turn_request_of_message("conv-1", "", pavo_state::MessageRef(message))),
            events.callback());
        EXPECT_EQ(result.ok, c.ok) << c.prompt;
        EXPECT_EQ(result.content, c.content) << c.prompt;
        // For a failed turn the log holds the same text the user sees.
        if (!c.ok) {
            EXPECT_EQ(result.run_log, c.content) << c.prompt;
        }
        ASSERT_FALSE(events.types().empty()) << c.prompt;
        EXPECT_EQ(events.types().back(), c.event) << c.prompt;
        // The turn has to be taken off the adapter's list on each way out; one left there could be
        // steered or aborted after its end.
        EXPECT_EQ(f.adapter->registered_turns(), 0u) << c.prompt;
    }
    // The timed-out run was stopped, so Hermes does not go on acting for it.
    EXPECT_FALSE(f.requests("/stop").empty());
    EXPECT_EQ(f.adapter->open_streams(), 0u);
}

TEST(HermesGateway, SteerAndAbortReachTheRunningRun) {
    GatewayFixture f;
    ASSERT_TRUE(f.start());
    // With no turn running, steer refuses with a text and abort returns false; neither throws.
    EXPECT_EQ(f.adapter->steer("conv-1", "more").content, "Hermes 当前没有可补充的运行任务。");
    EXPECT_FALSE(f.adapter->abort("conv-1"));

    // The turns run on threads of their own, as the manager runs them: they
    // read the copy of the state taken here, on the state's thread.
    const auto steer_turn = runtime_agent_host::turn_with_context(
        *f.app, "conv-1",
        pavo_runtime::core::turn_request_of_message("conv-1", "", pavo_state::MessageRef(turn_message())));
    pavo_runtime::core::AgentResult steered;
    std::thread turn([&] { steered = f.adapter->send_message("conv-1", "[steer]", steer_turn, {}); });
    pavo_runtime::core::AgentResult answer;
    // The run may not be ready for more input yet, so steer is repeated for up to five seconds
    // (500 times 10 ms) until it is accepted. The spaces around the text are trimmed, as the run's
    // answer below shows.
    for (int i = 0; i < 500 && !(answer = f.adapter->steer("conv-1", "  more please ")).ok; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The thread writes its result into steered, so it is read only after the join.
    turn.join();
    EXPECT_TRUE(answer.ok) << answer.content;
    EXPECT_EQ(steered.content, "steered: more please");

    Events events;
    pavo_runtime::core::AgentResult stopped;
    const auto stop_turn = runtime_agent_host::turn_with_context(
        *f.app, "conv-1",
        pavo_runtime::core::turn_request_of_message("conv-1", "", pavo_state::MessageRef(turn_message())));
    std::thread running(
        [&] { stopped = f.adapter->send_message("conv-1", "[wait-stop]", stop_turn, events.callback()); });
    bool aborted = false;
    for (int i = 0; i < 500 && !aborted; ++i) {
        // The first delta proves that the run is under way, and only then is the abort tried. The
        // loop ends as soon as one abort was accepted, so no second one is sent.
        if (!events.of("agent.message.delta").empty()) aborted = f.adapter->abort("conv-1");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running.join();
    EXPECT_TRUE(aborted);
    // The turn sees the abort itself and emits nothing of its own, or the
    // run's status reports the cancel the abort's /stop made first, and that
    // status ends the turn with "agent.aborted".
    EXPECT_EQ(stopped.content, "已停止生成。");
    // The log tells which of the two ends was taken; the content is the same for both. In the
    // first the adapter emits no "agent.aborted", in the second exactly one.
    if (stopped.run_log == "Hermes run stopped") {
        EXPECT_EQ(events.of("agent.aborted").size(), 0u);
    } else {
        EXPECT_EQ(stopped.run_log, "已停止生成。");
        EXPECT_EQ(events.of("agent.aborted").size(), 1u);
    }
    EXPECT_EQ(f.adapter->registered_turns(), 0u);
}

TEST(HermesGateway, AModelChangeRestartsTheGatewayOnce) {
    GatewayFixture f;
    ASSERT_TRUE(f.start());
    // The handle is kept so that the old process can be compared with the new one and asked for
    // its exit after the adapter has let go of it.
    const auto first = f.adapter->process();
    const std::string first_key = server_secret(*f.adapter);
    EXPECT_EQ(first_key.size(), 43u);
    ASSERT_TRUE(f.start());
    EXPECT_EQ(f.adapter->process(), first) << "a ready gateway is used again";
    { f.app->state.set(&pavo_state::AccountState::active_model, "kimi-k3"); }
    ASSERT_EQ(f.adapter->set_model("kimi-k3", *pavo_runtime::core::turn_context_of(*f.app, "")),
              (std::pair<bool, std::string>{true, ""}));
    // The change is only noted here, and the next start acts on it.
    EXPECT_TRUE(f.adapter->restart_required());
    EXPECT_EQ(f.adapter->process(), first) << "set_model only marks the gateway stale";
    ASSERT_TRUE(f.start());
    const auto second = f.adapter->process();
    EXPECT_NE(second, first);
    // Each launch gets a new key, so the old one is of no use with the new gateway.
    EXPECT_NE(server_secret(*f.adapter), first_key);
    EXPECT_TRUE(first->poll().has_value()) << "the stale gateway was stopped";
    // One more start keeps the second process, which shows that the restart cleared the mark;
    // otherwise each start would launch another gateway.
    ASSERT_TRUE(f.start());
    EXPECT_EQ(f.adapter->process(), second);
    EXPECT_EQ(f.adapter->runtime_model(), "kimi-k3");
    // This line was printed by the gateway itself, so the new model reached the process and not
    // only the adapter's own field.
    EXPECT_NE(testing_support::read_file(f.adapter->stdout_path()).find("for model kimi-k3"), std::string::npos);
}

TEST(HermesGateway, StopRemovesTheKeyFromEnvAndLeavesNoProcess) {
    GatewayFixture f;
    // A file as a crash may leave it: a line of the user's and an old key. Starting must replace
    // the key line and keep the other one.
    testing_support::write_file(f.adapter->secret_env_path(), "OTHER=1\nPAVO_HERMES_UPSTREAM_API_KEY=\"crash-left\"\n");
    ASSERT_TRUE(f.start());
    EXPECT_EQ(testing_support::read_file(f.adapter->secret_env_path()),
              "OTHER=1\nPAVO_HERMES_UPSTREAM_API_KEY=\"sk-test-secret-key-123\"\n")
        << "a key line left by a crash is replaced at the next start";
    // The tree is listed while the gateway runs, because children could no longer be found through
    // their parent once it has ended.
    const auto tree = pavo_process::process_tree(f.adapter->process()->pid());
    ASSERT_FALSE(tree.empty());
    const pavo_runtime::core::AgentRuntimeInfo info = f.adapter->get_runtime_info();
    EXPECT_TRUE(info.installed);
    EXPECT_EQ(info.version, "0.9.0-test");
    EXPECT_EQ(info.port, f.adapter->port());
    EXPECT_EQ(info.running_pid, f.adapter->process()->pid());
    f.adapter->stop();
    // Only the key line goes; the file stays because it holds something else.
    EXPECT_EQ(testing_support::read_file(f.adapter->secret_env_path()), "OTHER=1\n");
    EXPECT_FALSE(alive_anywhere(tree));
    // port() uses 0 for "none", whereas the runtime info leaves both the port and the process id
    // empty.
    EXPECT_EQ(f.adapter->port(), 0);
    EXPECT_FALSE(f.adapter->get_runtime_info().running_pid.has_value());
    EXPECT_FALSE(f.adapter->get_runtime_info().port.has_value());
}

TEST(HermesGateway, StartFailuresGiveTheirTextsAndLeaveNoKey) {
    GatewayFixture f;
    // Most cases fail at different stages of a start, and each has to give its own text and clean
    // up in the same way.
    struct Case {
        const char* name;
        const char* variable;
        std::string detail;
    } cases[] = {
        {"the gateway exits during the wait", "FAKE_HERMES_FAIL_START",
         "Hermes API Server 启动失败。\nfake hermes: start refused for the test"},
        {"no run stop", "FAKE_HERMES_NO_RUN_STOP", "当前 Hermes 版本缺少 Runs API 或 run stop，已阻止切换。"},
        {"features that are no object", "FAKE_HERMES_ODD_CAPABILITIES=list", "Hermes 未返回有效的 API capabilities。"},
        {"capabilities refused", "FAKE_HERMES_ODD_CAPABILITIES=404", "Hermes 未返回有效的 API capabilities。"},
    };
    for (const Case& c : cases) {
        const std::string assignment = c.variable;
        const std::size_t equals = assignment.find('=');
        // A variable without "=" is set to "1", and one with it is split there:
        // "FAKE_HERMES_ODD_CAPABILITIES=404" sets FAKE_HERMES_ODD_CAPABILITIES to "404".
        f.env.set(assignment.substr(0, equals), equals == std::string::npos ? "1" : assignment.substr(equals + 1));
        std::error_code ec;
        // The detail of a failed launch contains what the gateway wrote to stderr, so the output
        // of an earlier case is removed first. The error code is ignored because the file may not
        // exist.
        fs::remove(f.adapter->stderr_path(), ec);
        EXPECT_EQ(f.adapter->start(*pavo_runtime::core::turn_context_of(*f.app, "")),
                  (std::pair<bool, std::string>{false, c.detail}))
            << c.name;
        // There was no such file before the start, so it has to be gone altogether and not remain
        // as an empty one.
        EXPECT_FALSE(fs::exists(f.adapter->secret_env_path())) << c.name;
        // This also covers the cases in which the gateway did come up and was then turned down for
        // its capabilities.
        EXPECT_FALSE(f.adapter->process()) << c.name;
        f.env.set(assignment.substr(0, equals), std::nullopt);
    }
    {
        // The random source fails while the gateway's key is made: the
        // failure names the Hermes server, and nothing is started.
        FailingRandom failing;
        EXPECT_EQ(f.adapter->start(*pavo_runtime::core::turn_context_of(*f.app, "")),
                  (std::pair<bool, std::string>{false, "无法生成 Hermes API Server 密码。"}));
    }
    EXPECT_FALSE(f.adapter->process());
    // This comes last because the cases above need the install. Removing current.json is enough to
    // make Hermes count as not installed, though its files are still there.
    fs::remove(pavo_runtime::installs::agents::agents_root() / "hermes" / "current.json");
    EXPECT_FALSE(f.adapter->is_installed());
    EXPECT_EQ(f.adapter->start(*pavo_runtime::core::turn_context_of(*f.app, "")),
              (std::pair<bool, std::string>{false, "Hermes 尚未安装，无法切换。"}));
    Events events;
    // Without a gateway the failure is in the returned result alone: no event is emitted, not even
    // a start, and the empty turn is enough.
    EXPECT_EQ(f.adapter->send_message("conv-1", "hi", {}, events.callback()).content, "Hermes API Server 未运行。");
    EXPECT_TRUE(events.types().empty());
}

TEST(HermesGateway, SessionIdsAreMadeOncePerConversationAndModelAndRestored) {
    GatewayFixture f;
    EXPECT_THROW(f.adapter->create_or_restore_session("conv-1", *pavo_runtime::core::turn_context_of(*f.app, "conv-1")),
                 pavo_runtime::core::AgentRuntimeError)
        << "an unhealthy gateway gives no session";
    ASSERT_TRUE(f.start());
    // True if the id is the head followed by exactly the given number of lowercase hex digits. The
    // length is checked first, so a longer tail does not pass.
    auto matches = [](const std::string& id, const std::string& head, std::size_t random) {
        if (!id.starts_with(head) || id.size() != head.size() + random) return false;
        return id.substr(head.size()).find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    const std::string mixed =
        f.adapter->create_or_restore_session("中文/abc 1", *pavo_runtime::core::turn_context_of(*f.app, "中文/abc 1"));
    // The Chinese characters, the slash and the space are dropped from the conversation id, which
    // leaves "abc1", and the dot in the model name becomes a dash.
    EXPECT_TRUE(matches(mixed, "pavo-abc1-glm-5-3-", 8)) << mixed;
    const std::string chinese =
        f.adapter->create_or_restore_session("只有中文", *pavo_runtime::core::turn_context_of(*f.app, "只有中文"));
    // Nothing usable is left of this name, so 16 other characters take its place. The length is 5
    // + 16 + 9 + 8 = 38.
    ASSERT_EQ(chinese.size(), std::string("pavo-").size() + 16 + std::string("-glm-5-3-").size() + 8) << chinese;
    f.window.pump(); // the window records the session
    EXPECT_EQ(
        f.adapter->create_or_restore_session("只有中文", *pavo_runtime::core::turn_context_of(*f.app, "只有中文")),
        chinese)
        << "restored on later turns";
    const std::string longer = f.adapter->create_or_restore_session(
        std::string(60, 'x'), *pavo_runtime::core::turn_context_of(*f.app, std::string(60, 'x')));
    // The conversation's part is cut to 48 of its 60 characters.
    EXPECT_TRUE(matches(longer, "pavo-" + std::string(48, 'x') + "-glm-5-3-", 8)) << longer;

    // This is a live handle on the stored record, so what the window writes later is seen through
    // it.
    AgentSessionRef record = pavo_runtime::core::session_record(*f.app, "conv-2", "hermes");
    // Ids are filed under the model's own name, with its dot, and not under the dashed form used
    // inside the ids.
    record.set(&AgentSession::sessions_by_model, Dict{{"glm-5.3", "  kept-id  "}});
    EXPECT_EQ(f.adapter->create_or_restore_session("conv-2", *pavo_runtime::core::turn_context_of(*f.app, "conv-2")),
              "kept-id");
    f.window.pump();
    // The id is trimmed for use only; restoring it does not rewrite what is stored.
    EXPECT_EQ(record.raw(&AgentSession::sessions_by_model).get("glm-5.3"), Value("  kept-id  "));
    // A list where the map belongs, as a hand-edited file may hold: no session is read from it.
    record.update_from(AgentSessionRef(Dict{{"sessions_by_model", List{1, 2}}}));
    // A run id left from an earlier session. It must go when a new session is made, since it does
    // not belong to that one.
    record.set(&AgentSession::last_run_id, "old-run");
    const std::string made =
        f.adapter->create_or_restore_session("conv-2", *pavo_runtime::core::turn_context_of(*f.app, "conv-2"));
    EXPECT_TRUE(matches(made, "pavo-conv-2-glm-5-3-", 8)) << made;
    EXPECT_TRUE(record.has(&AgentSession::last_run_id)) << "changed on the window thread only";
    f.window.pump();
    EXPECT_FALSE(record.has(&AgentSession::last_run_id));
    EXPECT_EQ(record.get(&AgentSession::session_id), std::optional<std::string>(made));
}

// What a worker learns of a conversation's session (the session made, the
// run, the transcript) is written into that conversation's record when the
// window takes it, though the user has shown another conversation and
// picked another model meanwhile.
TEST(HermesGateway, ASessionLearnedOnAWorkerLandsInItsConversationAfterTheUserMovedOn) {
    GatewayFixture f;
    ASSERT_TRUE(f.start());
    f.app->state.set(&pavo_state::AccountState::active_session_id, "conv-1");
    // Taken before the worker starts. The worker reads this context and not the app's state, so it
    // keeps working with conv-1 and the model chosen at this point.
    const auto context = pavo_runtime::core::turn_context_of(*f.app, "conv-1");
    std::string made;
    std::thread worker([&] {
        made = f.adapter->create_or_restore_session("conv-1", *context);
        f.adapter->record_conversation_turn("conv-1", made, "question", "answer");
    });
    // The worker has finished, but its writes still wait for the window. The state is changed in
    // this gap, so a write that looked up the active conversation or model when it runs would land
    // in the wrong place.
    worker.join();
    f.app->state.set(&pavo_state::AccountState::active_session_id, "conv-2");
    f.app->state.set(&pavo_state::AccountState::active_model, "kimi-k3");
    EXPECT_EQ(pavo_runtime::core::stored_session_id(*f.app, "conv-1", "hermes"), "") << "written by the window only";
    f.window.pump();
    const AgentSessionRef record = pavo_runtime::core::session_record(*f.app, "conv-1", "hermes");
    EXPECT_EQ(record.text(&AgentSession::session_id), made);
    // Filed under glm-5.3, the model of the turn, although kimi-k3 is the active one by now.
    EXPECT_EQ(record.raw(&AgentSession::sessions_by_model).get("glm-5.3"), Value(made));
    // Question and answer, stored under the id the worker got.
    EXPECT_EQ(record.raw(&AgentSession::native_history_by_session).get(made).as_list().size(), 2u);
    EXPECT_EQ(pavo_runtime::core::stored_session_id(*f.app, "conv-2", "hermes"), "");
}

TEST(HermesGateway, ChoosingHermesWhereItIsNotInstalledOffersTheInstallInstead) {
    GatewayFixture f;
    // The record is removed after the fixture was built, so the manager already knows the Hermes
    // adapter and finds it without an install.
    fs::remove(pavo_runtime::installs::agents::agents_root() / "hermes" / "current.json");
    f.manager->request_switch("Hermes");
    // The same waiting as in switch_to_hermes, whose final check would fail here because the
    // switch must not take place.
    f.pump_until([&] { return !f.manager->switching(); });
    f.manager->wait_idle();
    f.window.pump();
    // The agent from before stays in use, so a refused switch does not leave the user without one.
    EXPECT_EQ(f.manager->current_agent(), "codex");
    // Compares the whole list, so a second dialog for the same choice would fail too.
    EXPECT_EQ(f.window.install_dialogs, std::vector<std::string>{"hermes"});
    EXPECT_FALSE(f.adapter->process()) << "nothing was started";
}
