#include "pavo_process/owned_process.h"

#include "pavo_process/child_reaper.h"
#include "pavo_process/process_table.h"
#include "pavo_base/errors.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace pavo_process {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail_to_start(int error, const std::string& program) {
    throw std::system_error(error, std::generic_category(), "cannot start " + program);
}

// Descriptors this side opened for one spawn, closed on every way out.
struct OpenedFds {
    std::vector<int> fds;
    ~OpenedFds() {
        for (int fd : fds) ::close(fd);
    }
    int keep(int fd) {
        fds.push_back(fd);
        return fd;
    }
};

// The stream `kind` resolves to once the shorthands are applied.
Stream resolved(const Stream& stream, const ProcessOptions& options, const std::filesystem::path& path, bool detached) {
    if (stream.kind != Stream::Kind::automatic) return stream;
    if (options.pipes && !detached) return Stream::pipe();
    if (!path.empty()) return Stream::file(path);
    return Stream::null_device();
}

std::array<Stream, 3> streams_of(const ProcessOptions& options, bool detached) {
    return {resolved(options.stdin_stream, options, {}, detached),
            resolved(options.stdout_stream, options, options.stdout_path, detached),
            resolved(options.stderr_stream, options, options.stderr_path, detached)};
}

// Argument and environment arrays that outlive nothing they point into.
struct Words {
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
    Words(const ProcessOptions& options) : env(child_environment(options)) {
        for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// Every signal at its default and none blocked; safe after a fork.
void reset_signals() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Every signal at its default and none blocked in the spawned program, which
// joins process group `group` (0: a new one it leads).
void in_group_with_default_signals(posix_spawnattr_t& attr, pid_t group) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, group);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The guardian as a fork of this program, where its own program is missing:
// from here on only calls that are safe after a fork of a threaded program
// (plain system calls). The copy keeps the program's pages alive for as long
// as the child runs, so this is only the way of an incomplete installation.
[[noreturn]] void forked_guardian_main(int link, pid_t group) {
    reset_signals();
    // In the child's group, a stop of the group ends the guardian too, and the
    // group's number cannot go to anybody else while the guardian is in it.
    if (::setpgid(0, group) != 0 && ::getpgrp() != group) ::_exit(0);
    // Nothing of this program stays open here but the link.
    if (link != 3) ::dup2(link, 3);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
        for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    char byte = 0;
    ssize_t n = 0;
    do {
        n = ::recv(3, &byte, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 1) ::_exit(0); // the child has ended and was reaped: nothing to do
    // The program is gone (or dropped the child while it ran): stop the group,
    // politely first.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, nullptr);
    ::kill(0, SIGTERM);
    const struct timespec step { 0, 100'000'000 };
    for (int i = 0; i < 10 && ::kill(group, 0) == 0; ++i) ::nanosleep(&step, nullptr);
    ::kill(0, SIGKILL);
    ::_exit(0);
}

// The guardian's own program: pavo-guardian beside the running executable,
// else (a build-tree run of a test program) the build's; empty when neither.
const std::string& guardian_program() {
    static const std::string program = [] {
        std::error_code ec;
        const std::filesystem::path beside =
            std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "pavo-guardian";
        if (!ec && ::access(beside.c_str(), X_OK) == 0) return beside.string();
#ifdef PAVO_GUARDIAN_BUILD_PATH
        if (::access(PAVO_GUARDIAN_BUILD_PATH, X_OK) == 0) return std::string(PAVO_GUARDIAN_BUILD_PATH);
#endif
        std::fprintf(stderr, "[pavo-process] pavo-guardian is missing: guardians are copies of the program\n");
        return std::string();
    }();
    return program;
}

// Runs pavo-guardian in `group` with `link` as its descriptor 3: no copy of
// this program's memory. Its pid, or -1.
pid_t spawn_guardian(const std::string& program, int link, pid_t group) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // dup2 onto itself clears close-on-exec, so descriptor 3 stays either way.
    posix_spawn_file_actions_adddup2(&actions, link, 3);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    in_group_with_default_signals(attr, group);
    const std::string group_text = std::to_string(group);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(group_text.c_str()), nullptr};
    char* envp[] = {nullptr};
    pid_t guardian = -1;
    const int rc = ::posix_spawn(&guardian, program.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? guardian : -1;
}

// Starts the guardian of `group`; on any failure the child simply runs without one.
std::pair<pid_t, int> start_guardian(pid_t group) {
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) return {-1, -1};
    pid_t guardian = -1;
    if (const std::string& program = guardian_program(); !program.empty()) {
        guardian = spawn_guardian(program, link[1], group);
    } else {
        // _Fork: the copy runs none of the program's fork handlers (Tcl's takes a
        // lock another thread may hold at this moment, and the copy would wait on
        // it forever).
        guardian = ::_Fork();
        if (guardian == 0) forked_guardian_main(link[1], group);
        if (guardian > 0) ::setpgid(guardian, group); // here as well, so it is in the group before we go on
    }
    ::close(link[1]);
    if (guardian < 0) {
        ::close(link[0]);
        return {-1, -1};
    }
    return {guardian, link[0]};
}

int open_file_stream(const std::filesystem::path& path, bool input) {
    if (input) return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// The program argv[0] names, found in PATH as execvp would; empty when none.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

// In the detached grandchild: plain system calls only.
[[noreturn]] void exec_detached(const char* program, char* const* argv, char* const* envp, const int (&sources)[3],
                                const char* cwd, int report) {
    for (int target = 0; target < 3; ++target) {
        if (sources[target] == -2) continue; // inherited
        if (sources[target] < 0 || ::dup2(sources[target], target) < 0) {
            const int e = sources[target] < 0 ? EBADF : errno;
            (void)!::write(report, &e, sizeof e);
            ::_exit(127);
        }
    }
    if (report != 3) {
        ::dup3(report, 3, O_CLOEXEC);
        report = 3;
    }
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
        for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    if (*cwd && ::chdir(cwd) != 0) {
        const int e = errno;
        (void)!::write(report, &e, sizeof e);
        ::_exit(127);
    }
    reset_signals();
    ::execve(program, argv, envp);
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
}

bool read_all(int fd, void* into, std::size_t size) {
    auto* out = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void pipe_output(ProcessOptions& options, StdioPipes& pipes) {
    options.stdin_stream = Stream::null_device();
    options.stdout_stream = Stream::pipe();
    options.stderr_stream = Stream::pipe();
    options.pipes = &pipes;
}

EnvEntries child_environment(const ProcessOptions& options) {
    if (options.env) return *options.env;
    return environment_from(options.env_base, options.env_set);
}

int shell_exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::shared_ptr<OwnedProcess> OwnedProcess::spawn(const ProcessOptions& options) {
    if (options.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command");
    const auto streams = streams_of(options, false);
    OpenedFds child_ends;  // closed here once the child has them
    OpenedFds parent_ends; // handed to the caller on success
    int parent[3] = {-1, -1, -1};
    int sources[3] = {-1, -1, -1}; // -2: inherited, -3: same as standard output
    for (int i = 0; i < 3; ++i) {
        const Stream& s = streams[static_cast<std::size_t>(i)];
        switch (s.kind) {
            case Stream::Kind::pipe: {
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
                const bool input = i == 0;
                sources[i] = child_ends.keep(input ? fds[0] : fds[1]);
                parent[i] = parent_ends.keep(input ? fds[1] : fds[0]);
                break;
            }
            case Stream::Kind::file:
                sources[i] = open_file_stream(s.path, i == 0);
                if (sources[i] < 0) fail_to_start(errno, options.argv[0]);
                child_ends.keep(sources[i]);
                break;
            case Stream::Kind::descriptor: sources[i] = s.fd; break;
            case Stream::Kind::inherited: sources[i] = -2; break;
            case Stream::Kind::same_as_stdout: sources[i] = i == 2 ? -3 : -1; break;
            default: break;
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int i = 0; i < 3; ++i) {
        if (sources[i] >= 0) posix_spawn_file_actions_adddup2(&actions, sources[i], i);
        else if (sources[i] == -3) posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else if (sources[i] == -1)
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Only the three standard streams: a descriptor of ours (another child's
    // pipe, a socket) would otherwise stay open for as long as this child runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    in_group_with_default_signals(attr, 0);

    Words words(options);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, words.argv[0], &actions, &attr, words.argv.data(), words.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) fail_to_start(rc, options.argv[0]);
    parent_ends.fds.clear(); // the caller's now
    if (options.pipes) *options.pipes = {parent[0], parent[1], parent[2]};
    else
        for (int fd : parent)
            if (fd >= 0) ::close(fd);
    std::shared_ptr<OwnedProcess> process(new OwnedProcess(pid));
    // Opened while the child is unreaped, so it names this child and no later
    // holder of its pid.
    process->pidfd_ = child_reaper::open_pidfd(pid);
    if (options.end_with_parent) std::tie(process->guardian_pid_, process->guardian_fd_) = start_guardian(pid);
    // Reaped as soon as it ends, polled or not.
    if (process->pidfd_ >= 0)
        child_reaper::when_ended(::fcntl(process->pidfd_, F_DUPFD_CLOEXEC, 3),
                                 [weak = std::weak_ptr<OwnedProcess>(process)] {
                                     if (auto held = weak.lock()) held->poll();
                                 });
    return process;
}

OwnedProcess::~OwnedProcess() {
    reap(false);
    std::lock_guard lock(mutex_);
    const bool ended = exit_code_.has_value();
    release_guardian(ended);
    // Dropped while it runs: the guardian stops it, and nobody else is left to
    // wait for it.
    if (!ended && pidfd_ >= 0) child_reaper::reap_when_ended(std::exchange(pidfd_, -1));
    if (pidfd_ >= 0) ::close(pidfd_);
}

void OwnedProcess::release_guardian(bool child_ended) {
    if (guardian_fd_ < 0) return;
    if (child_ended) {
        const char quit = 'q';
        ::send(guardian_fd_, &quit, 1, MSG_NOSIGNAL); // it may have ended with the group already
    }
    ::close(std::exchange(guardian_fd_, -1));
    const pid_t guardian = std::exchange(guardian_pid_, -1);
    if (child_ended) {
        ::waitpid(guardian, nullptr, 0); // it leaves at once
        return;
    }
    // It stops the group now, which takes up to a second.
    const int guardian_fd = child_reaper::open_pidfd(guardian);
    if (guardian_fd >= 0) child_reaper::reap_when_ended(guardian_fd);
    else ::waitpid(guardian, nullptr, 0);
}

std::optional<int> OwnedProcess::reap(bool block) {
    std::lock_guard lock(mutex_);
    if (exit_code_) return exit_code_;
    // Whether it has ended, seen without reaping it: until it is reaped its
    // number, and its group's, are still its own, so what it leaves in its
    // group can be told from whatever takes the number later.
    siginfo_t info{};
    const idtype_t by = pidfd_ >= 0 ? P_PIDFD : P_PID;
    const id_t id = pidfd_ >= 0 ? static_cast<id_t>(pidfd_) : static_cast<id_t>(pid_);
    int r = 0;
    do {
        r = ::waitid(by, id, &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        if (errno == ECHILD) {
            exit_code_ = -1; // reaped elsewhere: it has ended all the same
            release_guardian(true);
        }
        return exit_code_;
    }
    if (info.si_pid == 0) return std::nullopt; // it still runs
    for (const ProcessId& member : process_group(pid_))
        if (member.pid != pid_ && member.pid != guardian_pid_) left_in_group_.push_back(member);
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == pid_) {
        status_ = status;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    } else {
        exit_code_ = -1;
    }
    release_guardian(true);
    return exit_code_;
}

bool OwnedProcess::group_known() const {
    if (!exit_code_) return true;
    return std::any_of(left_in_group_.begin(), left_in_group_.end(),
                       [this](const ProcessId& member) { return in_group(member, pid_); });
}

std::optional<int> OwnedProcess::poll() {
    return reap(false);
}

std::optional<int> OwnedProcess::wait_status() {
    if (!reap(false)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return status_ ? status_ : std::optional<int>(255 << 8);
}

bool process_running(const std::shared_ptr<OwnedProcess>& process) noexcept {
    if (!process) return false;
    try {
        return !process->poll().has_value();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a child whose state cannot be read counts as ended");
        return false;
    }
}

int OwnedProcess::wait(double limit) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    while (true) {
        if (auto code = poll()) return *code;
        if (Clock::now() >= deadline) throw ProcessTimeout("process " + std::to_string(pid_) + " still runs");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int OwnedProcess::wait() {
    // Waits for the exit without reaping (the zombie keeps the pid reserved)
    // and without the lock, so a stop from another thread is never held up.
    // By its process descriptor where there is one: the reaper may have reaped
    // it meanwhile, and its pid be another child's by now.
    siginfo_t info{};
    const idtype_t by = pidfd_ >= 0 ? P_PIDFD : P_PID;
    const id_t id = pidfd_ >= 0 ? static_cast<id_t>(pidfd_) : static_cast<id_t>(pid_);
    while (::waitid(by, id, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    return *reap(true);
}

bool OwnedProcess::signal_group(int sig) {
    // Under the lock the child cannot be reaped meanwhile. Once it has been, a
    // member it left in the group holds the group's number: while one is
    // there, no other process can have been given it.
    std::lock_guard lock(mutex_);
    if (!group_known()) return false;
    return ::kill(-pid_, sig) == 0;
}

std::vector<ProcessId> OwnedProcess::tree() {
    std::lock_guard lock(mutex_);
    if (!exit_code_) return process_tree(pid_);
    std::vector<ProcessId> out;
    // The group's number is still the child's while a member it left is in
    // it; the child's own number is nobody's of ours any more.
    if (group_known())
        for (const ProcessId& p : process_tree(pid_))
            if (p.pid != pid_) out.push_back(p);
    for (const ProcessId& member : left_in_group_)
        if (process_alive(member) && std::find(out.begin(), out.end(), member) == out.end()) out.push_back(member);
    return out;
}

void OwnedProcess::terminate() {
    // Under the lock the child cannot be reaped meanwhile: the number is still its own.
    std::lock_guard lock(mutex_);
    if (!exit_code_) ::kill(pid_, SIGTERM);
}

void OwnedProcess::kill() {
    std::lock_guard lock(mutex_);
    if (!exit_code_) ::kill(pid_, SIGKILL);
}

void OwnedProcess::kill_group_and_wait() {
    signal_group(SIGKILL);
    wait();
}

pid_t start_detached(const ProcessOptions& options) {
    if (options.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command");
    const auto streams = streams_of(options, true);
    OpenedFds opened;
    int sources[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        const Stream& s = streams[static_cast<std::size_t>(i)];
        int fd = -1;
        switch (s.kind) {
            case Stream::Kind::inherited: sources[i] = -2; continue;
            case Stream::Kind::descriptor: fd = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 3); break;
            case Stream::Kind::file: fd = open_file_stream(s.path, i == 0); break;
            case Stream::Kind::same_as_stdout:
                if (i == 2 && sources[1] >= 0) fd = ::fcntl(sources[1], F_DUPFD_CLOEXEC, 3);
                else if (i == 2 && sources[1] == -2) {
                    sources[i] = -2;
                    continue;
                }
                break;
            case Stream::Kind::pipe:
                throw std::system_error(EINVAL, std::generic_category(), "a detached child has no pipes");
            default: fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC); break;
        }
        if (fd < 0) fail_to_start(errno ? errno : EBADF, options.argv[0]);
        // At 3 or above, so a later dup2 onto 0..2 never overwrites another source.
        if (fd < 3) {
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
            if (fd < 0) fail_to_start(errno, options.argv[0]);
        }
        sources[i] = opened.keep(fd);
    }
    Words words(options);
    const std::string program = find_program(options.argv[0]);
    if (program.empty()) fail_to_start(ENOENT, options.argv[0]);
    const std::string cwd = options.cwd.string();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    for (int& end : report)
        if (end < 3) {
            const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
            ::close(end);
            end = moved;
        }
    const pid_t middle = ::_Fork();
    if (middle == 0) {
        // A session of its own; the grandchild then belongs to nobody here.
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::_Fork();
        if (grandchild == 0)
            exec_detached(program.c_str(), words.argv.data(), words.envp.data(), sources, cwd.c_str(), report[1]);
        (void)!::write(report[1], &grandchild, sizeof grandchild);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    if (middle < 0) {
        const int e = errno;
        ::close(report[0]);
        fail_to_start(e, options.argv[0]);
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
    pid_t pid = -1;
    int exec_error = 0;
    const bool got_pid = read_all(report[0], &pid, sizeof pid) && pid > 0;
    const bool failed = got_pid && read_all(report[0], &exec_error, sizeof exec_error);
    ::close(report[0]);
    if (!got_pid) fail_to_start(EAGAIN, options.argv[0]);
    if (failed) fail_to_start(exec_error, options.argv[0]);
    return pid;
}

} // namespace pavo_process
