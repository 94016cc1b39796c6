/*
 * Builds the activity rows and messages that a conversation shows for an agent run. event_emit
 * wraps the row made by event_make in a runner event and leaves its delivery to the caller, while
 * append_message changes the session itself and saves the state. Loosely typed input is turned
 * into text on the way in, with defaults for empty parts of a row.
 */
#include "pavo_runtime/codex/codex_event_rows.h"

#include <stdexcept>
#include <string>

#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::codex_agent {

using pavo_base::Dict;
using pavo_base::Value;

namespace {

// "" for an empty value (null, false, zero, empty), else its text form.
std::string text_or_empty(const Value& v) {
    if (!pavo_base::truthy(v)) return "";
    if (const auto* s = v.if_string()) return *s;
    return pavo_base::to_str(v);
}

} // namespace

Dict event_make(const Value& event_type, const Value& title, const Value& detail, const Value& status) {
    // Empty parts get defaults: null type, title and status give type "CUSTOM", the fixed heading
    // and status "done". With type "X" and no title, the heading is "X" too.
    const std::string type = text_or_empty(event_type);
    std::string heading = text_or_empty(title);
    if (heading.empty()) heading = type;
    if (heading.empty()) heading = "事件";
    const std::string state = text_or_empty(status);
    return Dict{{"id", codex_event_stream::new_uuid4()},
                {"type", type.empty() ? std::string("CUSTOM") : type},
                {"title", heading},
                {"detail", text_or_empty(detail)},
                {"status", state.empty() ? std::string("done") : state},
                {"at", codex_event_stream::epoch_seconds()}};
}

AgentEvent event_emit(const Value& event_type, const Value& title, const Value& detail, const Value& status,
                      bool close_previous) {
    return AgentEvent::runner(
        ActivityRowAdded{pavo_state::ActivityRowRef(event_make(event_type, title, detail, status)), close_previous});
}

pavo_state::MessageRef append_message(ConversationApp& app, std::string_view role, const Value& content,
                                      const Dict& fields) {
    using pavo_state::Message;
    // Checked before the session is touched, so a rejected call leaves the conversation unchanged.
    for (std::string_view reserved : {pavo_state::key_of(&Message::role), pavo_state::key_of(&Message::content),
                                      pavo_state::key_of(&Message::conversation_id)})
        if (fields.contains(reserved))
            throw std::invalid_argument("append_message: " + std::string(reserved) + " is an argument, not a field");
    pavo_state::SessionRef conversation = app.session();
    pavo_state::MessageRef message;
    {
        Dict extra;
        Dict metadata;
        for (const auto& [key, value] : fields) {
            // A metadata dictionary has its own argument in new_message; a metadata value of
            // another kind stays among the extra fields.
            if (key == pavo_state::key_of(&Message::metadata) && value.is_dict()) metadata = value.as_dict();
            else extra.set(key, value);
        }
        // Only null becomes empty text here; unlike in text_or_empty, a zero or false keeps its
        // text form.
        std::string text;
        if (const auto* s = content.if_string()) text = *s;
        else if (!content.is_null()) text = pavo_base::to_str(content);
        message = message_model::new_message(role, text, conversation.text(&pavo_state::Session::id), metadata,
                                             pavo_state::MessageRef(extra));
        conversation.ensure_rows(&pavo_state::Session::messages).append(message);
        conversation.set(&pavo_state::Session::updated_at, codex_event_stream::epoch_seconds());
    }
    // Saving comes last so that the stored state holds both the new row and the new update time.
    app.save_state();
    return message;
}

} // namespace pavo_runtime::codex_agent
