// Owned child processes of the agent adapters and their whole trees.
//
// Only processes this program started are ever stopped, always by their
// recorded id. A child starts as the leader of a process group of its own; a
// stop addresses the group and, because a descendant may have left the group
// (setsid, setpgid), also every descendant found through /proc before the
// signals go out. Each process found is remembered with its start time, so a
// pid that the system hands to somebody else in the meantime is never signalled.
//
// A child never outlives this program: beside it runs a small guardian, a fork
// of this program that joins the child's process group and only waits on a
// socket to us. When this program ends in any way (a crash or SIGKILL included)
// the socket closes and the guardian stops the group; while we live it does
// nothing, and it leaves quietly once the child has ended.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/loopback.h"

namespace pavo_runtime {

// A wait that reached its limit while the process still ran.
class ProcessTimeout : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// The parent's ends of a child's standard streams (close-on-exec; the caller
// closes them).
struct StdioPipes {
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

struct SpawnOptions {
    std::vector<std::string> argv; // argv[0] is looked up in PATH when it has no '/'
    // The child's whole environment; nullopt inherits ours.
    std::optional<std::vector<std::string>> env;
    std::filesystem::path cwd; // empty: ours
    // Where standard output and error go (appended); empty: the null device.
    std::filesystem::path stdout_path;
    std::filesystem::path stderr_path;
    // When set, the three standard streams are pipes instead (the paths above
    // are not used) and their parent ends are stored here.
    StdioPipes* pipes = nullptr;
    // Stop the child's process group when this program ends or drops the
    // handle while the child still runs (see above).
    bool end_with_parent = true;
};

class OwnedProcess {
public:
    // Starts the child in a new process group; throws std::system_error.
    static std::shared_ptr<OwnedProcess> spawn(const SpawnOptions& options);
    ~OwnedProcess();
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Nothing while it runs; its exit code once it ended (minus the signal
    // number when a signal ended it).
    std::optional<int> poll();
    // Waits up to `seconds`; throws ProcessTimeout when it still runs then.
    int wait(double seconds);
    void terminate(); // SIGTERM to this process only
    void kill();      // SIGKILL to this process only

private:
    explicit OwnedProcess(pid_t pid) : pid_(pid) {}
    std::optional<int> reap(bool block);
    // Lets the guardian go: quietly once the child has ended (`child_ended`),
    // else it stops the child's group first.
    void release_guardian(bool child_ended);

    const pid_t pid_;
    std::mutex mutex_;
    std::optional<int> exit_code_;
    pid_t guardian_pid_ = -1;
    int guardian_fd_ = -1;
};

// True while `process` is set and still runs; a process that cannot be polled
// counts as gone.
bool process_running(const std::shared_ptr<OwnedProcess>& process) noexcept;

// 0: Linux needs no flag to keep a child without a console window; kept so the
// adapters read as on every platform.
int creation_flags();

// A free TCP port on 127.0.0.1, released again before returning.
inline int reserve_loopback_port() {
    return pavo_base::free_loopback_port();
}

// Polls `check` every 0.12 s until it answers true (true), the process ends or
// the time is up (false). Errors of `check` count as "not yet".
bool wait_for_health(const std::function<bool()>& check, OwnedProcess& process, double timeout);

// Graceful stop of the process and its whole tree: SIGTERM to all of it, up to
// `grace` seconds for everything to end, then SIGKILL to what is left and up
// to 1 s more. Never reports an error.
void terminate_owned_process(const std::shared_ptr<OwnedProcess>& process, double grace = 1.0) noexcept;
// Immediate stop while the application closes: SIGKILL to the whole tree, no
// waiting (the root is reaped in the background).
void terminate_owned_process_nowait(const std::shared_ptr<OwnedProcess>& process) noexcept;

// The processes of a tree as /proc shows them now: the root, its process group
// and every descendant by parent id, each with its start time.
struct ProcessId {
    pid_t pid = 0;
    unsigned long long start_time = 0;
    bool operator==(const ProcessId&) const = default;
};
std::vector<ProcessId> process_tree(pid_t root);
// True while the process runs (a zombie counts as ended).
bool process_alive(const ProcessId& id);

// The last `max_chars` code points of a log file, U+FFFD for broken bytes, CR LF
// as LF, trimmed; empty when it cannot be read.
std::string tail_text(const std::filesystem::path& path, std::size_t max_chars = 2400);

// Writes `content` to "<name>.tmp" beside the target (folders created) and
// renames it over the target. Errors reach the caller.
void atomic_write_text(const std::filesystem::path& path, std::string_view content);

} // namespace pavo_runtime
