// The window's side of a turn's events, for tests that run a runner or an
// adapter straight on their own thread: the manager's event road on the host
// and a window the test pumps in place of the UI thread. Nothing the runner
// hands over reaches the message before settle().
#pragma once

#include <memory>
#include <utility>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_provider.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"

namespace test_support {

struct WindowRoad {
    explicit WindowRoad(pavo_runtime::core::ConversationApp& app)
        : road(std::make_shared<pavo_runtime::core::AgentEventRoad>(app, window)) {}
    ~WindowRoad() { road->stop(); }
    WindowRoad(const WindowRoad&) = delete;
    WindowRoad& operator=(const WindowRoad&) = delete;

    // Delivers the events of a turn whose running message is `message`: its
    // identity taken here (the window's thread), the callback any thread's.
    pavo_runtime::core::AgentEventCallback to(const pavo_state::MessageRef& message) {
        auto target = road;
        return [target, running = pavo_runtime::core::running_message_of(message)](
                   pavo_runtime::core::AgentEvent event) { target->deliver(running, std::move(event)); };
    }
    // The window thread's turn: applies what was delivered, and the redraws.
    void settle() {
        window.pump(); // the events, then the redraws they asked for
        window.pump();
    }

    FakeAgentWindow window;
    std::shared_ptr<pavo_runtime::core::AgentEventRoad> road;
};

} // namespace test_support
