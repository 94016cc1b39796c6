// Runs one outside program to completion with captured output and a time limit.
//
// The child starts directly from argv (no shell) as the leader of a process
// group of its own, with standard input on the null device; its standard output
// and error are read in full. When the time limit passes, the whole group is
// killed and ProcessTimeout is thrown. Used by the Office and PDF adapters.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pavo_documents {

struct ChildResult {
    int exit_code = 0;       // the exit status, or 128 + the signal that ended the child
    std::string stdout_text; // decoded: invalid UTF-8 as U+FFFD, CR LF and CR as LF
    std::string stderr_text;
};

// The most a child may write on its two streams together; past it the child's
// group is killed and DocumentLimitError(`message`) thrown, so a runaway answer
// never grows this process.
struct OutputLimit {
    std::size_t bytes = 0;
    std::string message;
};

// Throws std::system_error when the program cannot be started and ProcessTimeout
// when it outlives `timeout_seconds`. `env` replaces the environment when given.
ChildResult run_child(const std::vector<std::string>& argv,
                      const std::optional<std::map<std::string, std::string>>& env, double timeout_seconds,
                      const std::optional<OutputLimit>& output_limit = std::nullopt);

// The bytes as valid UTF-8 (invalid sequences as U+FFFD) with CR LF and lone CR as LF.
std::string decode_output(const std::string& bytes);

} // namespace pavo_documents
