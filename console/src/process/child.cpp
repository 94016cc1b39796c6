#include "process/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace brindle::process {

namespace {

// Descriptors opened for one start, closed on every way out but the ones kept.
struct OpenedFds {
    std::vector<int> fds;
    ~OpenedFds() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int keep(int fd) {
        fds.push_back(fd);
        return fd;
    }
    void release(int fd) {
        for (int& f : fds)
            if (f == fd) f = -1;
    }
};

// The terminal among our standard streams whose foreground we hold; -1 when none.
int foreground_terminal() {
    for (int fd = 0; fd < 3; ++fd)
        if (::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp()) return fd;
    return -1;
}

// tcsetpgrp from a background group, with SIGTTOU held off so the call does
// not stop this program.
void give_terminal(int fd, pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
    while (::tcsetpgrp(fd, group) != 0 && errno == EINTR) {}
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

std::string StartError::message() const {
    if (code == ENOENT && program.find('/') == std::string::npos)
        return "cannot start " + program + ": not found in PATH";
    return "cannot start " + program + ": " + std::strerror(code);
}

Child::Child(pid_t pid, const int (&pipes)[3], int terminal_fd, bool end_group_at_exit)
    : pid_(pid), pipes_{pipes[0], pipes[1], pipes[2]}, terminal_fd_(terminal_fd),
      end_group_at_exit_(end_group_at_exit) {}

std::expected<std::unique_ptr<Child>, StartError> Child::start(const Options& options) {
    if (options.argv.empty() || options.argv[0].empty()) return std::unexpected(StartError{"", EINVAL});
    const std::string& program = options.argv[0];
    const Stream streams[3] = {options.terminal ? Stream::inherited : options.stdin_stream,
                               options.terminal ? Stream::inherited : options.stdout_stream,
                               options.terminal ? Stream::inherited : options.stderr_stream};
    OpenedFds child_ends;  // closed here once the child has them
    OpenedFds parent_ends; // the handle's on success
    int parent[3] = {-1, -1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    struct Destroy {
        posix_spawn_file_actions_t* a;
        posix_spawnattr_t* t;
        ~Destroy() {
            posix_spawn_file_actions_destroy(a);
            posix_spawnattr_destroy(t);
        }
    } destroy{&actions, &attr};
    for (int i = 0; i < 3; ++i) {
        switch (streams[i]) {
            case Stream::pipe: {
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(StartError{program, errno});
                const bool input = i == 0;
                posix_spawn_file_actions_adddup2(&actions, child_ends.keep(input ? fds[0] : fds[1]), i);
                parent[i] = parent_ends.keep(input ? fds[1] : fds[0]);
                break;
            }
            case Stream::null_device:
                posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stream::inherited: break;
        }
    }
    const int terminal = options.terminal ? foreground_terminal() : -1;
    // Only the three standard streams: a descriptor of ours (the proxy's
    // socket, the database, another child's pipe) would otherwise stay open
    // for as long as this child runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Done in the child after it has its own group, with its signals still
    // held, so it is in the foreground before it can read a key.
    if (terminal >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&actions, terminal);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    EnvEntries env = options.env ? *options.env : environment_from(options.env_base, options.env_set);
    std::vector<char*> argv, envp;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks argv[0] up in our PATH, not the child's: the program
    // the user's PATH names is the one started.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    if (rc != 0) {
        // The child may have taken the foreground before its exec failed.
        if (terminal >= 0) give_terminal(terminal, ::getpgrp());
        return std::unexpected(StartError{program, rc});
    }
    for (int fd : parent) parent_ends.release(fd);
    return std::unique_ptr<Child>(new Child(pid, parent, terminal, options.end_group_at_exit));
}

Child::~Child() {
    if (!poll()) {
        signal_group(SIGKILL);
        wait();
    }
    for (int& fd : pipes_)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

void Child::close_stdin() {
    if (pipes_[0] >= 0) ::close(std::exchange(pipes_[0], -1));
}

int Child::reap_ended() {
    std::lock_guard lock(mutex_);
    if (status_) return *status_;
    // The zombie still holds the group's number: what is left of the group
    // is ours to stop.
    if (end_group_at_exit_) ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {}
    status_ = r == pid_ ? status : (255 << 8); // reaped elsewhere: it has ended all the same
    if (terminal_fd_ >= 0) take_terminal_back();
    return *status_;
}

void Child::take_terminal_back() {
    give_terminal(terminal_fd_, ::getpgrp());
}

std::optional<int> Child::poll() {
    {
        std::lock_guard lock(mutex_);
        if (status_) return status_;
    }
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) return reap_ended();
        return std::nullopt;
    }
    if (info.si_pid != pid_) return std::nullopt;
    return reap_ended();
}

void Child::follow_stop() {
    int status = 0;
    // Takes the stop report (the child stays stopped).
    while (::waitpid(pid_, &status, WUNTRACED | WNOHANG) < 0 && errno == EINTR) {}
    take_terminal_back();
    ::kill(::getpid(), SIGSTOP); // as the shell's job we belong to: the user sees the job stopped
    // Continued: the child gets the terminal again and goes on.
    give_terminal(terminal_fd_, pid_);
    ::kill(-pid_, SIGCONT);
}

int Child::wait() {
    // Waits for the end without reaping (the zombie keeps the number
    // reserved) and without the lock, so a stop from another thread is never
    // held up.
    const int stopped = terminal_fd_ >= 0 ? WSTOPPED : 0;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (status_) return *status_;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | stopped | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return reap_ended();
        }
        if (info.si_code == CLD_STOPPED) {
            follow_stop();
            continue;
        }
        return reap_ended();
    }
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto status = poll()) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool Child::signal_group(int sig) {
    std::lock_guard lock(mutex_);
    if (status_) return false;
    return ::kill(-pid_, sig) == 0;
}

int Child::stop(std::chrono::milliseconds grace) {
    if (signal_group(SIGTERM))
        if (auto status = wait_for(grace)) return *status;
    signal_group(SIGKILL);
    return wait();
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal: " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

bool succeeded(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace brindle::process
