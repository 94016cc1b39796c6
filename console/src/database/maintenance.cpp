#include "database/maintenance.h"
#include "threads/threads.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace brindle::database {

struct PeriodicMaintenance::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    int runs = 0;
    threads::Thread worker;
};

PeriodicMaintenance::PeriodicMaintenance(DatabasePtr db, std::string owner, std::chrono::milliseconds period)
    : state_(std::make_shared<State>()) {
    state_->worker =
        threads::start("brindle-upkeep", [state = state_, db = std::move(db), owner = std::move(owner), period] {
            auto next = std::chrono::steady_clock::now() + period;
            for (;;) {
                {
                    std::unique_lock lk(state->mutex);
                    if (state->wake.wait_until(lk, next, [&] { return state->stop; })) return;
                }
                try {
                    db->run_usage_maintenance(owner);
                } catch (const std::exception& e) {
                    spdlog::warn("Periodic usage maintenance task failed ({}): {}", owner, e.what());
                }
                {
                    std::lock_guard lk(state->mutex);
                    ++state->runs;
                }
                next += period;
            }
        });
}

PeriodicMaintenance::~PeriodicMaintenance() {
    {
        std::lock_guard lk(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    if (state_->worker.joinable()) state_->worker.join();
}

int PeriodicMaintenance::runs() const {
    std::lock_guard lk(state_->mutex);
    return state_->runs;
}

std::unique_ptr<PeriodicMaintenance> start_periodic_usage_maintenance(DatabasePtr db, std::string owner) {
    return std::make_unique<PeriodicMaintenance>(std::move(db), std::move(owner));
}

} // namespace brindle::database
