// A window for the agent layer's tests: posted work waits in a queue until the
// test (standing in for the UI thread) pumps it; notices, control changes and
// banner calls are recorded.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/core/turn_worker.h"

namespace test_support {

class FakeAgentWindow : public pavo_runtime::core::AgentWindow {
public:
    enum class BannerMode { normal, unavailable, throws };

    bool post(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        ++posts;
        if (!alive) return false;
        queue_.push_back(std::move(fn));
        return true;
    }
    // A timer comes due at the next pump: the tests wait on what it does, not on the clock.
    void post_after(std::chrono::milliseconds, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        ++timers;
        if (alive) queue_.push_back(std::move(fn));
    }
    // Runs everything queued (and what that queues) on the calling thread.
    int pump() {
        int ran = 0;
        while (true) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return ran;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
            ++ran;
        }
    }
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    bool toast(const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (!has_toast) return false;
        toasts.push_back(text);
        return true;
    }
    std::vector<std::string> toast_list() {
        std::lock_guard lock(mutex_);
        return toasts;
    }
    void set_switch_controls(bool switching) override {
        std::lock_guard lock(mutex_);
        controls_disabled = switching;
        control_changes.push_back(switching);
    }
    void agent_start_ended(bool ok) override {
        std::lock_guard lock(mutex_);
        start_endings.push_back(ok);
    }
    // A turn's end: recorded, with the thread that took it, then handed to
    // `on_turn_end` (what the window would do with it).
    void turn_ended(const pavo_runtime::core::TurnEnded& end) override {
        {
            std::lock_guard lock(mutex_);
            turn_endings.push_back(end);
            turn_end_threads.push_back(std::this_thread::get_id());
        }
        if (on_turn_end) on_turn_end(end);
    }
    void refresh_agent_controls(const std::string& display_name, const std::string& model_id) override {
        std::lock_guard lock(mutex_);
        agent_menu = display_name;
        model_menu = model_id;
        ++refreshes;
    }
    void open_install_dialog(const std::string& agent_id, std::function<void()> on_installed) override {
        std::lock_guard lock(mutex_);
        install_dialogs.push_back(agent_id);
        on_install = std::move(on_installed);
    }
    void refresh_agent_selector() override { ++selector_refreshes; }
    Presented show_permission_banner(const pavo_base::Dict& request, std::function<void()> on_yes,
                                     std::function<void()> on_no) override {
        shown_requests.push_back(request);
        if (banner_mode == BannerMode::unavailable) return Presented::unavailable;
        if (banner_mode == BannerMode::throws) throw std::runtime_error("banner failed");
        return banner.present(request, std::move(on_yes), std::move(on_no));
    }

    bool alive = true;
    bool has_toast = true;
    int posts = 0;
    int timers = 0; // timers asked for
    std::vector<std::string> toasts;
    bool controls_disabled = false;
    std::vector<bool> control_changes;
    std::vector<bool> start_endings;                         // agent_start_ended, in order
    std::vector<pavo_runtime::core::TurnEnded> turn_endings; // turn_ended, in order
    std::vector<std::thread::id> turn_end_threads;
    std::function<void(const pavo_runtime::core::TurnEnded&)> on_turn_end;
    std::string agent_menu;
    std::string model_menu;
    int refreshes = 0;
    std::vector<std::string> install_dialogs;
    std::function<void()> on_install;
    int selector_refreshes = 0;
    BannerMode banner_mode = BannerMode::normal;
    std::vector<pavo_base::Dict> shown_requests;
    pavo_runtime::core::PermissionBanner banner;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

} // namespace test_support
