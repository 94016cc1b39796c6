/*
 * Converts a turn's media context between its structs and the JSON object of the context file, and
 * gives access to the loosely shaped media records inside it. An attachment is registered in the
 * task store first, takes its ids through `registered_as`, and then becomes a record through
 * `reference_of`. `to_dict` puts such records into the object whole, and `media_turn_context_of`
 * reads them back whole, so keys without an accessor here survive the round trip. Reading is
 * tolerant: a value of the wrong kind turns into an empty one.
 */
#include "pavo_runtime/media/mcp/turn_context_record.h"

#include "pavo_runtime/media/mcp/values.h"

namespace pavo_runtime::media_mcp {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

Value MediaReference::id() const {
    return record.get("id");
}
Value MediaReference::media_id() const {
    return record.get("media_id");
}
Value MediaReference::artifact_id() const {
    return record.get("artifact_id");
}
Value MediaReference::kind() const {
    return record.get("kind");
}
Value MediaReference::type() const {
    return record.get("type");
}
Value MediaReference::name() const {
    return record.get("name");
}
Value MediaReference::filename() const {
    return record.get("filename");
}
Value MediaReference::path() const {
    return record.get("path");
}
Value MediaReference::local_path() const {
    return record.get("local_path");
}
Value MediaReference::source_task_id() const {
    return record.get("source_task_id");
}
Value MediaReference::provider_task_id() const {
    return record.get("provider_task_id");
}
Value MediaReference::result_url() const {
    return record.get("result_url");
}
Value MediaReference::url() const {
    return record.get("url");
}
// Tests for the key, not the value: a stored 0 comes back as 0, and only a record without the key
// gives nothing.
std::optional<Value> MediaReference::size_bytes() const {
    if (!record.contains("size_bytes")) return std::nullopt;
    return record.get("size_bytes");
}

// Works on a deep copy, so the reference keeps its record unchanged. For example {"media_id":
// "m1", "local_path": "/a.png", "type": "image"} gains "id" m1, "path" /a.png and "kind" image. A
// key that is present is left alone, even when its value is empty.
Dict MediaReference::request_record() const {
    Dict out = record.deep_copy();
    if (!out.contains("id")) out.set("id", first_set(media_id(), artifact_id()));
    if (!out.contains("path")) out.set("path", text_of(first_set(path(), first_set(local_path(), ""))));
    if (!out.contains("kind")) out.set("kind", text_of(first_set(kind(), first_set(type(), ""))));
    return out;
}

Dict TurnAttachment::asset_metadata() const {
    return Dict{{"size_bytes", size_bytes}};
}

// Replaces only the store's ids; `id`, `path` and the other members stay as they were. Call it
// before `reference_of`, which takes the ids as they are at that moment.
void TurnAttachment::registered_as(const Dict& asset) {
    media_id = asset.get("media_id");
    artifact_id = asset.get("artifact_id");
    conversation_id = asset.get("conversation_id");
    turn_id = asset.get("turn_id");
}

// Writes "id", "kind" and "path" itself, so `request_record` has nothing to fill in for an
// attachment. The path goes in under both names because readers may ask for either.
MediaReference reference_of(const TurnAttachment& a) {
    return {Dict{{"id", a.id},
                 {"kind", a.kind},
                 {"name", a.name},
                 {"path", a.path},
                 {"local_path", a.path},
                 {"size_bytes", a.size_bytes},
                 {"source_type", "user_upload"},
                 {"media_id", a.media_id},
                 {"artifact_id", a.artifact_id},
                 {"conversation_id", a.conversation_id},
                 {"turn_id", a.turn_id}}};
}

namespace {

List records_of(const std::vector<MediaReference>& references) {
    List out;
    for (const MediaReference& r : references) out.push_back(r.record);
    return out;
}

// Keeps the order of the list. A value that is no list gives an empty vector.
std::vector<MediaReference> references_in(const Value& v) {
    std::vector<MediaReference> out;
    if (const List* l = v.if_list())
        for (const Value& e : *l)
            if (const Dict* d = e.if_dict()) out.push_back({*d});
    return out;
}

// Does not convert: a number 5 under `key` gives an empty string, not "5". A missing key and a
// stored "" cannot be told apart afterwards.
std::string string_in(const Dict& object, const char* key) {
    const Value v = object.get(key);
    return v.is_string() ? v.as_string() : std::string();
}

} // namespace

// Writes every key even when its member is empty, so the object has the same shape for every turn.
// A key added here needs its counterpart in `media_turn_context_of`, or it is lost on reading.
Dict to_dict(const MediaTurnContext& c) {
    return Dict{{"schema_version", c.schema_version},
                {"turn_id", c.turn_id},
                {"conversation_id", c.conversation_id},
                {"agent_id", c.agent_id},
                {"prompt", c.prompt},
                {"response_language", c.response_language},
                {"forced_media_intent", c.forced_media_intent},
                {"media_models", c.media_models},
                {"media_parameters", c.media_parameters},
                {"capabilities", c.capabilities},
                {"available_model_capabilities", c.available_model_capabilities},
                {"attachments", records_of(c.attachments)},
                {"recent_media", records_of(c.recent_media)},
                {"created_at", c.created_at},
                {"process_id", c.process_id}};
}

MediaTurnContext media_turn_context_of(const Dict& o) {
    MediaTurnContext c;
    const Value version = o.get("schema_version");
    // A missing or non-integer version becomes 0, not the member's default of 2, so such an object
    // does not pass for one of the current layout. The version is only carried along here; no
    // value is refused.
    c.schema_version = version.is_int() ? version.as_int() : 0;
    c.turn_id = string_in(o, "turn_id");
    c.conversation_id = string_in(o, "conversation_id");
    c.agent_id = string_in(o, "agent_id");
    c.prompt = string_in(o, "prompt");
    c.response_language = string_in(o, "response_language");
    c.forced_media_intent = string_in(o, "forced_media_intent");
    c.media_models = dict_or_empty(o.get("media_models"));
    c.media_parameters = dict_or_empty(o.get("media_parameters"));
    c.capabilities = dict_or_empty(o.get("capabilities"));
    c.available_model_capabilities = dict_or_empty(o.get("available_model_capabilities"));
    c.attachments = references_in(o.get("attachments"));
    c.recent_media = references_in(o.get("recent_media"));
    const Value created = o.get("created_at");
    // Accepts any number, whereas the process id below must be an integer.
    c.created_at = created.is_number() ? created.as_double() : 0;
    const Value pid = o.get("process_id");
    c.process_id = pid.is_int() ? pid.as_int() : 0;
    return c;
}

} // namespace pavo_runtime::media_mcp
