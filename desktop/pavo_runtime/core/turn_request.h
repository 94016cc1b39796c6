// What a turn hands the agent runtime manager, and the manager its adapter:
// the conversation, the text the agent reads, the turn's own skills and every
// other input of the turn, fixed where the turn is started, and the running
// answer only as the identity its events are delivered for.
//
// Adapters run on threads of their own and hold no handle on the window's
// records: what they need of the turn is here as plain values, the running
// message only as its identity, and what they change of it goes back as
// events through the manager's event road (the window thread looks the
// message up and applies them).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

struct EffectiveReasoningConfig;
struct TurnContext;

// The running answer a turn's events are for, by identity: its conversation,
// its message id and its run. Plain values: a worker holds and hands them on,
// and only the window thread looks the message up (find_running_message,
// composer_turn.h); a conversation or message gone by then is found nowhere.
struct RunningMessage {
    std::string conversation_id;
    std::string message_id; // "" : the message is known by its run alone
    std::string run_id;
    // Taken from a message (one without ids is still one); false: no message,
    // nothing is delivered for the turn.
    bool present = false;

    explicit operator bool() const { return present; }
    bool operator==(const RunningMessage&) const = default;
};

// The identity of `message`: its own conversation id, else `conversation_id`.
// An empty handle gives no message. The thread that owns the message calls it.
RunningMessage running_message_of(const pavo_state::MessageRef& message, std::string_view conversation_id = {});

struct TurnRequest {
    std::string conversation_id;
    // The text the agent reads (the composer's envelopes and instructions
    // already around the user's words).
    std::string prompt;
    // The running answer the window draws: only the identity its events are
    // delivered for (adapters hand it on unchanged). None for a turn nobody
    // draws.
    RunningMessage message;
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
// language, transient skills, the session it names), holding the message
// only as its identity. For the callers that hand the message itself (the
// older chat path, tests); the thread that owns the message (the window's)
// calls it.
TurnRequest turn_request_of_message(std::string conversation_id, std::string prompt,
                                    const pavo_state::MessageRef& message);

} // namespace pavo_runtime::core
