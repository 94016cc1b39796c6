// Steering a running turn, aborting it, and shutting managers down.
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>
#include <string>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_runtime/core/turn_context.h"
#include "pavo_state/codec.h"
#include "tests/pavo_runtime/core/manager/fakes.h"

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using namespace test_support;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::MessageRef;

namespace {

struct Running {
    FakeApp app;
    FakeAgentWindow window;
    Agents agents;
    std::shared_ptr<AgentRuntimeManager> manager;
    // The running reply, as the conversation holds it.
    MessageRef live;

    Running() : agents(make_agents(app)) {
        app.state = Dict{{"active_agent", "Hermes"},
                         {"active_model", "kimi-k3"},
                         {"active_session_id", "c1"},
                         {"sessions", List{Dict{{"id", "c1"}, {"messages", List{Dict{{"role", "user"}}}}}}}};
        live = app.messages().append(MessageRef(Dict{{"role", "assistant"},
                                                     {"content", "partial"},
                                                     {"message_id", "r"},
                                                     {"run_id", "run-1"},
                                                     {"conversation_id", "c1"},
                                                     {"_running", true},
                                                     {"agent_id", "hermes"},
                                                     {"access_mode", "ask"}}));
        codex_event_stream::upsert(live, Dict{{"id", "a"}, {"type", "mcpToolCall"}});
        codex_event_stream::upsert(live, Dict{{"id", "b"}, {"type", "approval"}}, "declined");
        codex_event_stream::upsert(live, Dict{{"id", "c"}, {"type", "error"}}, "canceled");
        live.set_rows(&pavo_state::Message::agent_events, List{Dict{{"status", ""}}, "not a row"});
        manager = create_agent_runtime_manager(app, window, agents.providers());
        app.turn().begin_turn({"c1", "hermes"});
    }
    pavo_state::RefList<pavo_state::Message> messages() { return app.messages(); }
};

} // namespace

TEST(Steering, ClosesTheSegmentAndContinuesBelowTheGuidance) {
    Running r;
    r.manager->steer_running_turn("c1", "also add tests");
    r.manager->wait_idle();
    r.window.pump();
    auto messages = r.messages();
    ASSERT_EQ(messages.size(), 4u);
    const MessageRef closed = messages.at(1);
    const MessageRef steering = messages.at(2);
    const MessageRef next = messages.at(3);
    EXPECT_TRUE(closed.same(r.live));
    const Dict closed_now = closed.tree();
    // The run's live state is the record's, written in no tree.
    EXPECT_EQ(closed.get(&pavo_state::Message::_running), std::optional<bool>(false));
    EXPECT_FALSE(closed_now.contains("_running"));
    EXPECT_EQ(closed.get(&pavo_state::Message::_preserve_run_segment), std::optional<bool>(true));
    EXPECT_EQ(closed.text(&pavo_state::Message::_continuation_message_id), next.text(&pavo_state::Message::message_id));
    List rows = closed_now.get("codex_events").as_list();
    EXPECT_EQ(rows[0].get("status"), Value("completed"));
    EXPECT_EQ(rows[1].get("status"), Value("completed")); // declined is no closing status
    EXPECT_EQ(rows[2].get("status"), Value("canceled"));
    EXPECT_EQ(closed_now.get("agent_events").as_list()[0].get("status"), Value("completed"));
    const Dict steering_now = steering.tree();
    EXPECT_EQ(steering_now.get("content"), Value("also add tests"));
    EXPECT_EQ(steering_now.get("steer_pending"), Value(false));
    EXPECT_EQ(steering_now.get("steer_failed"), Value(false));
    EXPECT_FALSE(steering_now.contains("steer_error"));
    const Dict next_now = next.tree();
    // Held and saved with its fields in the order given (the older name of
    // one on the side it is given: "run_log" after the log, "task_analysis"
    // before the reasoning), the identity last: the text the window's save
    // writes into the state file.
    const std::vector<std::string> given = {
        "role",          "content",         "ts",         "_running",         "run_id",       "root_run_id",
        "agent_id",      "agent_name",      "model_id",   "agent_event_open", "agent_events", "codex_events",
        "execution_log", "run_log",         "raw_output", "task_analysis",    "thinking",     "access_mode",
        "message_id",    "conversation_id", "metadata"};
    auto keys_of = [](const Dict& record) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : record) keys.push_back(key);
        return keys;
    };
    EXPECT_EQ(keys_of(next_now), given) << pavo_base::to_json(next_now);
    const std::string saved = pavo_state::save_text(*r.app.state.record()).joined();
    const auto document = pavo_base::parse_json(saved);
    ASSERT_TRUE(document.has_value()) << saved;
    const List saved_messages = document->get("sessions").as_list()[0].get("messages").as_list();
    ASSERT_EQ(saved_messages.size(), 4u) << saved;
    EXPECT_EQ(keys_of(saved_messages[3].as_dict()), given) << saved;
    EXPECT_EQ(next_now.get("root_run_id"), Value("run-1"));
    EXPECT_EQ(next_now.get("run_id").as_string().size(), 36u);
    EXPECT_EQ(next_now.get("agent_name"), Value("Hermes"));
    EXPECT_EQ(next_now.get("model_id"), Value("kimi-k3"));
    EXPECT_EQ(next_now.get("access_mode"), Value("ask"));
    EXPECT_EQ(r.agents.hermes->count("steer:also add tests"), 1);
    EXPECT_EQ(r.app.drawn, (std::vector<std::string>{"changed:content", "added:user", "added:assistant"}));

    // Events the adapter still sends with the first message reach the continuation.
    r.manager->emit(running_message_of(r.live), AgentEvent::message("continued"));
    r.window.pump();
    EXPECT_EQ(next.tree().get("content"), Value("continued"));
    EXPECT_EQ(r.live.tree().get("content"), Value("partial"));

    // A second steer closes the continuation; the root stays.
    r.agents.hermes->steer_result = {false, "", ""};
    r.manager->steer_running_turn("c1", "stop that");
    r.manager->wait_idle();
    r.window.pump();
    messages = r.messages();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(next.get(&pavo_state::Message::_transient_run_segment), std::optional<bool>(false));
    EXPECT_EQ(messages.at(5).tree().get("root_run_id"), Value("run-1"));
    EXPECT_EQ(messages.at(4).tree().get("steer_error"), Value("补充消息发送失败。"));
    EXPECT_EQ(r.window.toasts, (std::vector<std::string>{"补充消息发送失败。"}));
}

// The window closed while the agent took the guidance: its answer's finish
// cannot go to the window thread and is dropped. Run on the worker instead,
// it would write the guidance's record, the window thread's alone (the
// record check stops the program; without it, a race with the window).
TEST(Steering, AFinishTheClosedWindowCannotTakeIsDroppedNotRunOnTheWorker) {
    Running r;
    r.window.alive = false;
    r.manager->steer_running_turn("c1", "also add tests");
    r.manager->wait_idle();
    EXPECT_EQ(r.agents.hermes->count("steer:also add tests"), 1) << "the agent had the guidance";
    r.window.pump();
    const Dict steering = r.messages().at(2).tree();
    EXPECT_EQ(steering.get("content"), Value("also add tests"));
    EXPECT_EQ(steering.get("steer_pending"), Value(true)) << "no finish ran anywhere";
    EXPECT_FALSE(steering.contains("steer_failed"));
}

TEST(Steering, AnAgentThatFailsToTakeTheGuidanceMarksItFailed) {
    Running r;
    r.agents.hermes->steer_throws = "Hermes 连接已断开";
    r.manager->steer_running_turn("c1", "also add tests");
    r.manager->wait_idle();
    r.window.pump();
    const Dict steering = r.messages().at(2).tree();
    EXPECT_EQ(steering.get("steer_pending"), Value(false));
    EXPECT_EQ(steering.get("steer_failed"), Value(true));
    EXPECT_EQ(steering.get("steer_error"), Value("Hermes 连接已断开"));
    EXPECT_EQ(r.window.toasts, (std::vector<std::string>{"Hermes 连接已断开"}));
    // The turn goes on in the continuation.
    EXPECT_TRUE(r.messages().at(3).flag(&pavo_state::Message::_running));
}

// The agent's answer to the guidance goes to the message the conversation
// holds when it comes, found by its id on the window thread: the worker that
// waits for the agent keeps no handle on the record it was sent from. Here
// the list is read back from its saved form while the agent takes its time,
// so the record first shown is no longer the conversation's.
TEST(Steering, TheAgentsAnswerReachesTheGuidanceTheConversationHoldsByThen) {
    struct Case {
        const char* name;
        std::string agent_throws;
        bool failed;
        const char* error; // "" : none kept
    };
    for (const Case& c :
         {Case{"taken", "", false, ""}, Case{"refused", "Hermes 连接已断开", true, "Hermes 连接已断开"}}) {
        SCOPED_TRACE(c.name);
        Running r;
        Gate gate;
        r.agents.hermes->steer_gate = &gate;
        r.agents.hermes->steer_throws = c.agent_throws;
        r.manager->steer_running_turn("c1", "also add tests");
        gate.wait_arrived(1);
        pavo_state::RefList<pavo_state::Message> messages = r.messages();
        const MessageRef first = messages.at(2);
        ASSERT_EQ(first.tree().get("content"), Value("also add tests"));
        messages.erase(2);
        const MessageRef reread = messages.insert(2, MessageRef(first.tree()));
        gate.open();
        r.manager->wait_idle();
        r.window.pump();

        const Dict shown = r.messages().at(2).tree();
        EXPECT_TRUE(r.messages().at(2).same(reread));
        EXPECT_EQ(shown.get("steer_pending"), Value(false));
        EXPECT_EQ(shown.get("steer_failed"), Value(c.failed));
        EXPECT_EQ(shown.contains("steer_error"), *c.error != '\0');
        if (*c.error) {
            EXPECT_EQ(shown.get("steer_error"), Value(c.error));
        }
        // Nothing was written into the record the worker started from.
        EXPECT_EQ(first.tree().get("steer_pending"), Value(true));
        EXPECT_EQ(r.window.toasts, c.failed ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    }
}

// A guidance whose conversation went while the agent took it changes nothing
// of the state and still says how it went.
TEST(Steering, AGuidanceWhoseConversationWentStillSaysItFailed) {
    Running r;
    Gate gate;
    r.agents.hermes->steer_gate = &gate;
    r.agents.hermes->steer_result = {false, "", ""};
    r.manager->steer_running_turn("c1", "also add tests");
    gate.wait_arrived(1);
    r.app.state.rows(&pavo_state::AccountState::sessions).erase(0);
    gate.open();
    r.manager->wait_idle();
    r.window.pump();
    EXPECT_EQ(r.app.state.rows(&pavo_state::AccountState::sessions).size(), 0u);
    EXPECT_EQ(r.window.toasts, (std::vector<std::string>{"补充消息发送失败。"}));
}

TEST(Steering, NeedsTheRunningTurnOfTheOpenConversation) {
    Running r;
    r.manager->steer_running_turn("other", "x");
    r.app.turn().begin_turn({"c1", "nobody"});
    r.manager->steer_running_turn("c1", "x");
    r.window.pump();
    EXPECT_EQ(r.window.toasts,
              (std::vector<std::string>{"当前打开的会话没有正在运行的任务。", "当前 Agent 无法接收补充消息。"}));
    EXPECT_EQ(r.messages().size(), 2u);
}

TEST(Abort, StopsWithoutWaitingForTheAgent) {
    Running r;
    Gate gate;
    r.agents.hermes->abort_gate = &gate; // the agent takes its time to stop
    EXPECT_TRUE(r.manager->abort_current());
    EXPECT_TRUE(r.app.turn().stop_requested());
    gate.open();
    r.manager->wait_idle();
    EXPECT_EQ(r.agents.hermes->count("abort:c1"), 1);

    // The window's manager hands the stop to the conversation's own manager.
    ConversationHost host(r.app, "c1");
    auto child_agents = make_agents(host);
    auto child = AgentRuntimeManager::create(host, r.window, child_agents.providers());
    r.manager->set_conversation_manager("c1", child);
    r.app.turn().begin_turn({"c1", "hermes"}); // the window's next turn
    host.turn().begin_turn({"", "opencode"});
    EXPECT_TRUE(r.manager->abort_current());
    child->wait_idle();
    EXPECT_FALSE(r.app.turn().stop_requested());
    EXPECT_TRUE(host.turn().stop_requested());
    EXPECT_EQ(child_agents.opencode->count("abort:c1"), 1);
    EXPECT_EQ(r.agents.hermes->count("abort:c1"), 1);
}

TEST(Abort, MediaAndMusicComeFirst) {
    Running r;
    std::vector<std::string> cancelled;
    ManagerServices services;
    services.cancel_media_tasks = [&](const std::string& run) {
        cancelled.push_back(run);
        return true;
    };
    services.abort_music = [] { return true; };
    auto m = AgentRuntimeManager::create(r.app, r.window, r.agents.providers(), services);
    EXPECT_TRUE(m->abort_current());
    m->wait_idle();
    EXPECT_EQ(cancelled, (std::vector<std::string>{"run-1"}));
    EXPECT_EQ(r.agents.hermes->count("abort:c1"), 0); // music generation was the running work
}

// The stop hands the agent the session its record holds for the conversation,
// read when the user stops, not by the worker that stops the agent.
TEST(Abort, TheAgentIsToldTheSessionItsRecordHolds) {
    Running r;
    pavo_runtime::core::session_record(r.app, "c1", "hermes").set(&pavo_state::AgentSession::session_id, " s-9 ");
    EXPECT_TRUE(r.manager->abort_current());
    r.manager->wait_idle();
    EXPECT_EQ(r.agents.hermes->count("stored:s-9"), 1);
    EXPECT_EQ(r.agents.hermes->count("abort:c1"), 1);
}

// A stop, and the window's close, go on past a media or music service that
// fails them, whatever the failure, and leave no trace of it.
TEST(Abort, ServiceFailuresOfAnyKindPassWithoutATrace) {
    struct Case {
        const char* what;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"the services refuse", [] { throw pavo_base::RuntimeError("service down"); }},
        {"an unexpected error", [] { throw std::logic_error("odd state"); }},
    };
    for (const Case& c : cases) {
        Running r;
        ManagerServices services;
        services.cancel_media_tasks = [&](const std::string&) -> bool {
            c.fail();
            return true;
        };
        services.abort_music = [&]() -> bool {
            c.fail();
            return true;
        };
        services.abort_media = services.abort_music;
        auto m = AgentRuntimeManager::create(r.app, r.window, r.agents.providers(), services);
        // The program's own log is the account's "runtime_logs", as the window keeps it.
        pavo_runtime::core::set_runtime_log_target(
            {.state = [&r] { return r.app.app_state(); }, .save = {}, .post = {}});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(m->abort_current()) << c.what;
        m->wait_idle();
        m->shutdown();
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        pavo_runtime::core::set_runtime_log_target({});
        EXPECT_EQ(r.agents.hermes->count("abort:c1"), 1) << c.what << ": the agent is stopped all the same";
        EXPECT_EQ(out, "") << c.what;
        EXPECT_FALSE(r.app.state.tree().contains("runtime_logs"))
            << c.what << ": " << pavo_base::to_json(pavo_base::Value(r.app.state.tree()));
    }
}

TEST(Shutdown, StopsEveryAgentOnceAndTheChildren) {
    Running r;
    int music_aborts = 0;
    ManagerServices services;
    services.abort_music = [&] {
        ++music_aborts;
        return false;
    };
    auto plain = std::make_shared<FakeProvider>(r.app, "codex", "Codex"); // no fast stop
    r.agents.opencode->fast_fails = true;
    auto m = AgentRuntimeManager::create(
        r.app, r.window, {{"codex", plain}, {"opencode", r.agents.opencode}, {"hermes", r.agents.hermes}}, services);
    ConversationHost host(r.app, "c1");
    auto child_agents = make_agents(host);
    auto child = AgentRuntimeManager::create(host, r.window, child_agents.providers());
    m->set_conversation_manager("c1", child);
    m->shutdown();
    EXPECT_EQ(plain->count("stop"), 1);
    EXPECT_EQ(r.agents.opencode->count("shutdown_fast"), 1);
    EXPECT_EQ(r.agents.hermes->count("shutdown_fast"), 1); // after a failing one
    EXPECT_EQ(music_aborts, 1);
    EXPECT_TRUE(child->shutting_down());
    EXPECT_EQ(child_agents.codex->count("shutdown_fast"), 1);
    m->shutdown();
    EXPECT_EQ(plain->count("stop"), 1);
    EXPECT_EQ(music_aborts, 1);
    EXPECT_FALSE(m->request_switch("hermes"));
}

// Once a conversation has a manager of its own, the window's manager lets
// the servers of its switch's start check go: one server a conversation. A
// failing stop leaves the conversation's manager registered all the same, and
// no line on the terminal.
TEST(ConversationManagers, TheWindowsIdleServersGoWhenAConversationHasItsOwn) {
    Running r;
    r.agents.hermes->release_fails = true;
    ConversationHost host(r.app, "c1");
    auto child_agents = make_agents(host);
    auto child = AgentRuntimeManager::create(host, r.window, child_agents.providers());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.manager->set_conversation_manager("c1", child);
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "") << "a server that does not stop leaves no line";
    EXPECT_EQ(r.manager->conversation_manager("c1"), child);
    EXPECT_EQ(r.agents.opencode->count("release_idle_server"), 1);
    EXPECT_EQ(r.agents.hermes->count("release_idle_server"), 1);
    EXPECT_EQ(child_agents.opencode->count("release_idle_server"), 0) << "the conversation keeps its own";
}

TEST(RunCurrentAgent, RunsTheShownConversationWithAFreshMessage) {
    Running r;
    r.agents.hermes->turn_result = {false, "不行", "日志"};
    const MessageRef given = MessageRef::make();
    auto [ok, content, log] = r.manager->run_current_agent("hi", given);
    EXPECT_FALSE(ok);
    EXPECT_EQ(content, "不行");
    EXPECT_EQ(log, "日志");
    EXPECT_TRUE(given.tree().empty()); // an empty message is replaced by a new one
}

// A prepared turn (the composer's) runs in the conversation its state named as
// shown when it was sent, whatever the request itself names, and hands back
// the answer's three parts.
TEST(RunCurrentAgent, APreparedTurnRunsInTheConversationTheStateShows) {
    struct Case {
        const char* shown; // nullptr: the state names none
        const char* requested;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"c1", "c1", "c1"},
        {"c1", "elsewhere", "c1"},
        {nullptr, "c1", ""},
    };
    for (const Case& c : cases) {
        Running r;
        const MessageRef live = r.live;
        if (c.shown) r.app.state.set(&pavo_state::AccountState::active_session_id, c.shown);
        else
            r.app.state = Dict{{"active_agent", "Hermes"},
                               {"active_model", "kimi-k3"},
                               {"sessions", List{Dict{{"id", "c1"}, {"messages", List{}}}}}};
        r.agents.hermes->turn_result = {true, "答复", "日志"};
        TurnRequest request;
        request.conversation_id = c.requested;
        request.prompt = "hi";
        request.message = running_message_of(live, "c1");
        request.context = turn_context_of(r.app, c.requested, request.message);
        auto [ok, content, log] = r.manager->run_current_agent(request);
        EXPECT_TRUE(ok) << c.requested;
        EXPECT_EQ(content, "答复");
        EXPECT_EQ(log, "日志");
        EXPECT_EQ(r.agents.hermes->count("send"), 1);
        EXPECT_EQ(r.agents.hermes->last_request.conversation_id, c.expected) << c.requested;
    }
}
