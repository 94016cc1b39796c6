#include "pavo_process/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "pavo_base/errors.h"
#include "pavo_process/child_reaper.h"
#include "pavo_jobs/executor.h"
#include "pavo_jobs/stop.h"

namespace pavo_process {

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

// Signals the process `id` names through a descriptor of its own. The
// descriptor names whatever held the number when it was opened; read after
// that, the number still names the recorded process (its start time), so the
// two are one process: no other that took the number meanwhile is reached.
void signal_process(const ProcessId& id, int sig) {
    const int fd = child_reaper::open_pidfd(id.pid);
    if (fd < 0) return; // gone
    const auto now = read_stat(id.pid);
    if (now && now->start_time == id.start_time && now->state != 'Z')
        ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0u);
    ::close(fd);
}

void signal_tree(OwnedProcess& root, const std::vector<ProcessId>& tree, int sig) {
    root.signal_group(sig); // the group the child leads, while it is known to be its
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

} // namespace

namespace {

// Every process /proc shows now.
std::map<pid_t, StatLine> all_processes() {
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
    return all;
}

} // namespace

std::vector<ProcessId> process_group(pid_t group) {
    std::vector<ProcessId> out;
    for (const auto& [pid, s] : all_processes())
        if (s.pgrp == group) out.push_back({pid, s.start_time});
    return out;
}

std::vector<ProcessId> process_tree(pid_t root) {
    const std::map<pid_t, StatLine> all = all_processes();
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

bool in_group(const ProcessId& id, pid_t group) {
    const auto s = read_stat(id.pid);
    return s && s->start_time == id.start_time && s->state != 'Z' && s->state != 'X' && s->pgrp == group;
}

void signal_tree(OwnedProcess& root, int sig) {
    signal_tree(root, root.tree(), sig);
}

void terminate_owned_process(const std::shared_ptr<OwnedProcess>& process, double grace) noexcept {
    if (!process) return;
    try {
        if (process->poll()) return;
        auto tree = process->tree();
        signal_tree(*process, tree, SIGTERM);
        if (wait_tree(*process, tree, grace)) return;
        // Something ignored the polite stop (or started children meanwhile).
        merge(tree, process->tree());
        signal_tree(*process, tree, SIGKILL);
        wait_tree(*process, tree, 1.0);
    } catch (...) {
        // The tree could not be read or signalled: the root alone is killed.
        pavo_base::drop_error(std::current_exception(), "the root alone is killed");
        try {
            process->kill();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[pavo-process] process %d was not stopped: %s\n", static_cast<int>(process->pid()),
                         e.what());
        }
    }
}

namespace {

// Waits up to 60 s for a killed root to end, then reaps it; returns at once
// when `stop` is asked.
void reap_stopped(OwnedProcess& process, const pavo_jobs::Stop& stop) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    try {
        while (!process.poll()) {
            if (stop.wait_for(std::chrono::milliseconds(20))) return;
            if (Clock::now() >= deadline) {
                std::fprintf(stderr, "[pavo-process] stopped process %d still runs\n", static_cast<int>(process.pid()));
                return;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[pavo-process] stopped process %d was not reaped: %s\n", static_cast<int>(process.pid()),
                     e.what());
    }
}

} // namespace

void terminate_owned_process_nowait(const std::shared_ptr<OwnedProcess>& process) noexcept {
    if (!process) return;
    try {
        if (process->poll()) return;
        signal_tree(*process, SIGKILL);
        // Reap the root in the background so no zombie stays behind. The
        // program's end stops the wait: what is left of the root goes with
        // the program then.
        auto stop = std::make_shared<pavo_jobs::Stop>();
        pavo_jobs::start_background(
            "stopped process reaper", [process, stop] { reap_stopped(*process, *stop); }, [stop] { stop->ask(); });
    } catch (...) {
        // The tree could not be read or signalled: the root alone is killed.
        pavo_base::drop_error(std::current_exception(), "the root alone is killed");
        try {
            process->kill();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[pavo-process] process %d was not stopped: %s\n", static_cast<int>(process->pid()),
                         e.what());
        }
    }
}

} // namespace pavo_process
