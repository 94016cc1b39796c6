// Owned process trees are stopped whole, checked through /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "pavo_runtime/core/agent_process.h"
#include "testing/child_process.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "tests/support/program_end.h"

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using testing_support::TempDir;

namespace {

// The shells append their pids as they start, so the file is read afresh up to 500 times, 10 ms
// apart, about five seconds in all. On giving up it returns an empty list, not a partial one, and
// the callers' size checks fail.
std::vector<pid_t> read_pids(const std::filesystem::path& file, std::size_t want) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file);
        std::vector<pid_t> pids;
        pid_t p;
        while (in >> p) pids.push_back(p);
        if (pids.size() >= want) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Running, as opposed to gone or a zombie waiting for a parent that is not us.
bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file to read means that the process is gone.
    if (!std::getline(in, line)) return false;
    // The program's name stands in parentheses and may itself hold spaces or a ")", so the search
    // is for the last one. In "12 (a) b) S 1" the state letter S is two places after it.
    const char state = line[line.rfind(')') + 2];
    return state != 'Z' && state != 'X';
}

pid_t group_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // Skips the name in the same way; the fields that follow are the state, the parent and the
    // process group.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t ppid, pgrp;
    rest >> state >> ppid >> pgrp;
    return pgrp;
}

// Signals take effect after the call that sends them, so this looks again every 20 ms until the
// limit and does not judge by one look.
bool all_gone(const std::vector<pid_t>& pids, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (std::none_of(pids.begin(), pids.end(), running)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The handle has to be kept for as long as the tree should run, since letting go of it ends the
// tree.
struct Tree {
    std::shared_ptr<OwnedProcess> root;
    std::vector<pid_t> pids; // root first
};

// A shell that starts `script`'s children and writes their pids to a file.
Tree start_tree(const TempDir& dir, const std::string& script, std::size_t children) {
    const auto file = dir.path() / "pids";
    Tree t;
    // After -c and the script, "sh" fills $0 and the file's path becomes $1, which is where the
    // scripts write.
    t.root = OwnedProcess::spawn({.argv = {"sh", "-c", script, "sh", file.string()}});
    // If the children do not all report in time this is empty, and the tree ends up with the root
    // alone, which the tests' size checks catch.
    t.pids = read_pids(file, children);
    t.pids.insert(t.pids.begin(), t.root->pid());
    return t;
}

// Three pids are written: the first sleep, the inner shell and the inner shell's own sleep. The
// inner shell gets the path as its $0, hence the different name there. Both shells wait, so they
// stay alive as parents.
const std::string kGrandchildren =
    R"(sleep 300 & echo $! >> "$1"; sh -c 'sleep 300 & echo $! >> "$0"; wait' "$1" & echo $! >> "$1"; wait)";
// An ignored signal stays ignored in the programs a shell starts, so the sleep does not react to
// TERM either.
const std::string kIgnoresTerm = R"(trap "" TERM; sleep 300 & echo $! >> "$1"; wait; wait)";
// setsid moves the first sleep into a session and group of its own, out of reach of a signal sent
// to the root's group. Its pid is written first, so it lands at pids[1].
const std::string kLeftGroup = R"(setsid sleep 300 & echo $! >> "$1"; sleep 300 & echo $! >> "$1"; wait)";

} // namespace

TEST(ProcessTree, GracefulStopEndsChildrenAndGrandchildren) {
    testing_support::StartedProcesses started;
    TempDir dir;
    auto t = start_tree(dir, kGrandchildren, 3);
    ASSERT_EQ(t.pids.size(), 4u);
    // Counts what process_tree finds by itself, apart from the pids that the scripts wrote.
    EXPECT_GE(process_tree(t.root->pid()).size(), 4u);
    terminate_owned_process(t.root);
    EXPECT_TRUE(t.root->poll().has_value());
    EXPECT_TRUE(all_gone(t.pids, std::chrono::seconds(5)));
    // Nothing else of the tree stays either (its guardian included).
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

// A tree whose owner went away without stopping it ends all the same: killed,
// ended at once, or letting go of the handle while the tree runs. A child that
// ended by itself leaves nothing behind.
TEST(ProcessTree, ATreeNeverOutlivesItsOwner) {
    for (const char* how : {"hold", "exit", "drop"}) {
        testing_support::StartedProcesses started;
        TempDir dir;
        const auto file = dir.path() / "pids";
        testing_support::ChildProcess owner({.argv = {TREE_OWNER, how, file.string(), kGrandchildren}});
        ASSERT_TRUE(owner.wait_for_stdout("ready", std::chrono::seconds(30))) << how;
        std::vector<pid_t> tree = read_pids(file, 3);
        ASSERT_EQ(tree.size(), 3u) << how;
        EXPECT_TRUE(std::all_of(tree.begin(), tree.end(), running)) << how;
        owner.write_stdin("go\n");
        // SIGKILL leaves the owner no chance to run any cleanup, so the tree has to end by other
        // means than the owner's own code. The other two ways set out from the "go" line.
        if (std::string(how) == "hold") ::kill(owner.pid(), SIGKILL); // the owner alone, never its tree
        EXPECT_TRUE(all_gone(tree, std::chrono::seconds(30))) << how;
        // The owner is ended before the count below, so that it cannot appear among the survivors
        // itself.
        owner.kill_and_wait();
        EXPECT_EQ(started.survivors(), std::vector<std::string>()) << how;
    }
    testing_support::StartedProcesses started;
    auto done = OwnedProcess::spawn({.argv = {"true"}});
    EXPECT_EQ(done->wait(30), 0);
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

TEST(ProcessTree, ChildIgnoringTermIsKilled) {
    TempDir dir;
    auto t = start_tree(dir, kIgnoresTerm, 1);
    ASSERT_EQ(t.pids.size(), 2u);
    // Neither the shell nor its sleep reacts to TERM, so the stop has to go on to SIGKILL, which
    // cannot be ignored.
    terminate_owned_process(t.root);
    EXPECT_TRUE(t.root->poll().has_value());
    EXPECT_TRUE(all_gone(t.pids, std::chrono::seconds(5)));
}

TEST(ProcessTree, ChildThatLeftTheGroupIsStoppedToo) {
    TempDir dir;
    auto t = start_tree(dir, kLeftGroup, 2);
    ASSERT_EQ(t.pids.size(), 3u);
    // Give setsid a moment to move the first child out of the group.
    for (int i = 0; i < 200 && group_of(t.pids[1]) == t.root->pid(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Makes sure that the child really left; if it were still in the root's group, a stop that
    // signals only the group would pass this test as well.
    ASSERT_NE(group_of(t.pids[1]), t.root->pid());
    terminate_owned_process(t.root);
    EXPECT_TRUE(all_gone(t.pids, std::chrono::seconds(5)));
}

TEST(ProcessTree, ImmediateStopKillsTheWholeTreeWithoutWaiting) {
    for (const auto& script : {kGrandchildren, kIgnoresTerm, kLeftGroup}) {
        TempDir dir;
        // The number of pids each script writes: three, two for the one that leaves the group, and
        // one for the one that ignores TERM.
        auto t = start_tree(dir, script, script == kGrandchildren ? 3 : script == kLeftGroup ? 2 : 1);
        ASSERT_GE(t.pids.size(), 2u);
        // Only the script that uses setsid needs this wait, at most 200 rounds of 10 ms.
        for (int i = 0; script == kLeftGroup && i < 200 && group_of(t.pids[1]) == t.root->pid(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The call does not wait for the deaths, so the check after it allows them up to five
        // seconds.
        terminate_owned_process_nowait(t.root);
        EXPECT_TRUE(all_gone(t.pids, std::chrono::seconds(5))) << script;
    }
    // The roots' reapers end with the program, as at its real end.
    test_support::expect_background_loops_joined_at_the_end();
}

TEST(ProcessTree, AbsentOrFinishedProcessesAreLeftAlone) {
    terminate_owned_process(nullptr);
    terminate_owned_process_nowait(nullptr);
    auto done = OwnedProcess::spawn({.argv = {"true"}});
    EXPECT_EQ(done->wait(5), 0);
    terminate_owned_process(done);
    terminate_owned_process_nowait(done);
    // The exit code is still the process's own 0; stopping it after its end did not put another
    // result in its place.
    EXPECT_EQ(done->poll(), 0);
}

TEST(ProcessTree, WaitRaisesTimeoutWhileRunning) {
    auto p = OwnedProcess::spawn({.argv = {"sleep", "30"}});
    // The timeout only ends the waiting. The process runs on, so the test has to stop it itself.
    EXPECT_THROW(p->wait(0.05), ProcessTimeout);
    terminate_owned_process(p);
    EXPECT_TRUE(p->poll().has_value());
}

TEST(WaitForHealth, AnswersByCheckExitAndDeadline) {
    auto p = OwnedProcess::spawn({.argv = {"sleep", "30"}});
    int calls = 0;
    EXPECT_FALSE(wait_for_health(
        [&] {
            ++calls;
            return true;
        },
        *p, 0));
    EXPECT_EQ(calls, 0); // no time: no probe
    EXPECT_FALSE(wait_for_health(
        [&]() -> bool {
            ++calls;
            // A probe that throws counts as not ready yet: the exception does not reach the
            // caller, and the wait runs on to its deadline.
            throw std::runtime_error("not yet");
        },
        *p, 0.3));
    EXPECT_GE(calls, 1);
    int tries = 0;
    // The wait ends at the first true, so there are exactly three probes, well within the ten
    // seconds.
    EXPECT_TRUE(wait_for_health([&] { return ++tries == 3; }, *p, 10));
    EXPECT_EQ(tries, 3);
    terminate_owned_process(p);

    auto quits = OwnedProcess::spawn({.argv = {"sh", "-c", "exit 3"}});
    EXPECT_FALSE(wait_for_health([] { return false; }, *quits, 30)); // returns once the child has gone
    EXPECT_EQ(quits->poll(), 3);
}

TEST(ReserveLoopbackPort, PortCanBeBoundRightAway) {
    const int port = reserve_loopback_port();
    ASSERT_GT(port, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds only if the reservation no longer holds the port when the function returns; a
    // socket still bound to it would make this bind fail.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

TEST(TailText, KeepsTheLastCharactersTrimmed) {
    TempDir dir;
    const auto log = dir.path() / "a.log";
    std::string text = "  ";
    for (int i = 0; i < 9995; ++i) text.push_back(static_cast<char>('a' + i % 26));
    text += "\r\nend \n";
    testing_support::write_file(log, text);
    const std::string tail = tail_text(log);
    // Line ends are folded before the cut. The last 2400 characters are then 2394 letters and
    // "\nend \n", and trimming two leaves 2398. Cutting first would count the "\r" and leave only
    // 2397.
    EXPECT_EQ(tail.size(), 2398u); // the last 2400 characters less the trailing " \n"
    EXPECT_TRUE(tail.ends_with("\nend"));
    EXPECT_EQ(tail.find('\r'), std::string::npos);
    EXPECT_LE(tail.size(), 2400u);
    EXPECT_EQ(tail_text(dir.path() / "missing.log"), "");
    testing_support::write_file(log, "ok \xff\xfe tail\n");
    // Each of the two bytes that are not UTF-8 becomes a replacement character of its own, three
    // bytes long.
    EXPECT_EQ(tail_text(log), "ok \xEF\xBF\xBD\xEF\xBF\xBD tail");
    testing_support::write_file(log, "中文日志");
    // The limit counts characters, not bytes: two of them are six bytes here, and none is cut in
    // half.
    EXPECT_EQ(tail_text(log, 2), "日志");
}

TEST(AtomicWriteText, CreatesFoldersAndReplacesTheFile) {
    TempDir dir;
    const auto target = dir.path() / "a" / "b" / "opencode.json";
    // Neither "a" nor "b" exists yet, so the write has to make both folders first.
    atomic_write_text(target, "{\"x\": 1}");
    EXPECT_EQ(testing_support::read_file(target), "{\"x\": 1}");
    atomic_write_text(target, "新内容");
    EXPECT_EQ(testing_support::read_file(target), "新内容");
    std::vector<std::string> names;
    // After two writes the folder holds the target alone, so no helper file may stay behind beside
    // it.
    for (const auto& e : std::filesystem::directory_iterator(target.parent_path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"opencode.json"});
}
