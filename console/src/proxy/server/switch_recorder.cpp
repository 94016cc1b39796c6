/*
 * Queues closures and runs them one by one on a worker thread, so record() normally returns
 * without waiting for the work. The queue and both flags are guarded by mutex_; wake_ tells the
 * worker of new work or stopping, and idle_ tells flush() that a closure has ended.
 */
#include "proxy/server/switch_recorder.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <system_error>
#include <utility>

namespace brindle::proxy::server {

SwitchRecorder::~SwitchRecorder() {
    {
        // Set under the mutex, so the worker cannot miss the wake-up between testing its condition
        // and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SwitchRecorder::record(std::function<void()> change) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(change));
    if (!thread_.joinable()) {
        try {
            thread_ = threads::start("brindle-switch", [this] { serve(); });
        } catch (const std::system_error& e) {
            // No thread to be had: the switch is recorded here, as it came.
            auto now = std::move(waiting_.back());
            waiting_.pop_back();
            lock.unlock();
            spdlog::warn("[Failover] recording the switch on the request's own thread: {}", e.what());
            now();
            return;
        }
    }
    lock.unlock();
    wake_.notify_one();
}

void SwitchRecorder::flush() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: serve() takes a change out before running it, and busy_ covers
    // that time.
    idle_.wait(lock, [&] { return waiting_.empty() && !busy_; });
}

void SwitchRecorder::serve() {
    for (;;) {
        std::function<void()> change;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) return; // stopping, and nothing left to record
            change = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
        }
        try {
            // Run without the mutex, so record() can queue more meanwhile.
            change();
        } catch (const std::exception& e) {
            spdlog::error("[Failover] recording a switch of the current provider failed: {}", e.what());
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
    }
}

} // namespace brindle::proxy::server
