// The part of AgentRuntimeManager that runs turns on the current adapter,
// stops them and steers them.
//
// Threads. send_message runs on a turn worker and blocks for the turn; what
// it learns for the running message (the agent's name, the reasoning level,
// the native session, the mounted skills) goes to the window thread through
// the manager's event road, as the agent's events do. abort_current and
// steer_running_turn run on the UI thread and never wait for an adapter.
#pragma once

#include <string>
#include <tuple>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/turn_request.h"

namespace pavo_runtime {

class AgentRuntimeManager;

class AgentTurns {
public:
    explicit AgentTurns(AgentRuntimeManager& manager) : manager_(manager) {}
    AgentTurns(const AgentTurns&) = delete;
    AgentTurns& operator=(const AgentTurns&) = delete;

    // Runs one turn on the current adapter (worker thread; blocks for the turn).
    AgentResult send_message(const TurnRequest& request);
    // Stops the shown conversation's turn (UI thread, never blocks): true when
    // something was stopped or asked to stop.
    bool abort_current();
    // Adds guidance to the running turn (UI thread).
    void steer_running_turn(const std::string& conversation_id, const std::string& prompt);
    // The older chat path: (ok, content, run_log) of a turn in the shown conversation.
    // An empty handle: a new message of its own.
    std::tuple<bool, std::string, std::string> run_current_agent(const std::string& prompt,
                                                                 const pavo_state::MessageRef& message);

private:
    AgentRuntimeManager& manager_;
};

} // namespace pavo_runtime
