// The child starter's own rules, with real children read through /proc.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "pavo_process/child_reaper.h"
#include "pavo_process/collect.h"
#include "pavo_process/environment.h"
#include "pavo_process/owned_process.h"
#include "pavo_jobs/executor.h"
#include "pavo_process/process_tree.h"
#include "testing/child_process.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"

using namespace pavo_process;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Running, as opposed to gone or a zombie.
bool running(pid_t pid) {
    const std::vector<ProcessId> found = process_tree(pid);
    return !found.empty() && found.front().pid == pid && process_alive(found.front());
}

// Polls `done` for up to `limit` (no timing is asserted: the limit only keeps
// a broken build from hanging).
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::set<std::string> open_descriptors(pid_t pid) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        out.insert(e.path().filename().string());
    return out;
}

// "" for a process that has gone (also while its file is read).
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream out;
    if (in) out << in.rdbuf();
    return out.str();
}

// The child's environment as `env` prints it.
std::string environment_seen(ProcessOptions options) {
    options.argv = {"env"};
    StdioPipes pipes;
    pipe_output(options, pipes);
    options.stderr_stream = Stream::null_device();
    auto child = OwnedProcess::spawn(options);
    CapturedOutput out;
    CollectOptions collect;
    collect.on_output = keep_into(out);
    EXPECT_EQ(collect_output(*child, pipes.stdout_fd, -1, collect), CollectEnd::exited);
    return "\n" + out.out;
}

// True once the process `id` has been reaped: no entry of it (zombie or
// not) is left in /proc.
bool reaped(const ProcessId& id) {
    const std::vector<ProcessId> found = process_tree(id.pid);
    return found.empty() || found.front() != id;
}

// The members of `child`'s process group besides the child: its guardian.
std::vector<ProcessId> guardians_of(pid_t child) {
    std::vector<ProcessId> out;
    for (const ProcessId& p : process_tree(child))
        if (p.pid != child && ::getpgid(p.pid) == child) out.push_back(p);
    return out;
}

pid_t parent_of(pid_t pid) {
    std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/stat"));
    std::string line = stat.str();
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// Kills a detached child the test started should the test stop early.
struct KillOnExit {
    pid_t pid = 0;
    ~KillOnExit() {
        if (pid > 0 && running(pid)) ::kill(pid, SIGKILL);
    }
};

struct ScopedVariable {
    std::string name;
    ScopedVariable(std::string n, const std::string& value) : name(std::move(n)) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() { ::unsetenv(name.c_str()); }
};

} // namespace

// A descriptor this program holds open without close-on-exec (a pipe, as a
// server holds an agent's) never reaches a child, owned or detached.
TEST(ChildStarter, NoDescriptorOfOursIsInherited) {
    testing_support::StartedProcesses started;
    int held[2];
    ASSERT_EQ(::pipe(held), 0); // no O_CLOEXEC on purpose
    auto owned = OwnedProcess::spawn({.argv = {"sleep", "600"}});
    const pid_t detached = start_detached({.argv = {"sleep", "600"}, .env_base = EnvBase::inherited});
    KillOnExit cleanup{detached};
    ::close(held[0]);
    ::close(held[1]);
    // The kernel closes close-on-exec descriptors a moment after the new
    // program shows its name (and before the exec the starter's own report
    // pipe may be open): once the child is the new program, the standard
    // three must be all it keeps. A descriptor it inherited would stay.
    const std::set<std::string> standard{"0", "1", "2"};
    for (const pid_t pid : {owned->pid(), detached}) {
        const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
        ASSERT_TRUE(eventually([&] { return read_file(comm) == "sleep\n"; })) << read_file(comm);
        EXPECT_TRUE(eventually([&] { return open_descriptors(pid) == standard; }))
            << testing::PrintToString(open_descriptors(pid));
    }
    ::kill(detached, SIGKILL);
    owned->kill_group_and_wait();
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

TEST(ChildStarter, EnvironmentIsScrubbedUnlessTheCallerPassesItsOwn) {
    ScopedVariable secret("PAVO_STARTER_SECRET", "s3cret");
    ScopedVariable locale("LC_TIME", "C");
    const std::string scrubbed = environment_seen({.env_set = {{"ADDED", "1"}, {"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(scrubbed.find("PAVO_STARTER_SECRET"), std::string::npos) << scrubbed;
    EXPECT_NE(scrubbed.find("\nLC_TIME=C\n"), std::string::npos) << scrubbed;
    EXPECT_NE(scrubbed.find("\nADDED=1\n"), std::string::npos) << scrubbed;
    EXPECT_NE(scrubbed.find("\nPATH=/usr/bin:/bin\n"), std::string::npos) << scrubbed;
    EXPECT_EQ(scrubbed.find("PATH=", scrubbed.find("\nPATH=/usr/bin:/bin\n") + 2), std::string::npos)
        << "a set variable stands once";

    const std::string inherited = environment_seen({.env_base = EnvBase::inherited});
    EXPECT_NE(inherited.find("\nPAVO_STARTER_SECRET=s3cret\n"), std::string::npos);

    const std::string exact = environment_seen({.env = EnvEntries{"ONLY=this"}, .env_base = EnvBase::inherited});
    EXPECT_EQ(exact, "\nONLY=this\n");
}

// What `ps` shows beside an owned child: one guardian in the child's group,
// our child, running the small guardian program rather than a copy of this
// one, holding nothing of ours but its link.
TEST(ChildStarter, TheGuardianIsASmallProgramOfItsOwn) {
    testing_support::StartedProcesses started;
    auto owned = OwnedProcess::spawn({.argv = {"sleep", "600"}});
    std::vector<ProcessId> guardians;
    ASSERT_TRUE(eventually([&] {
        guardians = guardians_of(owned->pid());
        return guardians.size() == 1;
    }));
    const pid_t guardian = guardians.front().pid;
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(guardian) + "/exe", ec).filename(), "pavo-guardian");
    EXPECT_EQ(parent_of(guardian), ::getpid());
    EXPECT_EQ(open_descriptors(guardian), (std::set<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(read_file("/proc/" + std::to_string(guardian) + "/environ"), "") << "it needs no environment";
    owned->kill_group_and_wait();
    EXPECT_TRUE(eventually([&] { return reaped(guardians.front()); }));
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

// No child of ours stays a zombie: one that ends while its handle is kept
// (and never asked) is reaped, its exit code kept for the handle; one whose
// handle is dropped while it runs is stopped by its guardian and reaped, and
// so is the guardian.
TEST(ChildStarter, EveryChildThatEndsIsReapedWhetherItsHandleIsKeptOrDropped) {
    testing_support::StartedProcesses started;
    for (const bool keep_handle : {true, false}) {
        // It ends once its input closes, with code 3.
        StdioPipes pipes;
        auto owned = OwnedProcess::spawn({.argv = {"sh", "-c", "read line; exit 3"},
                                          .pipes = &pipes,
                                          .stdout_stream = Stream::null_device(),
                                          .stderr_stream = Stream::null_device()});
        const std::vector<ProcessId> tree = process_tree(owned->pid());
        ASSERT_FALSE(tree.empty());
        const ProcessId child = tree.front();
        std::vector<ProcessId> guardians;
        ASSERT_TRUE(eventually([&] {
            guardians = guardians_of(child.pid);
            return guardians.size() == 1;
        }));
        if (keep_handle) ::close(pipes.stdin_fd);
        else owned.reset(); // its guardian stops it
        EXPECT_TRUE(eventually([&] { return reaped(child); })) << keep_handle;
        EXPECT_TRUE(eventually([&] { return reaped(guardians.front()); })) << keep_handle;
        if (keep_handle) EXPECT_EQ(owned->poll(), 3);
        else ::close(pipes.stdin_fd);
    }
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

// A tree stopped while the program closes: its root is reaped in the
// background, and the program's end leaves no reaper running behind it; a
// child started after that end is still watched and reaped.
TEST(ChildStarter, AStoppedRootIsReapedAndTheProgramsEndJoinsItsReaper) {
    testing_support::StartedProcesses started;
    auto owned = OwnedProcess::spawn({.argv = {"sleep", "600"}});
    const std::vector<ProcessId> tree = process_tree(owned->pid());
    ASSERT_FALSE(tree.empty());
    terminate_owned_process_nowait(owned);
    owned.reset(); // the reaper holds the last handle
    EXPECT_TRUE(eventually([&] { return reaped(tree.front()); }));
    EXPECT_TRUE(pavo_jobs::end_background_for(std::chrono::seconds(30))) << "a background loop outlived the end";
    EXPECT_EQ(pavo_jobs::background_running(), 0u);

    auto later = OwnedProcess::spawn({.argv = {"sleep", "600"}});
    const std::vector<ProcessId> later_tree = process_tree(later->pid());
    ASSERT_FALSE(later_tree.empty());
    later.reset(); // dropped while it runs: its guardian stops it, the watcher reaps it
    EXPECT_TRUE(eventually([&] { return reaped(later_tree.front()); }));
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

namespace {

// A direct child running `argv`, its input read from `input` (-1: none).
pid_t spawn_child(std::vector<const char*> argv, int input = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// With no descriptor left, the watcher cannot be made, so each child handed
// to the reaper gets a loop of its own: one that ends is reaped there, and the
// program's end stops and joins the loop of one that still runs. Returns what
// failed, "" when nothing did.
std::string reap_without_descriptors() {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return "no pipe";
    const pid_t ends = spawn_child({"sh", "-c", "read line"}, input[0]);
    const pid_t runs = spawn_child({"sleep", "600"});
    if (ends < 0 || runs < 0) return "the children did not start";
    ::close(input[0]);
    const int ends_fd = child_reaper::open_pidfd(ends);
    const int runs_fd = child_reaper::open_pidfd(runs);
    if (ends_fd < 0 || runs_fd < 0) return "no process descriptors";
    // Every descriptor from the lowest free one on is refused.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const rlimit kept = files;
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    files.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &files);
    child_reaper::reap_when_ended(ends_fd);
    child_reaper::reap_when_ended(runs_fd);
    ::close(input[1]); // `ends` reads the end of its input and ends
    const std::string proc = "/proc/" + std::to_string(ends);
    std::string failed;
    if (!eventually([&] { return ::access(proc.c_str(), F_OK) != 0; })) failed = "the ended child was not reaped";
    if (!pavo_jobs::end_background_for(std::chrono::seconds(10)))
        failed += " the reaper of the running child outlived the program's end";
    ::setrlimit(RLIMIT_NOFILE, &kept);
    ::kill(runs, SIGKILL);
    ::waitpid(runs, nullptr, 0);
    return failed;
}

} // namespace

// The reaper's own loop, for when the watcher cannot be had, has a stop: the
// program's end joins it while its child still runs. (A process of its own:
// the watcher is made once per process.)
TEST(ChildStarter, TheFallbackReaperOfAChildStillRunningEndsWithTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failed = reap_without_descriptors();
            std::fprintf(stderr, "%s\n", failed.c_str());
            std::exit(failed.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Once a child has been reaped its number may be given to any process: no
// stop of its handle reaches the process that has it now (nor that process's
// group), and the group of a child that left a process in it is stopped only
// while that process is there. The system hands a number out again at will
// only inside a process-id namespace of one's own, where the test's program
// runs first.
TEST(ChildStarter, NoStopOfAnEndedChildReachesTheProcessThatTookItsNumber) {
    testing_support::StartedProcesses started;
    const auto probe = testing_support::run_process({.argv = {"unshare", "-Urpf", "--mount-proc", "true"}});
    if (probe.status.code != 0) GTEST_SKIP() << "no process-id namespace of our own here: " << probe.err;
    const auto result = testing_support::run_process({.argv = {"unshare", "-Urpf", "--mount-proc", NUMBER_REUSED}});
    EXPECT_EQ(result.status.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

// The owner SIGKILLed: the guardian ends the owned child's group; the
// detached child goes on in a session of its own.
TEST(ChildStarter, OwnedChildEndsWithItsParentDetachedOneSurvives) {
    testing_support::StartedProcesses started;
    TempDir dir;
    const fs::path file = dir.path() / "pids";
    testing_support::ChildProcess parent({.argv = {PROCESS_PARENT, file.string()}});
    ASSERT_TRUE(parent.wait_for_stdout("ready", std::chrono::seconds(30)));
    pid_t owned = 0, detached = 0;
    std::istringstream(read_file(file)) >> owned >> detached;
    ASSERT_GT(owned, 0);
    ASSERT_GT(detached, 0);
    KillOnExit cleanup{detached};
    ASSERT_TRUE(running(owned));
    ASSERT_TRUE(eventually([&] { return read_file("/proc/" + std::to_string(detached) + "/comm") == "sleep\n"; }));
    EXPECT_NE(::getsid(detached), ::getsid(0)) << "a session of its own";
    EXPECT_NE(::getpgid(detached), ::getpgid(0));
    ::kill(parent.pid(), SIGKILL); // the parent alone, never its children
    EXPECT_TRUE(eventually([&] { return !running(owned); }));
    EXPECT_TRUE(running(detached));
    ::kill(detached, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !running(detached); }));
    parent.kill_and_wait();
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

// A library's fork handler (Tcl's notifier takes a lock another thread may
// hold) never runs in the copies the starter makes of this program: the
// guardian and the detaching middle child do plain system calls only.
int g_fork_handler_pipe = -1;
TEST(ChildStarter, TheProgramsForkHandlersDoNotRunInItsCopies) {
    int seen[2];
    ASSERT_EQ(::pipe2(seen, O_CLOEXEC | O_NONBLOCK), 0);
    g_fork_handler_pipe = seen[1];
    ::pthread_atfork(nullptr, nullptr, [] {
        if (g_fork_handler_pipe >= 0) (void)!::write(g_fork_handler_pipe, "x", 1);
    });
    auto owned = OwnedProcess::spawn({.argv = {"true"}});
    EXPECT_EQ(owned->wait(), 0);
    const pid_t detached = start_detached({.argv = {"true"}});
    EXPECT_GT(detached, 0);
    g_fork_handler_pipe = -1;
    ::close(seen[1]);
    char byte = 0;
    EXPECT_EQ(::read(seen[0], &byte, 1), 0) << "a fork handler ran in a copy of the program";
    ::close(seen[0]);
}

TEST(ChildStarter, AProgramThatCannotStartIsAClearError) {
    for (const bool detached : {false, true}) {
        try {
            if (detached) start_detached({.argv = {"/nonexistent/tool", "-v"}});
            else OwnedProcess::spawn({.argv = {"/nonexistent/tool", "-v"}});
            ADD_FAILURE() << "started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOENT) << detached;
            EXPECT_EQ(std::string(e.what()), "cannot start /nonexistent/tool: No such file or directory") << detached;
        }
    }
    TempDir dir;
    try {
        start_detached({.argv = {"true"}, .cwd = dir.path() / "missing"});
        ADD_FAILURE() << "started in a missing folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    EXPECT_THROW(OwnedProcess::spawn({.argv = {}}), std::system_error);
}

TEST(ChildStarter, StreamsGoWhereTheCallerSays) {
    TempDir dir;
    const fs::path log = dir.path() / "out.log";
    auto child = OwnedProcess::spawn({.argv = {"sh", "-c", "echo out; echo err >&2; pwd"},
                                      .cwd = dir.path(),
                                      .stdout_stream = Stream::file(log),
                                      .stderr_stream = Stream::same_as_stdout()});
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(read_file(log), "out\nerr\n" + fs::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The collection stops at the time limit with the child still running; the
// group stop then takes its grandchildren too.
TEST(CollectOutput, TimeLimitThenTheWholeGroupIsStopped) {
    testing_support::StartedProcesses started;
    StdioPipes pipes;
    auto child = OwnedProcess::spawn({.argv = {"sh", "-c", "sleep 600 & echo $!; wait"},
                                      .pipes = &pipes,
                                      .stdin_stream = Stream::null_device(),
                                      .stderr_stream = Stream::null_device()});
    CapturedOutput out;
    CollectOptions collect;
    collect.timeout = 0.5;
    collect.on_output = keep_into(out);
    EXPECT_EQ(collect_output(*child, pipes.stdout_fd, -1, collect), CollectEnd::timed_out);
    EXPECT_FALSE(child->poll().has_value());
    const pid_t grandchild = std::atoi(out.out.c_str());
    ASSERT_GT(grandchild, 0) << out.out;
    EXPECT_TRUE(running(grandchild));
    child->kill_group_and_wait();
    EXPECT_EQ(child->poll(), -SIGKILL);
    EXPECT_EQ(shell_exit_code(*child->wait_status()), 128 + SIGKILL);
    EXPECT_TRUE(eventually([&] { return !running(grandchild); }));
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

TEST(CollectOutput, EndsAsTheCallerAsks) {
    testing_support::StartedProcesses started;
    struct Case {
        const char* script;
        bool stop_at_exit;
        std::size_t keep;
        CollectEnd end;
        std::string out, err;
    };
    const Case cases[] = {
        // both streams to their end, then the exit
        {"printf abc; printf def >&2; exit 3", false, 0, CollectEnd::exited, "abc", "def"},
        // a capped stream keeps its first bytes
        {"printf 0123456789", false, 4, CollectEnd::exited, "0123", ""},
        // a grandchild holding the pipe does not hold a caller that stops at the exit
        {"printf x; sleep 600 & exit 0", true, 0, CollectEnd::exited, "x", ""},
    };
    for (const Case& c : cases) {
        StdioPipes pipes;
        auto child = OwnedProcess::spawn({.argv = {"sh", "-c", c.script}, .pipes = &pipes});
        ::close(pipes.stdin_fd);
        CapturedOutput out;
        CollectOptions collect;
        collect.stop_at_exit = c.stop_at_exit;
        collect.timeout = 60;
        collect.on_output = keep_into(out, c.keep);
        EXPECT_EQ(collect_output(*child, pipes.stdout_fd, pipes.stderr_fd, collect), c.end) << c.script;
        EXPECT_EQ(out.out, c.out) << c.script;
        EXPECT_EQ(out.err, c.err) << c.script;
        child->kill_group_and_wait(); // what it left in its group
    }
    // A callback that answers false stops at once, the child still running.
    StdioPipes pipes;
    auto talker = OwnedProcess::spawn({.argv = {"sh", "-c", "while :; do echo more; sleep 0.01; done"},
                                       .pipes = &pipes,
                                       .stdin_stream = Stream::null_device(),
                                       .stderr_stream = Stream::null_device()});
    int chunks = 0;
    CollectOptions collect;
    collect.on_output = [&](int, std::string_view) { return ++chunks < 3; };
    EXPECT_EQ(collect_output(*talker, pipes.stdout_fd, -1, collect), CollectEnd::stopped);
    EXPECT_EQ(chunks, 3);
    EXPECT_FALSE(talker->poll().has_value());
    talker->kill_group_and_wait();
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}

TEST(CollectOutput, DecodesBrokenBytesAndLineEnds) {
    EXPECT_EQ(decode_output("a\r\nb\rc\xff"), "a\nb\nc\xEF\xBF\xBD");
}
