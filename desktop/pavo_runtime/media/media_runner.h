// How the local media tools start FFmpeg and ffprobe.
//
// A Runner gets an argument list (element 0 names the program, started
// directly: no shell) and run options, waits for the program and returns its
// exit code and, when captured, its output as text. The default runner starts
// the program as an owned child (pavo_process: a process group of its own, the
// scrubbed environment, our working folder); at a time-out it kills the whole
// group and throws RunnerTimeout.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/errors.h"

namespace pavo_runtime::media::local {

struct RunOptions {
    // Standard output and error captured as UTF-8 text (invalid bytes become
    // U+FFFD, CR LF and lone CR become LF); otherwise all three standard
    // streams are the null device.
    bool capture_output = false;
    // Seconds; absent: no limit.
    std::optional<double> timeout;
};

struct CompletedProcess {
    std::vector<std::string> args;
    int returncode = 0; // minus the signal number when a signal ended it
    std::string stdout_text;
    std::string stderr_text;
};

// The program could not be started.
class RunnerError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// The time-out passed; the program (and its process group) was killed.
class RunnerTimeout : public RunnerError {
public:
    using RunnerError::RunnerError;
};

using Runner = std::function<CompletedProcess(const std::vector<std::string>& command, const RunOptions& options)>;

// The default runner.
CompletedProcess run_program(const std::vector<std::string>& command, const RunOptions& options);

// Bytes as text: invalid UTF-8 replaced by U+FFFD, line ends made LF.
std::string decode_output(const std::string& bytes);

} // namespace pavo_runtime::media::local
