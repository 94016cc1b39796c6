// One turn end to end through the manager, the event road and its
// de-duplication, and the event road beside concurrent saves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/turn_context.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_turns.h"
#include "tests/pavo_runtime/core/manager/fakes.h"
#include "testing/temp_env.h"
#include "tests/support/message_names.h"

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using namespace test_support;
using pavo_state::AccountState;
using pavo_state::AgentSession;

namespace {

Dict conversation_state() {
    List messages{
        Dict{{"role", "user"}, {"content", "earlier question"}, {"message_id", "u1"}},
        Dict{{"role", "assistant"}, {"content", "earlier answer"}, {"message_id", "a1"}},
        Dict{{"role", "user"}, {"content", "write two functions"}, {"message_id", "u2"}},
        Dict{{"role", "assistant"},
             {"content", ""},
             {"message_id", "r"},
             {"run_id", "run-1"},
             {"conversation_id", "c1"},
             {"_running", true}},
    };
    return Dict{{"active_session_id", "c1"},
                {"active_agent", "OpenCode"},
                {"active_model", ""},
                {"sessions", List{Dict{{"id", "c1"}, {"messages", messages}}}}};
}

// The running answer, as the shown conversation holds it.
MessageRef running_message(FakeApp& app) {
    return app.messages().at(3);
}

// A message's member as it is stored.
Value stored(const MessageRef& message, std::string_view key) {
    return message.tree().get(key);
}
bool holds(const MessageRef& message, std::string_view key) {
    return message.tree().contains(key);
}

// Times and random identifiers vary from run to run.
void normalise(Value& v) {
    if (Dict* d = v.if_dict()) {
        for (const char* key : {"startedAt", "updatedAt", "ts"})
            if (d->contains(key)) d->set(key, 0);
        const Value id_value = d->get("id");
        if (const auto* id = id_value.if_string(); id && id->find(':') != std::string::npos)
            d->set("id", id->substr(0, id->find(':')) + ":<uuid>");
        for (auto [key, member] : *d) normalise(member);
    } else if (List* l = v.if_list()) {
        for (Value& e : *l) normalise(e);
    }
}

const char* kGolden = R"({
  "active_session_id": "c1",
  "active_agent": "OpenCode",
  "active_model": "deepseek-v4-pro",
  "sessions": [
    {
      "id": "c1",
      "messages": [
        {
          "role": "user",
          "content": "earlier question",
          "message_id": "u1"
        },
        {
          "role": "assistant",
          "content": "earlier answer",
          "message_id": "a1"
        },
        {
          "role": "user",
          "content": "write two functions",
          "message_id": "u2"
        },
        {
          "role": "assistant",
          "content": "Hello there, world. def f():\n    return total;\ndef g():\n    return total;\n",
          "message_id": "r",
          "run_id": "run-1",
          "conversation_id": "c1",
          "_running": true,
          "agent_name": "OpenCode",
          "requested_reasoning_level": "中",
          "native_session_id": "native-1",
          "handoff_message_count": 2,
          "codex_events": [
            {
              "id": "agent.started:<uuid>",
              "type": "reasoning",
              "startedAt": 0,
              "text": "",
              "status": "completed",
              "updatedAt": 0,
              "_sourceEvent": "agent.started"
            },
            {
              "id": "agent.thinking:<uuid>",
              "type": "reasoning",
              "startedAt": 0,
              "status": "completed",
              "updatedAt": 0,
              "text": "plan it",
              "_sourceEvent": "agent.thinking"
            },
            {
              "id": "agent.message.delta:<uuid>",
              "type": "agentMessage",
              "startedAt": 0,
              "status": "completed",
              "updatedAt": 0,
              "text": "Hello there, world. ",
              "_sourceEvent": "agent.message.delta"
            },
            {
              "id": "t1",
              "type": "mcpToolCall",
              "startedAt": 0,
              "call_id": "t1",
              "tool": "grep",
              "text": "found",
              "status": "completed",
              "updatedAt": 0,
              "_sourceEvent": "tool.finished",
              "output": "found"
            },
            {
              "id": "agent.message.delta:<uuid>",
              "type": "agentMessage",
              "startedAt": 0,
              "status": "completed",
              "updatedAt": 0,
              "text": "def f():\n    return total;\ndef g():\n    return total;\n",
              "_sourceEvent": "agent.message.delta"
            },
            {
              "id": "agent.completed:<uuid>",
              "type": "agentMessage",
              "startedAt": 0,
              "text": "",
              "status": "completed",
              "updatedAt": 0,
              "_sourceEvent": "agent.completed"
            }
          ],
          "task_analysis": "plan it",
          "thinking": "plan it",
          "execution_log": "plan it",
          "run_log": "plan it"
        }
      ],
      "context_last_successful_agent_id": "opencode"
    }
  ],
  "active_mode": "agent",
  "agent_sessions": {
    "c1": {
      "opencode": {
        "shared_sync_cursors": {
          "native-1": "r"
        }
      }
    }
  }
})";

} // namespace

TEST(Turn, ScriptedAgentStreamsATurnIntoTheRunningMessageAndSavedState) {
    testing_support::TempDir dir;
    FakeApp app(dir.path() / "pavo_shell_state.json");
    app.state = conversation_state();
    FakeAgentWindow window;
    auto agents = make_agents(app);
    agents.opencode->script = {
        {"agent.started", Dict()},
        {"agent.thinking", Dict{{"delta", "plan"}}},
        {"agent.thinking", Dict{{"delta", " it"}}},
        {"agent.message.delta", Dict{{"delta", "Hello there, "}}},
        {"agent.message.delta", Dict{{"delta", "Hello there, world. "}}}, // the whole answer so far
        {"tool.started", Dict{{"call_id", "t1"}, {"tool", "grep"}}},
        {"tool.finished", Dict{{"call_id", "t1"}, {"output", "found"}}},
        {"agent.message.delta", Dict{{"delta", "def f():\n    return total;\n"}}},
        {"agent.message.delta", Dict{{"delta", "def g():\n"}}},
        {"agent.message.delta", Dict{{"delta", "    return total;\n"}}}, // a repeated code line is new text
        {"agent.message.delta", Dict{{"delta", "    return total;\n"}}}, // a true resend of the end
        {"agent.completed", Dict()},
    };
    auto manager = create_agent_runtime_manager(app, window, agents.providers());
    EXPECT_EQ(manager->current_agent(), "opencode");
    MessageRef running = running_message(app);
    AgentResult result = manager->send_message("c1", "write two functions", running);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(agents.opencode->calls(), (std::vector<std::string>{"start", "session", "send"}));
    EXPECT_NE(agents.opencode->last_prompt.find("[PAVO_AGENT_HANDOFF_CONTEXT_V1]"), std::string::npos);
    EXPECT_NE(agents.opencode->last_prompt.find("earlier answer"), std::string::npos);
    EXPECT_EQ(agents.opencode->reasoning_config()->agent_provider, "opencode");

    window.pump(); // the window applies the events, and asks for redraws
    manager->wait_idle();
    window.pump();
    // The window thread wrote the answer; its save after the turn keeps it.
    app.save_state();
    EXPECT_FALSE(app.refreshed_runs.empty());
    EXPECT_LE(app.refreshed_runs.size(), agents.opencode->script.size());
    EXPECT_EQ(app.refreshed_runs.back(), "run-1");

    auto saved = pavo_base::parse_json(testing_support::read_file(dir.path() / "pavo_shell_state.json"));
    ASSERT_TRUE(saved.has_value());
    Value state = *saved;
    Dict& message = state.as_dict().at("sessions").as_list()[0].as_dict().at("messages").as_list()[3].as_dict();
    for (const char* volatile_key : {"reasoning_diagnostic", "effective_reasoning_level", "debug_events"})
        EXPECT_TRUE(message.erase(volatile_key)) << volatile_key;
    EXPECT_FALSE(message.contains("_agent_message_stream_text")) << "the run's live state is not saved";
    normalise(state);
    EXPECT_EQ(pavo_base::to_json(state, pavo_base::kJsonIndent2), kGolden);

    // The next turn in the same native session hands over only what came after the cursor.
    agents.opencode->script.clear();
    MessageRef next;
    {
        running.set(&Message::_running, false);
        auto messages = app.messages();
        messages.append(MessageRef(Dict{{"role", "user"}, {"content", "again"}, {"message_id", "u3"}}));
        next = messages.append(MessageRef(Dict{{"role", "assistant"},
                                               {"content", ""},
                                               {"message_id", "r2"},
                                               {"run_id", "run-2"},
                                               {"conversation_id", "c1"},
                                               {"_running", true}}));
    }
    manager->send_message("c1", "again", next);
    window.pump();
    EXPECT_EQ(stored(next, "handoff_message_count"), Value(0));
    EXPECT_EQ(agents.opencode->last_prompt, "again");
}

// The skills the user selected go into an OpenCode or Hermes turn's prompt
// whether or not the turn brings skills of its own; Codex mounts them itself.
TEST(Turn, SkillsAreMountedForEveryAgentButCodexWithOrWithoutTurnSkills) {
    for (const bool turn_skills : {false, true}) {
        SCOPED_TRACE(turn_skills ? "with the turn's own skills" : "without");
        FakeApp app;
        app.state = conversation_state();
        FakeAgentWindow window;
        auto agents = make_agents(app);
        std::vector<std::vector<std::string>> asked;
        ManagerServices services;
        services.enhance_prompt = [&](const TurnContext&, const std::string& prompt,
                                      const std::vector<std::string>& skills) {
            asked.push_back(skills);
            return std::pair<std::string, std::vector<std::string>>{"[skill context]\n" + prompt, {"humanizer"}};
        };
        auto manager = AgentRuntimeManager::create(app, window, agents.providers(), services);
        MessageRef running = running_message(app);
        if (turn_skills) running.set(&Message::transient_skills, std::vector<std::string>{"docx"});
        ASSERT_TRUE(manager->send_message("c1", "polish this", running).ok);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], turn_skills ? std::vector<std::string>{"docx"} : std::vector<std::string>{});
        EXPECT_NE(agents.opencode->last_prompt.find("[skill context]\npolish this"), std::string::npos)
            << agents.opencode->last_prompt;
        window.pump();
        EXPECT_EQ(stored(running, "mounted_skill_names"), Value(List{"humanizer"}));

        { app.state.set(&AccountState::active_agent, "Codex"); }
        auto codex_manager = AgentRuntimeManager::create(app, window, agents.providers(), services);
        agents.codex->healthy = true;
        agents.codex->turn_result = {true, "ok", ""};
        codex_manager->send_message("c1", "polish this", running);
        EXPECT_EQ(asked.size(), 1u) << "Codex mounts its skills on its own send path";
        manager->shutdown();
        codex_manager->shutdown();
    }
}

// A window's conversation with its running answer, the agents and their
// manager; the state is saved to `state_file` when one is given.
struct RoadFixture {
    explicit RoadFixture(std::filesystem::path state_file = {}) : app(std::move(state_file)) {
        app.state = conversation_state();
        manager = create_agent_runtime_manager(app, window, agents.providers());
        running = running_message(app);
    }
    ~RoadFixture() { manager->wait_idle(); }
    RoadFixture(const RoadFixture&) = delete;
    RoadFixture& operator=(const RoadFixture&) = delete;

    FakeApp app;
    FakeAgentWindow window;
    Agents agents = make_agents(app);
    std::shared_ptr<AgentRuntimeManager> manager;
    MessageRef running;
};

TEST(Turn, RefusalsComeBackAsResults) {
    RoadFixture f;

    f.window.agent_switching = true;
    AgentResult r = f.manager->send_message("c1", "x", f.running);
    EXPECT_EQ(r.content, "Agent 正在切换，请稍候。");
    EXPECT_TRUE(f.agents.opencode->calls().empty());
    f.window.agent_switching = false;

    f.agents.opencode->start_results = {{false, ""}, {false, "端口被占用"}};
    EXPECT_EQ(f.manager->send_message("c1", "x", f.running).content, "OpenCode 启动失败。");
    EXPECT_EQ(f.manager->send_message("c1", "x", f.running).content, "端口被占用");

    f.agents.opencode->session_throws = true;
    EXPECT_EQ(f.manager->send_message("c1", "x", f.running).content, "OpenCode 会话创建或恢复失败：no thread");
    EXPECT_EQ(f.agents.opencode->count("send"), 0);

    // A turn handed over without its copy of the state starts nothing: the
    // worker never reads the window's state in its place.
    f.agents.opencode->session_throws = false;
    const int starts = f.agents.opencode->count("start");
    AgentResult bare = f.manager->turns().send_message(turn_request_of_message("c1", "x", f.running));
    EXPECT_FALSE(bare.ok);
    EXPECT_EQ(bare.content, "OpenCode 启动失败。");
    EXPECT_EQ(f.agents.opencode->count("start"), starts);
    EXPECT_EQ(f.agents.opencode->count("send"), 0);

    // Codex starts only when it does not answer.
    { f.app.state.set(&AccountState::active_agent, "Codex"); }
    auto codex_manager = create_agent_runtime_manager(f.app, f.window, f.agents.providers());
    f.agents.codex->healthy = true;
    f.agents.codex->turn_result = {false, "失败了", "log"};
    const int saves = f.app.saves;
    r = codex_manager->send_message("c1", "x", f.running);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(f.agents.codex->count("start"), 0);
    EXPECT_EQ(f.app.saves, saves) << "a failed turn saves nothing";

    // The adapter may replace the session it really used: the cursor follows it.
    f.agents.codex->turn_result = {true, "ok", ""};
    f.agents.codex->replace_native_session = "thread-9";
    auto [ok, content, log] = codex_manager->run_current_agent("hi", f.running);
    EXPECT_TRUE(ok);
    {
        // The worker only handed the cursor and the session over: the state is the window's.
        const std::string saved = pavo_base::to_json(f.app.state.tree().get("agent_sessions"));
        EXPECT_EQ(saved.find("thread-9"), std::string::npos) << saved;
        EXPECT_NE(stored(f.running, "native_session_id"), Value("thread-9"));
    }
    f.window.pump();
    const pavo_state::AgentSessionRef record = session_record(f.app, "c1", "codex");
    EXPECT_EQ(record.raw(&pavo_state::AgentSession::shared_sync_cursors).get("thread-9"), Value("r"));
    EXPECT_EQ(stored(f.running, "native_session_id"), Value("thread-9"));
}

TEST(EventRoad, DeduplicationDropsOnlyTrueResends) {
    const struct {
        const char* accepted;
        const char* incoming;
        const char* kept;
    } cases[] = {
        {"", "first chunk", "first chunk"},
        {"0123456789abcde", "0123456789abcdeWXYZ", "WXYZ"},  // cumulative value
        {"xxxxx01234567890", "01234567890ABCDE", "ABCDE"},   // 11-character overlap
        {"abcdefg-1234567", "1234567XYZ", "1234567XYZ"},     // 7 overlapping: kept whole
        {"abcdefg-12345678", "12345678XY", "XY"},            // 8 overlapping
        {"the answer so far. ", "the answer", "the answer"}, // short prefix: kept
        {"line one\n    return total;\nnext\n", "    return total;\n", "    return total;\n"}, // repeated line
        {"said: a sentence that ends.", "a sentence that ends.", ""},                          // replay of the end
        {"ha", "ha", "ha"},                                                                    // short repeats pass
        {"def f():\n    pass\n", "def f():\n", "def f():\n"},                                  // an earlier line again
        {"这是一段很长的中文回答已经写到这里了", "回答已经写到这里了，继续", "，继续"},        // 9 characters overlap
        {"中文的回答已经写到这里了", "写到这里了，继续写下去", "写到这里了，继续写下去"},      // 5 characters, 15 bytes
    };
    for (const auto& c : cases) {
        MessageRef m = MessageRef::make();
        if (*c.accepted) m.set(&Message::_agent_message_stream_text, c.accepted);
        EXPECT_EQ(AgentEventRoad::deduplicate_message_delta(m, c.incoming), c.kept) << c.incoming;
        EXPECT_EQ(m.text(&Message::_agent_message_stream_text), std::string(c.accepted) + c.kept);
    }
    const MessageRef from_content(Dict{{"content", "0123456789"}});
    EXPECT_EQ(AgentEventRoad::deduplicate_message_delta(from_content, "0123456789ab"), "ab");
}

TEST(EventRoad, EventsWriteTheLiveSegment) {
    RoadFixture f;
    const RunningMessage token = running_message_of(f.running); // what a worker holds
    MessageRef closed = f.running.copy();                       // a closed first segment of the same run
    closed.set(&Message::_running, false);

    f.manager->emit(running_message_of(closed), AgentEvent::message("text", true));
    f.window.pump();
    EXPECT_EQ(stored(f.running, "content"), Value("text"));
    EXPECT_EQ(stored(f.running, "hide_live_thinking"), Value(true));
    EXPECT_EQ(stored(closed, "content"), Value(""));
    f.manager->emit(token, AgentEvent::message("!"));
    f.window.pump();
    EXPECT_EQ(stored(f.running, "hide_live_thinking"), Value(true));

    f.manager->emit(token, AgentEvent::from_wire("", Value("bare text")));
    f.window.pump();
    Dict last = codex_event_stream::events(f.running).last().tree();
    EXPECT_EQ(last.get("type"), Value("activity"));
    EXPECT_EQ(last.get("detail"), Value("bare text"));

    // A message of the conversation with no run ids: its own events.
    const MessageRef loose(Dict{{"content", ""}, {"message_id", "loose"}, {"conversation_id", "c1"}});
    f.app.messages().append(loose);
    f.manager->emit(running_message_of(loose), AgentEvent::message("own"));
    f.manager->emit(running_message_of(MessageRef()), AgentEvent::message("lost")); // no message: lands nowhere
    // A message that is in no conversation is found nowhere either.
    const MessageRef stray(Dict{{"content", ""}, {"message_id", "stray"}, {"conversation_id", "c1"}});
    f.manager->emit(running_message_of(stray), AgentEvent::message("lost too"));
    f.window.pump();
    EXPECT_EQ(stored(loose, "content"), Value("own"));
    EXPECT_EQ(stored(stray, "content"), Value(""));
    EXPECT_EQ(stored(f.running, "content"), Value("text!"));
    EXPECT_EQ(stored(closed, "content"), Value(""));
}

// Agents stream on their own threads while the window saves the state: what
// they send waits on the event road, and only the window thread applies it and
// takes the save's snapshot.
TEST(EventRoad, StreamsBesideConcurrentSaves) {
    testing_support::TempDir dir;
    RoadFixture f(dir.path() / "state.json");
    const RunningMessage token = running_message_of(f.running); // what a worker holds
    std::vector<std::thread> streams;
    std::atomic<int> streaming{3};
    for (int t = 0; t < 3; ++t) {
        streams.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                f.manager->emit(
                    token, AgentEvent::message("thread " + std::to_string(t) + " chunk " + std::to_string(i) + ";"));
                if (i % 10 == 0)
                    f.manager->emit(token, AgentEvent::of(AgentEventKind::tool_started,
                                                          Dict{{"call_id", std::to_string(t * 1000 + i)}}));
            }
            --streaming;
        });
    }
    // This thread is the window's: it applies what arrives and saves between.
    while (streaming > 0) {
        f.window.pump();
        f.app.save_state();
    }
    for (auto& s : streams) s.join();
    f.manager->wait_idle();
    f.window.pump();
    const std::string content = stored(f.running, "content").as_string();
    EXPECT_NE(content.find("thread 2 chunk 299;"), std::string::npos);
    EXPECT_GE(codex_event_stream::events(f.running).size(), 90u);
}

// The agent's thread hands its events over; the message the window draws
// changes only when the window thread runs what was posted.
TEST(EventRoad, AnAgentsEventsChangeTheMessageOnlyOnTheWindowThread) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    agents.opencode->script = {{"agent.thinking", Dict{{"delta", "plan"}}},
                               {"agent.message.delta", Dict{{"delta", "Hello"}}},
                               {"tool.started", Dict{{"call_id", "t1"}, {"tool", "grep"}}},
                               {"agent.message.delta", Dict{{"delta", ", world"}}}};
    // The turn's inputs are taken on the window thread, the agent runs on a thread of its own.
    TurnRequest request = turn_request_of_message("c1", "hi", running);
    request.user_text = turn_user_text(app, running, "");
    request.context = turn_context_of(app, "c1", running);
    std::thread turn([&] { EXPECT_TRUE(manager->turns().send_message(request).ok); });
    turn.join();
    {
        EXPECT_EQ(stored(running, "content"), Value(""));
        EXPECT_FALSE(holds(running, "agent_name"));
        EXPECT_FALSE(holds(running, "codex_events"));
    }
    EXPECT_GT(window.queued(), 0u);

    window.pump();
    EXPECT_EQ(stored(running, "content"), Value("Hello, world"));
    EXPECT_EQ(stored(running, "thinking"), Value("plan"));
    EXPECT_EQ(stored(running, "agent_name"), Value("OpenCode"));
    EXPECT_EQ(stored(running, "native_session_id"), Value("native-1"));
    std::vector<std::string> sources;
    for (const Value& row : codex_event_stream::events(running).list())
        sources.push_back(pavo_base::text_form(row.get("_sourceEvent")));
    EXPECT_EQ(sources, (std::vector<std::string>{"agent.thinking", "agent.message.delta", "tool.started",
                                                 "agent.message.delta"}));
    manager->wait_idle();
}

// Several agent threads: each one's deltas arrive in its own order, none lost,
// and a turn's end queued after them sees them all.
TEST(EventRoad, DeltasKeepEachThreadsOrderAndATurnsEndQueuedAfterThemSeesThemAll) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    const RunningMessage token = running_message_of(running); // what a worker holds
    constexpr int kThreads = 4, kDeltas = 400;
    std::vector<std::thread> threads;
    std::atomic<int> streaming{kThreads};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Shorter than the overlap the resend check looks at: never taken for a resend.
            for (int i = 0; i < kDeltas; ++i)
                manager->emit(token, AgentEvent::message(std::to_string(t) + ":" + std::to_string(i) + ";"));
            --streaming;
        });
    }
    while (streaming > 0) window.pump();
    for (auto& t : threads) t.join();
    std::string seen_by_end;
    window.on_turn_end = [&](const TurnEnded&) { seen_by_end = stored(running, "content").as_string(); };
    manager->events().end_turn({"c1", "run-1", {}});
    window.pump();
    const std::string content = stored(running, "content").as_string();
    EXPECT_EQ(seen_by_end, content);
    for (int t = 0; t < kThreads; ++t) {
        std::size_t last = 0;
        for (int i = 0; i < kDeltas; ++i) {
            const std::string piece = ";" + std::to_string(t) + ":" + std::to_string(i) + ";";
            const std::size_t at = (";" + content).find(piece);
            ASSERT_NE(at, std::string::npos) << piece;
            EXPECT_GE(at, last) << piece;
            last = at;
        }
    }
    manager->wait_idle();
}

// A turn's end comes back typed behind the turn's last events and notes:
// while the worker still streams, the window runs the road as it goes, and
// the end it takes (once, on its own thread) sees every delta and note the
// worker queued before it.
TEST(EventRoad, ATurnsEndIsTakenOnceOnTheWindowThreadAfterTheTurnsLastEvents) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    const RunningMessage token = running_message_of(running); // what the worker holds
    constexpr int kDeltas = 300;
    std::string content_at_end;
    std::string artifact_at_end;
    window.on_turn_end = [&](const TurnEnded&) {
        content_at_end = stored(running, "content").as_string();
        artifact_at_end = pavo_base::text_form(stored(running, "expected_artifact_path"));
    };
    std::string expected;
    for (int i = 0; i < kDeltas; ++i) expected += std::to_string(i) + ";";
    std::atomic<bool> worker_done{false};
    std::thread worker([&] {
        for (int i = 0; i < kDeltas / 2; ++i) manager->emit(token, AgentEvent::message(std::to_string(i) + ";"));
        manager->events().learn(ArtifactExpected{token, "/out/报告.docx", "docx"});
        for (int i = kDeltas / 2; i < kDeltas; ++i) manager->emit(token, AgentEvent::message(std::to_string(i) + ";"));
        TurnOutcome outcome;
        outcome.result = {true, "答案", "log"};
        manager->events().end_turn({"c1", "run-1", outcome, true});
        worker_done = true;
    });
    while (!worker_done) window.pump(); // the window thread's turns while the worker streams
    worker.join();
    window.pump();
    ASSERT_EQ(window.turn_endings.size(), 1u);
    const TurnEnded& end = window.turn_endings[0];
    EXPECT_EQ(end.conversation_id, "c1");
    EXPECT_EQ(end.run_id, "run-1");
    EXPECT_TRUE(end.outcome.result.ok);
    EXPECT_EQ(end.outcome.result.content, "答案");
    EXPECT_TRUE(end.model_key_missing);
    EXPECT_EQ(window.turn_end_threads[0], std::this_thread::get_id()) << "taken on the thread that runs the road";
    EXPECT_EQ(content_at_end, expected);
    EXPECT_EQ(artifact_at_end, "/out/报告.docx");
    window.pump();
    EXPECT_EQ(window.turn_endings.size(), 1u) << "taken once";
}

// An item the window thread cannot take writes no line on the terminal and
// holds up none behind it: an event whose message cannot be read is dropped,
// and a turn's completion that fails reaches the window thread's own error
// handling (as any failed step of the window's does) once the items queued
// behind it were taken.
TEST(EventRoad, AnItemThatFailsWritesNoLineAndTheItemsBehindItAreTaken) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    const RunningMessage token = running_message_of(running);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::thread first([&] {
        manager->emit(token, AgentEvent::message("lost"));
        manager->events().end_turn({"c1", "run-1", {}});
    });
    first.join();
    app.state_fails = true;
    window.pump();
    app.state_fails = false;
    EXPECT_EQ(stored(running, "content"), Value(""));
    EXPECT_EQ(window.turn_endings.size(), 1u) << "the end behind the failed event is taken";

    window.on_turn_end = [](const TurnEnded&) { throw std::runtime_error("the completion failed"); };
    std::thread second([&] {
        manager->events().end_turn({"c1", "run-1", {}});
        manager->emit(token, AgentEvent::message("after"));
    });
    second.join();
    std::string reached;
    try {
        window.pump();
    } catch (const std::runtime_error& e) {
        reached = e.what();
    }
    window.pump();
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(reached, "the completion failed") << "the window thread's error handling gets it";
    EXPECT_EQ(stored(running, "content"), Value("after")) << "the event behind the failed end is applied";
    EXPECT_EQ(printed, "");
}

// A turn's end the road can no longer take is taken by no one: one queued
// before the road stopped, one queued after, and one for a window that is
// gone (not taken on the worker's thread instead).
TEST(EventRoad, ATurnsEndIsDroppedWhenTheRoadStopsOrTheWindowIsGone) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    std::thread before_stop([&] { manager->events().end_turn({"c1", "run-1", {}}); });
    before_stop.join();
    manager->events().stop();
    std::thread after_stop([&] { manager->events().end_turn({"c1", "run-1", {}}); });
    after_stop.join();
    window.pump();
    EXPECT_TRUE(window.turn_endings.empty());

    FakeApp other;
    other.state = conversation_state();
    FakeAgentWindow closed;
    auto closed_manager = create_agent_runtime_manager(other, closed, agents.providers());
    closed.alive = false;
    std::thread worker([&] { closed_manager->events().end_turn({"c1", "run-1", {}}); });
    worker.join();
    EXPECT_TRUE(closed.turn_endings.empty());
    EXPECT_EQ(closed.queued(), 0u);
}

// What a worker holds is the running answer's identity: once its conversation
// or the message itself is gone, the window finds nothing and its events
// change nothing, not even a message of the same ids elsewhere; the road
// goes on for the turns still there.
TEST(EventRoad, AnIdentityWhoseConversationOrMessageIsGoneDropsItsEvents) {
    struct Case {
        std::string name;
        std::function<void(FakeApp&)> remove;
    };
    const Dict elsewhere{{"role", "assistant"}, {"content", ""},           {"message_id", "r"},
                         {"run_id", "run-1"},   {"conversation_id", "c1"}, {"_running", true}};
    const std::vector<Case> cases{
        {"the conversation deleted, another one kept",
         [&](FakeApp& app) {
             app.state.set_rows(&AccountState::sessions, List{Dict{{"id", "c2"}, {"messages", List{elsewhere}}}});
         }},
        {"the answer removed from its conversation",
         [](FakeApp& app) {
             app.messages().erase_if([](const MessageRef& m) { return m.text(&Message::message_id) == "r"; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoadFixture f;
        auto& [app, window, agents, manager, running] = f;
        const RunningMessage token = running_message_of(running);
        std::thread agent([&] {
            manager->emit(token, AgentEvent::message("late answer"));
            manager->emit(token, AgentEvent::runner(pavo_runtime::core::RunLog{"late log", "raw", true, {}}));
        });
        agent.join();
        c.remove(app);
        const Dict before = app.state.tree();
        window.pump();
        manager->wait_idle();
        window.pump();
        EXPECT_EQ(stored(running, "content"), Value(""));
        EXPECT_FALSE(holds(running, "execution_log"));
        EXPECT_TRUE(app.refreshed_runs.empty());
        EXPECT_EQ(Value(app.state.tree()), Value(before)) << "nothing the window keeps changed";
    }
    // A turn still in its conversation gets its events as before.
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    manager->emit(running_message_of(running), AgentEvent::message("still here"));
    window.pump();
    EXPECT_EQ(stored(running, "content"), Value("still here"));
}

// A conversation deleted while its events are on the way is not written to
// again, nor drawn; with the window gone nothing is applied on the agent's thread.
TEST(EventRoad, EventsInFlightForADeletedConversationOrAGoneWindowChangeNothing) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    const RunningMessage token = running_message_of(running); // what a worker holds
    std::thread agent([&] {
        manager->emit(token, AgentEvent::message("late answer"));
        manager->emit(token, AgentEvent::of(AgentEventKind::tool_started, Dict{{"call_id", "t9"}}));
    });
    agent.join();
    {
        app.state.set_rows(&AccountState::sessions, List()); // the user deleted the conversation
    }
    window.pump();
    manager->wait_idle();
    window.pump();
    EXPECT_EQ(stored(running, "content"), Value(""));
    EXPECT_FALSE(holds(running, "codex_events"));
    EXPECT_TRUE(app.refreshed_runs.empty());
    EXPECT_TRUE(app.state.rows(&AccountState::sessions).empty());

    FakeApp other;
    other.state = conversation_state();
    FakeAgentWindow closed;
    auto closed_manager = create_agent_runtime_manager(other, closed, agents.providers());
    closed.alive = false;
    const MessageRef message = running_message(other);
    closed_manager->emit(running_message_of(message), AgentEvent::message("nobody draws this"));
    EXPECT_EQ(stored(message, "content"), Value(""));
    EXPECT_EQ(closed.queued(), 0u);
}

// Every event that changes the message asks the window for one redraw of it,
// however many come at once: the road merges none (the views pace their own
// drawing); a resend that the de-duplication drops asks for none.
TEST(EventRoad, EachEventThatChangesTheMessagePostsOneRedrawRequest) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    const RunningMessage token = running_message_of(running);
    constexpr int kDeltas = 50;
    std::thread agent([&] {
        for (int i = 0; i < kDeltas; ++i)
            manager->emit(token, AgentEvent::message("第" + std::to_string(i) + "段的内容写在这里。"));
        manager->emit(token, AgentEvent::of(AgentEventKind::tool_started, Dict{{"call_id", "t1"}}));
        manager->emit(token, AgentEvent::message("第49段的内容写在这里。")); // a resend of the end: dropped
        manager->emit(token, AgentEvent::runner(pavo_runtime::core::RunLog{"log", "raw", true, {}}));
    });
    agent.join();
    const int posts_before = window.posts;
    window.pump();
    EXPECT_EQ(app.refreshed_runs.size(), static_cast<std::size_t>(kDeltas + 2));
    for (const std::string& run : app.refreshed_runs) EXPECT_EQ(run, "run-1");
    EXPECT_EQ(window.posts - posts_before, kDeltas + 2) << "one post per redraw, none merged";
    EXPECT_EQ(window.timers, 0) << "no redraw waits for a timer";
}

// What a worker learns of the window's state comes back typed on the road:
// nothing is written before the window thread runs it, then each edit
// reaches only what it names; a Codex turn's choice leaves a model the user
// picked while the turn ran.
TEST(EventRoad, WhatAWorkerLearnsOfTheStateIsWrittenByTheWindowThread) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    app.set_agent_runtime(manager);
    app.state.set(&AccountState::active_agent, "codex");
    app.state.set(&AccountState::active_model, "");
    const std::string model = pavo_model_catalog::normalize_model("");
    std::thread worker([&] {
        pavo_runtime::core::tell_window(app, pavo_runtime::core::TurnChoice{model});
        pavo_runtime::core::tell_window(app, pavo_runtime::core::LogLine{"route ready", 5});
        pavo_runtime::core::tell_window(
            app, pavo_runtime::core::AgentSessionChange{
                     "c1", "codex", {pavo_runtime::core::session_edit::Chosen{model, "s-1"}}, true});
        pavo_runtime::core::tell_window(app, pavo_runtime::core::AnsweredBy{"c1", "codex", "s-1", "r"});
    });
    worker.join();
    const Dict before = app.state.tree();
    EXPECT_EQ(before.get("active_agent"), Value("codex"));
    EXPECT_FALSE(before.contains("runtime_logs"));
    EXPECT_FALSE(before.contains("agent_sessions"));
    window.pump();
    EXPECT_EQ(app.state.text(&AccountState::active_agent), "Codex");
    EXPECT_EQ(app.state.text(&AccountState::active_model), model);
    const List logs = app.state.tree().get("runtime_logs").as_list();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].get("text"), Value("route ready"));
    const pavo_state::AgentSessionRef record = pavo_runtime::core::session_record(app, "c1", "codex");
    EXPECT_EQ(record.text(&AgentSession::session_id), "s-1");
    EXPECT_EQ(pavo_base::to_json(Value(record.tree().get("shared_sync_cursors"))), R"({"s-1": "r"})");
    EXPECT_EQ(
        app.state.rows(&AccountState::sessions).at(0).text(&pavo_state::Conversation::context_last_successful_agent_id),
        "codex");
    EXPECT_GE(app.saves.load(), 3);

    // The user picks another model while a turn runs: the turn's choice, written later, leaves it.
    app.state.set(&AccountState::active_model, "doubao-seed-2-1-turbo");
    std::thread late([&] { pavo_runtime::core::tell_window(app, pavo_runtime::core::TurnChoice{model}); });
    late.join();
    window.pump();
    EXPECT_EQ(app.state.text(&AccountState::active_model), "doubao-seed-2-1-turbo");
    app.set_agent_runtime(nullptr);
}

// A runner's own changes (thread items and their deltas, the session, the
// log) sent from several threads reach the message only when the window runs
// the road, each thread's in its order; nothing is written before.
TEST(EventRoad, RunnerEditsOfSeveralThreadsApplyInOrderOnlyOnTheWindowThread) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    const RunningMessage token = running_message_of(running); // what a worker holds
    constexpr int kThreads = 3, kDeltas = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string id = "item-" + std::to_string(t);
            manager->emit(token,
                          AgentEvent::runner(pavo_runtime::core::ThreadItem{
                              Dict{{"id", id}, {"type", "agentMessage"}, {"text", ""}}, "inProgress", "item/started"}));
            for (int i = 0; i < kDeltas; ++i)
                manager->emit(token, AgentEvent::runner(pavo_runtime::core::ThreadItemDelta{id, "agentMessage",
                                                                                            std::to_string(i) + ";"}));
        });
    }
    for (auto& t : threads) t.join();
    manager->emit(token, AgentEvent::runner(pavo_runtime::core::SessionBound{"thread-7", "thread-7", {}}));
    manager->emit(token, AgentEvent::runner(pavo_runtime::core::RunLog{"shown", "raw", true, {}}));
    {
        EXPECT_FALSE(holds(running, "codex_events"));
        EXPECT_FALSE(holds(running, "native_session_id"));
        EXPECT_FALSE(holds(running, "execution_log"));
    }
    window.pump();
    EXPECT_EQ(stored(running, "native_session_id"), Value("thread-7"));
    EXPECT_EQ(stored(running, "codex_session_id"), Value("thread-7"));
    EXPECT_EQ(stored(running, "execution_log"), Value("shown"));
    EXPECT_EQ(stored(running, "raw_output"), Value("raw"));
    std::string expected;
    for (int i = 0; i < kDeltas; ++i) expected += std::to_string(i) + ";";
    int items = 0;
    for (const Value& row : running.rows(&Message::codex_events).list()) {
        if (!pavo_base::text_form(row.get("id")).starts_with("item-")) continue;
        ++items;
        EXPECT_EQ(row.get("text"), Value(expected)) << pavo_base::text_form(row.get("id"));
    }
    EXPECT_EQ(items, kThreads);
}

// A streamed answer's end: the completed item brings the whole text again,
// the turn's end brings it as the answer and the run's end once more. The
// window's message holds it whole and once in its row and once as its
// content, and the agent's own item (its thread goes on with it) is left as
// it was.
TEST(EventRoad, AFinishedAnswerTheCompletedItemBringsAgainStandsWholeAndOnce) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    const RunningMessage token = running_message_of(running);
    std::string whole;
    for (int n = 0; whole.size() < (1u << 20); ++n)
        whole += "## 第 " + std::to_string(n) + " 节\n\n正文 **粗体** `code`\n\n";
    whole += "最后一行 END";
    manager->emit(token,
                  AgentEvent::runner(pavo_runtime::core::ThreadItem{
                      Dict{{"id", "msg-1"}, {"type", "agentMessage"}, {"text", ""}}, "inProgress", "item/started"}));
    // Streamed in pieces cut between characters.
    for (std::size_t at = 0; at < whole.size();) {
        std::size_t end = std::min(whole.size(), at + (64u << 10));
        while (end < whole.size() && (static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80) ++end;
        manager->emit(token, AgentEvent::runner(pavo_runtime::core::ThreadItemDelta{"msg-1", "agentMessage",
                                                                                    whole.substr(at, end - at)}));
        at = end;
    }
    const Dict agents_item{{"id", "msg-1"}, {"type", "agentMessage"}, {"text", whole}, {"phase", "final_answer"}};
    manager->emit(token,
                  AgentEvent::runner(pavo_runtime::core::ThreadItem{agents_item, "completed", "item/completed"}));
    manager->emit(token, AgentEvent::runner(pavo_runtime::core::ThreadCompleted{"completed", whole, 9}));
    // The adapter's end of the run brings it once more.
    manager->emit(token, AgentEvent::of(AgentEventKind::completed, Dict{{"message", pavo_base::trimmed(whole)}}));
    window.pump();

    EXPECT_EQ(agents_item.get("text"), Value(whole)) << "the agent's item was emptied";
    EXPECT_EQ(stored(running, "content"), Value(whole));
    int rows = 0;
    for (const Value& row : running.rows(&Message::codex_events).list()) {
        if (row.get("type") != Value("agentMessage")) continue;
        ++rows;
        EXPECT_EQ(row.get("id"), Value("msg-1"));
        EXPECT_EQ(row.get("text").as_string().size(), whole.size());
        EXPECT_TRUE(row.get("text") == Value(whole)) << "the row's text is not the answer, once";
        EXPECT_EQ(row.get("status"), Value("completed"));
        EXPECT_EQ(row.get("phase"), Value("final_answer")); // the agent's own keys come along
    }
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(stored(running, "token_usage"), Value("9"));
}

// The adapter reads the turn's inputs from the request it is handed, never
// from the running message: the window's choices, the restored session and
// the resolved reasoning policy.
TEST(Turn, TheAdapterGetsTheTurnsInputsInTheRequest) {
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    {
        running.set(&Message::access_mode, "完全控制");
        running.set(&Message::response_language, "en");
        running.set(&Message::transient_skills, std::vector<std::string>{"docx"});
    }
    ASSERT_TRUE(manager->send_message("c1", "hi", running).ok);
    const pavo_runtime::core::TurnRequest& seen = agents.opencode->last_request;
    EXPECT_EQ(seen.access_mode, "完全控制");
    EXPECT_EQ(seen.response_language, "en");
    EXPECT_EQ(seen.skills, std::vector<std::string>{"docx"});
    EXPECT_EQ(seen.native_session_id, "native-1");
    ASSERT_TRUE(seen.reasoning);
    EXPECT_EQ(seen.reasoning->agent_provider, "opencode");
    EXPECT_EQ(seen.message, running_message_of(running)) << "the message travels only as the events' identity";
    window.pump();
}

// Each of a runner's own changes of the message is the window's to make: on
// the message once the window ran the road, not before.
TEST(EventRoad, EachRunnerEditWaitsForTheWindow) {
    using pavo_runtime::core::RunnerEdit;
    const struct Case {
        const char* name;
        RunnerEdit edit;
        const char* key;
        Value want;
    } cases[] = {
        {"analysis", pavo_runtime::core::RunPrepared{"kimi-k3", "用户输入：hi"}, "task_analysis",
         Value("用户输入：hi")},
        {"model", pavo_runtime::core::RunPrepared{"kimi-k3", "a"}, "effective_model_id", Value("kimi-k3")},
        {"started", pavo_runtime::core::RunStarted{12.5}, "_codex_run_started_at", Value(12.5)},
        {"final log", pavo_runtime::core::RunLog{"log", "raw", false, "1,234"}, "tokens_used", Value("1,234")},
        {"session file", pavo_runtime::core::SessionBound{"s", "s", "/r.jsonl"}, "codex_session_file",
         Value("/r.jsonl")},
        {"policy", pavo_runtime::core::ReasoningResolved{[] {
             pavo_state::ReasoningDiagnostic policy;
             policy.supported = true;
             policy.effective_reasoning_level = pavo_state::TextOrNull(); // nothing forwarded: null
             return policy;
         }()},
         "effective_reasoning_config", Value(Dict{{"effective_reasoning_level", Value()}, {"supported", true}})},
        {"answer", pavo_runtime::core::ThreadCompleted{"completed", "Hello", 42}, "content", Value("Hello")},
        {"tokens", pavo_runtime::core::ThreadCompleted{"completed", std::nullopt, 42}, "token_usage", Value("42")},
        {"row",
         pavo_runtime::core::ActivityRowAdded{
             pavo_state::from_tree<pavo_state::ActivityRow>(Dict{{"id", "r1"}, {"status", "running"}}), true},
         "agent_event_open", Value(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoadFixture f;
        auto& [app, window, agents, manager, running] = f;
        const RunningMessage token = running_message_of(running); // what a worker holds
        // The run's start is live state: the record's, written in no tree.
        auto now = [&, &running = running] {
            if (std::string_view(c.key) != "_codex_run_started_at") return stored(running, c.key);
            const auto at = running.get(&Message::_codex_run_started_at);
            return at ? pavo_state::value_of(*at) : Value();
        };
        window.pump();
        manager->emit(token, AgentEvent::runner(c.edit));
        { EXPECT_NE(now(), c.want) << "applied off the window thread"; }
        window.pump();
        EXPECT_EQ(now(), c.want);
    }
    // Closing the run gives every running item its end status.
    RoadFixture f;
    auto& [app, window, agents, manager, running] = f;
    const RunningMessage token = running_message_of(running);
    manager->emit(token, AgentEvent::runner(pavo_runtime::core::ThreadItem{
                             Dict{{"id", "c1"}, {"type", "commandExecution"}}, "inProgress", "item/started"}));
    manager->emit(token, AgentEvent::runner(pavo_runtime::core::RunClosed{"cancelled"}));
    window.pump();
    bool seen = false;
    for (const Value& row : running.rows(&Message::codex_events).list()) {
        if (row.get("id") != Value("c1")) continue;
        seen = true;
        EXPECT_EQ(row.get("status"), Value("cancelled"));
    }
    EXPECT_TRUE(seen);
}
