// A task run on a thread of its own at a fixed period until its owner goes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace brindle::threads {

class Periodic {
public:
    // Runs `task` every `period`, counted from the start: a tick that fell due
    // during a run comes at once, and runs never overlap (one thread). With
    // `at_start` the first run is at once, else one period after the start.
    // `task` is told whether the run is the one at the start.
    Periodic(std::string_view name, std::chrono::milliseconds period, bool at_start,
             std::function<void(bool at_start)> task);
    // Stops the thread after the run in progress.
    ~Periodic();
    Periodic(const Periodic&) = delete;
    Periodic& operator=(const Periodic&) = delete;
    // Completed runs so far.
    int runs() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace brindle::threads
