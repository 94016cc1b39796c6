#include "pavo_runtime/core/message_model.h"

#include "pavo_base/text.h"
#include "pavo_runtime/core/codex_event_stream.h"

namespace pavo_runtime::message_model {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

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

Identity identity_of(const Dict& message) {
    const Value metadata = message.get("metadata");
    return {clean(message.get("message_id")), clean(message.get("conversation_id")),
            metadata.is_dict() ? Value(metadata.as_dict().deep_copy()) : Value()};
}

} // namespace

std::string clean(const Value& value) {
    return std::string(pavo_base::strip(pavo_base::text_form(value)));
}

std::string ensure_message_identity(const Dict& message_in, std::string_view conversation_id, const Dict& metadata) {
    Dict& message = const_cast<Dict&>(message_in); // shared handle: the caller's record changes
    std::string id = clean(message.get("message_id"));
    if (id.empty()) {
        id = new_message_id();
        message.set("message_id", id);
    }
    if (!pavo_base::truthy(message.get("ts"))) message.set("ts", codex_event_stream::epoch_seconds());
    std::string target(pavo_base::strip(conversation_id));
    if (target.empty()) target = clean(message.get("conversation_id"));
    if (!target.empty()) message.set("conversation_id", target);
    if (!message.get("metadata").is_dict()) message.set("metadata", Dict());
    Dict envelope = message.get("metadata").as_dict();
    for (const auto& [key, value] : metadata) {
        std::string cleaned = clean(value);
        if (!cleaned.empty()) envelope.set(key, cleaned);
    }
    return id;
}

bool ensure_session_message_ids(const Dict& session) {
    const Value messages = session.get("messages");
    if (!messages.is_list()) return false;
    const std::string conversation = clean(session.get("id"));
    bool changed = false;
    for (const Value& item : messages.as_list()) {
        if (!item.is_dict()) continue;
        const Dict& message = item.as_dict();
        Identity before = identity_of(message);
        ensure_message_identity(message, conversation);
        if (!(before == identity_of(message))) changed = true;
    }
    return changed;
}

Dict new_message(std::string_view role, const Value& content, std::string_view conversation_id, const Dict& metadata,
                 const Dict& fields) {
    std::string r(pavo_base::strip(role));
    Dict record{{"role", r.empty() ? std::string("assistant") : r},
                {"content", pavo_base::text_form(content)},
                {"ts", codex_event_stream::epoch_seconds()}};
    for (const auto& [key, value] : fields) record.set(key, value);
    ensure_message_identity(record, conversation_id, metadata);
    return record;
}

Value find_message(const Value& messages, std::string_view message_id) {
    // A blank id names no message: it must not pick the first record that
    // happens to lack an id.
    const std::string target(pavo_base::strip(message_id));
    if (target.empty() || !messages.is_list()) return Value();
    for (const Value& item : messages.as_list())
        if (item.is_dict() && clean(item.as_dict().get("message_id")) == target) return item;
    return Value();
}

} // namespace pavo_runtime::message_model
