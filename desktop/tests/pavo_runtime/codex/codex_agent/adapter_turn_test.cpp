// Whole Codex turns through the adapter against the scripted app-server: the
// prompt the agent receives, answers and session records, approvals through
// the banner, stop and guidance mid-turn, failure texts, and the route wait.
#include "pavo_runtime/codex/codex_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "billing_client/auth.h"
#include "billing_client/settings.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/codex/app_server/codex_app_server.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/codex_route/host_route.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/support/runtime_host_app.h"
#include "fake_app_server_log.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

using pavo_state::Conversation;

namespace {

struct Host : test_support::WindowedRuntimeHostApp {
    std::atomic<int> stream_refreshes{0};
    std::atomic<int> saves{0};
    void message_changed(const pavo_state::MessageRef&, pavo_runtime::core::MessageChange change) override {
        if (change == pavo_runtime::core::MessageChange::stream) ++stream_refreshes;
    }
    void save_state() override { ++saves; }
};

struct AdapterTurn : ::testing::Test {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    Host host;
    std::unique_ptr<pavo_runtime::codex::CodexAgentAdapter> adapter;
    MessageRef running;
    std::vector<std::string> events;
    std::mutex events_mutex;
    // The window's side: the events reach the message only when the window
    // (the test, pumping) applies them.
    std::shared_ptr<pavo_runtime::core::AgentEventRoad> road =
        std::make_shared<pavo_runtime::core::AgentEventRoad>(host, host.window);

    void TearDown() override { road->stop(); }
    // The turn's inputs as the window fixed them from the running message,
    // with its copy of the state.
    pavo_runtime::core::TurnRequest request_for(const MessageRef& message) {
        pavo_runtime::core::TurnRequest request = pavo_runtime::core::turn_request_of_message("c1", "", message);
        request.context = pavo_runtime::core::turn_context_of(host, "c1", message);
        return request;
    }
    // Delivery of the turn's events for `message` through the road.
    pavo_runtime::core::AgentEventCallback deliver_to(const MessageRef& message) {
        return [this, running = pavo_runtime::core::running_message_of(message)](pavo_runtime::core::AgentEvent event) {
            road->deliver(running, std::move(event));
        };
    }
    void settle() {
        host.window.pump(); // the events, then the redraws they asked for
        host.window.pump();
    }

    void SetUp() override {
        env.set("FAKE_CODEX_LOG", (home.home() / "in.log").string());
        host.runtime = pavo_runtime::core::make_state(home.home() / "conv");
        host.state = Dict{{"active_model", "deepseek-v4-pro"},
                          {"active_session_id", "c1"},
                          {"sessions", List{Dict{{"id", "c1"}, {"messages", List()}}}}};
        adapter = std::make_unique<pavo_runtime::codex::CodexAgentAdapter>(host, options());
    }

    // The scripted app-server as the Codex program; the route only writes the
    // conversation's config.toml, so nothing leaves this machine; skills come
    // from the test's home.
    ca::CodexOptions options() const {
        ca::CodexOptions options{.codex_exe = FAKE_CODEX_APP_SERVER};
        options.route_preparer = [](pavo_runtime::core::ConversationRuntimeState& runtime, const std::string& model) {
            const auto values = runtime.values();
            fs::create_directories(values.CODEX_HOME);
            testing_support::write_file(values.CODEX_CONFIG, "model = \"" + model + "\"\n");
            return pavo_runtime::codex_route::PreparedRoute{.ok = true, .detail = {}, .reused = false, .base_url = {}};
        };
        options.skill_folders = {home.home() / "program", home.home() / "data"};
        return options;
    }

    // A running assistant message of a new turn in the conversation.
    MessageRef new_running(const std::string& access = "请求批准") {
        Dict m{{"role", "assistant"},
               {"content", ""},
               {"conversation_id", "c1"},
               {"run_id", "run-" + std::to_string(++turns)},
               {"root_run_id", "run-" + std::to_string(turns)},
               {"_running", true},
               {"access_mode", access}};
        return host.messages().append(MessageRef(m));
    }
    // The window's side of a turn: its running answer and the inputs the
    // window fixes for it (the turn's copy of the state among them).
    pavo_runtime::core::TurnRequest begin_turn(const std::string& access = "请求批准") {
        running = new_running(access);
        const std::string session =
            adapter->create_or_restore_session("c1", *pavo_runtime::core::turn_context_of(host, "c1", running));
        running.set(&Message::native_session_id, session);
        return request_for(running);
    }
    // The agent's side, on the calling thread: the adapter starts and runs the
    // turn on the turn's copy.
    pavo_runtime::core::AgentResult run_turn(const std::string& prompt,
                                             const pavo_runtime::core::TurnRequest& request) {
        EXPECT_TRUE(adapter->start(*request.context).first);
        return adapter->send_message("c1", prompt, request,
                                     [this, message = request.message](pavo_runtime::core::AgentEvent event) {
                                         // The common events are the manager's (recorded here); the
                                         // runner's own changes reach the message through the road.
                                         if (!event.runner_edit()) {
                                             std::lock_guard lock(events_mutex);
                                             events.emplace_back(event.type());
                                         } else {
                                             road->deliver(message, std::move(event));
                                         }
                                     });
    }
    // A whole turn on the window's thread.
    pavo_runtime::core::AgentResult turn(const std::string& prompt, const std::string& access = "请求批准") {
        const pavo_runtime::core::TurnRequest request = begin_turn(access);
        auto result = run_turn(prompt, request);
        settle();
        return result;
    }
    // A turn whose agent runs on a thread of its own while the window (the
    // test) goes on; settle() once it has ended.
    std::future<pavo_runtime::core::AgentResult> turn_apart(const std::string& prompt,
                                                            const std::string& access = "请求批准") {
        return std::async(std::launch::async,
                          [this, prompt, request = begin_turn(access)] { return run_turn(prompt, request); });
    }
    std::vector<Dict> sent() { return fake_app_server::received(home.home() / "in.log"); }
    std::string sent_prompt() {
        const auto lines = sent();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->get("method") == Value("turn/start"))
                return pavo_base::text_form(it->get("params").get("input").as_list()[0].get("text"));
        return {};
    }
    bool wait_for(const std::function<bool()>& done) {
        for (int i = 0; i < 6000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int turns = 0;
};

} // namespace

TEST_F(AdapterTurn, ATurnAnswersRecordsItsThreadAndTheNextTurnResumesIt) {
    auto result = turn("整理一下需求");
    EXPECT_TRUE(result.ok) << result.content;
    EXPECT_EQ(result.content, "Hello world");
    EXPECT_EQ(events, (std::vector<std::string>{"agent.started", "agent.completed"}));
    Dict record = host.state.tree().get("agent_sessions").get("c1").get("codex").as_dict();
    EXPECT_EQ(record.get("sessions_by_model").get("deepseek-v4-pro"), Value("thread-new"));
    EXPECT_EQ(record.get("session_id"), Value("thread-new"));
    EXPECT_EQ(running.tree().get("native_session_id"), Value("thread-new"));
    EXPECT_EQ(running.tree().get("token_usage"), Value("1500"));
    EXPECT_EQ(host.state.tree().get("active_agent"), Value("Codex"));
    EXPECT_EQ(host.turn().current_app_server(), nullptr);
    EXPECT_EQ(host.turn().current_process(), nullptr);
    EXPECT_GT(host.stream_refreshes.load(), 0);
    for (const auto& d : sent())
        if (d.get("method") == Value("thread/start")) {
            EXPECT_FALSE(d.get("params").as_dict().contains("dynamicTools")) << "only one model gets flat tools";
        }

    // The prompt: the user's text, the table rule, a blank line and the end marker.
    const std::string prompt = sent_prompt();
    EXPECT_TRUE(prompt.starts_with("整理一下需求\n\n【Pavo Markdown 表格格式要求】\n")) << prompt;
    EXPECT_TRUE(prompt.ends_with("| 字体字号 | 支持精确控制 |\n\n[END_PAVO_CURRENT_USER_PROMPT_V1]")) << prompt;
    EXPECT_EQ(running.tree().get("effective_model_id"), Value("deepseek-v4-pro"));
    EXPECT_EQ(running.text(&Message::thinking),
              "用户输入：整理一下需求\n任务类型：普通文本任务\n处理策略：理解用户目标，保持回答清晰、简洁。\n模型："
              "deepseek-v4-pro\n技能：未启用");

    auto second = turn("再来一次");
    EXPECT_TRUE(second.ok);
    int resumes = 0;
    for (const auto& d : sent())
        if (d.get("method") == Value("thread/resume")) {
            ++resumes;
            EXPECT_EQ(d.get("params").get("threadId"), Value("thread-new"));
        }
    EXPECT_EQ(resumes, 1);
}

TEST_F(AdapterTurn, TheReasoningEffortTravelsAsOverrideAndTurnEffort) {
    auto config = std::make_shared<pavo_runtime::core::EffectiveReasoningConfig>();
    config->supported = true;
    config->actual_parameters = {{"reasoning_effort", Value(" high ")}};
    adapter->apply_reasoning(config);
    ASSERT_TRUE(turn("hello there").ok);
    for (const auto& d : sent()) {
        if (d.get("method") == Value("turn/start")) {
            EXPECT_EQ(d.get("params").get("effort"), Value("high"));
        }
    }
}

TEST_F(AdapterTurn, ApprovalsAskTheBannerUnlessFullControl) {
    struct Case {
        const char* access;
        std::optional<bool> answer; // nullopt: no banner expected
        const char* content;
    };
    const Case cases[] = {
        {"请求批准", true, "decision=accept"},
        {"请求批准", false, "decision=decline"},
        {"完全控制", std::nullopt, "decision=accept"},
    };
    for (const auto& k : cases) {
        host.window.shown_requests.clear();
        auto future = turn_apart("APPROVAL", k.access);
        if (k.answer) {
            ASSERT_TRUE(wait_for([&] {
                host.window.pump();
                return host.window.banner.visible();
            }));
            EXPECT_EQ(host.window.shown_requests.size(), 1u);
            EXPECT_EQ(host.window.shown_requests[0].get("title"), Value("允许执行此操作？"));
            EXPECT_NE(host.window.banner.text().find("approved.txt"), std::string::npos) << host.window.banner.text();
            host.window.banner.answer(*k.answer);
        }
        auto result = future.get();
        settle();
        EXPECT_EQ(result.content, k.content) << k.access;
        if (!k.answer) {
            EXPECT_TRUE(host.window.shown_requests.empty());
        }
    }
}

TEST_F(AdapterTurn, StopDuringAStalledStreamInterruptsAndSaysStopped) {
    auto future = turn_apart("STALL");
    // The stall starts once the turn is under way: the client knows its turn id only
    // after the answer to turn/start, and only then can it ask for an interrupt.
    ASSERT_TRUE(wait_for([&] { return host.codex_turn_under_way(); }));
    EXPECT_TRUE(adapter->abort("c1"));
    auto result = future.get();
    settle();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.content, "已停止生成。");
    // The stop action asks, and the wait may ask once more before the
    // agent's answer ends it.
    int interrupts = 0;
    for (const auto& d : sent()) interrupts += d.get("method") == Value("turn/interrupt");
    EXPECT_GE(interrupts, 1);
    EXPECT_LE(interrupts, 2);
    EXPECT_TRUE(running.rows(&Message::codex_events).present());
    for (const pavo_state::ActivityRowRef row : running.rows(&Message::codex_events))
        EXPECT_NE(row.text(&ActivityRow::status), "inProgress");
    EXPECT_FALSE(adapter->abort("c1")) << "nothing runs any more";
}

TEST_F(AdapterTurn, GuidanceTypedMidTurnArrivesByTurnSteer) {
    EXPECT_EQ(adapter->steer("c1", "more").content, "Codex 当前没有可补充的运行任务。");
    auto future = turn_apart("STEER");
    ASSERT_TRUE(wait_for([&] { return host.codex_turn_under_way(); }));
    auto steered = adapter->steer("c1", "向左转");
    EXPECT_TRUE(steered.ok) << steered.content;
    EXPECT_EQ(future.get().content, "steered:向左转");
    settle();
}

TEST_F(AdapterTurn, AModelChosenWhileATurnRunsGoesOnInThatTurnsThread) {
    // The conversation's own host, as the window runs a composer turn.
    pavo_runtime::core::ConversationHost conversation(host, "c1");
    adapter = std::make_unique<pavo_runtime::codex::CodexAgentAdapter>(conversation, options());
    auto future = turn_apart("STEER");
    ASSERT_TRUE(wait_for([&] {
        const auto client = conversation.turn().current_app_server();
        return client && !client->turn_id().empty();
    }));
    // The turn's start as the window shows it, then the user picks another
    // model and shows another conversation.
    settle();
    host.state.set(&AccountState::active_model, "agnes-3.0-flash");
    host.state.set(&AccountState::active_session_id, "c2");
    EXPECT_TRUE(adapter->steer("c1", "继续").ok);
    EXPECT_TRUE(future.get().ok);
    settle();
    EXPECT_EQ(conversation.app_state().tree().get("agent_sessions").as_dict().keys(), (std::vector<std::string>{"c1"}));
    Dict record = conversation.app_state().tree().get("agent_sessions").get("c1").get("codex").as_dict();
    EXPECT_EQ(record.get("sessions_by_model").as_dict().keys(), (std::vector<std::string>{"agnes-3.0-flash"}));
    EXPECT_EQ(record.get("sessions_by_model").get("agnes-3.0-flash"), Value("thread-new"));
    EXPECT_EQ(record.get("model"), Value("agnes-3.0-flash"));
    adapter.reset();
}

// A failure is a fixed text and nothing else: the agent's own words (the
// status line of a 401, the 502 on its standard error) reach neither the
// answer nor the run log that the next turn's hand-over would carry.
TEST_F(AdapterTurn, FailuresReachTheUserAsFixedTexts) {
    struct Case {
        const char* prompt;
        const char* content;
    };
    const Case cases[] = {
        {"FAILED", "模型服务鉴权失败，请重新登录后重试。"},
        {"DIE", "模型服务暂时不可用（上游返回 502），请稍后重试或切换模型。"},
        {"REJECT-TURN", "模型服务当前请求较多，请稍后重试。"},
        {"QUIET-EXIT", "模型调用失败。"},
    };
    for (const auto& k : cases) {
        events.clear();
        auto result = turn(k.prompt);
        EXPECT_FALSE(result.ok) << k.prompt;
        EXPECT_EQ(result.content, k.content) << k.prompt;
        EXPECT_EQ(result.run_log, "") << k.prompt;
        EXPECT_EQ(events.back(), "agent.failed");
        EXPECT_EQ(host.turn().current_app_server(), nullptr);
    }
    auto empty = turn("EMPTY-ANSWER");
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.content, "Codex 执行完成，但没有输出内容。");
    // Only "failed" (or a stop) fails a turn: one the agent left in another
    // state hands over what it wrote.
    auto odd = turn("ODD-STATUS");
    EXPECT_TRUE(odd.ok);
    EXPECT_EQ(odd.content, "half");
    EXPECT_EQ(odd.run_log, "");
}

TEST_F(AdapterTurn, ATurnThatCannotGoOnEndsWithTheTimeoutTextAndNoProtocolText) {
    // The agent keeps reconnecting to a model service it cannot reach (and, in
    // one case, never answers the interrupt); another turn just stalls until
    // its deadline.
    struct Case {
        const char* prompt;
        const char* agent_timeout; // PAVO_AGENT_TIMEOUT
        bool reconnecting;
    };
    const Case cases[] = {
        {"RECONNECT", nullptr, true},
        {"RECONNECT-DEAF", nullptr, true},
        {"STALL", "1.5", false},
    };
    ca::CodexOptions limited = options();
    limited.unreachable_limit = 1.0;
    adapter = std::make_unique<pavo_runtime::codex::CodexAgentAdapter>(host, std::move(limited));
    for (const auto& k : cases) {
        env.set("PAVO_AGENT_TIMEOUT", k.agent_timeout ? std::optional<std::string>(k.agent_timeout) : std::nullopt);
        events.clear();
        auto result = turn(k.prompt);
        EXPECT_FALSE(result.ok) << k.prompt;
        EXPECT_EQ(result.content, "模型服务连接超时，请稍后重试。") << k.prompt;
        EXPECT_EQ(events.back(), "agent.failed") << k.prompt;
        EXPECT_EQ(host.turn().current_process(), nullptr);
        int error_rows = 0;
        EXPECT_TRUE(running.rows(&Message::codex_events).present()) << k.prompt;
        for (const pavo_state::ActivityRowRef row : running.rows(&Message::codex_events)) {
            const std::string text = row.text(&ActivityRow::text);
            EXPECT_FALSE(text.starts_with("{")) << "protocol text shown: " << text;
            EXPECT_NE(row.text(&ActivityRow::status), "inProgress") << k.prompt;
            if (row.text(&ActivityRow::type) == "error") {
                // One line in the user's words that counts the agent's three attempts.
                ++error_rows;
                EXPECT_EQ(text, "模型服务暂时无法连接，正在重试（第 3 次）");
            }
        }
        EXPECT_EQ(error_rows, k.reconnecting ? 1 : 0) << k.prompt;
        if (!k.reconnecting) continue;
        // The agent's own lines are the window's run log's, never the answer's.
        EXPECT_EQ(result.run_log, "") << "shown under the answer: " << result.run_log;
        settle();
        int logged = 0;
        for (const auto entry : host.state.rows(&pavo_state::AccountState::runtime_logs))
            logged +=
                entry.text(&pavo_state::RuntimeLogEntry::text) ==
                "Codex reconnecting: Reconnecting... waiting for network (Connection failed: error sending request)";
        EXPECT_EQ(logged, 3) << k.prompt;
        host.state.erase(&pavo_state::AccountState::runtime_logs);
    }
}

TEST_F(AdapterTurn, TheAnalysisNamesTheUsersOwnQuestion) {
    const std::string handoff = "[PAVO_AGENT_HANDOFF_CONTEXT_V1]\nThe following completed messages are ...\n\n"
                                "【用户】\n旧问题\n\n[END_PAVO_AGENT_HANDOFF_CONTEXT_V1]\n\n[CURRENT_USER_TASK]\n";
    const std::string language = "\n\n<pavo-response-language>\nThe latest user message's primary language is "
                                 "Chinese (zh).\n</pavo-response-language>";
    ASSERT_TRUE(adapter->start(*pavo_runtime::core::turn_context_of(host, "c1")).first);
    struct Case {
        bool user_message_stored;
        const char* first_line;
    };
    for (const Case& k : {Case{true, "用户输入：帮我看看这个报错"}, Case{false, "用户输入：帮我看看这个报错"}}) {
        {
            // Stored: the analysis reads the user's message; not stored: the
            // prompt without the program's envelope and instructions.
            auto messages = host.session().reset_rows(&Conversation::messages);
            if (k.user_message_stored)
                messages.append(MessageRef(Dict{{"role", "user"}, {"content", "帮我看看这个报错"}}));
        }
        running = new_running();
        auto result = adapter->send_message("c1", handoff + "帮我看看这个报错" + language, request_for(running),
                                            deliver_to(running));
        settle();
        EXPECT_TRUE(result.ok) << result.content;
        const std::string analysis = running.text(&Message::thinking);
        EXPECT_TRUE(analysis.starts_with(std::string(k.first_line) + "\n任务类型：开发/排错任务")) << analysis;
        for (const char* internal : {"PAVO_AGENT_HANDOFF", "pavo-response-language", "旧问题", "CURRENT_USER_TASK"})
            EXPECT_EQ(analysis.find(internal), std::string::npos) << analysis;
        EXPECT_EQ(running.tree().get("thinking"), running.tree().get("task_analysis"));
    }
}

TEST_F(AdapterTurn, WithoutAPreparedRouteTheTurnEndsWithTheRouteText) {
    Host bare;
    bare.runtime = pavo_runtime::core::make_state(home.home() / "bare");
    bare.state = host.state;
    pavo_runtime::codex::CodexAgentAdapter fresh(bare, options());
    const MessageRef m = host.messages().append(
        MessageRef(Dict{{"role", "assistant"}, {"run_id", "r"}, {"conversation_id", "c1"}, {"_running", true}}));
    auto result = fresh.send_message("c1", "hi", request_for(m), deliver_to(m));
    settle();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.content, "Codex 路由尚未在应用启动时初始化。");
    EXPECT_EQ(m.tree().get("execution_log"), Value("Codex 路由尚未在应用启动时初始化。"));
    EXPECT_TRUE(sent().empty()) << "no Codex was started";
}

// Two conversations' turns started together each reach their own runtime
// folders: the route is prepared on the conversation's set, and the agent
// starts with its conversation's home and key, never the other's nor the
// window's.
TEST_F(AdapterTurn, TwoConversationsTurnsStartedTogetherReachTheirOwnHomeAndKey) {
    struct Side {
        Host host;
        std::unique_ptr<pavo_runtime::codex::CodexAgentAdapter> adapter;
        pavo_runtime::core::TurnRequest request;
        bool started = false;
        pavo_runtime::core::AgentResult result;
    };
    Side sides[2];
    const char* names[] = {"one", "two"};
    const auto window_before = pavo_runtime::core::process_wide_state()->values();
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        side.host.runtime = pavo_runtime::core::make_state(home.home() / names[i]);
        side.host.state = Dict{{"active_model", "deepseek-v4-pro"},
                               {"active_session_id", "c1"},
                               {"sessions", List{Dict{{"id", "c1"}, {"messages", List()}}}}};
        ca::CodexOptions own = options();
        // The key of the route is named after the folder of the set it is prepared on.
        own.route_preparer = [prepare = own.route_preparer](pavo_runtime::core::ConversationRuntimeState& runtime,
                                                            const std::string& model) {
            runtime.update([&](pavo_runtime::core::RuntimeValues& v) {
                v.ACTIVE_CODEX_API_KEY = "sk-" + runtime.root().filename().string();
            });
            return prepare(runtime, model);
        };
        side.adapter = std::make_unique<pavo_runtime::codex::CodexAgentAdapter>(side.host, std::move(own));
        const MessageRef answer = side.host.messages().append(
            MessageRef(Dict{{"role", "assistant"}, {"run_id", "r"}, {"conversation_id", "c1"}, {"_running", true}}));
        // Taken here, on the state's thread; the turns' threads read only these copies.
        side.request = pavo_runtime::core::turn_request_of_message("c1", "", answer);
        side.request.context = pavo_runtime::core::turn_context_of(side.host, "c1", answer);
    }
    std::vector<std::thread> together;
    for (Side& side : sides)
        together.emplace_back([&side] {
            side.started = side.adapter->start(*side.request.context).first;
            if (side.started) side.result = side.adapter->send_message("c1", "WHERE-AM-I", side.request, {});
        });
    for (auto& t : together) t.join();
    for (int i = 0; i < 2; ++i) {
        const auto values = sides[i].host.runtime->values();
        ASSERT_TRUE(sides[i].started) << names[i];
        EXPECT_TRUE(sides[i].result.ok) << sides[i].result.content;
        EXPECT_EQ(sides[i].result.content, "home=" + values.CODEX_HOME.string() + " key=sk-" + std::string(names[i]));
        EXPECT_TRUE(fs::is_regular_file(values.CODEX_CONFIG)) << names[i];
        sides[i].host.window.pump();
    }
    EXPECT_NE(sides[0].host.runtime->values().BRINDLE_PORT, sides[1].host.runtime->values().BRINDLE_PORT);
    EXPECT_EQ(pavo_runtime::core::process_wide_state()->values(), window_before) << "the window's set is not touched";
}

TEST_F(AdapterTurn, AStopPressedWhileTheRoutePreparesIsKept) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    ca::CodexOptions gated = options();
    gated.route_preparer = [gate, prepare = gated.route_preparer](pavo_runtime::core::ConversationRuntimeState& runtime,
                                                                  const std::string& model) {
        gate.wait();
        return prepare(runtime, model);
    };
    Host other;
    other.runtime = pavo_runtime::core::make_state(home.home() / "other");
    other.state = host.state;
    pavo_runtime::codex::CodexAgentAdapter fresh(other, std::move(gated));
    // The start's worker reads the copy the window took, as the manager's does.
    const pavo_runtime::core::TurnContextPtr context = pavo_runtime::core::turn_context_of(other, "c1");
    auto started = std::async(std::launch::async, [&] { return fresh.start(*context); });
    ASSERT_TRUE(wait_for([&] { return cr::route_prepare_state(other) != nullptr; }));
    other.turn().request_stop(); // the user presses stop meanwhile
    release.set_value();
    EXPECT_TRUE(started.get().first);
    EXPECT_TRUE(other.turn().stop_requested());
    EXPECT_TRUE(fresh.health_check());

    other.turn().request_stop(); // an old stop from before the start is cleared
    EXPECT_TRUE(fresh.start(*context).first);
    EXPECT_FALSE(other.turn().stop_requested());
}

// A stop pressed while a signed-in account's service is slow to give the
// route's key ends the start at once, while the service still holds the
// request, and ends the preparation too: its request to the service is cut
// (the preparation is over while the service still holds it), no second
// preparation is asked for, and the next turn asks the service anew.
TEST_F(AdapterTurn, AStopEndsAStartThatWaitsOnASlowAccountService) {
    HttpServer account;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> asked{0};
    account.on("GET", "/me/api-key", [&asked, released](const RecordedRequest&) {
        ++asked;
        released.wait();
        return ScriptedResponse::json(404, R"({"detail": "no key"})");
    });
    billing_client::save_billing_settings({.billing_api_url = account.base_url(),
                                           .payment_api_url = account.base_url(),
                                           .model_api_url = "https://gateway.example.com/v1"});
    billing_client::detail::set_session_auth(Dict{{"access_token", "tok-1"}, {"user", Dict{{"phone", "13800000000"}}}});
    ca::CodexOptions real = options();
    // What each preparation ended with, in order.
    auto ended = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    real.route_preparer = [ended](pavo_runtime::core::ConversationRuntimeState& runtime, const std::string& model) {
        auto prepared = cr::prepare_route_for_model(runtime, model);
        std::lock_guard lock(ended->first);
        ended->second.push_back(prepared.detail);
        return prepared;
    };
    Host other;
    other.runtime = pavo_runtime::core::make_state(home.home() / "slow");
    other.state = host.state;
    pavo_runtime::codex::CodexAgentAdapter fresh(other, std::move(real));
    const pavo_runtime::core::TurnContextPtr context = pavo_runtime::core::turn_context_of(other, "c1");
    auto started = std::async(std::launch::async, [&] { return fresh.start(*context); });
    ASSERT_TRUE(wait_for([&] { return asked.load() == 1; }));
    other.turn().request_stop(); // the user presses stop
    while (started.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) other.window.pump();
    const auto [ok, detail] = started.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(detail, "已停止生成。");
    EXPECT_EQ(asked.load(), 1) << "answered while the service still held its first request";
    EXPECT_TRUE(other.turn().stop_requested()) << "the stop stands for the turn";
    // The next turn asks the service anew while it still holds the first
    // request: the stop cut that request short (one preparation runs at a time).
    auto again = std::async(std::launch::async, [&] { return fresh.start(*context); });
    EXPECT_TRUE(wait_for([&] {
        other.window.pump();
        return asked.load() >= 2;
    })) << "the stopped turn's account request ran on, and the next turn waited for it";
    release.set_value();
    while (again.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) other.window.pump();
    EXPECT_FALSE(again.get().first);
    {
        // The stopped turn's request was ended, not given up at the client's own time-out.
        std::lock_guard lock(ended->first);
        ASSERT_FALSE(ended->second.empty());
        EXPECT_EQ(ended->second[0].find("超时"), std::string::npos) << ended->second[0];
    }
    // The preparation ends on its own; the route state waits for it.
    cr::route_prepare_state(other)->retire();
    billing_client::detail::set_session_auth(Dict());
}

// A route that failed is prepared once more only while the user's choice in
// the state is still its model: a model chosen during the wait (which reaches
// no conversation's adapter) leaves the first failure as the answer at once.
TEST_F(AdapterTurn, AFailedRouteIsPreparedAgainOnlyWhileTheStateStillChoosesItsModel) {
    for (const bool chosen_meanwhile : {false, true}) {
        auto attempts = std::make_shared<std::atomic<int>>(0);
        std::promise<void> release;
        auto gate = release.get_future().share();
        ca::CodexOptions failing = options();
        failing.route_preparer = [attempts, gate](pavo_runtime::core::ConversationRuntimeState&, const std::string&) {
            const int attempt = ++*attempts;
            if (attempt == 1) gate.wait();
            return pavo_runtime::codex_route::PreparedRoute{
                .ok = false, .detail = "失败 " + std::to_string(attempt), .reused = false, .base_url = {}};
        };
        Host other;
        other.runtime = pavo_runtime::core::make_state(home.home() / (chosen_meanwhile ? "chosen" : "kept"));
        other.state = host.state;
        pavo_runtime::codex::CodexAgentAdapter fresh(other, std::move(failing));
        const pavo_runtime::core::TurnContextPtr context = pavo_runtime::core::turn_context_of(other, "c1");
        auto started = std::async(std::launch::async, [&] { return fresh.start(*context); });
        ASSERT_TRUE(wait_for([&] { return attempts->load() == 1; }));
        if (chosen_meanwhile) other.state.set(&AccountState::active_model, std::string("kimi-k3"));
        release.set_value();
        // The window's thread (the test) answers what the start asks of the state.
        while (started.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) other.window.pump();
        const auto [ok, detail] = started.get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(detail, chosen_meanwhile ? "失败 1" : "失败 2") << chosen_meanwhile;
        EXPECT_EQ(attempts->load(), chosen_meanwhile ? 1 : 2) << chosen_meanwhile;
    }
}

// The health check reads the user's selection from the state, normalised:
// an adapter made while the state held an outdated alias finds the route its
// model was prepared for ready, and one prepared for another model not.
TEST_F(AdapterTurn, TheHealthCheckTakesTheStatesSelectionNormalised) {
    ASSERT_TRUE(adapter->start(*pavo_runtime::core::turn_context_of(host, "c1")).first);
    host.state.set(&AccountState::active_model, std::string("DeepSeek"));
    pavo_runtime::codex::CodexAgentAdapter fresh(host, options());
    EXPECT_EQ(fresh.model(), "DeepSeek") << "the raw choice until the first start";
    EXPECT_TRUE(fresh.health_check());
    host.state.set(&AccountState::active_model, std::string("kimi-k3"));
    EXPECT_FALSE(fresh.health_check()) << "the route was prepared for another model";
    EXPECT_FALSE(adapter->health_check());
}

TEST_F(AdapterTurn, RuntimeInfoAndModelChanges) {
    // The information names the host conversation's own home.
    const pavo_runtime::core::AgentRuntimeInfo info = adapter->get_runtime_info();
    EXPECT_EQ(info.agent_id, "codex");
    EXPECT_EQ(info.display_name, "Codex");
    EXPECT_FALSE(info.running_pid.has_value());
    EXPECT_FALSE(info.port.has_value()) << "Codex runs no server of its own";
    EXPECT_EQ(info.paths, (std::vector<std::pair<std::string, std::string>>{
                              {"codex_home", (home.home() / "conv" / "codex-home").string()}}));
    EXPECT_FALSE(adapter->health_check()) << "no route prepared yet";
    EXPECT_TRUE(adapter->start(*pavo_runtime::core::turn_context_of(host, "c1")).first);
    EXPECT_TRUE(adapter->health_check());
    EXPECT_EQ(adapter->set_model("kimi-k3", *pavo_runtime::core::turn_context_of(host, "")),
              (std::pair<bool, std::string>{true, ""}));
    EXPECT_TRUE(cr::wait_for_prepared_route(host, "kimi-k3", 60).first);
}

namespace {

// The MCP server children of this process started from the scripted binary.
int running_mcp_servers() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline;
        try {
            cmdline = testing_support::read_file(entry.path() / "cmdline");
        } catch (...) {
            continue;
        }
        if (cmdline.find(FAKE_CODEX_APP_SERVER) == 0 && cmdline.find("mcp-server") != std::string::npos) ++count;
    }
    return count;
}

} // namespace

TEST_F(AdapterTurn, TheFlatToolsModelAnswersToolCallsThroughTheConfiguredMcpServers) {
    // The route writes the configuration as it does for this model: the
    // servers disabled for the agent, so the program serves them itself.
    auto config = std::make_shared<std::string>();
    ca::CodexOptions configured = options();
    configured.route_preparer = [config](pavo_runtime::core::ConversationRuntimeState& runtime, const std::string&) {
        const auto values = runtime.values();
        fs::create_directories(values.CODEX_HOME);
        testing_support::write_file(values.CODEX_CONFIG, *config);
        return pavo_runtime::codex_route::PreparedRoute{.ok = true, .detail = {}, .reused = false, .base_url = {}};
    };
    adapter = std::make_unique<pavo_runtime::codex::CodexAgentAdapter>(host, std::move(configured));
    const std::string helper = std::string("[mcp_servers.helper]\ncommand = \"") + FAKE_CODEX_APP_SERVER +
                               "\"\nargs = [\"mcp-server\"]\nenabled = false\nrequired = false\n"
                               "[mcp_servers.helper.env]\nFAKE_MCP_MARK = \"configured\"\n";
    { host.state.set(&AccountState::active_model, "agnes-3.0-flash"); }
    struct Case {
        const char* access;
        std::optional<bool> answer; // nullopt: no banner expected
        std::string content;
    };
    const std::string echoed =
        R"(success=true {"content": [{"type": "text", "text": "echo:你好:configured"}], "isError": false})";
    const Case cases[] = {
        {"完全控制", std::nullopt, echoed},
        {"请求批准", true, echoed},
        {"请求批准", false, "success=false Tool execution was not approved"},
    };
    // A server with no command is left out (one whose program cannot start
    // fails the tools' start: the flat tools' own suite holds that).
    *config = "model = \"agnes-3.0-flash\"\n" + helper + "[mcp_servers.unset]\nrequired = false\n";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.access);
        host.window.shown_requests.clear();
        {
            host.state.erase(&AccountState::agent_sessions); // a new thread: tools are offered when a thread starts
        }
        auto future = turn_apart("FLATTOOL", k.access);
        if (k.answer) {
            ASSERT_TRUE(wait_for([&] {
                host.window.pump();
                return host.window.banner.visible();
            }));
            EXPECT_NE(host.window.banner.text().find("pavo_helper_echo"), std::string::npos)
                << host.window.banner.text();
            host.window.banner.answer(*k.answer);
        }
        const auto result = future.get();
        settle();
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.content, k.content);
        if (!k.answer) {
            EXPECT_TRUE(host.window.shown_requests.empty());
        }
        EXPECT_TRUE(wait_for([] { return running_mcp_servers() == 0; })) << "the turn's MCP servers end with it";
    }
    Dict offered;
    for (const auto& d : sent())
        if (d.get("method") == Value("thread/start")) offered = d.get("params").as_dict();
    ASSERT_TRUE(offered.get("dynamicTools").is_list());
    EXPECT_EQ(
        pavo_base::to_json(offered.get("dynamicTools")),
        R"([{"name": "pavo_helper_echo", "description": "Answers its text.", "inputSchema": {"type": "object"}}])");

    // A required server that cannot start ends the turn before Codex starts.
    testing_support::write_file(host.runtime->values().CODEX_CONFIG,
                                "model = \"agnes-3.0-flash\"\n" + helper +
                                    "[mcp_servers.broken]\ncommand = \"/nonexistent/mcp\"\nrequired = true\n");
    const std::size_t lines = sent().size();
    const auto failed = turn("FLATTOOL", "完全控制");
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.content.empty());
    EXPECT_EQ(sent().size(), lines) << "no Codex was started";
    EXPECT_EQ(host.turn().current_app_server(), nullptr);
    EXPECT_TRUE(wait_for([] { return running_mcp_servers() == 0; }));
}

// Every turn runs in its conversation's own host, with a route of its own: a
// route prepared for the window's own manager would start the route's bridge
// (some 40 MB) that no turn uses. A model choice there prepares nothing; the
// conversation's adapter prepares at once.
TEST_F(AdapterTurn, AModelChoicePreparesAConversationsRouteButNotTheWindowsOwn) {
    struct WindowHost : Host {
        std::optional<fs::path> conversation_root() const override { return std::nullopt; }
    };
    struct Counted {
        std::shared_ptr<std::atomic<int>> preparations = std::make_shared<std::atomic<int>>(0);
        ca::CodexOptions options;
    };
    auto counted = [this] {
        Counted c;
        c.options = options();
        c.options.route_preparer = [count = c.preparations, prepare = c.options.route_preparer](
                                       pavo_runtime::core::ConversationRuntimeState& runtime,
                                       const std::string& model) {
            ++*count;
            return prepare(runtime, model);
        };
        return c;
    };
    WindowHost window;
    window.runtime = pavo_runtime::core::make_state(home.home() / "window");
    window.state = host.state;
    Counted window_side = counted();
    pavo_runtime::codex::CodexAgentAdapter window_adapter(window, window_side.options);
    Counted conversation_side = counted();
    pavo_runtime::codex::CodexAgentAdapter conversation_adapter(host, conversation_side.options);
    cr::init_route_prepare_state(host, conversation_side.options.route_preparer);

    const auto window_context = pavo_runtime::core::turn_context_of(window, "c1");
    EXPECT_EQ(window_adapter.set_model("kimi-k3", *window_context), (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(window_adapter.model(), "kimi-k3");
    const auto context = pavo_runtime::core::turn_context_of(host, "c1");
    EXPECT_EQ(conversation_adapter.set_model("kimi-k3", *context), (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(cr::wait_for_prepared_route(host, "kimi-k3", 60.0), (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(conversation_side.preparations->load(), 1);
    EXPECT_EQ(cr::wait_for_prepared_route(window, "kimi-k3", 1.0).first, false);
    EXPECT_EQ(window_side.preparations->load(), 0) << "nothing is prepared for the window's own manager";
}
