// The media instruction block in front of every agent turn's text.
#include <string_view>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/values.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// The first entry opens the tag that media_prompt_context closes. Adjacent literals join into one
// line, so a lost comma would merge two instructions, and a continued literal needs its own
// trailing space. Tool and argument names are plain text here: nothing ties them to the tools, so
// a rename must be repeated by hand.
constexpr std::string_view kFixedHead[] = {
    "<pavo-media-context>",
    "Pavo Media MCP is connected for real image, video, and music generation.",
    "Decide from the user's complete request whether any media tool is needed and which tool is appropriate.",
    "When the user explicitly asks to generate an image, video, or music, you MUST call the matching "
    "pavo_generate_* tool; never replace the tool call with a textual promise such as '正在生成'.",
    "After submission, use the returned task_id with pavo_wait_for_media and include the completed task result in "
    "the final answer.",
    "After pavo_wait_for_media completes, do not call view_image and do not reopen the generated local file. Pavo "
    "attaches and displays the artifact from its task store.",
    "To display an existing image, video, or audio in the current reply, call pavo_present_media with its "
    "media_id, artifact_id, or source_task_id.",
    "Do not generate media merely because an attachment or an older media asset exists.",
    "Reference files are read by the MCP worker from local_path; do not inline image/video bytes into text "
    "context.",
    "Current-turn attachments are forwarded only when use_attached_references=true.",
    "Older uploaded or generated media is never reused automatically. When relevant, explicitly pass its media_id "
    "or artifact_id in reference_ids/reference_image_ids/reference_video_ids/first_frame_id/last_frame_id.",
    "Call a generate tool at most once for one requested result, then call pavo_wait_for_media once with that "
    "task_id.",
    "The completed tool result returns stable media_id, artifact_id, local_path, result_url, source_task_id, and "
    "conversation_id. Preserve these identifiers for follow-up work.",
    "Never recreate a task to check status and never invoke pavo_media_cli through the shell.",
    "When the user asks for the shortest or lowest-cost video, use the selected video's minimum_duration_seconds.",
};

// Kept apart from the fixed head because these lines comment on the selected models' capabilities,
// which are printed just before them.
constexpr std::string_view kCatalogLines[] = {
    "The complete built-in capability catalog for every Pavo media model is available from pavo_list_media_context "
    "as available_model_capabilities. Use it instead of browsing provider documentation.",
    "Treat each selected model's selectable_parameters/output_resolutions as authoritative capabilities. Aspect "
    "ratio is task-scoped: choose it from the user's request instead of assuming a saved UI ratio. For Seedance "
    "2.0, 4K is a supported super-resolution output even though its native generation resolution is 1080p.",
};

// An empty selection still prints an object, so the label in front of it is never left without a
// value.
std::string json_or_empty_object(const Dict& d) {
    return d.empty() ? "{}" : pavo_base::to_json(Value(d));
}

} // namespace

// Both media lists use this one format. Each fallback covers an item that fills only the
// alternative field: with no media_id but an id of "m1", the line starts "- media_id=m1". These
// are the identifiers the fixed head tells the agent to pass back to the tools.
std::string media_line(const MediaReference& item) {
    return "- media_id=" + text_form(first_set(item.media_id(), item.id())) +
           " artifact_id=" + text_form(item.artifact_id()) + " kind=" + text_form(first_set(item.kind(), item.type())) +
           " name=" + text_form(first_set(item.name(), item.filename())) +
           " local_path=" + text_form(first_set(item.local_path(), item.path())) +
           " source_task_id=" + text_form(item.source_task_id());
}

// Works from `context` alone and reads neither file nor store, so whatever the agent should see
// must be in the context beforehand.
std::string media_prompt_context(const MediaTurnContext& context) {
    std::vector<std::string> lines(std::begin(kFixedHead), std::end(kFixedHead));
    lines.push_back("Selected models: " + json_or_empty_object(to_dict(context.media_models)));
    lines.push_back("Selected persistent size/format preferences: " +
                    json_or_empty_object(to_dict(context.media_parameters)));
    lines.push_back("Selected model capabilities: " + json_or_empty_object(to_dict(context.capabilities)));
    lines.insert(lines.end(), std::begin(kCatalogLines), std::end(kCatalogLines));
    if (context.attachments.empty()) {
        // An empty list gets a sentence of its own, which tells the agent outright that there is
        // nothing to forward.
        lines.push_back("No reference image or video is attached in this turn.");
    } else {
        lines.push_back("Current-turn attached reference media:");
        for (const MediaReference& item : context.attachments) lines.push_back(media_line(item));
    }
    const std::vector<MediaReference>& recent = context.recent_media;
    if (recent.empty()) {
        lines.push_back("No reusable media has been registered for this conversation yet.");
    } else {
        // The heading promises an order that the loop does not create: recent_media must already
        // be sorted newest first.
        lines.push_back("Recent reusable media in this conversation (newest first):");
        // The cap bounds the length of the prompt. With 30 entries the last 6 are left out, which
        // are the oldest if the order above holds.
        for (std::size_t i = 0; i < recent.size() && i < 24; ++i) lines.push_back(media_line(recent[i]));
    }
    lines.push_back("</pavo-media-context>");
    std::string out;
    // Newlines go between lines only, so the block ends right after its closing tag and whoever
    // appends the user's text supplies the separator.
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

} // namespace pavo_runtime::media::mcp
