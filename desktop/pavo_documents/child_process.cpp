#include "pavo_documents/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "pavo_base/text.h"
#include "pavo_documents/errors.h"

extern char** environ;

namespace pavo_documents {

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void close_end(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

std::string decode_output(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const char32_t cp = pavo_base::decode_utf8(bytes, pos);
        if (cp == U'\r') {
            out.push_back('\n');
            if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
        } else {
            pavo_base::append_utf8(out, cp);
        }
    }
    return out;
}

ChildResult run_child(const std::vector<std::string>& argv,
                      const std::optional<std::map<std::string, std::string>>& env, double timeout_seconds,
                      const std::optional<OutputLimit>& output_limit) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program to run");
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    if (env) {
        for (const auto& [k, v] : *env) env_strings.push_back(k + "=" + v);
        for (std::string& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
    out.close_end(1);
    err.close_end(1);

    std::string captured[2];
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    int open_streams = 2;
    bool timed_out = false;
    char buf[65536];
    while (open_streams > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                captured[i].append(buf, static_cast<std::size_t>(n));
                if (output_limit && captured[0].size() + captured[1].size() > output_limit->bytes) {
                    ::kill(-pid, SIGKILL);
                    wait_status(pid);
                    throw DocumentLimitError(output_limit->message);
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    if (!timed_out) {
        // Both streams closed: wait for the exit, still within the limit.
        while (true) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                ChildResult result;
                result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                result.stdout_text = decode_output(captured[0]);
                result.stderr_text = decode_output(captured[1]);
                return result;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                break;
            }
            ::usleep(2000);
        }
    }
    ::kill(-pid, SIGKILL);
    wait_status(pid);
    throw ProcessTimeout("命令执行超时（" + std::to_string(static_cast<long long>(timeout_seconds)) + " 秒）：" +
                         argv[0]);
}

} // namespace pavo_documents
