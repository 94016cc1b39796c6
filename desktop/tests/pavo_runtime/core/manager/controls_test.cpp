// Bootstrap, switching, model change, notices and the window hand-over.
#include <gtest/gtest.h>

#include <thread>

#include "pavo_runtime/core/agent_switcher.h"
#include "pavo_runtime/core/composer_turn.h"
#include "tests/pavo_runtime/core/manager/fakes.h"

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using namespace test_support;
using pavo_base::Dict;
using pavo_base::List;

namespace {

// Joins a fake app and window, three fake agents and a real manager. The manager refers to the
// others, so it is declared last and its reference is released first.
struct Fixture {
    FakeApp app;
    FakeAgentWindow window;
    Agents agents;
    std::shared_ptr<AgentRuntimeManager> manager;

    explicit Fixture(const char* active_agent = "Codex") : agents(make_agents(app)) {
        // The state has to be in place before the manager is created, because creation reads the
        // active agent from it and normalises it.
        app.state = Dict{{"active_agent", active_agent},
                         {"active_model", "deepseek-v4-pro"},
                         {"active_session_id", "c1"},
                         {"sessions", List{Dict{{"id", "c1"}, {"messages", List()}}}}};
        manager = create_agent_runtime_manager(app, window, agents.providers());
    }
    // Runs the window's work, as its thread would, until `done`: a switch
    // asks the window for the state's choices as it starts its target.
    void serve_until(const std::function<bool()>& done) {
        // The test's own thread plays the window's thread here. There is no time limit, so a
        // condition that never comes true hangs the test.
        while (!done()) {
            window.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Lets the workers finish and runs what they posted.
    void settle() {
        // The order matters. A switch may be waiting for an answer from the window, so the window
        // is served until the switch is over. Only then is it fine to block on the workers, and a
        // last pump runs what they posted at the end.
        serve_until([&] { return !manager->switching(); });
        manager->wait_idle();
        window.pump();
    }
    // Reads a state value as text, so tests can compare it directly with a literal.
    std::string state(const char* key) { return pavo_base::to_str(app.state.tree().get(key)); }
};

} // namespace

TEST(Agents, NamesNormaliseToIds) {
    // Names are trimmed and compared without case. Empty, unknown and numeric names all become
    // "codex", so the result is a usable agent id for any input.
    const std::pair<const char*, const char*> cases[] = {
        {"", "codex"},        {"gemini", "codex"},      {" OpenCode ", "opencode"},
        {"HERMES", "hermes"}, {"\thermes\n", "hermes"}, {"Codex", "codex"},
        {"42", "codex"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(normalize_agent(name), id) << name;
    EXPECT_EQ(agent_display_name("nobody"), "Codex");
    // The caption check trims as well, so the spaces around the arrow make no difference.
    EXPECT_TRUE(is_locked_caption(" ↑ "));
    EXPECT_FALSE(is_locked_caption("发送"));
}

// The state keeps the display name "Hermes" while the manager works with the id "hermes". Starting
// from the lower-case form shows that creation rewrites and saves the state.
TEST(Construction, WindowStateIsNormalisedAndSaved) {
    Fixture f("hermes");
    EXPECT_EQ(f.state("active_agent"), "Hermes");
    EXPECT_EQ(f.state("active_mode"), "agent");
    EXPECT_EQ(f.manager->current_agent(), "hermes");
    EXPECT_GE(f.app.saves, 1);
    const pavo_runtime::core::AgentRuntimeSummary info = f.manager->runtime_info();
    EXPECT_EQ(info.active_agent, "hermes");
    EXPECT_EQ(info.active_mode, "agent");
    EXPECT_FALSE(info.switching);
    std::vector<std::string> ids;
    for (const auto& provider : info.providers) ids.push_back(provider.agent_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"codex", "opencode", "hermes"}));
    // Given adapters are the manager's as given; given none, it builds the
    // three itself.
    auto agents = make_agents(f.app);
    // A partial set of adapters is accepted as it is and is not filled up to three.
    const AgentRuntimeManager::Providers one{{"codex", agents.codex}};
    EXPECT_EQ(AgentRuntimeManager::create(f.app, f.window, one)->providers(), one);
    pavo_runtime::core::ManagerServices services;
    int built = 0;
    // The factory is used only when no adapters are given. It must run once and receive the same
    // app object as the manager, not a copy.
    services.make_providers = [&](pavo_runtime::core::ConversationApp& app) {
        ++built;
        EXPECT_EQ(&app, &f.app);
        return agents.providers();
    };
    auto made = AgentRuntimeManager::create(f.app, f.window, {}, services);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(made->providers(), agents.providers());
    // Without adapters and without a factory, creation fails at once and does not leave a manager
    // with no agents.
    EXPECT_THROW(AgentRuntimeManager::create(f.app, f.window, {}), pavo_base::ArgumentError)
        << "nothing to build them with";
}

TEST(Bootstrap, StartsTheSelectedAgentOrFallsBackToCodex) {
    {
        // The chosen agent is not installed, so it is not started. The manager moves to Codex,
        // writes that to the state and the menu, and releases the takeover once.
        Fixture f("Hermes");
        f.agents.hermes->installed = false;
        f.manager->bootstrap();
        f.settle();
        EXPECT_EQ(f.manager->current_agent(), "codex");
        EXPECT_EQ(f.state("active_agent"), "Codex");
        EXPECT_EQ(f.agents.codex->count("stop_takeover"), 1);
        EXPECT_EQ(f.agents.hermes->count("start"), 0);
        EXPECT_FALSE(f.window.agent_switching);
        EXPECT_EQ(f.window.agent_menu, "Codex");
    }
    {
        Fixture f("OpenCode");
        f.agents.opencode->start_results = {{false, ""}};
        f.manager->bootstrap();
        f.settle();
        // The controls are locked when the start begins and unlocked when it ends, even though it
        // failed.
        EXPECT_EQ(f.window.control_changes, (std::vector<bool>{true, false}));
        EXPECT_TRUE(f.window.toasts.empty()); // a failure without text shows nothing
        EXPECT_FALSE(f.window.agent_switching);
        EXPECT_FALSE(f.window.controls_disabled);
    }
    {
        Fixture f("OpenCode");
        // An exception from the adapter takes the same way out as a reported failure: its text
        // goes into the notice and the controls are released.
        f.agents.opencode->start_throws = true; // does not leave the controls locked
        f.manager->bootstrap();
        f.settle();
        EXPECT_EQ(f.window.toasts, (std::vector<std::string>{"Agent 启动失败：\nspawn failed"}));
        EXPECT_FALSE(f.window.agent_switching);
        EXPECT_FALSE(f.window.controls_disabled);
    }
}

// The start of the agent chosen earlier is no switch: while it runs the
// window knows the agent is starting (a turn asked for meanwhile says so, not
// "switching"), and hears when it ended and how.
TEST(Bootstrap, TheStartOfTheChosenAgentIsNoSwitch) {
    for (const bool ok : {true, false}) {
        Fixture f("OpenCode");
        // The gate holds the fake agent inside its start until it is opened, so the state in
        // between can be examined without relying on timing.
        Gate gate;
        f.agents.opencode->start_gate = &gate;
        if (!ok) f.agents.opencode->start_results = {{false, "no binary"}};
        f.manager->bootstrap();
        gate.wait_arrived(1);
        EXPECT_TRUE(f.window.agent_starting);
        EXPECT_FALSE(f.window.agent_switching);
        EXPECT_FALSE(f.manager->switching());
        // A turn sent during the start is refused with the "starting" text. The manager does not
        // queue it, so the caller learns at once that nothing was sent.
        const pavo_runtime::core::AgentResult refused = f.manager->send_message("c1", "hi", pavo_state::MessageRef());
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.content, pavo_runtime::core::AGENT_STARTING);
        gate.open();
        f.settle();
        EXPECT_FALSE(f.window.agent_starting) << ok;
        EXPECT_EQ(f.window.control_changes, (std::vector<bool>{true, false})) << ok;
        // The window is told exactly once that the start has ended, with the result, both for
        // success and for failure.
        EXPECT_EQ(f.window.start_endings, (std::vector<bool>{ok})) << ok;
    }
    // Selecting Codex starts nothing at bootstrap, so the window hears neither a start nor an
    // ending.
    Fixture codex("Codex");
    codex.manager->bootstrap();
    codex.settle();
    EXPECT_FALSE(codex.window.agent_starting);
    EXPECT_TRUE(codex.window.start_endings.empty()) << "Codex starts with its first turn";
}

// Shutdown is final for a manager, but not for the adapters: a new manager can take over the same
// ones and start them again.
TEST(Bootstrap, SignOutDuringStartThenSignInWithAFreshManager) {
    Fixture f("OpenCode");
    Gate gate;
    f.agents.opencode->start_gate = &gate;
    f.manager->bootstrap();
    // Waits until the start is really under way, because a shutdown before that point would test a
    // different path.
    gate.wait_arrived(1);
    f.manager->shutdown(); // sign-out while the agent starts
    gate.open();
    f.settle();
    EXPECT_EQ(f.agents.opencode->count("shutdown_fast"), 2); // by shutdown, then after the late start
    EXPECT_TRUE(f.window.toasts.empty());
    f.manager->bootstrap(); // the old manager stays down
    f.manager->wait_idle();
    EXPECT_EQ(f.agents.opencode->count("start"), 1);

    // Sign-in builds a fresh manager, which works.
    f.agents.opencode->start_gate = nullptr;
    auto fresh = create_agent_runtime_manager(f.app, f.window, f.agents.providers());
    fresh->bootstrap();
    fresh->wait_idle();
    f.window.pump();
    // The count runs over both managers: one start from the old, one from the new.
    EXPECT_EQ(f.agents.opencode->count("start"), 2);
    EXPECT_FALSE(f.window.agent_switching);
    EXPECT_FALSE(f.window.controls_disabled);
    EXPECT_TRUE(fresh->request_switch("Hermes"));
    // The fixture's settle watches its own manager, which is down by now, so the fresh one has to
    // be served by hand.
    f.serve_until([&] { return !fresh->switching(); });
    fresh->wait_idle();
    EXPECT_EQ(fresh->current_agent(), "hermes");
}

// Every refusal is given by the return value at once, before any worker is involved; dialogs and
// notices follow when the window runs its posted work.
TEST(Switching, RequestsAreCheckedOnTheUiThread) {
    Fixture f;
    EXPECT_FALSE(f.manager->request_switch("codex")); // nothing to do
    f.agents.hermes->installed = false;
    EXPECT_FALSE(f.manager->request_switch("Hermes"));
    f.window.pump();
    EXPECT_EQ(f.window.install_dialogs, (std::vector<std::string>{"hermes"}));
    // Finishing the installation refreshes the selector but does not switch, so the user has to
    // choose the agent again.
    f.window.on_install();
    EXPECT_EQ(f.window.selector_refreshes, 1);
    EXPECT_EQ(f.manager->current_agent(), "codex");

    // A running answer blocks the switch. The menu must still show Codex afterwards, since the
    // user's click may have moved it already.
    f.app.turn().set_request_running(true);
    EXPECT_FALSE(f.manager->request_switch("opencode"));
    f.window.pump();
    EXPECT_EQ(f.window.toasts, (std::vector<std::string>{"当前任务仍在生成，请等待回答完成后再切换 Agent。"}));
    EXPECT_EQ(f.window.agent_menu, "Codex");
    f.app.turn().set_request_running(false);

    // After shutdown even an installed agent with nothing running is refused.
    f.manager->shutdown();
    EXPECT_FALSE(f.manager->request_switch("opencode"));
}

TEST(Switching, CommitsStopsTheOldAgentAndTheCodexRoute) {
    Fixture f;
    { f.app.state.set(&pavo_state::AccountState::active_model, ""); }
    // The request takes the name in any case and with spaces, as the normalising rule allows.
    EXPECT_TRUE(f.manager->request_switch(" OpenCode "));
    f.settle();
    EXPECT_EQ(f.manager->current_agent(), "opencode");
    EXPECT_EQ(f.state("active_agent"), "OpenCode");
    // The exact list pins the order: the old agent is shut down first and its takeover released
    // after that, with no other calls between.
    EXPECT_EQ(f.agents.codex->calls(), (std::vector<std::string>{"shutdown_fast", "stop_takeover"}));
    EXPECT_EQ(f.agents.opencode->model(), "deepseek-v4-pro"); // the catalog default for an empty choice
    EXPECT_EQ(f.window.control_changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(f.window.agent_switching);
    // On the way back to Codex the takeover is needed again, so the count stays at the one from
    // the first switch.
    EXPECT_TRUE(f.manager->request_switch("codex"));
    f.settle();
    EXPECT_EQ(f.agents.codex->count("stop_takeover"), 1); // not when switching to Codex
}

// Requests that arrive during a start do not pile up; only the latest is kept. Here OpenCode is
// held in its start while three more requests come in, and Hermes, the last, is the one that wins.
TEST(Switching, BurstsCollapseIntoTheLastRequest) {
    Fixture f;
    Gate gate;
    f.agents.opencode->start_gate = &gate;
    EXPECT_TRUE(f.manager->request_switch("opencode"));
    // The window must be served while waiting, since the switch asks it for the chosen model
    // before it starts the target. Simply blocking on the gate would leave both sides waiting.
    f.serve_until([&] { return gate.arrived(1); });
    EXPECT_TRUE(f.manager->switching());
    EXPECT_TRUE(f.manager->request_switch("hermes"));
    EXPECT_TRUE(f.manager->request_switch("opencode"));
    EXPECT_TRUE(f.manager->request_switch("hermes"));
    gate.open();
    f.settle();
    EXPECT_EQ(f.manager->current_agent(), "hermes");
    EXPECT_EQ(f.agents.opencode->count("start"), 1); // superseded, then shut down again
    EXPECT_EQ(f.agents.opencode->count("shutdown_fast"), 1);
    EXPECT_EQ(f.agents.hermes->count("start"), 1);
    EXPECT_FALSE(f.manager->switching());
    EXPECT_TRUE(f.window.toasts.empty());
}

TEST(Switching, FailedStartRestoresTheOldAgentWithExactNotices) {
    // The first pair is the result of starting the target, the second that of bringing the old
    // agent back. An empty error text is replaced by a general phrase, and the second line of the
    // notice appears only when the restore failed too.
    const struct {
        std::pair<bool, std::string> target_start;
        std::pair<bool, std::string> restore;
        const char* notice;
        const char* agent_after;
    } cases[] = {
        {{false, "端口被占用"}, {true, ""}, "Agent 切换失败：\n端口被占用", "Codex"},
        {{false, ""}, {false, ""}, "Agent 切换失败：\n目标 Agent 启动失败。\n原 Agent 恢复失败：未知错误", "Codex"},
        {{false, "a"}, {false, "b"}, "Agent 切换失败：\na\n原 Agent 恢复失败：b", "Codex"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The notice list below must hold just the one switching notice, so a failing save may not
        // add its own.
        f.app.save_fails = true; // ignored
        f.agents.opencode->start_results = {c.target_start};
        f.agents.codex->start_results = {c.restore};
        EXPECT_TRUE(f.manager->request_switch("opencode"));
        f.settle();
        EXPECT_EQ(f.manager->current_agent(), "codex");
        EXPECT_EQ(f.window.toasts, (std::vector<std::string>{c.notice}));
        // The target is stopped even though its start reported failure, in case part of it is
        // running.
        EXPECT_EQ(f.agents.opencode->count("stop"), 1);
        // The state still names Codex when the restore failed as well, so a failed switch does not
        // change the selection.
        EXPECT_EQ(f.state("active_agent"), c.agent_after);
        EXPECT_FALSE(f.window.agent_switching);
    }
}

// A start that finishes after shutdown must not become the current agent.
TEST(Switching, ShutdownDuringAStartCommitsNothing) {
    Fixture f;
    Gate gate;
    f.agents.hermes->start_gate = &gate;
    EXPECT_TRUE(f.manager->request_switch("hermes"));
    f.serve_until([&] { return gate.arrived(1); });
    EXPECT_TRUE(f.manager->request_switch("opencode")); // queued behind, never started
    f.manager->shutdown();
    gate.open();
    f.settle();
    EXPECT_EQ(f.manager->current_agent(), "codex");
    // Once from the shutdown itself and once more when the late start returns, because the first
    // call came before the agent was up.
    EXPECT_EQ(f.agents.hermes->count("shutdown_fast"), 2);
    EXPECT_EQ(f.agents.opencode->count("start"), 0);
    EXPECT_FALSE(f.window.agent_switching);
}

// The target starts on the model chosen as its start comes, read where the
// state lives: a choice the state took while the old agent stopped is the
// one it runs, and the agent it leaves for comes back on it after a failure.
TEST(Switching, TheTargetStartsOnTheModelTheStateHoldsAsItsStartComes) {
    for (const bool target_starts : {true, false}) {
        Fixture f;
        Gate stopping;
        // Holds the old agent in its shutdown, which opens the gap in which the state can change
        // before the target starts.
        f.agents.codex->fast_gate = &stopping;
        if (!target_starts) f.agents.opencode->start_results = {{false, "端口被占用"}};
        EXPECT_TRUE(f.manager->request_switch("opencode"));
        f.serve_until([&] { return stopping.arrived(1); });
        // The switch was requested under deepseek-v4-pro. If the model were taken at the time of
        // the request, the target would start on the old one.
        f.app.state.set(&pavo_state::AccountState::active_model, std::string("kimi-k3"));
        stopping.open();
        f.settle();
        EXPECT_EQ(f.agents.opencode->model(), "kimi-k3");
        EXPECT_EQ(f.agents.opencode->start_models(), std::vector<std::string>{"kimi-k3"});
        // Codex starts again only when OpenCode failed, and then on kimi-k3 as well, not on the
        // model it was running before.
        EXPECT_EQ(f.agents.codex->start_models(),
                  target_starts ? std::vector<std::string>{} : std::vector<std::string>{"kimi-k3"});
        EXPECT_EQ(f.manager->current_agent(), target_starts ? "opencode" : "codex");
    }
}

// The window waits for its workers only after their manager's shutdown: a
// switch that is asking it for the state's choices then gives up and starts
// nothing, and a window that is gone drops the question the same way.
TEST(Switching, ASwitchAskingAWindowThatWillNotAnswerStartsNothing) {
    // The two rounds differ in why no answer comes: the window is alive but its manager shuts
    // down, or the window is gone and accepts no more work.
    for (const bool window_gone : {false, true}) {
        Fixture f;
        Gate stopping;
        f.agents.codex->fast_gate = &stopping;
        EXPECT_TRUE(f.manager->request_switch("hermes"));
        f.serve_until([&] { return stopping.arrived(1); });
        f.window.pump(); // what the request posted: only the question comes next
        if (window_gone) f.window.alive = false;
        stopping.open();
        // Only a live window queues the question. With the window gone the queue stays empty, and
        // waiting for an entry here would not end.
        if (!window_gone) {
            while (f.window.queued() == 0) std::this_thread::yield(); // the question is asked
            f.manager->shutdown();
        }
        f.manager->wait_idle(); // without serving the window
        // The switching mark must be cleared although the switch was given up, or later callers
        // would believe it was still running.
        EXPECT_FALSE(f.manager->switching());
        EXPECT_EQ(f.agents.hermes->count("start"), 0);
        EXPECT_EQ(f.manager->current_agent(), "codex");
    }
}

// The state changes at once on the caller's thread and the adapter follows on a worker. With the
// gate closed, a call made on the caller's thread would not return.
TEST(ModelChange, AdapterWorkRunsOffTheUiThread) {
    Fixture f;
    Gate gate;
    f.agents.codex->set_model_gate = &gate;
    const int saves = f.app.saves;
    EXPECT_TRUE(f.manager->change_model(" kimi-k3 ")); // returns while the adapter still works
    EXPECT_EQ(f.state("active_model"), "kimi-k3");
    gate.open();
    f.settle();
    EXPECT_EQ(f.agents.codex->count("set_model:kimi-k3"), 1);
    // One model change costs one save, although both the state and the adapter are updated.
    EXPECT_EQ(f.app.saves, saves + 1);
    EXPECT_EQ(f.window.model_menu, "kimi-k3");
    // Choosing the model already in use returns false and starts no work.
    EXPECT_FALSE(f.manager->change_model("kimi-k3")); // unchanged
}

TEST(ModelChange, RefusalsRestoreThePreviousModel) {
    Fixture f;
    // A model the agent does not offer is refused before anything changes, so false is returned
    // directly.
    EXPECT_FALSE(f.manager->change_model("no-such-model"));
    f.window.pump();
    EXPECT_EQ(f.window.toasts.back(), "当前 Agent 不支持模型：no-such-model");

    f.agents.codex->set_model_result = {false, "不支持"};
    const int saves = f.app.saves;
    // Here the adapter refuses later, on the worker, so the call has already returned true. A
    // caller cannot take true as proof that the model was accepted.
    EXPECT_TRUE(f.manager->change_model("kimi-k3"));
    f.settle();
    // State and adapter both go back to the earlier model, and nothing is saved, so the refused
    // choice does not reach the disk.
    EXPECT_EQ(f.state("active_model"), "deepseek-v4-pro");
    EXPECT_EQ(f.agents.codex->model(), "deepseek-v4-pro");
    EXPECT_EQ(f.window.toasts.back(), "模型不兼容或配置失败：\n不支持");
    EXPECT_EQ(f.app.saves, saves);

    std::string music;
    ManagerServices services;
    // Music mode is stored through these two callbacks and not as the active model. Choosing it
    // again reads the stored value, finds it unchanged and returns false.
    services.selected_music_model = [&] { return music; };
    services.set_music_model = [&](const std::string& m) { music = m; };
    auto m = AgentRuntimeManager::create(f.app, f.window, f.agents.providers(), services);
    EXPECT_TRUE(m->change_model(std::string(MUSIC_MODE_LABEL)));
    EXPECT_FALSE(m->change_model(std::string(MUSIC_MODE_LABEL)));
    EXPECT_EQ(music, TENCENT_GL_MUSIC_CLIP);
}

TEST(WindowHandOver, WorkPostedAfterTheWindowIsGoneIsDropped) {
    Fixture f("OpenCode");
    f.window.alive = false;
    f.window.has_toast = true;
    f.agents.opencode->start_results = {{false, "boom"}};
    f.manager->bootstrap();
    f.manager->wait_idle();
    // Nothing may wait in the queue of a window that is gone, as no one would run it.
    EXPECT_EQ(f.window.queued(), 0u);
    EXPECT_TRUE(f.window.toasts.empty());          // never shown from the worker thread
    EXPECT_TRUE(f.window.control_changes.empty()); // no widget work on the worker thread
    EXPECT_FALSE(f.window.agent_switching);        // the flag itself is still cleared

    Fixture g;
    g.window.has_toast = false; // no notice box: standard output
    testing::internal::CaptureStdout();
    // A blank name is ignored without a notice, so the single printed line comes from "nope"
    // alone.
    g.manager->change_model("  ");
    g.manager->change_model("nope");
    g.window.pump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[agent-runtime] 当前 Agent 不支持模型：nope\n");
}

// Checks the patterns that recognise a request for music and a reply that only promises media. The
// limits on the distance between verb and object are tested on both sides.
TEST(ModuleTables, AgnesMediaPatterns) {
    for (const char* yes :
         {"帮我写一首歌", "来点音乐", "给视频配一段纯音乐", "Compose a SONG for me", "please generate\nsome music"})
        EXPECT_TRUE(agnes_music_request(yes)) << yes;
    // English words have to match whole: "musical" is not "music" and "regenerate" is not
    // "generate". The short 写歌 and 配乐 do not match either.
    for (const char* no : {"写歌", "make a musical", "regenerate music", "配乐"})
        EXPECT_FALSE(agnes_music_request(no)) << no;
    // Between the Chinese verb and its object up to 36 characters may stand; one more and the two
    // are no longer read as one request.
    const std::string gap36 = "做" + std::string(36, 'x') + "音乐";
    const std::string gap37 = "做" + std::string(37, 'x') + "音乐";
    EXPECT_TRUE(agnes_music_request(gap36));
    EXPECT_FALSE(agnes_music_request(gap37));
    // The spaces count towards the distance in the English form: 1 + 38 + 1 = 40 characters still
    // match, and 41 do not.
    EXPECT_TRUE(agnes_music_request("make " + std::string(38, 'y') + " song"));
    EXPECT_FALSE(agnes_music_request("make " + std::string(39, 'y') + " song"));

    for (const char* yes : {"好的，我来为你生成这张图片", "正在生成视频", "好的，帮你制作"})
        EXPECT_TRUE(agnes_empty_promise(yes)) << yes;
    // A report of finished work and a plain offer are not promises, so neither counts as an empty
    // one.
    for (const char* no : {"我已经生成了", "可以，我帮你做"}) EXPECT_FALSE(agnes_empty_promise(no)) << no;
    // The same kind of limit applies here, with 18 characters accepted between 马上 and 生成 and 19
    // refused.
    EXPECT_TRUE(agnes_empty_promise("马上" + std::string(18, 'z') + "生成"));
    EXPECT_FALSE(agnes_empty_promise("马上" + std::string(19, 'z') + "生成"));
    // Pins positions in the table, since code that reads it by index depends on the order.
    EXPECT_EQ(AGENT_DISPLAY[0].first, "codex");
    EXPECT_EQ(AGENT_DISPLAY[2].second, "Hermes");
}
