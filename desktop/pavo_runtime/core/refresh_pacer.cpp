/*
 * Collects redraw requests by run under a mutex and passes them to the conversation view in
 * batches. The first request arms one timer; when it fires, the whole waiting list is swapped out
 * and drawn. Draining posts the same redraw early, so the timer may later find nothing left.
 */
#include "pavo_runtime/core/refresh_pacer.h"

#include "pavo_runtime/core/conversation_host.h"

namespace pavo_runtime {

void RefreshPacer::request(const std::string& run_id, const pavo_state::MessageRef& message) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        bool waiting = false;
        for (auto& [id, m] : pending_) {
            if (id == run_id) {
                m = message; // already waiting: the newest message replaces it
                waiting = true;
                break;
            }
        }
        if (!waiting) pending_.emplace_back(run_id, message);
        // One timer is enough, because it takes everything that waits when it fires.
        if (armed_) return;
        armed_ = true;
    }
    window_.post_after(kInterval, [pacer = weak_from_this()] {
        if (auto p = pacer.lock()) p->redraw();
    });
}

void RefreshPacer::drain() {
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty() || stopped_) return;
    }
    window_.post([pacer = weak_from_this()] {
        if (auto p = pacer.lock()) p->redraw();
    });
}

void RefreshPacer::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pending_.clear();
}

void RefreshPacer::redraw() {
    std::vector<std::pair<std::string, pavo_state::MessageRef>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(pending_);
        if (stopped_) return;
        // A request from now on waits out a new interval.
        armed_ = false;
    }
    // The view is called with the mutex released, so it may call request() again without deadlock.
    for (const auto& [id, message] : batch) app_.view().message_changed(message, MessageChange::stream);
}

} // namespace pavo_runtime
