// What a worker learns that the window's state keeps.
//
// The window thread alone writes the application state. A worker (a turn,
// an agent's start or switch, a model change) that learns something the
// state keeps hands one of these typed edits to its manager's event road
// (tell_window); the window thread writes it there, in delivery order,
// behind the events handed over before it, and saves when the edit says so.
// Each edit reaches only what its type names: the choices, the runtime log,
// or one agent's session record of one conversation.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "pavo_state/refs.h"

namespace pavo_runtime {

class ConversationApp;

// A Codex turn's choice: Codex as the active agent, the turn's model (the
// user's as the turn began, normalised) as the active model, saved. Written
// only while the user's choice is still that model and Codex: a model or
// agent picked while the turn ran stays as picked.
struct TurnChoice {
    std::string model;
};

// The agent a start or switch ended on (its id), saved.
struct AgentChosen {
    std::string agent_id;
};

// A model change the agent refused: the previous model comes back, unsaved
// (the state on disk never held the refused one).
struct ModelRestored {
    std::string model;
};

// The state saved, with nothing changed first (a model change the agent took).
struct StateSaved {};

// One line of the runtime log ("runtime_logs"), saved.
struct LogLine {
    std::string text;
    double at = 0;
};

// A change of agent `agent_id`'s session record of conversation
// `conversation_id` (made when missing), saved when `save` says so. `edit`
// gets that record only.
struct AgentSessionChange {
    std::string conversation_id;
    std::string agent_id;
    std::function<void(pavo_state::AgentSessionRef& record)> edit;
    bool save = false;
};

// An answer of agent `agent_id` in conversation `conversation_id`: the
// conversation records the agent that answered and, for the session the
// agent answered in (`session_id`, when known), the last message it has seen
// (`message_id`); saved. A conversation deleted meanwhile takes nothing.
struct AnsweredBy {
    std::string conversation_id;
    std::string agent_id;
    std::string session_id;
    std::string message_id;
};

using WindowEdit =
    std::variant<TurnChoice, AgentChosen, ModelRestored, StateSaved, LogLine, AgentSessionChange, AnsweredBy>;

// Any thread: hands `edit` to the window, on the road of `app`'s manager.
// Without a manager nothing draws `app` (a host that runs no window): the
// edit is written at once on the thread that owns the state, and posted to
// it from any other.
void tell_window(ConversationApp& app, WindowEdit edit);

// Window thread: writes `edit` into `app`'s state, and saves as it says.
void apply_window_edit(ConversationApp& app, const WindowEdit& edit);

} // namespace pavo_runtime
