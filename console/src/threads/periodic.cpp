#include "threads/periodic.h"

#include <condition_variable>
#include <mutex>

#include "threads/threads.h"

namespace brindle::threads {

struct Periodic::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    int runs = 0;
    Thread worker;
};

Periodic::Periodic(std::string_view name, std::chrono::milliseconds period, bool at_start,
                   std::function<void(bool at_start)> task)
    : state_(std::make_shared<State>()) {
    state_->worker = start(name, [state = state_, period, at_start, task = std::move(task)] {
        auto run = [&](bool first) {
            task(first);
            std::lock_guard lk(state->mutex);
            ++state->runs;
        };
        const auto started = std::chrono::steady_clock::now();
        if (at_start) run(true);
        auto next = started + period;
        for (;;) {
            {
                std::unique_lock lk(state->mutex);
                if (state->wake.wait_until(lk, next, [&] { return state->stop; })) return;
            }
            run(false);
            next += period;
        }
    });
}

Periodic::~Periodic() {
    {
        std::lock_guard lk(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    state_->worker.join();
}

int Periodic::runs() const {
    std::lock_guard lk(state_->mutex);
    return state_->runs;
}

} // namespace brindle::threads
