// The visible record of a one-shot Codex turn in the application state: agent
// event rows on the running answer (the rows the chat view draws for a
// message without thread items) and chat messages appended to a conversation.
//
// Kept beside the one-shot runner as its event and message operations; nothing
// calls them, the runner included: the chat road records its turns itself.
#pragma once

#include <string_view>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_event.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {
class ConversationApp;
}

namespace pavo_runtime::codex::exec {

// A new row: "id" (UUID v4), "type" ("CUSTOM" when empty), "title" (else the
// type, else "事件"), "detail", "status" ("done" when empty), "at".
pavo_base::Dict event_make(std::string_view event_type, std::string_view title, std::string_view detail = "",
                           std::string_view status = "done");
// The event that appends a new row to the live segment of the message's run,
// closing its newest open row first when `close_previous`, and marks the
// stream open: a runner's thread hands it to the window (AgentEventRoad),
// which applies it and redraws.
core::AgentEvent event_emit(std::string_view event_type, std::string_view title, std::string_view detail = "",
                            std::string_view status = "done", bool close_previous = true);
// Appends a new chat message (role, content, the free-form `fields`) to the
// app's conversation, stamps its "updated_at", saves the state once and
// returns the message. The window thread (it changes the conversation the
// window draws).
// Throws std::invalid_argument when there is no conversation, or when `fields` names "role",
// "content" or "conversation_id" (nothing is changed then).
pavo_state::MessageRef append_message(core::ConversationApp& app, std::string_view role, std::string_view content,
                                      const pavo_base::Dict& fields = {});

} // namespace pavo_runtime::codex::exec
