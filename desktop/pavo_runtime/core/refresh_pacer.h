// The redraw pacer of AgentRuntimeManager.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_state/refs.h"

namespace pavo_runtime {

class ConversationApp;

// Merges redraw requests of running messages so that the window is asked at
// most about 60 times a second, keeping the newest message per run.
class RefreshPacer {
public:
    RefreshPacer(AgentWindow& window, ConversationApp& app) : window_(window), app_(app) {}
    ~RefreshPacer() { stop(); }

    void request(const std::string& run_id, const pavo_state::MessageRef& message);

    // Waits until nothing is pending.
    void drain();

    void stop();

private:
    void loop();

    AgentWindow& window_;
    ConversationApp& app_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, pavo_state::MessageRef>> pending_;
    bool stopped_ = false;
    bool posting_ = false; // a batch taken from pending_ is being handed to the window
    pavo_jobs::Thread thread_;
};

} // namespace pavo_runtime
