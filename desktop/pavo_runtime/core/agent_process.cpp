#include "pavo_runtime/core/agent_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"

extern char** environ;

namespace pavo_runtime {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(s);
}

struct StatLine {
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = '?';
    unsigned long long start_time = 0;
};

std::optional<StatLine> read_stat(pid_t pid) {
    // Plain reads: a process that ends while it is read fails the read (ESRCH),
    // which a file stream would throw.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string line(buf, static_cast<std::size_t>(n));
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    StatLine s;
    std::string skip;
    rest >> s.state >> s.ppid >> s.pgrp;
    // Fields 6 to 21 come before the start time (field 22).
    for (int i = 6; i <= 21 && rest; ++i) rest >> skip;
    rest >> s.start_time;
    if (!rest) return std::nullopt;
    return s;
}

void signal_process(const ProcessId& id, int sig) {
    const auto now = read_stat(id.pid);
    if (!now || now->start_time != id.start_time || now->state == 'Z') return;
    ::kill(id.pid, sig);
}

void signal_tree(pid_t root, const std::vector<ProcessId>& tree, int sig) {
    ::kill(-root, sig); // the group the child leads
    for (const auto& id : tree) signal_process(id, sig);
}

bool tree_gone(OwnedProcess& root, const std::vector<ProcessId>& tree) {
    if (!root.poll()) return false;
    return std::none_of(tree.begin(), tree.end(), [](const ProcessId& id) { return process_alive(id); });
}

bool wait_tree(OwnedProcess& root, const std::vector<ProcessId>& tree, double limit) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds(limit));
    while (true) {
        if (tree_gone(root, tree)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void merge(std::vector<ProcessId>& into, const std::vector<ProcessId>& more) {
    for (const auto& id : more)
        if (std::find(into.begin(), into.end(), id) == into.end()) into.push_back(id);
}

int open_output(const std::filesystem::path& path) {
    if (path.empty()) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// The guardian, in the forked copy of this program: from here on only calls
// that are safe after a fork of a threaded program (plain system calls).
[[noreturn]] void guardian_main(int link, pid_t group) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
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

// Forks the guardian of `group`; on any failure the child simply runs without one.
std::pair<pid_t, int> start_guardian(pid_t group) {
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) return {-1, -1};
    const pid_t guardian = ::fork();
    if (guardian == 0) guardian_main(link[1], group);
    ::close(link[1]);
    if (guardian < 0) {
        ::close(link[0]);
        return {-1, -1};
    }
    ::setpgid(guardian, group); // here as well, so it is in the group before we go on
    return {guardian, link[0]};
}

} // namespace

std::shared_ptr<OwnedProcess> OwnedProcess::spawn(const SpawnOptions& options) {
    if (options.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command");
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int out = -1;
    int err = -1;
    // Child ends of the pipes (closed here after the spawn) and parent ends.
    int child_in = -1;
    int parent[3] = {-1, -1, -1};
    if (options.pipes) {
        int fds[3][2];
        for (int i = 0; i < 3; ++i) {
            if (::pipe2(fds[i], O_CLOEXEC) != 0) {
                const int e = errno;
                for (int j = 0; j < i; ++j) ::close(fds[j][0]), ::close(fds[j][1]);
                posix_spawn_file_actions_destroy(&actions);
                posix_spawnattr_destroy(&attr);
                throw std::system_error(e, std::generic_category(), "pipe");
            }
        }
        child_in = fds[0][0], parent[0] = fds[0][1];
        out = fds[1][1], parent[1] = fds[1][0];
        err = fds[2][1], parent[2] = fds[2][0];
        posix_spawn_file_actions_adddup2(&actions, child_in, 0);
    } else {
        out = open_output(options.stdout_path);
        err = open_output(options.stderr_path);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.env) {
        for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), options.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    if (child_in >= 0) ::close(child_in);
    if (rc != 0) {
        for (int fd : parent)
            if (fd >= 0) ::close(fd);
        throw std::system_error(rc, std::generic_category(), "cannot start " + options.argv[0]);
    }
    if (options.pipes) *options.pipes = {parent[0], parent[1], parent[2]};
    std::shared_ptr<OwnedProcess> process(new OwnedProcess(pid));
    if (options.end_with_parent) std::tie(process->guardian_pid_, process->guardian_fd_) = start_guardian(pid);
    return process;
}

OwnedProcess::~OwnedProcess() {
    reap(false);
    std::lock_guard lock(mutex_);
    release_guardian(exit_code_.has_value());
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
    if (::waitpid(guardian, nullptr, WNOHANG) == 0)
        std::thread([guardian] { ::waitpid(guardian, nullptr, 0); }).detach();
}

std::optional<int> OwnedProcess::reap(bool block) {
    std::lock_guard lock(mutex_);
    if (exit_code_) return exit_code_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    } else if (r < 0 && errno == ECHILD) {
        exit_code_ = -1; // reaped elsewhere: it has ended all the same
    }
    if (exit_code_) release_guardian(true);
    return exit_code_;
}

std::optional<int> OwnedProcess::poll() {
    return reap(false);
}

bool process_running(const std::shared_ptr<OwnedProcess>& process) noexcept {
    if (!process) return false;
    try {
        return !process->poll().has_value();
    } catch (...) {
        return false;
    }
}

int OwnedProcess::wait(double limit) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds(limit));
    while (true) {
        if (auto code = poll()) return *code;
        if (Clock::now() >= deadline) throw ProcessTimeout("process " + std::to_string(pid_) + " still runs");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void OwnedProcess::terminate() {
    if (!poll()) ::kill(pid_, SIGTERM);
}
void OwnedProcess::kill() {
    if (!poll()) ::kill(pid_, SIGKILL);
}

int creation_flags() {
    return 0;
}

bool wait_for_health(const std::function<bool()>& check, OwnedProcess& process, double timeout) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds(timeout));
    while (Clock::now() < deadline) {
        if (process.poll()) return false;
        try {
            if (check()) return true;
        } catch (...) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    return false;
}

std::vector<ProcessId> process_tree(pid_t root) {
    std::map<pid_t, StatLine> all;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || !end || *end != '\0') continue;
            if (auto s = read_stat(static_cast<pid_t>(pid))) all.emplace(static_cast<pid_t>(pid), *s);
        }
        ::closedir(dir);
    }
    std::vector<ProcessId> out;
    std::vector<pid_t> frontier;
    auto add = [&](pid_t pid) {
        const auto it = all.find(pid);
        if (it == all.end()) return;
        const ProcessId id{pid, it->second.start_time};
        if (std::find(out.begin(), out.end(), id) != out.end()) return;
        out.push_back(id);
        frontier.push_back(pid);
    };
    add(root);
    for (const auto& [pid, s] : all)
        if (s.pgrp == root) add(pid);
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, s] : all)
            if (s.ppid == parent) add(pid);
    }
    return out;
}

bool process_alive(const ProcessId& id) {
    const auto s = read_stat(id.pid);
    return s && s->start_time == id.start_time && s->state != 'Z' && s->state != 'X';
}

void terminate_owned_process(const std::shared_ptr<OwnedProcess>& process, double grace) noexcept {
    if (!process) return;
    try {
        if (process->poll()) return;
        const pid_t root = process->pid();
        auto tree = process_tree(root);
        signal_tree(root, tree, SIGTERM);
        if (wait_tree(*process, tree, grace)) return;
        // Something ignored the polite stop (or started children meanwhile).
        merge(tree, process_tree(root));
        signal_tree(root, tree, SIGKILL);
        wait_tree(*process, tree, 1.0);
    } catch (...) {
        try {
            process->kill();
        } catch (...) {}
    }
}

void terminate_owned_process_nowait(const std::shared_ptr<OwnedProcess>& process) noexcept {
    if (!process) return;
    try {
        if (process->poll()) return;
        const pid_t root = process->pid();
        signal_tree(root, process_tree(root), SIGKILL);
        // Reap the root in the background so no zombie stays behind.
        std::thread([process] {
            try {
                process->wait(60);
            } catch (...) {}
        }).detach();
    } catch (...) {
        try {
            process->kill();
        } catch (...) {}
    }
}

std::string tail_text(const std::filesystem::path& path, std::size_t max_chars) {
    auto bytes = pavo_base::read_file_bytes(path);
    if (!bytes) return {};
    std::string text;
    text.reserve(bytes->size());
    const std::string_view raw = *bytes;
    for (std::size_t pos = 0; pos < raw.size();) {
        const char32_t cp = pavo_base::decode_utf8(raw, pos);
        if (cp == U'\r') {
            if (pos < raw.size() && raw[pos] == '\n') continue; // CR LF -> LF
            text.push_back('\n');
            continue;
        }
        pavo_base::append_utf8(text, cp);
    }
    const std::size_t length = pavo_base::cp_length(text);
    std::string_view tail = text;
    if (length > max_chars) tail = pavo_base::cp_slice(text, static_cast<std::int64_t>(length - max_chars));
    return std::string(pavo_base::strip(tail));
}

void atomic_write_text(const std::filesystem::path& path, std::string_view content) {
    pavo_base::AtomicWriteOptions options;
    options.temp_name = path.filename().string() + ".tmp";
    options.remove_temp_on_failure = false;
    options.folder_mode = std::filesystem::perms::owner_all;
    pavo_base::atomic_write_file(path, content, options);
}

} // namespace pavo_runtime
