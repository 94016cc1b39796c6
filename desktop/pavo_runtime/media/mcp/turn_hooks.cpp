#include "pavo_runtime/media/mcp/turn_hooks.h"

#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/integration.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/media_intent.h"
#include "pavo_runtime/media/media_marker.h"
#include "pavo_state/codec.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;

void add_media_turn_hooks(TurnHooks& hooks) {
    // The turn carries the context the window wrote into the file, as it is.
    hooks.media_prompt_context = [](const MediaTurnContext& context) { return media_prompt_context(context); };
    // The Agnes chat model has no media tools of its own: an explicit image
    // or video command in the prompt goes to the media tools directly.
    hooks.detect_visual_media = [](std::string_view text) { return media::generation::detect_media_intent(text); };
    hooks.submit_media = [](const std::string& kind, const std::string& prompt, const MediaTurnContext* turn) {
        const Dict args{{"prompt", prompt}};
        // A turn without one submits with an empty context, never another turn's file.
        const MediaTurnContext none = turn ? MediaTurnContext() : media_turn_context_of(Dict());
        const MediaTurnContext* context = turn ? turn : &none;
        const ToolCallContext call;
        if (kind == "image") return generate_image(args, call, context);
        if (kind == "video") return generate_video(args, call, context);
        return generate_music(args, call, context);
    };
    hooks.list_turn_tasks = [](const std::string& run_id) {
        MediaTaskStore store;
        List out;
        for (Dict& task : store.list_turn(run_id)) out.push_back(task);
        return out;
    };
    hooks.collect_media = [](const std::string& run_id, double wait, const std::function<bool()>& stop) {
        // Plain records: the handles are this worker's, the window makes its own.
        std::vector<pavo_state::MediaItem> records;
        for (const pavo_state::MediaItemRef& r : collect_completed_media_records(run_id, wait, stop))
            if (r) records.push_back(pavo_state::copy_apart(*r.record()));
        return records;
    };
    // An agent that repeats a tool's result marker in its reply (or logs it)
    // hands over the file that way too; the marker line itself is never shown.
    hooks.extract_media_records = [](const std::vector<std::string>& texts) {
        return media::generation::extract_media_records(texts);
    };
    // A text without a marker stays exactly as the agent wrote it.
    hooks.strip_media_markers = [](const std::string& text) {
        if (text.find(media::generation::MEDIA_RESULT_PREFIX) == std::string::npos) return text;
        return media::generation::strip_media_result_markers(text);
    };
}

bool cancel_media_tasks(const std::string& run_id) {
    MediaTaskStore store;
    bool asked = false;
    for (const Dict& task : store.list_turn(run_id)) {
        if (is_terminal_status(text_form(task.get("status")))) continue;
        store.request_cancel(text_form(task.get("task_id")));
        asked = true;
    }
    return asked;
}

std::size_t cancel_prepared_media_tasks() {
    const std::vector<std::string> turns = prepared_turn_ids();
    if (turns.empty()) return 0;
    MediaTaskStore store;
    std::size_t asked = 0;
    for (const std::string& turn : turns)
        for (const Dict& task : store.list_turn(turn)) {
            if (is_terminal_status(text_form(task.get("status")))) continue;
            store.request_cancel(text_form(task.get("task_id")));
            ++asked;
        }
    return asked;
}

} // namespace pavo_runtime::media::mcp
