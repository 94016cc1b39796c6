/*
 * Builds the registry of media tools: what each is called, what its description tells the agent,
 * which arguments its JSON Schema takes and which service function answers it. Small helpers make
 * the property fragments, `schema` wraps them into an object, and `build` ties each schema to a
 * handler from `plain` or `generator`. A call to a `generator` tool first takes over the turn's
 * login and then reaches the service; a `plain` one reaches it directly. The registry is the one
 * state kept here, made on the first call of `media_tools`.
 */
#include "pavo_runtime/media/mcp/turn_login.h"
#include "pavo_runtime/media/mcp/tools.h"

#include "pavo_runtime/media/mcp/service.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;

namespace {

// An empty `required` leaves the key out, so `schema({}, Dict())` gives an object with empty
// "properties" and nothing required. As "additionalProperties" is false, an argument missing from
// `properties` does not fit the schema: a new argument for a handler has to be listed here as
// well, or a caller keeping to the schema cannot send it.
Dict schema(List required, Dict properties) {
    Dict out{{"type", "object"}};
    if (!required.empty()) out.set("required", required);
    out.set("properties", properties);
    out.set("additionalProperties", false);
    return out;
}

// For arguments that must hold something: "" fails the minimum length of 1, while a single blank
// still passes.
Dict text_prop() {
    return Dict{{"type", "string"}, {"minLength", 1}};
}
// Has no minimum length, so "" is valid. Without a description the key is left out altogether.
Dict string_prop(const char* description = nullptr) {
    Dict d{{"type", "string"}};
    if (description) d.set("description", description);
    return d;
}
// In JSON Schema a "default" only informs the caller; validation does not fill it in. When the
// argument is absent the handler sees no value, so `fallback` has to agree with what the handler
// then assumes.
Dict bool_prop(bool fallback) {
    return Dict{{"type", "boolean"}, {"default", fallback}};
}
// Sets no minimum count, so an empty array is valid. The elements are checked as strings only;
// whether an id exists is not a matter for the schema.
Dict ids_prop(const char* description = nullptr) {
    Dict d{{"type", "array"}, {"items", Dict{{"type", "string"}}}};
    if (description) d.set("description", description);
    return d;
}
// The match is exact and case-sensitive: with "mp4" in `values`, "MP4" does not fit.
Dict enum_prop(List values, const char* description) {
    return Dict{{"type", "string"}, {"enum", values}, {"description", description}};
}

// Only the prompt is required. "size" is a free string, not an enum, because the supported sizes
// depend on the selected model; the schema alone therefore accepts a text that is no WIDTHxHEIGHT.
Dict image_schema() {
    return schema(
        {"prompt"},
        Dict{{"prompt", text_prop()},
             {"size", string_prop("Optional WIDTHxHEIGHT override. Choose a suitable supported size from the "
                                  "selected model capabilities when the user specifies or implies a size.")},
             {"watermark", bool_prop(false)},
             {"use_attached_references", bool_prop(true)},
             {"reference_ids", ids_prop("Stable media_id/artifact_id values for current or previous images.")}});
}

// One schema serves all video models, so its enums and ranges are wider than a single model may
// allow: "4k" with "mp4" fits here whatever model is selected. The limits of the selected model
// come from pavo_list_media_context, as the tool's description says.
Dict video_schema() {
    // Shared by the first and last frame, so that both arguments name the same kinds of id.
    const char* frame = "Stable media_id/artifact_id of a current or previous image.";
    return schema(
        {"prompt"},
        Dict{{"prompt", text_prop()},
             {"duration_seconds", Dict{{"type", "integer"}, {"minimum", 1}, {"maximum", 15}, {"default", 5}}},
             {"resolution",
              enum_prop({"480p", "720p", "1080p", "4k"},
                        "Optional output override. Choose a suitable value from output_resolutions when the user "
                        "specifies or implies a resolution. Availability is model-specific. Seedance 2.0 supports 4k "
                        "as a super-resolution output.")},
             {"aspect_ratio", enum_prop({"21:9", "16:9", "4:3", "1:1", "3:4", "9:16"},
                                        "Optional override. Omit to use the aspect ratio selected in Pavo.")},
             {"output_format",
              enum_prop({"mp4", "mov"}, "Optional model-specific override. Only Seedance 2.5 currently supports MOV; "
                                        "the other current video models use MP4. Omit to use the format selected in "
                                        "Pavo.")},
             {"watermark", bool_prop(false)},
             {"native_audio_required", bool_prop(false)},
             {"return_last_frame", bool_prop(false)},
             {"use_attached_references", bool_prop(true)},
             {"reference_ids", ids_prop("Stable IDs for mixed image/video references.")},
             {"reference_image_ids", ids_prop()},
             {"reference_video_ids", ids_prop()},
             {"first_frame_id", string_prop(frame)},
             {"last_frame_id", string_prop(frame)},
             {"mode", enum_prop({"text", "keyframe", "reference"},
                                "Agnes Video 2.5 Flash only. References must be public HTTP(S) URLs.")},
             {"seed", Dict{{"type", "integer"},
                           {"minimum", 0},
                           {"description", "Agnes Video 2.5 Flash only; reproducible generation seed."}}}});
}

// Unlike the video duration, this one has no default and no maximum: 0 and 600 both fit, -1 and
// 2.5 do not. Nothing here ties "lyrics" to "is_instrumental", so a call may carry both.
Dict music_schema() {
    return schema({"prompt"},
                  Dict{{"prompt", text_prop()},
                       {"title", string_prop()},
                       {"is_instrumental", bool_prop(true)},
                       {"duration_seconds", Dict{{"type", "integer"}, {"minimum", 0}}},
                       {"style", string_prop()},
                       {"lyrics", string_prop()},
                       {"output_format",
                        enum_prop({"mp3", "wav"}, "Optional model-specific override. Only MiniMax Music 3.0 currently "
                                                  "supports WAV; the other current music models use MP3. Omit to use "
                                                  "the format selected in Pavo.")}});
}

Dict task_id_schema() {
    return schema({"task_id"}, Dict{{"task_id", text_prop()}});
}

// Both times are of type "number", so fractions such as 2.5 are valid. The default timeout is also
// the maximum, 1200 seconds; with the default interval of 2 seconds that leaves room for about
// 1200 / 2 = 600 polls in one call.
Dict wait_schema() {
    return schema(
        {"task_id"},
        Dict{{"task_id", text_prop()},
             {"timeout_seconds", Dict{{"type", "number"}, {"minimum", 1}, {"maximum", 1200}, {"default", 1200}}},
             {"poll_interval_seconds", Dict{{"type", "number"}, {"minimum", 0.5}, {"maximum", 10}, {"default", 2}}}});
}

// For tools that start no generation: the function becomes the handler as it is, and no login is
// taken over.
ToolHandler plain(Dict (*fn)(const Dict&, const ToolCallContext&)) {
    return fn;
}
// The lambda holds `fn` by value, so the handler stays valid after this function returns.
ToolHandler generator(Dict (*fn)(const Dict&, const ToolCallContext&, const MediaTurnContext*)) {
    return [fn](const Dict& args, const ToolCallContext& call) {
        // A generation starts a worker: it goes with the turn's login.
        adopt_turn_login();
        // The null argument means that no turn context is handed over on this path; `submit_media`
        // in the turn hooks calls the same functions with one.
        return fn(args, call, nullptr);
    };
}

// The descriptions are instructions to the agent and refer to other tools by name, such as
// pavo_wait_for_media, so renaming a tool means changing these texts too. The order of the `add`
// calls is the order in which the tools are listed. The first of the two closing flags is false
// for the generate tools and for cancelling, and true for the rest.
ToolRegistry build() {
    ToolRegistry r;
    r.add({"pavo_list_media_context",
           "Read the active Pavo turn's selected image/video/music models, the complete built-in capability catalog "
           "for every Pavo media model, current attachments, and recent reusable media. It returns stable media_id, "
           "artifact_id, local_path, result_url, and source_task_id values for follow-up generation.",
           schema({}, Dict()), plain(list_media_context), true, true});
    r.add({"pavo_generate_image",
           "Submit one image generation or image-edit task through the image model selected in Pavo. Current-turn "
           "JPG/PNG/WebP files are automatically forwarded when use_attached_references is true. For a previous "
           "upload or generated image, pass its stable media_id or artifact_id in reference_ids. Use "
           "pavo_list_media_context for the selected Seedream/Agnes model's exact sizes and edit/reference rules. "
           "Call once per requested output, then call pavo_wait_for_media once.",
           image_schema(), generator(generate_image), false, true});
    r.add({"pavo_generate_video",
           "Submit one video generation task through the video model selected in Pavo. Automatically forward "
           "attached reference images and videos, including a user's example video for imitate/adapt/continue "
           "requests. The text model itself does not need vision. Decide to use this tool only when the user's "
           "request actually needs video. Use the selected Seedance/Kling/Agnes model's exact duration, resolution, "
           "format, reference and advanced-parameter contract from pavo_list_media_context. Call once, then call "
           "pavo_wait_for_media once with the returned task_id.",
           video_schema(), generator(generate_video), false, true});
    r.add({"pavo_generate_music",
           "Submit one music generation task through the music model selected in Pavo. Use pavo_list_media_context "
           "for the selected GL Music/MiniMax model's exact format and usage contract. Call once per requested "
           "track, then call pavo_wait_for_media once.",
           music_schema(), generator(generate_music), false, true});
    // Takes a single "reference_id" that may be any of several kinds of id, so the agent need not
    // know which kind it holds.
    r.add({"pavo_present_media",
           "Attach an already completed image, video, or audio artifact to the current Pavo reply so the frontend "
           "displays it again. Use a media_id, artifact_id, source_task_id, or provider task_id from "
           "pavo_list_media_context or an earlier result. This does not generate media, call a provider, retry a "
           "task, or charge for media generation.",
           schema({"reference_id"}, Dict{{"reference_id", text_prop()}}), plain(present_media), true, true});
    r.add({"pavo_get_media_status",
           "Read the current status of an existing Pavo media task. This never creates or retries a task.",
           task_id_schema(), plain(get_media_status), true, true});
    r.add({"pavo_wait_for_media",
           "Wait inside one tool call for an already submitted Pavo media task and return the final artifact. The "
           "completed result includes stable media_id, artifact_id, source_task_id, and conversation_id; Pavo "
           "displays the local artifact automatically. Do not call view_image or reopen the generated file after "
           "this tool completes. This never creates another paid task. Use the task_id returned by a generate tool.",
           wait_schema(), plain(wait_for_media), true, true});
    // Uses `plain` although it changes a task: it starts no worker, so it needs no login.
    r.add({"pavo_cancel_media",
           "Request cancellation of an existing Pavo media task. It stops local waiting and prevents publication "
           "when possible; upstream providers may still finish a task already accepted.",
           task_id_schema(), plain(cancel_media), false, true});
    return r;
}

} // namespace

// Initialisation of a local static is thread-safe in C++, so simultaneous first calls still build
// one registry. The reference stays valid until the statics are destroyed at exit, so callers may
// keep it.
const ToolRegistry& media_tools() {
    static const ToolRegistry registry = build();
    return registry;
}

} // namespace pavo_runtime::media::mcp
