// The one way the desktop program starts a child process.
//
// Every child starts from separate arguments (no shell; argv[0] is looked up
// in PATH when it has no '/'), with only its three standard streams open (no
// descriptor of ours leaks into it), every signal at its default and none
// blocked, and the environment of environment.h: the allow-list plus what the
// caller sets unless the caller passes the user's environment on purpose.
//
// An owned child leads a process group of its own, and beside it runs a small
// guardian, the program pavo-guardian (no copy of this program's memory),
// that joins the child's group and only waits on a socket to us. When this
// program ends in any way (a crash or SIGKILL included) the socket closes and
// the guardian stops the group; while we live it does nothing, and it leaves
// quietly once the child has ended. Every child is reaped as soon as it ends
// (child_reaper.h), also one whose handle was dropped while it ran.
// Only processes this program started are ever stopped, always by their
// recorded id (see process_tree.h for stopping a whole tree).
//
// A detached child (`start_detached`) is for what must outlive us: the
// desktop opener, the updater at close. It has a session of its own, is
// nobody's child once started (no zombie, no reaper) and also inherits no
// descriptor beyond its standard streams.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_process/environment.h"
#include "pavo_process/process_table.h"

namespace pavo_process {

// A wait that reached its limit while the process still ran.
class ProcessTimeout : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// The parent's ends of a child's standard streams that are pipes
// (close-on-exec; the caller closes them). -1 where a stream is no pipe.
struct StdioPipes {
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Where one standard stream of a child goes.
struct Stream {
    enum class Kind {
        automatic, // see ProcessOptions: a pipe with `pipes`, else the path given, else the null device
        null_device,
        pipe,           // its parent end goes to ProcessOptions::pipes
        file,           // `path`, created 0600 when missing, appended to
        descriptor,     // the caller's `fd` (duplicated; the caller keeps and closes its own)
        same_as_stdout, // standard error only: wherever standard output goes
        inherited,      // ours
    };
    Kind kind = Kind::automatic;
    std::filesystem::path path;
    int fd = -1;

    static Stream null_device() { return {Kind::null_device, {}, -1}; }
    static Stream pipe() { return {Kind::pipe, {}, -1}; }
    static Stream file(std::filesystem::path p) { return {Kind::file, std::move(p), -1}; }
    static Stream descriptor(int fd) { return {Kind::descriptor, {}, fd}; }
    static Stream same_as_stdout() { return {Kind::same_as_stdout, {}, -1}; }
    static Stream inherited() { return {Kind::inherited, {}, -1}; }
};

struct ProcessOptions {
    std::vector<std::string> argv;
    // The child's whole environment exactly as the caller built it; when
    // absent, `env_base` with `env_set` over it.
    std::optional<EnvEntries> env;
    std::filesystem::path cwd; // empty: ours
    // Shorthands for the automatic streams: standard output and error appended
    // to these files (empty: the null device)...
    std::filesystem::path stdout_path;
    std::filesystem::path stderr_path;
    // ...or, when set, every automatic stream is a pipe and the parent ends
    // of all pipes are stored here.
    StdioPipes* pipes = nullptr;
    // Stop the child's process group when this program ends or drops the
    // handle while the child still runs (the guardian).
    bool end_with_parent = true;
    EnvBase env_base = EnvBase::allow_list;
    EnvSettings env_set;
    Stream stdin_stream;
    Stream stdout_stream;
    Stream stderr_stream;
};

// Makes the child's output and errors pipes (their parent ends into `pipes`)
// and its input the null device: the form of every captured run.
void pipe_output(ProcessOptions& options, StdioPipes& pipes);

// The environment `options` gives the child.
EnvEntries child_environment(const ProcessOptions& options);

class OwnedProcess {
public:
    // Starts the child in a new process group; throws std::system_error
    // ("cannot start <program>: <reason>") when it cannot start.
    static std::shared_ptr<OwnedProcess> spawn(const ProcessOptions& options);
    ~OwnedProcess();
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Nothing while it runs; its exit code once it ended (minus the signal
    // number when a signal ended it).
    std::optional<int> poll();
    // The raw wait status once it ended (for callers that report 128 + signal).
    std::optional<int> wait_status();
    // Waits up to `seconds`; throws ProcessTimeout when it still runs then.
    int wait(double seconds);
    // Waits however long it takes (without holding up the calls of other
    // threads meanwhile).
    int wait();
    // Sends `sig` to the child's process group while a member is known to be
    // in it: the unreaped child (its number is its own until it is reaped), or
    // one of the processes it left in its group when it ended. False when no
    // member is known: the group's number may be anybody's by then.
    bool signal_group(int sig);
    // The processes of the child's tree now, each with its start time: while
    // the child is unreaped, it, its group and its descendants; once reaped,
    // what it left in its group and is still there. Never a process that has
    // merely come to hold the child's number.
    std::vector<ProcessId> tree();
    // SIGTERM / SIGKILL to this process only, under the handle's lock: nothing
    // once it has been reaped, when its number may be another process's.
    void terminate();
    void kill();
    // SIGKILL to the child's whole process group (also what is left of it
    // once the child has ended, as signal_group does), then waits for the child.
    void kill_group_and_wait();

private:
    explicit OwnedProcess(pid_t pid) : pid_(pid) {}
    std::optional<int> reap(bool block);
    // Whether a member of the child's group is known (mutex_ held).
    bool group_known() const;
    // Lets the guardian go: quietly once the child has ended (`child_ended`),
    // else it stops the child's group first.
    void release_guardian(bool child_ended);

    const pid_t pid_;
    std::mutex mutex_;
    std::optional<int> exit_code_;
    std::optional<int> status_;
    // The other members of its group when it ended (not its guardian).
    std::vector<ProcessId> left_in_group_;
    pid_t guardian_pid_ = -1;
    int guardian_fd_ = -1;
    int pidfd_ = -1; // the child's process descriptor (-1: none)
};

// True while `process` is set and still runs; a process that cannot be polled
// counts as gone.
bool process_running(const std::shared_ptr<OwnedProcess>& process) noexcept;

// The exit code of a raw wait status: the code, or 128 + the signal.
int shell_exit_code(int status);

// Starts a detached child (the streams default to the null device; `pipes`
// and `end_with_parent` do not apply). Returns its process id; throws
// std::system_error as `spawn` does, also when the program cannot be run.
pid_t start_detached(const ProcessOptions& options);

} // namespace pavo_process
