/*
 * Swaps the window's live manager for a fresh one, keeping the old one so that waiting for idle
 * covers its workers too.
 */
#include "pavo_app/window/agent_runtimes.h"

#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_base/errors.h"

namespace pavo_app::window {

void AgentRuntimes::replace() {
    if (current_) {
        try {
            current_->shutdown();
        } catch (const std::exception& e) {
            // A shutdown that throws is logged, and the swap still goes on.
            pavo_base::report_error(e, [&](const std::exception& error) {
                log_(std::string("[agent-runtime] shutdown failed: ") + error.what());
            });
        }
        retired_.push_back(current_);
    }
    current_ = make_();
}

void AgentRuntimes::wait_idle() {
    if (current_) current_->wait_idle();
    for (auto& m : retired_) m->wait_idle();
}

} // namespace pavo_app::window
