// A stop for a loop that waits by time: ask() wakes every wait on it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pavo_jobs {

class Stop {
public:
    Stop() = default;
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

    // Asks once and for good; any thread.
    void ask();
    bool asked() const;
    // Waits up to `limit`; true as soon as the stop is asked.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable asked_changed_;
    bool asked_ = false;
};

// Asked when the program's end begins (end_background_for), before the
// background loops' own stops run: a wait deep in a loop's calls (a bridge
// that does not answer) looks at it instead of sleeping.
const Stop& program_ending();

} // namespace pavo_jobs
