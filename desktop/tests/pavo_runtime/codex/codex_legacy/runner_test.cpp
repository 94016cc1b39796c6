// The one-shot runner against the scripted `codex` (fake_codex/): the answer
// from the session log's completion record, the lingering child ended with
// its whole group, the fallback form only with full control, stop mid-run,
// the failure texts, the command forms the agent received.
#include "pavo_runtime/codex/exec/codex_exec_legacy.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "pavo_base/text.h"
#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/turn_context.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/support/runtime_host_app.h"
#include "tests/support/window_road.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

namespace {

using Host = test_support::RuntimeHostApp;

std::vector<std::vector<std::string>> invocations(const fs::path& file) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> args;
        std::size_t start = 0;
        for (;;) {
            const std::size_t sep = line.find('\x1e', start);
            args.push_back(line.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
            if (sep == std::string::npos) break;
            start = sep + 1;
        }
        out.push_back(args);
    }
    return out;
}

bool pid_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false; // gone meanwhile
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

struct LegacyRun : ::testing::Test {
    testing_support::StartedProcesses started; // first: it checks last
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    Host host;
    MessageRef running;
    ca::CodexOptions options{.codex_exe = FAKE_CODEX_EXEC};
    test_support::WindowRoad window{host};

    void SetUp() override {
        env.set("FAKE_CODEX_ARGS", (home.home() / "args.log").string());
        env.set("FAKE_CODEX_PIDS", (home.home() / "pids.log").string());
        host.open_in(home.home());
        host.state.set(&pavo_state::AccountState::active_session_id, "c1");
        running = host.messages().append(MessageRef(Dict{{"role", "assistant"},
                                                         {"content", ""},
                                                         {"conversation_id", "c1"},
                                                         {"run_id", "run-1"},
                                                         {"root_run_id", "run-1"},
                                                         {"_running", true}}));
    }
    // The window's side of a turn: the running answer's access choice and the
    // inputs the window fixes for the run (the turn's copy of the state among them).
    ca::CodexTurn begin(const std::string& prompt, const std::string& access = "请求批准") {
        running.set(&Message::access_mode, access);
        ca::CodexTurn turn{pavo_runtime::core::turn_request_of_message("c1", prompt, running), window.to(running)};
        turn.request.context = pavo_runtime::core::turn_context_of(host, "c1", running);
        return turn;
    }
    // The runner's side, on the calling thread.
    ca::TurnResult run_begun(const std::string& mode, ca::CodexTurn turn, const std::string& prompt) {
        env.set("FAKE_CODEX_MODE", mode);
        return ca::exec::run_codex_exec_legacy(host, prompt, "deepseek-v4-pro", turn, options);
    }
    ca::TurnResult run(const std::string& mode, const std::string& access = "请求批准",
                       const std::string& prompt = "Say hello") {
        auto result = run_begun(mode, begin(prompt, access), prompt);
        window.settle();
        return result;
    }
    // Forgets earlier runs: their arguments and their session logs (a
    // completion record of the last seconds would count for the next run).
    void clear_runs() {
        fs::remove(home.home() / "args.log");
        fs::remove_all(host.conversation_runtime_state()->values().CODEX_HOME / "sessions");
    }
    std::vector<std::vector<std::string>> args() const { return invocations(home.home() / "args.log"); }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        std::ifstream in(home.home() / "pids.log");
        for (pid_t p; in >> p;) out.push_back(p);
        return out;
    }
};

TEST_F(LegacyRun, AnswerComesFromTheCompletionRecordWithSessionAndTokens) {
    const auto [ok, text, log] = run("transcript");
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "Record answer.");
    EXPECT_NE(log.find("Hello there."), std::string::npos) << log;
    const auto calls = args();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> head{"--sandbox", "workspace-write", "--ask-for-approval", "never", "-m"};
    EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 5), head);
    ASSERT_GE(calls[0].size(), 3u);
    EXPECT_EQ(calls[0][calls[0].size() - 2], "--");
    EXPECT_EQ(calls[0].back(), "Say hello");
    const std::string sid = "sess-" + std::to_string(pids().at(0));
    EXPECT_EQ(running.tree().get("codex_session_id"), Value(sid));
    EXPECT_EQ(running.tree().get("native_session_id"), Value(sid));
    EXPECT_NE(pavo_base::text_form(running.tree().get("codex_session_file")).find("rollout-"), std::string::npos);
    EXPECT_EQ(running.tree().get("token_usage"), Value("1,234"));
    EXPECT_EQ(running.tree().get("tokens_used"), Value("1,234"));
    EXPECT_EQ(running.tree().get("execution_log"), Value(log));
    EXPECT_EQ(running.tree().get("run_log"), Value(log));
    EXPECT_NE(pavo_base::text_form(running.tree().get("raw_output")).find("tokens used"), std::string::npos);
    const auto started_at = running.get(&pavo_state::Message::_codex_run_started_at);
    EXPECT_TRUE(started_at && !started_at->is_integer());
    // The whole parse of the evaluated attempt stays with the turn.
    const auto parsed = host.turn().last_codex_parsed();
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tokens, "1,234");
    EXPECT_EQ(parsed->assistant, "Hello there.\nSecond paragraph.") << "the console answer, not the record's";
    EXPECT_EQ(pavo_base::trimmed(parsed->execution_log), log);
    EXPECT_EQ(pavo_base::trimmed(parsed->raw_output), pavo_base::text_form(running.tree().get("raw_output")));
    EXPECT_FALSE(host.turn().current_process());

    // A second run on the same message resumes the recorded session, and its
    // answer is its own, not the record the previous turn left in that log.
    EXPECT_EQ(std::get<1>(run("transcript")), "Resumed Record answer.");
    const auto again = args();
    ASSERT_EQ(again.size(), 2u);
    const auto& second = again[1];
    const auto resume = std::find(second.begin(), second.end(), "resume");
    ASSERT_NE(resume, second.end());
    EXPECT_EQ(second[second.size() - 3], sid);
    EXPECT_EQ(second[second.size() - 2], "--");
}

TEST_F(LegacyRun, LingeringChildIsEndedWithItsGroupAfterTheGrace) {
    const auto [ok, text, log] = run("linger");
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(text, "Lingering answer.");
    const auto all = pids();
    ASSERT_EQ(all.size(), 2u); // the agent and the child that held its output
    for (pid_t p : all) EXPECT_FALSE(pid_alive(p)) << p;
}

TEST_F(LegacyRun, FallbackFormOnlyWithFullControl) {
    {
        const auto [ok, text, log] = run("refuse", "完全控制");
        EXPECT_TRUE(ok);
        EXPECT_EQ(text, "Bypass answer.");
        const auto calls = args();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0][0], "--sandbox");
        EXPECT_EQ(calls[0][1], "danger-full-access");
        EXPECT_EQ(calls[1][0], "--dangerously-bypass-approvals-and-sandbox");
        EXPECT_EQ(calls[1][1], "-m");
    }
    clear_runs();
    {
        const auto [ok, text, log] = run("refuse", "请求批准");
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, "模型调用失败（Codex 退出码 2）。");
        EXPECT_EQ(args().size(), 1u);
    }
    clear_runs();
    {
        const auto [ok, text, log] = run("refuse_all", "完全控制");
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, "模型调用失败（Codex 退出码 2）。");
        EXPECT_EQ(args().size(), 2u);
    }
}

TEST_F(LegacyRun, UnauthorizedGivesItsTextWithoutASecondAttempt) {
    const auto [ok, text, log] = run("unauthorized", "完全控制");
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "模型服务鉴权失败，请重新登录后重试。");
    EXPECT_EQ(args().size(), 1u);
}

TEST_F(LegacyRun, AgentThatCannotStartTriesTheSecondFormThenNamesTheError) {
    options.codex_exe = (home.home() / "missing" / "codex").string();
    const auto [ok, text, log] = run("transcript", "完全控制");
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find("OSError"), std::string::npos) << text;
    EXPECT_NE(text.find("missing/codex"), std::string::npos) << text;
    EXPECT_EQ(log, "");
}

TEST_F(LegacyRun, ExitZeroWithoutOutputIsSuccessWithTheEmptyAnswerText) {
    const auto [ok, text, log] = run("plain_exit");
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "Codex 执行完成，但没有输出内容。");
    EXPECT_FALSE(running.has(&Message::codex_session_id));
}

TEST_F(LegacyRun, StopFlagAlreadySetStartsNothing) {
    host.turn().request_stop();
    const auto [ok, text, log] = run("transcript");
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "已停止生成。");
    EXPECT_EQ(log, "");
    EXPECT_TRUE(args().empty());
}

// The Codex stop asked from a worker thread (as the runtime's workers ask
// it), not from the window: the turn's stop flag is its owner's, set at once,
// so the running turn ends as it would for the stop button, without waiting
// for the window to take an edit.
TEST_F(LegacyRun, AStopFromAWorkerCutsTheRunningTurnShort) {
    auto result = std::async(std::launch::async,
                             [this, turn = begin("Say hello")] { return run_begun("slow", turn, "Say hello"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!host.turn().current_process() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(host.turn().current_process()) << "the run never started its process";
    bool stopped = false;
    std::jthread([&] { stopped = ca::stop_current_task(host); }).join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(host.turn().stop_requested());
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stop did not end the turn";
    const auto [ok, text, log] = result.get();
    window.settle();
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "已停止生成。");
}

TEST_F(LegacyRun, StopDuringTheRunKeepsTheCapturedLogAndEndsTheGroup) {
    auto result = std::async(std::launch::async,
                             [this, turn = begin("Say hello")] { return run_begun("slow", turn, "Say hello"); });
    // The live log shows the agent's output while it runs.
    for (int i = 0; i < 400; ++i) {
        window.window.pump(); // the window applies what the runner handed over
        {
            if (pavo_base::text_form(running.tree().get("raw_output")).find("working line 3") != std::string::npos)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    { EXPECT_NE(pavo_base::text_form(running.tree().get("raw_output")).find("working line"), std::string::npos); }
    // The stop action of the chat view: the flag, then the current process's tree.
    host.turn().request_stop();
    const auto [ok, text, log] = result.get();
    window.settle();
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "已停止生成。");
    EXPECT_NE(log.find("working line 0"), std::string::npos) << log;
    EXPECT_EQ(running.tree().get("execution_log"), Value(log));
    EXPECT_FALSE(running.has(&Message::native_session_id));
    EXPECT_FALSE(running.has(&Message::token_usage));
    EXPECT_FALSE(host.turn().last_codex_parsed());
    for (pid_t p : pids()) EXPECT_FALSE(pid_alive(p)) << p;
}

TEST_F(LegacyRun, MessageThatIsNoRecordIsNeitherReadNorWritten) {
    env.set("FAKE_CODEX_MODE", "transcript");
    ca::CodexTurn turn{
        pavo_runtime::core::turn_request_of_message("c1", "-c evil", pavo_state::MessageRef::of(Value("not a record"))),
        window.to(MessageRef::make())};
    turn.request.context = pavo_runtime::core::turn_context_of(host, "c1");
    const auto [ok, text, log] = ca::exec::run_codex_exec_legacy(host, "-c evil", "deepseek-v4-pro", turn, options);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "Record answer.");
    const auto calls = args();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::find(calls[0].begin(), calls[0].end(), "resume"), calls[0].end());
    // A prompt that starts with "-" stays the user's text after the separator.
    EXPECT_EQ(calls[0][calls[0].size() - 2], "--");
    EXPECT_EQ(calls[0].back(), "-c evil");
}

} // namespace
