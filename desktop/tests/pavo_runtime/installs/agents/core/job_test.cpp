// Install jobs: the cancel flag, the registered child's whole process group,
// and the update checker's cache rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/agent_update_checker.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"

namespace dm = pavo_runtime::installs::agents;

namespace {

std::string cancel_text(const std::function<void()>& f) {
    return test_support::failure_text<dm::InstallCancelled>(f);
}

TEST(InstallJobs, CancelWithoutAChildOnlySetsTheFlag) {
    dm::InstallJob job("opencode", {});
    job.check_cancelled(); // nothing yet
    EXPECT_FALSE(job.wait_cancelled(0.01));
    job.cancel();
    job.cancel(); // harmless
    EXPECT_EQ(cancel_text([&] { job.check_cancelled(); }), "下载已取消。");
    EXPECT_EQ(cancel_text([&] { job.check_cancelled(); }), "下载已取消。");
    EXPECT_TRUE(job.wait_cancelled(5));
    job.set_process(nullptr);
    EXPECT_TRUE(job.cancelled());
}

TEST(InstallJobs, CancelStopsTheChildAndEverythingItStarted) {
    testing_support::StartedProcesses processes;
    dm::InstallJob job("opencode", {});
    std::vector<std::string> lines;
    std::atomic<bool> printed{false};
    std::thread canceller([&] {
        while (!printed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        job.cancel();
    });
    // The child starts a grandchild in its group, prints, then waits forever.
    const std::string text = cancel_text([&] {
        dm::run_job_child(job, {"/bin/sh", "-c", "sleep 600 & echo started; wait"}, dm::environment_with({}),
                          [&](const std::string& line) {
                              lines.push_back(line);
                              printed = true;
                          });
    });
    canceller.join();
    EXPECT_TRUE(text.empty() || text == "下载已取消。") << text;
    EXPECT_EQ(lines, std::vector<std::string>{"started"});
    EXPECT_TRUE(processes.running().empty());
}

TEST(InstallJobs, ChildOutputArrivesAsLinesAndItsExitCodeReturns) {
    dm::InstallJob job("opencode", {});
    std::vector<std::string> lines;
    const int code =
        dm::run_job_child(job, {"/bin/sh", "-c", "printf 'a\\r\\nb\\rc\\n\\377\\n'; echo err >&2; exit 4"},
                          dm::environment_with({{"X", "1"}}), [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(code, 4);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "err", "\xEF\xBF\xBD"}));
}

TEST(UpdateChecks, ARunningCheckIsNeverDoubledAndInvalidateMakesItStale) {
    testing_support::ProgramHome home;
    dm::AgentUpdateChecker checker(900);
    EXPECT_TRUE(checker.check_async({}, false));
    // While it runs, neither a plain nor a forced call starts another.
    if (checker.is_checking()) {
        EXPECT_FALSE(checker.check_async({}, true));
    }
    for (int i = 0; i < 500 && checker.is_checking(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    checker.invalidate("opencode");
    EXPECT_EQ(checker.get("opencode"), dm::AgentUpdateInfo{"opencode"});
    EXPECT_EQ(dm::check_agent_update("hermes"), dm::AgentUpdateInfo{"hermes"}); // not installed
}

} // namespace
