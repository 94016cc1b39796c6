// The tools that generate nothing: the turn's media context, and showing an
// existing artifact again.
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/values.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// Answers two tools from the active turn without submitting a task: one describes the turn's
// models, parameters, capabilities and media, the other looks up an existing artifact in the task
// store and returns what is needed to show it again. Both start from active_context and so throw
// outside a media turn. Attachments and recent media run through the same loop with a formatter
// each, because their fields and fallbacks differ.
List entries(const std::vector<MediaReference>& items, Dict (*entry)(const MediaReference&)) {
    List out;
    for (const MediaReference& item : items) out.push_back(entry(item));
    return out;
}

// media_id falls back to id and local_path to path, so the caller reads one name whichever of the
// two the item has. An unknown size is given as 0.
Dict attachment_entry(const MediaReference& item) {
    return Dict{{"id", item.id()},
                {"media_id", first_set(item.media_id(), item.id())},
                {"artifact_id", item.artifact_id()},
                {"kind", item.kind()},
                {"name", item.name()},
                {"local_path", first_set(item.local_path(), item.path())},
                {"size_bytes", item.size_bytes().value_or(Value(0))}};
}

// Has no id key of its own: an item's id shows up as media_id when it has no media_id. The
// source_task_id listed here is also accepted by select_references.
Dict recent_entry(const MediaReference& item) {
    return Dict{{"media_id", first_set(item.media_id(), item.id())},
                {"artifact_id", item.artifact_id()},
                {"kind", first_set(item.kind(), item.type())},
                {"name", first_set(item.filename(), item.name())},
                {"local_path", item.local_path()},
                {"result_url", first_set(item.result_url(), item.url())},
                {"source_task_id", item.source_task_id()}};
}

} // namespace

Dict list_media_context(const Dict&, const ToolCallContext&) {
    const MediaTurnContext ctx = active_context();
    // A reference into ctx, which must therefore stay alive until the result is built.
    const MediaCapabilityCatalog& catalog = ctx.available_model_capabilities;
    // conversation_id is null when the turn names no conversation. An empty catalog in the turn is
    // replaced by the full one.
    return Dict{{"turn_id", ctx.turn_id},
                {"conversation_id", ctx.conversation_named ? Value(ctx.conversation_id) : Value()},
                {"selected_models", to_dict(ctx.media_models)},
                {"selected_parameters", to_dict(ctx.media_parameters)},
                {"capabilities", to_dict(ctx.capabilities)},
                {"available_model_capabilities", to_dict(catalog.empty() ? full_media_capability_catalog() : catalog)},
                {"attachments", entries(ctx.attachments, attachment_entry)},
                {"recent_media", entries(ctx.recent_media, recent_entry)},
                {"response_language", ctx.response_language},
                {"forced_media_intent", ctx.forced_media_intent}};
}

Dict present_media(const Dict& args, const ToolCallContext&) {
    const MediaTurnContext ctx = active_context();
    const std::string& turn_id = ctx.turn_id;
    const std::string& conversation_id = ctx.conversation_id;
    // Stripped before the test, so a reference of blanks is refused and " m1 " is looked up as
    // "m1".
    const std::string reference(pavo_base::strip(text_form(args.get("reference_id"))));
    if (reference.empty()) throw pavo_base::ArgumentError("A media_id, artifact_id, or task_id is required.");
    MediaTaskStore store;
    auto asset = store.present_asset(reference, turn_id, conversation_id);
    // One message covers every reason the store finds nothing for this reference, turn and
    // conversation.
    if (!asset) throw pavo_base::RuntimeError("Unknown media reference in this conversation.");
    return Dict{{"status", "completed"},
                {"displayed", true},
                {"media_id", text_form(asset->get("media_id"))},
                {"artifact_id", text_form(asset->get("artifact_id"))},
                {"source_task_id", text_form(asset->get("source_task_id"))},
                {"media_type", text_form(asset->get("kind"))},
                {"local_path", text_form(asset->get("local_path"))},
                {"result_url", text_form(asset->get("result_url"))},
                {"conversation_id", conversation_id},
                {"turn_id", turn_id},
                {"instruction", "The existing artifact is attached to this reply and will be displayed by Pavo."}};
}

} // namespace pavo_runtime::media::mcp
