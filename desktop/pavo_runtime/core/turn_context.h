// What a turn (or an agent's start) reads of the window's state, copied on the
// window thread when it begins.
//
// Only the window thread reads or writes the application state. A worker that
// runs a turn, starts an agent server or reads an agent's session record reads
// this copy instead; what it learns goes back to the window thread
// (tell_window, window_edit.h), which alone writes the state and
// saves. The copy is immutable once made, so any number of threads read it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

class ConversationApp;
struct RunningMessage;
struct TurnRequest;

struct TurnContext {
    std::string conversation_id;
    // The conversation the object that asked serves (served_conversation_id:
    // the window's shown one, a host's own).
    std::string active_session_id;
    // The state's chat model, normalised.
    std::string model;
    // The state's access choice ("" when it has none).
    std::string access_mode;
    // The state's workspace folder as written, trimmed ("" when unset).
    std::string workspace;
    // The requested reasoning level (the older "thinking depth" when no level is set).
    std::string requested_reasoning;
    // The user's selected skills: the ids of the state's list as it shows
    // them, or the one id a state holds in place of a list (none when unset).
    std::vector<std::string> selected_skills;
    // The explicit reply-language settings, in the order they win
    // (explicit_language_settings, response_language.h).
    std::vector<std::string> language_settings;
    // This conversation's agent session records by agent id: the turn's own
    // copy, sharing nothing with the state (records, not handles: any thread
    // reads them, each through a copy of its own).
    pavo_state::Keyed<pavo_state::AgentSession> agent_sessions;
    // The running answer's id ("" for a start without a turn).
    std::string message_id;
    // The messages a hand-over may carry, newest first, up to where the
    // default history limits stop the scan.
    std::vector<HandoffCandidate> handoff;

    // A copy of agent `agent_id`'s session record, the caller's own (a new
    // empty record when there is none).
    pavo_state::AgentSessionRef session_record(std::string_view agent_id) const;
    // The hand-over envelope around `payload` for a native session whose
    // cursor is `after_message_id`: the completed turns it has not seen.
    HandoffPrompt handoff_prompt(std::string_view payload, std::string_view after_message_id) const;
    // The Codex agent's workspace folder, made when missing; the program's
    // folder when no folder is set or the set one cannot be made.
    std::filesystem::path workspace_folder() const;
    // The local agents' workspace (Hermes, OpenCode): the set folder when it
    // is an existing folder (a relative one taken from the process's current
    // folder), otherwise the process's current folder. Creates nothing.
    std::filesystem::path workspace_path() const;
};

using TurnContextPtr = std::shared_ptr<const TurnContext>;

// The copy for conversation `conversation_id` (the state's active one when
// empty) and its running answer `running_message` (an empty handle: none).
// Window thread only: it reads the state.
TurnContextPtr turn_context_of(ConversationApp& app, std::string_view conversation_id,
                               const pavo_state::MessageRef& running_message = {});
// The same for the running answer known by its identity.
TurnContextPtr turn_context_of(ConversationApp& app, std::string_view conversation_id, const RunningMessage& running);

} // namespace pavo_runtime::core
