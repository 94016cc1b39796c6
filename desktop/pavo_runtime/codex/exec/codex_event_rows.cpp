#include "pavo_runtime/codex/exec/codex_event_rows.h"

#include <stdexcept>
#include <string>

#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::codex::exec {
using namespace pavo_runtime::core;

using pavo_base::Dict;

Dict event_make(std::string_view event_type, std::string_view title, std::string_view detail, std::string_view status) {
    const std::string type(event_type);
    std::string heading(title);
    if (heading.empty()) heading = type;
    if (heading.empty()) heading = "事件";
    const std::string state(status);
    return Dict{{"id", codex_event_stream::new_uuid4()},
                {"type", type.empty() ? std::string("CUSTOM") : type},
                {"title", heading},
                {"detail", std::string(detail)},
                {"status", state.empty() ? std::string("done") : state},
                {"at", codex_event_stream::epoch_seconds()}};
}

AgentEvent event_emit(std::string_view event_type, std::string_view title, std::string_view detail,
                      std::string_view status, bool close_previous) {
    return AgentEvent::runner(ActivityRowAdded{
        pavo_state::from_tree<pavo_state::ActivityRow>(event_make(event_type, title, detail, status)), close_previous});
}

pavo_state::MessageRef append_message(ConversationApp& app, std::string_view role, std::string_view content,
                                      const Dict& fields) {
    using pavo_state::Message;
    for (std::string_view reserved : {pavo_state::key_of(&Message::role), pavo_state::key_of(&Message::content),
                                      pavo_state::key_of(&Message::conversation_id)})
        if (fields.contains(reserved))
            throw std::invalid_argument("append_message: " + std::string(reserved) + " is an argument, not a field");
    pavo_state::ConversationRef conversation = app.session();
    // A message for no conversation would be saved nowhere and returned as kept.
    if (!conversation) throw std::invalid_argument("append_message: the app has no conversation");
    pavo_state::MessageRef message;
    {
        Dict extra;
        Dict metadata;
        for (const auto& [key, value] : fields) {
            if (key == pavo_state::key_of(&Message::metadata) && value.is_dict()) metadata = value.as_dict();
            else extra.set(key, value);
        }
        message = message_model::new_message(role, content, conversation.text(&pavo_state::Conversation::id), metadata,
                                             pavo_state::MessageRef(extra));
        conversation.ensure_rows(&pavo_state::Conversation::messages).append(message);
        conversation.set(&pavo_state::Conversation::updated_at, codex_event_stream::epoch_seconds());
    }
    app.save_state();
    return message;
}

} // namespace pavo_runtime::codex::exec
