/*
 * Runs real programs through ChildProcess and run_process and checks their output, exit status,
 * environment and signals. Whether a process has ended is read from /proc, so the tests need
 * Linux. Waits on other processes poll up to a limit instead of sleeping for a fixed time. The
 * last two tests belong together: one starts this same binary again with a filter that selects the
 * other, then kills it to see what becomes of its own child.
 */
#include "testing/child_process.h"
#include "testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// A process is gone once it no longer exists or is only a zombie.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or ')', so the search is
    // for the last one. In "12 (a) b) Z 1" the state letter is two places after it.
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

bool becomes_gone(pid_t pid) {
    // Up to 500 tries 10 ms apart, about five seconds, since a killed process may take a moment to
    // disappear.
    for (int i = 0; i < 500; ++i) {
        if (gone(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

TEST(ChildProcess, PassesStdinThroughAndCollectsOutputAndExitCode) {
    auto r = run_process({.argv = {"sh", "-c", "cat; echo oops >&2; exit 3"}}, "line 1\nline 2\n");
    EXPECT_EQ(r.status, (ExitStatus{3, 0}));
    EXPECT_EQ(r.out, "line 1\nline 2\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(ChildProcess, RunsWithTheGivenEnvironmentAndFolder) {
    TempDir dir;
    ScopedEnv env;
    // Set in the test process first, so that the "unset" below proves the nullopt entry removed it
    // from the child.
    env.set("FIXTURE_DROP", "present");
    auto r = run_process({.argv = {"sh", "-c", "echo \"$FIXTURE_ADD|${FIXTURE_DROP-unset}\"; pwd"},
                          .env = {{"FIXTURE_ADD", "added"}, {"FIXTURE_DROP", std::nullopt}},
                          .cwd = dir.path()});
    // `${FIXTURE_DROP-unset}` prints "unset" only for a variable that does not exist; an empty one
    // would print nothing. The pwd line matches because TempDir keeps a canonical path.
    EXPECT_EQ(r.out, "added|unset\n" + dir.path().string() + "\n");

    auto empty = run_process({.argv = {"/usr/bin/env"}, .clear_env = true});
    EXPECT_EQ(empty.out, "");
}

TEST(ChildProcess, ReadsOutputWhileRunningAndAnswersInteractively) {
    ChildProcess child({.argv = {"sh", "-c", "echo ready; read x; echo got $x"}});
    EXPECT_TRUE(child.wait_for_stdout("ready", 10s));
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(child.write_stdin("ping\n"));
    EXPECT_TRUE(child.wait_for_stdout("got ping", 10s));
    EXPECT_EQ(child.wait(10s), (ExitStatus{0, 0}));
    // The child has already ended, so text that never came gives false.
    EXPECT_FALSE(child.wait_for_stdout("never", 10ms));
}

TEST(ChildProcess, WaitGivesUpAtTheLimitAndKillStopsTheWholeGroup) {
    // The shell prints the pid of its background sleep, then stays alive in `wait`, which gives a
    // group of two processes to stop.
    ChildProcess child({.argv = {"sh", "-c", "sleep 300 & echo $!; wait"}});
    ASSERT_TRUE(child.wait_for_stdout("\n", 10s));
    pid_t grandchild = std::stoi(child.stdout_text());
    // nullopt means the limit passed with the child still running, which the kill on the next line
    // relies on.
    EXPECT_EQ(child.wait(50ms), std::nullopt);
    EXPECT_EQ(child.kill_and_wait(), (ExitStatus{-1, SIGKILL}));
    EXPECT_TRUE(becomes_gone(grandchild));
}

TEST(ChildProcess, DestructorStopsWhatIsStillRunning) {
    pid_t pid;
    {
        ChildProcess child({.argv = {"sleep", "300"}});
        pid = child.pid();
    }
    // Checked once without polling: the process has to be gone by the time the destructor returns.
    EXPECT_TRUE(gone(pid));
}

TEST(ChildProcess, ReportsAProgramThatCannotBeStarted) {
    EXPECT_THROW(ChildProcess({.argv = {"/nonexistent/program"}}), std::runtime_error);
    EXPECT_THROW(ChildProcess({.argv = {"no-such-program-anywhere"}}), std::runtime_error);
}

TEST(ChildProcess, ChildGetsDefaultSigpipeAndWritingToAClosedStdinFails) {
    // The test process ignores SIGPIPE; a child must not inherit that.
    ChildProcess quits({.argv = {"true"}});
    ASSERT_TRUE(quits.wait(10s));
    std::string big(1 << 20, 'x');
    EXPECT_FALSE(quits.write_stdin(big));

    auto r = run_process({.argv = {"grep", "SigIgn", "/proc/self/status"}});
    // Parses the hexadecimal mask after the colon; stoull skips the tab before it.
    auto mask = std::stoull(r.out.substr(r.out.find(':') + 1), nullptr, 16);
    // Signal n is bit n - 1 of the mask. SIGPIPE is 13 on common Linux platforms, so the bit
    // tested there is 0x1000.
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << r.out;
}

// Run as a child of the next test: starts a sleeper that ends with it, says
// its pid and waits to be killed.
TEST(ChildProcessWhenKilled, StartsASleeperAndWaits) {
    // In an ordinary run of the whole binary the variable is absent and the test skips, rather
    // than sleeping for minutes.
    if (!std::getenv("CHILD_PROCESS_KILLED_PARENT")) GTEST_SKIP() << "only as a child of the next test";
    ChildProcess sleeper({.argv = {"sleep", "300"}, .end_with_test = true});
    // Ready once the starter has asked for the signal and become the sleeper:
    // a parent gone before that would be missed.
    for (int i = 0; i < 1000; ++i) {
        // comm holds the name of the program now running under that pid, so it turns to "sleep"
        // only after the exec.
        std::ifstream comm("/proc/" + std::to_string(sleeper.pid()) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep") break;
        std::this_thread::sleep_for(10ms);
    }
    std::printf("sleeper %d ready\n", static_cast<int>(sleeper.pid()));
    // Standard output is a pipe here and thus fully buffered; without the flush the parent would
    // wait in vain for " ready".
    std::fflush(stdout);
    std::this_thread::sleep_for(300s);
}

TEST(ChildProcess, AChildThatEndsWithTheTestEndsWhenTheTestIsKilled) {
    ChildProcess test({.argv = {"/proc/self/exe", "--gtest_filter=ChildProcessWhenKilled.StartsASleeperAndWaits"},
                       .env = {{"CHILD_PROCESS_KILLED_PARENT", "1"}},
                       .new_process_group = false});
    ASSERT_TRUE(test.wait_for_stdout(" ready", 30s)) << test.stderr_text();
    const std::string out = test.stdout_text();
    // The 8 is the length of "sleeper ", so stoi starts at the first digit of the pid.
    const pid_t sleeper = std::stoi(out.substr(out.find("sleeper ") + 8));
    // Shows the sleeper alive before the kill; otherwise the final check could pass for one that
    // had ended earlier.
    EXPECT_FALSE(gone(sleeper));
    // SIGKILL to the test alone, as a time limit does: no destructor runs.
    test.kill(SIGKILL);
    EXPECT_TRUE(becomes_gone(sleeper));
}
