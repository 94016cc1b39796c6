// What the three parts of AgentRuntimeManager share: agent_runtime_manager.cpp
// (construction, workers, window hand-over, shutdown), agent_switching.cpp
// (bootstrap, agent switch, model change) and agent_turns.cpp (turns, event
// relay, abort and steering).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/conversation_host.h"

namespace pavo_runtime::manager_parts {

inline std::string trimmed(std::string_view s) {
    return std::string(pavo_base::strip(s));
}

// The lock covers the read alone: the caller gets a string of its own, which may be out of date
// once the lock is released.
inline std::string model_in_state(ConversationApp& app) {
    AppStateLock lock;
    return pavo_model_catalog::normalize_model(app.app_state().get("active_model"));
}

} // namespace pavo_runtime::manager_parts

namespace pavo_runtime {

template <class F>
void AgentRuntimeManager::start_worker(F fn, bool inherit_context) {
    {
        // Counted on the calling thread before the new thread exists, so a wait that begins right
        // after this call already sees the worker.
        std::lock_guard lock(workers_mutex_);
        ++workers_;
    }
    // The thread is detached, so it shares ownership of the manager to keep the counter, mutex and
    // condition variable alive until its last line. A shared_ptr must already own the manager
    // here.
    auto self = shared_from_this();
    auto body = [self, fn = std::move(fn)]() mutable {
        // An exception that left a detached thread would end the process. Both handlers log and
        // fall through, so the count below also drops after a failure.
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[agent-runtime] worker failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[agent-runtime] worker failed with an unknown error\n");
        }
        std::lock_guard lock(self->workers_mutex_);
        --self->workers_;
        self->workers_cv_.notify_all();
    };
    if (inherit_context) {
        std::thread(context_target(std::move(body))).detach();
    } else {
        std::thread(std::move(body)).detach();
    }
}

} // namespace pavo_runtime
