#include "pavo_runtime/core/refresh_pacer.h"

#include <chrono>

#include "pavo_runtime/core/conversation_host.h"

namespace pavo_runtime {

void RefreshPacer::request(const std::string& run_id, const pavo_state::MessageRef& message) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    for (auto& [id, m] : pending_) {
        if (id == run_id) {
            m = message; // already waiting: the newest message replaces it
            return;
        }
    }
    const bool was_idle = pending_.empty();
    pending_.emplace_back(run_id, message);
    if (!thread_.joinable()) thread_ = pavo_jobs::start_thread([this] { loop(); });
    // The pacer sleeps out its interval regardless; it needs a wake-up only
    // when it waits for work.
    if (was_idle) cv_.notify_all();
}

void RefreshPacer::drain() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return (pending_.empty() && !posting_) || stopped_; });
}

void RefreshPacer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void RefreshPacer::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        cv_.wait(lock, [&] { return stopped_ || !pending_.empty(); });
        if (pending_.empty()) return;
        auto batch = std::move(pending_);
        pending_.clear();
        posting_ = true;
        lock.unlock();
        ConversationApp* app = &app_;
        window_.post([app, batch = std::move(batch)] {
            for (const auto& [id, message] : batch) app->view().message_changed(message, MessageChange::stream);
        });
        lock.lock();
        posting_ = false;
        cv_.notify_all();
        if (stopped_) continue;
        cv_.wait_for(lock, std::chrono::milliseconds(16), [&] { return stopped_; });
    }
}

} // namespace pavo_runtime
