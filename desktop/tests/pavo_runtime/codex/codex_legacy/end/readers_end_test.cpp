// A one-shot Codex turn whose agent left a child in a session of its own that
// keeps the agent's output open: the turn answers, its readers wait on the
// pipes, and the program's end stops and joins them without naming one as
// still running.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_runtime/codex/exec/codex_exec_legacy.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/turn_context.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "tests/support/program_end.h"
#include "tests/support/runtime_host_app.h"
#include "tests/support/window_road.h"

namespace ca = pavo_runtime::codex;
using pavo_base::Dict;
using pavo_state::Message;
using pavo_state::MessageRef;

TEST(CodexReadersAtTheProgramsEnd, ReadersOfAPipeAnEscapedChildHoldsAreJoined) {
    testing_support::StartedProcesses started; // first: it checks last
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    test_support::RuntimeHostApp host;
    test_support::WindowRoad window{host};
    env.set("FAKE_CODEX_ARGS", (home.home() / "args.log").string());
    env.set("FAKE_CODEX_PIDS", (home.home() / "pids.log").string());
    env.set("FAKE_CODEX_MODE", "escape");
    host.open_in(home.home());
    host.state.set(&pavo_state::AccountState::active_session_id, "c1");
    MessageRef running = host.messages().append(MessageRef(Dict{{"role", "assistant"},
                                                                {"content", ""},
                                                                {"conversation_id", "c1"},
                                                                {"run_id", "run-1"},
                                                                {"root_run_id", "run-1"},
                                                                {"_running", true}}));
    running.set(&Message::access_mode, "请求批准");
    ca::CodexTurn turn{pavo_runtime::core::turn_request_of_message("c1", "Say hello", running), window.to(running)};
    turn.request.context = pavo_runtime::core::turn_context_of(host, "c1", running);
    const ca::CodexOptions options{.codex_exe = FAKE_CODEX_EXEC};

    const auto [ok, text, log] = ca::exec::run_codex_exec_legacy(host, "Say hello", "deepseek-v4-pro", turn, options);
    window.settle();
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(text, "Escaped answer.");
    std::vector<pid_t> pids;
    std::ifstream in(home.home() / "pids.log");
    for (pid_t p; in >> p;) pids.push_back(p);
    ASSERT_EQ(pids.size(), 2U); // the agent and the child that left its group
    ASSERT_GE(pavo_jobs::background_running(), 1U) << "the readers ended before the child did";

    test_support::expect_background_loops_joined_at_the_end();
    ::kill(pids[1], SIGKILL); // the child that left is no child of the program's
}
