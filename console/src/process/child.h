// The one way the console program starts a child process.
//
// Every child starts from separate arguments (no shell; argv[0] is looked up
// in PATH when it has no '/'), leads a process group of its own, has only its
// three standard streams open (no socket, database or pipe of ours leaks into
// it), every signal at its default and none blocked, and the environment of
// environment.h that its caller chooses.
//
// A child that needs the terminal (an editor, an agent CLI resumed in the
// foreground) gets our three streams and, while it runs, the terminal's
// foreground: Ctrl-C and Ctrl-Z reach its group, not us. When it ends the
// terminal is ours again; when it is stopped (Ctrl-Z) we take the terminal
// back and stop with it, as a shell's job would, and hand it over again once
// continued.
//
// Only processes this program started are ever signalled, always by their
// recorded group while the child is unreaped (so the number is nobody else's).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process/environment.h"

namespace brindle::process {

// Why a child did not start: the program's name and the system's error number.
struct StartError {
    std::string program;
    int code = 0;
    // "cannot start <program>: <reason>" ("not found in PATH" for a missing program).
    std::string message() const;
};

// Where one standard stream of a child goes.
enum class Stream {
    null_device,
    pipe,      // the parent's end is the child handle's (`stdin_fd`, `stdout_fd`, `stderr_fd`)
    inherited, // ours
};

struct Options {
    std::vector<std::string> argv;
    // The child's whole environment exactly as the caller built it; when
    // absent, `env_base` with `env_set` over it.
    std::optional<EnvEntries> env;
    EnvBase env_base = EnvBase::allow_list;
    EnvSettings env_set;
    std::filesystem::path cwd; // empty: ours
    Stream stdin_stream = Stream::null_device;
    Stream stdout_stream = Stream::null_device;
    Stream stderr_stream = Stream::null_device;
    // Hands over the terminal: the three streams are ours (whatever the fields
    // above say) and the child's group is the terminal's foreground while it
    // runs. Without a terminal in the foreground the streams are still ours.
    bool terminal = false;
    // Stops what is left of the child's group (a grandchild that holds a pipe)
    // once the child itself has ended.
    bool end_group_at_exit = false;
};

class Child {
public:
    static std::expected<std::unique_ptr<Child>, StartError> start(const Options& options);
    // A child that still runs is killed with its group and reaped: none
    // outlives its handle, none is left a zombie.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The parent's ends of the streams that are pipes (-1 where none); the
    // handle closes them, `close_stdin` sends end-of-input early.
    int stdin_fd() const { return pipes_[0]; }
    int stdout_fd() const { return pipes_[1]; }
    int stderr_fd() const { return pipes_[2]; }
    void close_stdin();

    // Nothing while it runs; its raw wait status once it ended.
    std::optional<int> poll();
    // Waits however long it takes, without holding the handle's lock (a stop
    // from another thread is never held up); the raw wait status.
    int wait();
    // Waits up to `limit`; nothing when it still runs then.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // Sends `sig` to the child's group while the child is unreaped; false once it ended.
    bool signal_group(int sig);
    // SIGTERM to the group, up to `grace` for the child to end, then SIGKILL
    // to the group; the raw wait status.
    int stop(std::chrono::milliseconds grace);

private:
    Child(pid_t pid, const int (&pipes)[3], int terminal_fd, bool end_group_at_exit);
    // Reaps the child once `waitid` (without reaping) has seen it end.
    int reap_ended();
    // A child stopped while holding the terminal: we stop too, then hand it over again.
    void follow_stop();
    void take_terminal_back();

    const pid_t pid_;
    int pipes_[3];
    const int terminal_fd_; // -1: the child was not given the terminal
    const bool end_group_at_exit_;
    std::mutex mutex_;
    std::optional<int> status_;
};

// The exit code of a raw wait status: the code, or 128 + the signal.
int exit_code(int status);
// "exit status: N" or "signal: N (Name)".
std::string status_text(int status);
// True for a child that exited with 0.
bool succeeded(int status);

} // namespace brindle::process
