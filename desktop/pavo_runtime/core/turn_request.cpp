/*
 * Turns a message handle into plain values that can outlive it. running_message_of takes the
 * identity, and turn_request_of_message adds the prompt and the inputs the message's fields name.
 * Request fields not set here, such as the model and the context, keep their defaults for the
 * caller to fill in.
 */
#include "pavo_runtime/core/turn_request.h"

#include "pavo_base/text.h"

namespace pavo_runtime::core {

using pavo_state::Message;
using pavo_state::MessageRef;

namespace {

// The inputs the message names: access, language, transient skills, the session.
void read_message_fields(TurnRequest& request, const MessageRef& m) {
    // Without a message the request keeps its empty defaults.
    if (!m) return;
    request.access_mode = m.text(&Message::access_mode);
    request.response_language = m.text(&Message::response_language);
    // A list of names, or one name given as a text.
    const auto kind = m.stored_kind(&Message::transient_skills);
    if (kind == pavo_base::Value::Type::List) {
        for (const std::string& s : m.shown_texts(&Message::transient_skills)) request.skills.push_back(s);
    } else if (kind == pavo_base::Value::Type::String && !m.text(&Message::transient_skills).empty()) {
        request.skills.push_back(m.text(&Message::transient_skills));
    }
    std::string session = m.text(&Message::native_session_id);
    // codex_session_id is read only when the message has no native_session_id.
    if (session.empty()) session = m.text(&Message::codex_session_id);
    request.native_session_id = std::string(pavo_base::strip(session));
}

} // namespace

RunningMessage running_message_of(const MessageRef& message, std::string_view conversation_id) {
    RunningMessage running;
    if (!message) return running;
    // Set before any id is read, so a message with blank ids still counts as present.
    running.present = true;
    running.conversation_id = message.text(&Message::conversation_id);
    if (running.conversation_id.empty()) running.conversation_id = std::string(conversation_id);
    running.message_id = std::string(pavo_base::strip(message.text(&Message::message_id)));
    running.run_id = message.text(&Message::run_id);
    return running;
}

TurnRequest turn_request_of_message(std::string conversation_id, std::string prompt, const MessageRef& message) {
    TurnRequest request;
    request.conversation_id = std::move(conversation_id);
    request.prompt = std::move(prompt);
    // Reads the id from the request, because the parameter was moved from above and no longer
    // holds it reliably.
    request.message = running_message_of(message, request.conversation_id);
    read_message_fields(request, message);
    return request;
}

} // namespace pavo_runtime::core
