#include "pavo_runtime/core/message_model.h"

#include "pavo_base/text.h"
#include "pavo_documents/service.h"
#include "pavo_runtime/core/codex_event_stream.h"

namespace pavo_runtime::core::message_model {

using pavo_base::Dict;
using pavo_base::Value;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::Message;
using pavo_state::MessageRef;

namespace {

std::string new_message_id() {
    std::string id = "msg-";
    for (char c : codex_event_stream::new_uuid4())
        if (c != '-') id.push_back(c);
    return id;
}

// What identifies a record for change detection: id, conversation, envelope.
struct Identity {
    std::string id, conversation;
    Value envelope;
    bool operator==(const Identity& other) const {
        return id == other.id && conversation == other.conversation && envelope == other.envelope;
    }
};

Identity identity_of(const MessageRef& message) {
    const Dict* metadata = message.open(&Message::metadata);
    return {clean(message.text(&Message::message_id)), clean(message.text(&Message::conversation_id)),
            metadata ? Value(*metadata) : Value()};
}

} // namespace

std::string clean(std::string_view text) {
    return std::string(pavo_base::strip(text));
}

std::string ensure_message_identity(MessageRef message, std::string_view conversation_id, const Dict& metadata) {
    std::string id = clean(message.text(&Message::message_id));
    if (id.empty()) {
        id = new_message_id();
        message.set(&Message::message_id, id);
    }
    if (!message.flag(&Message::ts)) message.set(&Message::ts, codex_event_stream::epoch_seconds());
    // A given id, blanks only or not, stands for the message's own one.
    const std::string target =
        conversation_id.empty() ? clean(message.text(&Message::conversation_id)) : clean(conversation_id);
    if (!target.empty()) message.set(&Message::conversation_id, target);
    Dict& envelope = message.ensure_open(&Message::metadata);
    for (const auto& [key, value] : metadata) {
        std::string cleaned = clean(pavo_base::text_form(value));
        if (!cleaned.empty()) envelope.set(key, cleaned);
    }
    return id;
}

std::string visible_user_text(const ConversationRef& session, std::string_view text) {
    if (!session.flag(&pavo_state::Conversation::_visible_messages)) return std::string(text);
    return pavo_documents::visible_part(text);
}

void set_token_count(MessageRef message, const pavo_state::TokenCount& count) {
    message.set(&Message::token_usage, count);
    message.set(&Message::tokens_used, count);
    if (message.has(&Message::tokens)) message.set(&Message::tokens, count);
}

void erase_token_count(MessageRef message) {
    for (auto field : {&Message::token_usage, &Message::tokens_used, &Message::tokens}) message.erase(field);
}

bool ensure_session_message_ids(const ConversationRef& session) {
    const pavo_state::RefList<Message> messages = session.rows(&Conversation::messages);
    if (!messages.present()) return false;
    const std::string conversation = clean(session.text(&Conversation::id));
    bool changed = false;
    for (const MessageRef message : messages) {
        Identity before = identity_of(message);
        ensure_message_identity(message, conversation);
        if (!(before == identity_of(message))) changed = true;
    }
    return changed;
}

MessageRef new_message(std::string_view role, std::string_view content, std::string_view conversation_id,
                       const Dict& metadata, const MessageRef& fields) {
    std::string r(pavo_base::strip(role));
    MessageRef record = MessageRef::make();
    record.set(&Message::role, r.empty() ? std::string("assistant") : r);
    record.set(&Message::content, content);
    record.set(&Message::ts, codex_event_stream::epoch_seconds());
    record.update_from(fields);
    ensure_message_identity(record, conversation_id, metadata);
    return record;
}

std::string run_root_of(const MessageRef& message) {
    std::string root = message.text(&Message::root_run_id);
    if (root.empty()) root = message.text(&Message::run_id);
    return root;
}

MessageRef find_message(const pavo_state::RefList<Message>& messages, std::string_view message_id) {
    // A blank id finds the first message that has no usable id.
    const std::string target(pavo_base::strip(message_id));
    for (const MessageRef message : messages)
        if (clean(message.text(&Message::message_id)) == target) return message;
    return {};
}

} // namespace pavo_runtime::core::message_model
