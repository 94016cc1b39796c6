/*
 * Shuts the current agent manager down, retires it and makes a fresh one; retired managers are
 * kept so that wait_idle() can still wait for their work.
 */
#include "pavo_app/agent_runtimes.h"

#include "pavo_runtime/core/agent_runtime_manager.h"

namespace pavo_app {

void AgentRuntimes::replace() {
    if (current_) {
        try {
            current_->shutdown();
        } catch (const std::exception& e) {
            log_(std::string("[agent-runtime] shutdown failed: ") + e.what());
        }
        retired_.push_back(current_);
    }
    current_ = make_();
}

void AgentRuntimes::wait_idle() {
    if (current_) current_->wait_idle();
    for (auto& m : retired_) m->wait_idle();
}

} // namespace pavo_app
