#include "pavo_process/process_tree.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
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
    signal_processes(tree, sig);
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

// The last resort of both stops: SIGKILL to the root alone. Any error of the
// kill is ignored and nothing is reported.
void kill_root_alone(OwnedProcess& process) noexcept {
    try {
        process.kill();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the kill is the stop's last step: nothing is left to try");
    }
}

// The graceful stop of a tree that could not be read or signalled: SIGTERM to
// the root alone and up to 2 s for its end; when terminating or that wait
// fails, SIGKILL to it.
void stop_root_alone(OwnedProcess& process) noexcept {
    try {
        process.terminate();
        process.wait(2.0);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the root is killed instead");
        kill_root_alone(process);
    }
}

void merge(std::vector<ProcessId>& into, const std::vector<ProcessId>& more) {
    for (const auto& id : more)
        if (std::find(into.begin(), into.end(), id) == into.end()) into.push_back(id);
}

} // namespace

void signal_tree(OwnedProcess& root, int sig) {
    signal_tree(root, root.tree(), sig);
}

void signal_processes(const std::vector<ProcessId>& ids, int sig) {
    for (const auto& id : ids) signal_process(id, sig);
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
        // The tree could not be read or signalled: the root alone is stopped.
        pavo_base::drop_error(std::current_exception(), "the root alone is stopped");
        stop_root_alone(*process);
    }
}

namespace {

// Waits up to 60 s for a killed root to end, then reaps it; returns at once
// when `stop` is asked. Silent: a root that outlives the wait is reaped by
// the program's reaper once it ends (child_reaper.h).
void reap_stopped(OwnedProcess& process, const pavo_jobs::Stop& stop) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    try {
        while (!process.poll()) {
            if (stop.wait_for(std::chrono::milliseconds(20))) return;
            if (Clock::now() >= deadline) return;
        }
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the program's reaper reaps it once it ends");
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
        kill_root_alone(*process);
    }
}

} // namespace pavo_process
