/*
 * A latched flag under a mutex; a condition variable cuts timed waits short.
 */
#include "pavo_jobs/stop.h"

namespace pavo_jobs {

void Stop::ask() {
    {
        std::lock_guard lock(mutex_);
        asked_ = true;
    }
    asked_changed_.notify_all();
}

bool Stop::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

bool Stop::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // An earlier ask() returns true without waiting; spurious wakeups sleep on.
    return asked_changed_.wait_for(lock, limit, [this] { return asked_; });
}

} // namespace pavo_jobs
