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
#include "pavo_runtime/core/agent_host.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/turn_request.h"

namespace pavo_runtime::core {

// The manager it is part of is its host (agent_host.h).
class AgentTurns {
public:
    explicit AgentTurns(TurnsHost& host) : host_(host) {}
    AgentTurns(const AgentTurns&) = delete;
    AgentTurns& operator=(const AgentTurns&) = delete;

    // Runs one turn on the current adapter (worker thread; blocks for the turn).
    AgentResult send_message(const TurnRequest& request);
    // Stops the shown conversation's turn (UI thread, never blocks): true when
    // something was stopped or asked to stop.
    bool abort_current();
    // Adds guidance to the running turn (UI thread).
    void steer_running_turn(const std::string& conversation_id, const std::string& prompt);
    // (ok, content, run_log) of `request` run as a turn of the shown
    // conversation: the one its context names as shown (the window's state
    // as it was when the turn was sent), whatever conversation the request
    // names. Without a context it is taken now (the window thread's call).
    // Worker thread; blocks for the turn, like send_message.
    std::tuple<bool, std::string, std::string> run_current_agent(TurnRequest request);
    // The same for a prompt alone, whose events go to `message` (the caller
    // owns it: the window thread's call); an empty handle: a new message of
    // its own, which nothing shows.
    std::tuple<bool, std::string, std::string> run_current_agent(const std::string& prompt,
                                                                 const pavo_state::MessageRef& message);

private:
    TurnsHost& host_;
};

} // namespace pavo_runtime::core
