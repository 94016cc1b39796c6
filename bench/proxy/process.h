// What the whole-process proxy benchmarks share: loopback ports and
// connections, and the programs they start and stop (also when the run is cut short).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace proxybench {

inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Every child runs in its own process group (nginx's workers and whatever the proxy
// starts go with it), so a stop reaches all of it; the registry below is what a
// cut-short run stops.
namespace detail {
struct Children {
    std::mutex mutex;
    std::vector<pid_t> groups;
    std::filesystem::path dir; // the run's temporary folder, removed on a signal
};
inline Children& children() {
    static Children c;
    return c;
}
inline void forget(pid_t pid) {
    auto& c = children();
    std::lock_guard lock(c.mutex);
    std::erase(c.groups, pid);
}

// SIGTERM to the group, SIGKILL to what is left after 3 s (or at once when `patient` is false).
inline void stop_group(pid_t pid, bool patient) {
    ::kill(-pid, SIGTERM);
    bool gone = false;
    for (int i = 0; patient && i < 300 && !gone; ++i) {
        gone = ::waitpid(pid, nullptr, WNOHANG) == pid;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL); // the leader's stragglers too
    if (!gone) ::waitpid(pid, nullptr, 0);
}
} // namespace detail

// Starts `argv` (looked up on PATH) in its own process group with default signal
// handling, its standard output and error going to `out_fd`; -1 on failure.
inline pid_t spawn_fd(const std::vector<std::string>& argv, int out_fd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, stops;
    sigemptyset(&none);
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &stops);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    {
        // Registered under the lock the signal thread takes: a signal never misses a child.
        auto& c = detail::children();
        std::lock_guard lock(c.mutex);
        if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ) != 0) pid = -1;
        if (pid > 0) c.groups.push_back(pid);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    pid_t pid = spawn_fd(argv, fd);
    ::close(fd);
    return pid;
}

// Runs `argv` to its end and returns what it printed (standard output and error).
inline std::string run_capture(const std::vector<std::string>& argv) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return {};
    pid_t pid = spawn_fd(argv, p[1]);
    ::close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(p[0]);
    if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
        detail::forget(pid);
    }
    return out;
}

inline void stop_child(pid_t pid) {
    if (pid <= 0) return;
    detail::stop_group(pid, true);
    detail::forget(pid);
}

// Call first in main, before any thread or child: SIGINT, SIGTERM and SIGHUP then
// stop every child still running (their whole groups), remove `dir` and end the
// run with that signal. The signals are taken by one thread of their own (blocked
// everywhere else), so the stop runs as ordinary code.
inline void stop_children_on_signals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops] {
        int sig = 0;
        while (::sigwait(&stops, &sig) != 0) {}
        auto& c = detail::children();
        {
            std::lock_guard lock(c.mutex);
            for (pid_t pid : c.groups) detail::stop_group(pid, true);
            c.groups.clear();
            std::error_code ec;
            if (!c.dir.empty()) std::filesystem::remove_all(c.dir, ec);
        }
        std::fprintf(stderr, "stopped by signal %d; its children are stopped\n", sig);
        std::signal(sig, SIG_DFL);
        ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        ::raise(sig);
        std::_Exit(128 + sig);
    }).detach();
}

// A file of /proc, empty when it cannot be read: a process of the busy machine may end
// between the listing of /proc and the read (a stream would throw on that read).
inline std::string read_proc_file(const std::filesystem::path& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// A thread's name and the CPU seconds it has used so far, in user and in system time.
struct ThreadTimes {
    std::string name;
    double user = 0, system = 0;
};

// Each thread of process `pid` (0: this one), from /proc.
inline std::vector<ThreadTimes> thread_times(pid_t pid) {
    std::vector<ThreadTimes> threads;
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::string dir = pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        const std::string text = read_proc_file(task.path() / "stat");
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ThreadTimes t{.name = text.substr(open + 1, close - open - 1)};
        // Past the name: the fields from the third on; utime and stime are the 14th and 15th.
        std::size_t at = close + 2;
        for (int field = 3; field <= 15 && at < text.size(); ++field) {
            const std::size_t end = std::min(text.find(' ', at), text.size());
            if (field == 14) t.user = std::atof(text.c_str() + at) * tick;
            if (field == 15) t.system = std::atof(text.c_str() + at) * tick;
            at = end + 1;
        }
        threads.push_back(std::move(t));
    }
    return threads;
}

// The 1, 5 and 15 minute load averages: the figures depend on what else runs.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The run's temporary folder, removed when a signal stops the run.
inline void remove_on_signals(const std::filesystem::path& dir) {
    auto& c = detail::children();
    std::lock_guard lock(c.mutex);
    c.dir = dir;
}

} // namespace proxybench
