// What a worker learns that the window's state keeps.
//
// The window thread alone writes the application state. A worker (a turn,
// an agent's start or switch, a model change) that learns something the
// state keeps hands one of these typed edits to its manager's event road
// (tell_window, agent_runtime_manager.h); the window thread writes it there, in delivery order,
// behind the events handed over before it, and saves when the edit says so.
// Each edit reaches only what its type names: the choices, the runtime log,
// one agent's session record of one conversation, or one turn's running
// answer.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/session_edit.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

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
// `conversation_id` (made when missing): the steps of `edits`, plain values
// written in their order by the window thread into the record it finds by
// those ids then, whatever conversation the window shows; saved when `save`
// says so.
struct AgentSessionChange {
    std::string conversation_id;
    std::string agent_id;
    std::vector<SessionEdit> edits;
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

// What a turn learned of its running answer `message`, written into that
// message (found by its identity) while its conversation still holds it,
// unsaved and undrawn: the turn's events and its end draw and save it.

// The agent the turn runs on (its name as shown) and the reasoning it runs
// at: the levels asked for and taken, and the diagnostic, also as a debug
// event ("reasoning.resolved").
struct AgentNoted {
    RunningMessage message;
    std::string agent_name;
    EffectiveReasoningConfig reasoning;
};

// The skills mounted into the agent's prompt, by name.
struct SkillsMounted {
    RunningMessage message;
    std::vector<std::string> names;
};

// The agent's session the turn runs in, and how many of the conversation's
// messages the text handed over to it carries.
struct HandedOver {
    RunningMessage message;
    std::string native_session_id;
    std::int64_t message_count = 0;
};

// Where the Office file the turn must deliver is expected, and its format.
struct ArtifactExpected {
    RunningMessage message;
    std::string path;
    std::string format;
};

using WindowEdit = std::variant<TurnChoice, AgentChosen, ModelRestored, StateSaved, LogLine, AgentSessionChange,
                                AnsweredBy, AgentNoted, SkillsMounted, HandedOver, ArtifactExpected>;

// Window thread: writes `edit` into `app`'s state, and saves as it says.
void apply_window_edit(ConversationApp& app, const WindowEdit& edit);

} // namespace pavo_runtime::core
