/*
 * Starts a program with pipes on its standard streams and collects its output on two background
 * threads while the caller writes input, waits or sends signals. The constructor prepares pipes,
 * descriptors, environment and path before the spawn, and starts the readers only once it has
 * succeeded. The readers append to buffers under one mutex and signal one condition variable, on
 * which the waiting calls sleep. The child's end is recorded in a single place, try_reap, which
 * the waiting, polling and killing calls share. A child that reads to the end of its input needs
 * close_stdin before wait, as run_process does.
 */
#include "testing/child_process.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

// What one output stream has given so far. Both fields are guarded by Impl::mutex; the text only
// grows, and closed is set once, when its reader stops.
struct Stream {
    std::string text;
    bool closed = false;
};

// Writing to a child that stopped reading must fail with EPIPE, not end the test run.
void ignore_sigpipe_once() {
    // The setting holds for the whole test process, so the constructor gives the child the default
    // action back.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The map keeps one entry per name, so a change in o.env replaces the inherited value: A=0 with
// {"A", "1"} gives only "A=1".
std::vector<std::string> child_environment(const ChildOptions& o) {
    std::map<std::string, std::string> vars;
    if (!o.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view kv(*e);
            // Split at the first '=', so "A=b=c" is the name A with the value "b=c".
            auto eq = kv.find('=');
            if (eq == std::string_view::npos) continue;
            vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
        }
    }
    for (const auto& [k, v] : o.env) {
        if (v) vars[k] = *v;
        else vars.erase(k);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

} // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    bool group = true;
    // Once the child is reaped its pid may be given to another process, so it must not be waited
    // for again.
    bool reaped = false;
    ExitStatus status;
    int in_fd = -1;
    // A single byte written here stops both readers: neither reads it, so the pipe stays readable
    // for the other.
    int stop_pipe[2] = {-1, -1};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Stream out, err;
    std::thread out_reader, err_reader;

    void read_into(int fd, Stream& s) {
        char buf[8192];
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            // The stop byte wins over output still waiting, so a process that keeps the pipe open
            // cannot hold the thread.
            if (n < 0 || fds[1].revents) break;
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            // Locked only after the read, so callers can take the text while the thread waits for
            // output.
            std::lock_guard lock(mutex);
            s.text.append(buf, static_cast<std::size_t>(r));
            changed.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex);
        s.closed = true;
        changed.notify_all();
    }

    // Searches all the text from its start, so a needle that has already arrived, or came in two
    // reads, is found. A closed stream ends the wait early, and the second search tells which of
    // the two happened.
    bool wait_for(const Stream& s, std::string_view needle, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return s.text.find(needle) != std::string::npos || s.closed; }) &&
               s.text.find(needle) != std::string::npos;
    }

    // With WNOHANG a child still running gives false at once; with 0 the call blocks until it
    // ends. Exit code 3 is stored as {3, 0}, death by SIGKILL as {-1, 9}.
    bool try_reap(int flags) {
        if (reaped) return true;
        int st = 0;
        pid_t r;
        do r = ::waitpid(pid, &st, flags);
        while (r < 0 && errno == EINTR);
        if (r != pid) return false;
        reaped = true;
        if (WIFEXITED(st)) status = {WEXITSTATUS(st), 0};
        else if (WIFSIGNALED(st)) status = {-1, WTERMSIG(st)};
        return true;
    }
};

ChildProcess::ChildProcess(ChildOptions options) : impl_(std::make_unique<Impl>()) {
    if (options.argv.empty()) throw std::runtime_error("ChildProcess: empty argv");
    ignore_sigpipe_once();
    auto& d = *impl_;
    d.group = options.new_process_group;

    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's ends out of the child, which would otherwise hold its own
    // input open and never see it end.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(d.stop_pipe, O_CLOEXEC))
        throw std::runtime_error("ChildProcess: pipe2 failed");

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Every source is first copied above the low numbers, so no dup2 of one
    // action overwrites the source of another (and none maps a fd onto itself,
    // which would keep close-on-exec).
    std::vector<int> temporaries;
    std::vector<std::pair<int, int>> mapping = {{in[0], 0}, {out[1], 1}, {err[1], 2}};
    mapping.insert(mapping.end(), options.pass_fds.begin(), options.pass_fds.end());
    for (auto [from, to] : mapping) {
        // The copies are numbered from 100 up, so targets in pass_fds must stay clear of them.
        int copy = ::fcntl(from, F_DUPFD_CLOEXEC, 100);
        if (copy < 0) throw std::runtime_error("ChildProcess: cannot copy a descriptor");
        temporaries.push_back(copy);
        posix_spawn_file_actions_adddup2(&fa, copy, to);
    }
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored and blocked signals are inherited through exec, so both are reset for the child.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (d.group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's pid its group id, which is why kill can address -pid.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);

    // setpriv asks the kernel for the signal, then becomes the program (same pid).
    if (options.end_with_test && ::access("/usr/bin/setpriv", X_OK) == 0)
        options.argv.insert(options.argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
    // These pointers borrow from options.argv and env_strings, so neither may change before the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_strings = child_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Look argv[0] up in the child's PATH, as a shell would.
    std::string program = options.argv[0];
    if (program.find('/') == std::string::npos) {
        std::string path = "/usr/local/bin:/usr/bin:/bin";
        for (auto& e : env_strings)
            if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
        std::size_t start = 0;
        while (start <= path.size()) {
            auto colon = path.find(':', start);
            std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An empty PATH entry means the current folder: "/a::/b" tries /a, then ".", then /b.
            std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + options.argv[0];
            if (::access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }

    // The error comes back as the result, not in errno.
    int rc = posix_spawn(&d.pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The test must drop its copies of the child's ends, or the readers would never see end of
    // file.
    for (int t : temporaries) ::close(t);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        ::close(d.stop_pipe[0]);
        ::close(d.stop_pipe[1]);
        throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(rc));
    }
    d.in_fd = in[1];
    d.out_reader = std::thread([&d, fd = out[0]] { d.read_into(fd, d.out); });
    d.err_reader = std::thread([&d, fd = err[0]] { d.read_into(fd, d.err); });
}

ChildProcess::~ChildProcess() {
    auto& d = *impl_;
    close_stdin();
    if (!d.reaped) {
        kill(SIGKILL);
        d.try_reap(0);
    } else if (d.group) {
        ::kill(-d.pid, SIGKILL); // stragglers the child left behind
    }
    // Needed before the joins when a process outside the group still holds an output pipe open.
    char c = 1;
    (void)!::write(d.stop_pipe[1], &c, 1);
    d.out_reader.join();
    d.err_reader.join();
    ::close(d.stop_pipe[0]);
    ::close(d.stop_pipe[1]);
}

pid_t ChildProcess::pid() const {
    return impl_->pid;
}

// Blocks while the pipe is full and carries on after a partial write.
bool ChildProcess::write_stdin(std::string_view data) {
    auto& d = *impl_;
    if (d.in_fd < 0) return false;
    while (!data.empty()) {
        ssize_t n = ::write(d.in_fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ChildProcess::close_stdin() {
    if (impl_->in_fd >= 0) ::close(impl_->in_fd);
    impl_->in_fd = -1;
}

std::string ChildProcess::stdout_text() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->out.text;
}

std::string ChildProcess::stderr_text() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->err.text;
}

bool ChildProcess::wait_for_stdout(std::string_view needle, std::chrono::milliseconds limit) const {
    return impl_->wait_for(impl_->out, needle, limit);
}

bool ChildProcess::wait_for_stderr(std::string_view needle, std::chrono::milliseconds limit) const {
    return impl_->wait_for(impl_->err, needle, limit);
}

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds limit) {
    auto& d = *impl_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto step = std::chrono::milliseconds(1);
    while (!d.try_reap(WNOHANG)) {
        // Checked after an attempt to reap, so a limit of zero still reports a child that has
        // ended.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, std::chrono::milliseconds(20));
    }
    // Output still in the pipes belongs to the run; a grandchild that keeps them
    // open must not hold the caller past the limit.
    std::unique_lock lock(d.mutex);
    // The outcome is ignored: the status is returned even if a stream is still open at the
    // deadline, and later output may then be absent.
    d.changed.wait_until(lock, deadline, [&] { return d.out.closed && d.err.closed; });
    return d.status;
}

bool ChildProcess::running() {
    return !impl_->try_reap(WNOHANG);
}

void ChildProcess::kill(int signal) {
    auto& d = *impl_;
    // The group is signalled even after the child is reaped, to reach what it started.
    if (d.group) ::kill(-d.pid, signal);
    else if (!d.reaped) ::kill(d.pid, signal);
}

ExitStatus ChildProcess::kill_and_wait() {
    kill(SIGKILL);
    impl_->try_reap(0);
    return impl_->status;
}

ProcessResult run_process(ChildOptions options, std::string_view input, std::chrono::milliseconds limit) {
    std::string name = options.argv.empty() ? std::string() : options.argv[0];
    ChildProcess child(std::move(options));
    // The readers already drain the output, so a child that echoes a large input does not block
    // both sides. A false result is ignored, since a child may end without reading everything.
    child.write_stdin(input);
    child.close_stdin();
    auto status = child.wait(limit);
    if (!status) {
        child.kill_and_wait();
        throw std::runtime_error(name + " still running after the limit");
    }
    return {*status, child.stdout_text(), child.stderr_text()};
}

} // namespace testing_support
