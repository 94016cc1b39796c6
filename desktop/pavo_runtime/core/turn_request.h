// What a turn hands the agent runtime manager, and the manager its adapter:
// the conversation, the text the agent reads, the turn's own skills and every
// other input of the turn, fixed where the turn is started, and the running
// answer only as the identity its events are delivered for.
//
// Adapters run on threads of their own and never read the running message:
// what they need of the turn is here, and what they change of it goes back as
// events through the manager's event road (the window thread applies them).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime {

struct EffectiveReasoningConfig;
struct TurnContext;

struct TurnRequest {
    std::string conversation_id;
    // The text the agent reads (the composer's envelopes and instructions
    // already around the user's words).
    std::string prompt;
    // The running answer the window draws: only the identity its events are
    // delivered for (adapters hand it on, never read or change it). Empty for
    // a turn nobody draws.
    pavo_state::MessageRef message;
    // The turn's own skills (an Office task's): mounted into the prompt of
    // every agent but Codex together with the user's selected ones, and into
    // Codex's skill context as its transient skills.
    std::vector<std::string> skills;
    // The composer's access choice ("请求批准", "完全控制"); empty: the state's.
    std::string access_mode;
    // The chat model the turn runs on, normalised, as the window's state
    // named it when the turn was sent ("" : the state's, read by the adapter).
    std::string model;
    // The language the answer is in ("" : the agent decides from the state).
    std::string response_language;
    // The user's own words, for the task analysis ("" : taken from the prompt).
    std::string user_text;
    // The agent's session the turn resumes ("" : a new one); the manager fills
    // it from the adapter's restored session.
    std::string native_session_id;
    // The reasoning policy the manager resolved for the turn (null: none).
    std::shared_ptr<const EffectiveReasoningConfig> reasoning;
    // What the turn reads of the window's state, copied on the window thread
    // when the turn was sent (turn_context.h); null: taken when the manager
    // gets the turn, which is then on the window thread.
    std::shared_ptr<const TurnContext> context;
};

// The request a running message asks for, read from its fields (access,
// language, transient skills, the session it names).
// For the callers that hand the message itself (the older chat path, tests);
// the thread that owns the message (the window's) calls it.
TurnRequest turn_request_of_message(std::string conversation_id, std::string prompt,
                                    const pavo_state::MessageRef& message);

} // namespace pavo_runtime
