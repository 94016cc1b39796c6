// Waiting for a child and reading what it writes: the one loop every caller
// of the starter shares (captured runs, line-by-line jobs, time limits).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_process/owned_process.h"

namespace pavo_process {

struct CollectOptions {
    // Seconds from the call; absent: no limit.
    std::optional<double> timeout;
    // Each chunk as it comes (1: standard output, 2: standard error); empty
    // bytes once that stream has ended. Answering false stops the collection
    // at once (the child keeps running: the caller stops it).
    std::function<bool(int stream, std::string_view bytes)> on_output;
    // Called after every wake-up, at least every `tick_ms`: a cancel check or
    // a deadline of the caller's own.
    std::function<void()> on_tick;
    int tick_ms = 100;
    // Stop reading once the child has exited (what its pipes hold by then is
    // still read), so a grandchild that keeps a pipe open does not hold the
    // caller; otherwise the streams are read to their end and then the exit
    // is waited for.
    bool stop_at_exit = false;
};

enum class CollectEnd {
    exited,    // the child has ended (process.poll() / wait_status() tell how)
    timed_out, // the time limit came first; the child still runs
    stopped,   // on_output answered false; the child may still run
};

// Reads the parent ends `stdout_fd` and `stderr_fd` (-1 where there is none;
// both closed before returning, on every way out) and waits for `process`.
// Exceptions of the callbacks reach the caller.
CollectEnd collect_output(OwnedProcess& process, int stdout_fd, int stderr_fd, const CollectOptions& options);

// Output kept of a captured run: up to `max_bytes` of each stream (0: all).
struct CapturedOutput {
    std::string out;
    std::string err;
};
std::function<bool(int, std::string_view)> keep_into(CapturedOutput& into, std::size_t max_bytes = 0);

// Bytes as text: invalid UTF-8 as U+FFFD, CR LF and lone CR as LF.
std::string decode_output(std::string_view bytes);

} // namespace pavo_process
