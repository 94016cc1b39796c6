// The window's side of a turn's events for the benchmarks that time them as
// far as the running message: a window whose posted work runs in order on a
// thread of its own (the UI dispatcher's part), and the manager's event road
// over it. An agent's thread only delivers; the message changes when this
// thread applies what was delivered, as in the program, so a figure includes
// the hand-over and the apply and not only the adapter's reading.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/agent_window.h"

namespace bench_support {

class WindowThread : public pavo_runtime::core::AgentWindow {
public:
    WindowThread() : thread_([this] { run(); }) {}
    ~WindowThread() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    bool post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            queue_.push_back(std::move(fn));
        }
        cv_.notify_all();
        return true;
    }
    // A timer comes due with the next turn of the queue.
    void post_after(std::chrono::milliseconds, std::function<void()> fn) override { post(std::move(fn)); }
    // Waits until everything posted so far has run.
    void drain() {
        std::mutex m;
        std::condition_variable done_cv;
        bool done = false;
        if (!post([&] {
                std::lock_guard lock(m);
                done = true;
                done_cv.notify_all();
            }))
            return;
        std::unique_lock lock(m);
        done_cv.wait(lock, [&] { return done; });
    }

    bool toast(const std::string&) override { return true; }
    void set_switch_controls(bool) override {}
    void refresh_agent_controls(const std::string&, const std::string&) override {}
    void open_install_dialog(const std::string&, std::function<void()>) override {}
    Presented show_permission_banner(const pavo_base::Dict&, std::function<void()>, std::function<void()>) override {
        return Presented::unavailable;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_; // last: it starts once the queue exists
};

// The event road of `app` on its own window thread.
struct ThreadedRoad {
    explicit ThreadedRoad(pavo_runtime::core::ConversationApp& app)
        : road(std::make_shared<pavo_runtime::core::AgentEventRoad>(app, window)) {}
    ~ThreadedRoad() {
        settle();
        road->stop();
    }
    ThreadedRoad(const ThreadedRoad&) = delete;
    ThreadedRoad& operator=(const ThreadedRoad&) = delete;

    // Delivers the events of a turn whose running message is `message` (its
    // identity taken here, by the thread that made the message).
    pavo_runtime::core::AgentEventCallback to(const pavo_state::MessageRef& message) {
        auto target = road;
        return [target, running = pavo_runtime::core::running_message_of(message)](
                   pavo_runtime::core::AgentEvent event) { target->deliver(running, std::move(event)); };
    }
    // Waits until what was delivered so far is applied and its redraws ran.
    void settle() {
        window.drain(); // the events, then the redraws they asked for
        window.drain();
    }

    WindowThread window;
    std::shared_ptr<pavo_runtime::core::AgentEventRoad> road;
};

} // namespace bench_support
