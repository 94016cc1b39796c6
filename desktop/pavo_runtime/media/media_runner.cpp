#include "pavo_runtime/media/media_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "pavo_base/text.h"

extern char** environ;

namespace pavo_media {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Reads what a pipe holds now; false at end of file.
bool drain(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

} // namespace

std::string decode_output(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const char32_t cp = pavo_base::decode_utf8(bytes, pos);
        if (cp == U'\r') {
            text.push_back('\n');
            if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
            continue;
        }
        pavo_base::append_utf8(text, cp);
    }
    return text;
}

CompletedProcess run_program(const std::vector<std::string>& command, const RunOptions& options) {
    if (command.empty()) throw RunnerError("没有要运行的程序。");
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (options.capture_output) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw RunnerError(std::string("pipe: ") + std::strerror(errno));
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            throw RunnerError(std::string("pipe: ") + std::strerror(errno));
        }
    }
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]), err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture_output) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw RunnerError("无法启动 " + command.front() + "：" + std::strerror(spawned));
    out_write.reset();
    err_write.reset();

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = options.timeout ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(*options.timeout))
                                          : std::chrono::steady_clock::time_point::max();
    Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    CompletedProcess result;
    result.args = command;
    if (options.capture_output) {
        ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
    }
    bool out_open = options.capture_output, err_open = options.capture_output;
    int status = 0;
    bool exited = false;
    for (;;) {
        if (!exited) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) exited = true;
        }
        if (exited) {
            // Whatever the pipes still hold; a grandchild that keeps them open
            // does not hold the run.
            if (out_open) drain(out_read.get(), result.stdout_text);
            if (err_open) drain(err_read.get(), result.stderr_text);
            break;
        }
        int wait_ms = 50;
        if (options.timeout) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                ::killpg(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                throw RunnerTimeout(command.front() + " 运行超过 " + pavo_base::float_repr(*options.timeout) +
                                    " 秒，已被终止。");
            }
            wait_ms = static_cast<int>(
                std::min<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1, 50));
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (process.get() >= 0) fds[count++] = {process.get(), POLLIN, 0};
        if (out_open) fds[count++] = {out_read.get(), POLLIN, 0};
        if (err_open) fds[count++] = {err_read.get(), POLLIN, 0};
        // With a pidfd the exit wakes the poll; without one it polls every 50 ms.
        ::poll(fds, count, process.get() >= 0 ? wait_ms : std::min(wait_ms, 50));
        if (out_open) out_open = drain(out_read.get(), result.stdout_text);
        if (err_open) err_open = drain(err_read.get(), result.stderr_text);
    }
    result.returncode = exit_code(status);
    result.stdout_text = decode_output(result.stdout_text);
    result.stderr_text = decode_output(result.stderr_text);
    return result;
}

} // namespace pavo_media
