// Runs a real child process for a test: its standard input is written by the
// test, its standard output and error are collected in the background, and it
// runs in a process group of its own so that stopping it also stops whatever
// it started.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testing_support {

struct ChildOptions {
    std::vector<std::string> argv; // argv[0] is looked up in PATH when it has no '/'
    // Changes to the test's own environment (std::nullopt removes the variable).
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool clear_env = false;    // start from an empty environment instead
    std::filesystem::path cwd; // empty: the test's working folder
    bool new_process_group = true;
    // Descriptors of the test handed to the child: {test's fd, number in the child}.
    std::vector<std::pair<int, int>> pass_fds;
    // The child is killed when the thread that starts it ends, even when the
    // test is killed (a display server or window manager a suite keeps, which
    // would otherwise outlive a test stopped at its time limit). Start such a
    // child from the test's main thread.
    bool end_with_test = false;
};

struct ExitStatus {
    int code = -1;  // exit code when it exited
    int signal = 0; // the signal that ended it, else 0
    bool exited_normally() const { return signal == 0; }
    bool operator==(const ExitStatus&) const = default;
};

class ChildProcess {
public:
    // Starts the child; throws std::runtime_error when it cannot be started.
    explicit ChildProcess(ChildOptions options);
    // Kills what is still running (the whole group) and reaps the child.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const;

    // False when the child no longer reads its input.
    bool write_stdin(std::string_view data);
    void close_stdin();

    std::string stdout_text() const;
    std::string stderr_text() const;
    // True once `needle` has appeared in the output; false when the limit passed first
    // or the stream ended without it.
    bool wait_for_stdout(std::string_view needle, std::chrono::milliseconds limit) const;
    bool wait_for_stderr(std::string_view needle, std::chrono::milliseconds limit) const;

    // Waits for the child to end, then (within the same limit) for its output
    // streams to close. std::nullopt when it is still running at the limit.
    std::optional<ExitStatus> wait(std::chrono::milliseconds limit);
    bool running();

    // Sends `signal` to the child's process group (or to the child alone when it
    // has no group of its own).
    void kill(int signal = SIGKILL);
    // SIGKILL to the group, then waits for the child.
    ExitStatus kill_and_wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct ProcessResult {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs a child to its end with `input` on its standard input. Throws
// std::runtime_error when it cannot be started or is still running at `limit`
// (it is killed then).
ProcessResult run_process(ChildOptions options, std::string_view input = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace testing_support
