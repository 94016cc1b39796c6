// The tools that generate nothing: the turn's media context, and showing an
// existing artifact again.
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/values.h"

namespace pavo_runtime::media_mcp {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

Value or_empty_object(const Value& v) {
    return is_empty(v) ? Value(Dict()) : v;
}

List entries(const Value& items, Dict (*entry)(const Dict&)) {
    List out;
    if (const List* l = items.if_list())
        for (const Value& v : *l)
            if (const Dict* d = v.if_dict()) out.push_back(entry(*d));
    return out;
}

Dict attachment_entry(const Dict& item) {
    return Dict{{"id", item.get("id")},
                {"media_id", first_set(item.get("media_id"), item.get("id"))},
                {"artifact_id", item.get("artifact_id")},
                {"kind", item.get("kind")},
                {"name", item.get("name")},
                {"local_path", first_set(item.get("local_path"), item.get("path"))},
                {"size_bytes", item.contains("size_bytes") ? item.get("size_bytes") : Value(0)}};
}

Dict recent_entry(const Dict& item) {
    return Dict{{"media_id", first_set(item.get("media_id"), item.get("id"))},
                {"artifact_id", item.get("artifact_id")},
                {"kind", first_set(item.get("kind"), item.get("type"))},
                {"name", first_set(item.get("filename"), item.get("name"))},
                {"local_path", item.get("local_path")},
                {"result_url", first_set(item.get("result_url"), item.get("url"))},
                {"source_task_id", item.get("source_task_id")}};
}

} // namespace

Dict list_media_context(const Dict&, const ToolCallContext&) {
    const Dict ctx = active_context();
    const Value catalog = ctx.get("available_model_capabilities");
    return Dict{{"turn_id", ctx.get("turn_id")},
                {"conversation_id", ctx.get("conversation_id")},
                {"selected_models", or_empty_object(ctx.get("media_models"))},
                {"selected_parameters", or_empty_object(ctx.get("media_parameters"))},
                {"capabilities", or_empty_object(ctx.get("capabilities"))},
                {"available_model_capabilities", is_empty(catalog) ? Value(full_media_capability_catalog()) : catalog},
                {"attachments", entries(ctx.get("attachments"), attachment_entry)},
                {"recent_media", entries(ctx.get("recent_media"), recent_entry)},
                {"response_language", first_set(ctx.get("response_language"), "")},
                {"forced_media_intent", first_set(ctx.get("forced_media_intent"), "")}};
}

Dict present_media(const Dict& args, const ToolCallContext&) {
    const Dict ctx = active_context();
    const std::string turn_id = text_of(ctx.get("turn_id"));
    const std::string conversation_id = text_of(ctx.get("conversation_id"));
    const std::string reference(pavo_base::strip(text_of(args.get("reference_id"))));
    if (reference.empty()) throw pavo_base::ArgumentError("A media_id, artifact_id, or task_id is required.");
    MediaTaskStore store;
    auto asset = store.present_asset(reference, turn_id, conversation_id);
    if (!asset) throw pavo_base::RuntimeError("Unknown media reference in this conversation.");
    return Dict{{"status", "completed"},
                {"displayed", true},
                {"media_id", text_of(asset->get("media_id"))},
                {"artifact_id", text_of(asset->get("artifact_id"))},
                {"source_task_id", text_of(asset->get("source_task_id"))},
                {"media_type", text_of(asset->get("kind"))},
                {"local_path", text_of(asset->get("local_path"))},
                {"result_url", text_of(asset->get("result_url"))},
                {"conversation_id", conversation_id},
                {"turn_id", turn_id},
                {"instruction", "The existing artifact is attached to this reply and will be displayed by Pavo."}};
}

} // namespace pavo_runtime::media_mcp
