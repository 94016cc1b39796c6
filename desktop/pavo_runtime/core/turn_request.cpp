#include "pavo_runtime/core/turn_request.h"

#include "pavo_base/text.h"
#include "pavo_state/refs.h"

namespace pavo_runtime {

TurnRequest turn_request_of_message(std::string conversation_id, std::string prompt, const pavo_base::Value& message) {
    using pavo_state::Message;
    TurnRequest request;
    request.conversation_id = std::move(conversation_id);
    request.prompt = std::move(prompt);
    request.message = message;
    const pavo_state::MessageRef m = pavo_state::MessageRef::of(message);
    if (!m) return request;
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
    if (session.empty()) session = m.text(&Message::codex_session_id);
    request.native_session_id = std::string(pavo_base::strip(session));
    return request;
}

} // namespace pavo_runtime
