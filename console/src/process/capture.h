// A captured run: the child's output and errors read into memory up to a cap,
// within a time limit, the child stopped (its whole group) when the limit
// comes first.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "process/child.h"

namespace brindle::process {

struct CaptureLimits {
    // Bytes kept of each stream; what comes past it is read and dropped, so
    // the child is never held up by a full pipe.
    std::size_t max_bytes = 1 << 20;
    // From the start; absent: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // Time the child gets to end after SIGTERM before its group is killed.
    std::chrono::milliseconds grace{500};
};

struct Captured {
    int status = 0; // raw wait status
    std::string out;
    std::string err;
    bool out_cut = false; // more came than max_bytes
    bool err_cut = false;
    bool timed_out = false; // the limit came first and the child was stopped
};

// Starts `options` with its output and errors as pipes (its input as given:
// the null device unless the caller says otherwise) and collects them. What is
// left of the child's group once it ended is stopped too, so a grandchild that
// keeps a pipe open does not hold the caller.
std::expected<Captured, StartError> run_captured(Options options, const CaptureLimits& limits = {});

} // namespace brindle::process
