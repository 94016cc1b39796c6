// The console's one child starter: what a child inherits (no descriptor of
// ours, the environment its caller chose), what a captured run keeps (up to
// its cap), how a child that will not end is stopped (its whole group), and
// what a caller hears when the program is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/capture.h"
#include "process/child.h"

namespace process = brindle::process;
namespace fs = std::filesystem;

namespace {

process::Captured captured(process::Options options, process::CaptureLimits limits = {}) {
    auto r = process::run_captured(std::move(options), limits);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : process::Captured{};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Members of process group `group` that still run (zombies have ended).
std::vector<int> running_members(int group) {
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue; // ended while the list was read
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int parent = 0, pgrp = 0;
        rest >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z' && state != 'X') out.push_back(std::stoi(name));
    }
    return out;
}

TEST(ChildStarter, AChildInheritsOnlyItsThreeStandardStreams) {
    // Descriptors of ours without close-on-exec, as a library might leave them.
    const int stray = ::open("/dev/null", O_RDONLY);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_GE(stray, 3);
    std::string numbers;
    for (int fd = 0; fd <= pipe_fds[1] + 2; ++fd) numbers += " " + std::to_string(fd);
    const auto r =
        captured({.argv = {"sh", "-c", "for n in" + numbers + "; do [ -e /proc/$$/fd/$n ] && echo $n; done; true"}});
    ::close(stray);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"0", "1", "2"})) << r.err;
    EXPECT_TRUE(process::succeeded(r.status));
}

TEST(ChildStarter, OutputPastTheCapIsDroppedAndTheChildStillFinishes) {
    const auto r =
        captured({.argv = {"sh", "-c", "head -c 300000 /dev/zero; head -c 10 /dev/zero >&2"}}, {.max_bytes = 1000});
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_TRUE(r.out_cut);
    EXPECT_EQ(r.err.size(), 10u);
    EXPECT_FALSE(r.err_cut);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(process::succeeded(r.status)) << process::status_text(r.status);
}

TEST(ChildStarter, AChildThatIgnoresSigtermIsKilledWithItsWholeGroupAtTheLimit) {
    // The shell and the sleep it starts both ignore SIGTERM; the shell says
    // its number (its group's) before it waits.
    const auto r = captured({.argv = {"sh", "-c", "trap '' TERM; echo $$; sleep 60 & wait; sleep 60"}},
                            {.timeout = std::chrono::milliseconds(300), .grace = std::chrono::milliseconds(100)});
    EXPECT_TRUE(r.timed_out);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << process::status_text(r.status);
    EXPECT_EQ(WTERMSIG(r.status), SIGKILL);
    const auto pid = lines(r.out);
    ASSERT_EQ(pid.size(), 1u) << r.out;
    // The sleep, reparented once its shell died, may take a moment to be reaped
    // by whoever adopts it, and on a loaded machine a moment to die of the
    // SIGKILL it was sent: it no longer runs within a few seconds either way.
    const int group = std::stoi(pid[0]);
    std::vector<int> left = running_members(group);
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = running_members(group);
    }
    EXPECT_EQ(left, std::vector<int>{});
}

TEST(ChildStarter, AMissingProgramIsAClearErrorNotAChild) {
    struct Case {
        std::string program, message;
    };
    const Case cases[] = {
        {"brindle-no-such-program", "cannot start brindle-no-such-program: not found in PATH"},
        {"/nonexistent/tool", "cannot start /nonexistent/tool: No such file or directory"},
    };
    for (const Case& c : cases) {
        const auto child = process::Child::start({.argv = {c.program, "--version"}});
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().message(), c.message);
        const auto run = process::run_captured({.argv = {c.program}});
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().message(), c.message);
    }
}

TEST(ChildStarter, TheEnvironmentIsTheOneTheCallerChose) {
    ::setenv("BRINDLE_TEST_SECRET", "sk-do-not-pass", 1);
    struct Case {
        const char* name;
        process::Options options;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"the allow-list",
         {.argv = {"env"}, .env_set = {{"BRINDLE_CHILD", "1"}}},
         {"BRINDLE_CHILD=1"},
         {"BRINDLE_TEST_SECRET=sk-do-not-pass"}},
        {"the user's own, on purpose",
         {.argv = {"env"}, .env_base = process::EnvBase::inherited},
         {"BRINDLE_TEST_SECRET=sk-do-not-pass"},
         {}},
        {"exactly the caller's", {.argv = {"/usr/bin/env"}, .env = process::EnvEntries{"ONLY=1"}}, {"ONLY=1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = captured(c.options);
        const auto got = lines(r.out);
        for (const auto& p : c.present) EXPECT_NE(std::find(got.begin(), got.end(), p), got.end()) << p;
        for (const auto& a : c.absent) EXPECT_EQ(std::find(got.begin(), got.end(), a), got.end()) << a;
        if (c.options.env) {
            EXPECT_EQ(got, *c.options.env);
        }
    }
    ::unsetenv("BRINDLE_TEST_SECRET");
}

TEST(ChildStarter, AWaitInOneThreadDoesNotHoldUpAStopFromAnother) {
    auto child = process::Child::start({.argv = {"sleep", "60"}});
    ASSERT_TRUE(child);
    int status = 0;
    std::thread waiter([&] { status = (*child)->wait(); });
    // Whenever the waiter is already inside its wait, the signal goes through.
    EXPECT_TRUE((*child)->signal_group(SIGKILL));
    waiter.join();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE((*child)->signal_group(SIGKILL)) << "a reaped child's group is nobody's to signal";
}

TEST(ChildStarter, AChildLeadsItsOwnGroupAndDoesNotOutliveItsHandle) {
    int pid = 0;
    {
        auto child = process::Child::start({.argv = {"sleep", "60"}});
        ASSERT_TRUE(child);
        pid = (*child)->pid();
        EXPECT_EQ(::getpgid(pid), pid);
    }
    EXPECT_EQ(running_members(pid), std::vector<int>{});
    EXPECT_NE(::kill(pid, 0), 0) << "reaped, not left a zombie";
}

} // namespace

namespace {

// In a forked copy of the test program that leads a session on the
// pseudo-terminal `slave`: a child handed the terminal reads a line typed
// there (it would be stopped if it were not in the foreground), and the
// terminal is this process's again once it ended.
[[noreturn]] void run_on_terminal(int slave) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    auto child = process::Child::start({.argv = {"sh", "-c", "read line; echo \"got:$line\""},
                                        .env_base = process::EnvBase::inherited,
                                        .terminal = true});
    if (!child) ::_exit(2);
    const int status = (*child)->wait();
    const bool foreground_again = ::tcgetpgrp(0) == ::getpgrp();
    const std::string said = std::string("back:") + (foreground_again ? "1" : "0") +
                             " status:" + std::to_string(process::exit_code(status)) + "\n";
    (void)!::write(1, said.data(), said.size());
    ::_exit(0);
}

TEST(ChildStarter, AChildHandedTheTerminalReadsItAndTheTerminalComesBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t session = ::fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        ::close(master);
        run_on_terminal(slave);
    }
    ::close(slave);
    std::string seen;
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find("status:") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (!typed) {
            // Typed once the child can be in the foreground; the line waits in
            // the terminal's queue until it reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_EQ(::write(master, "hello\n", 6), 6);
            typed = true;
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(session, SIGKILL); // ended already when all went well
    ::waitpid(session, nullptr, 0);
    ::close(master);
    EXPECT_NE(seen.find("got:hello"), std::string::npos) << seen;
    EXPECT_NE(seen.find("back:1 status:0"), std::string::npos) << seen;
}

} // namespace
