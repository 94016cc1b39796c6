// The redraw pacer of AgentRuntimeManager.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pavo_runtime/core/agent_window.h"
#include "pavo_state/refs.h"

namespace pavo_runtime {

class ConversationApp;

// Merges redraw requests of running messages so that the window is asked at
// most about 60 times a second, keeping the newest message per run. The
// first request of a quiet pacer arms a window timer; when it fires, the
// pacer redraws what waits, on the window thread. The timer and the posts
// reach the pacer only while it lives, and it lives no longer than the
// conversation host it redraws for (its road's): a redraw that comes due
// after the host went finds nothing to do.
class RefreshPacer : public std::enable_shared_from_this<RefreshPacer> {
public:
    RefreshPacer(AgentWindow& window, ConversationApp& app) : window_(window), app_(app) {}

    // On the window thread.
    void request(const std::string& run_id, const pavo_state::MessageRef& message);
    // Hands what waits to the window now, before anything posted after it
    // (any thread).
    void drain();
    // Nothing waiting or asked later is redrawn.
    void stop();

    // How long the first request of a quiet pacer waits for those that follow.
    static constexpr std::chrono::milliseconds kInterval{16};

private:
    // On the window thread: redraws what waits.
    void redraw();

    AgentWindow& window_;
    ConversationApp& app_;
    std::mutex mutex_; // pending_ and the flags: drain() may come from any thread
    std::vector<std::pair<std::string, pavo_state::MessageRef>> pending_;
    bool armed_ = false; // a timer is on its way
    bool stopped_ = false;
};

} // namespace pavo_runtime
