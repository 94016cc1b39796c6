// The capability entries of the media models, as the agents read them.
#include <string_view>

#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/media_preferences.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
namespace prefs = pavo_runtime::media::preferences;
namespace gen = pavo_runtime::media::generation;

namespace {

// Advice for the agents on one model. The views point at string literals, which live as long as
// the program, so a row owns no text.
struct Guidance {
    std::string_view model;
    std::vector<std::string_view> best_for;
    std::vector<std::string_view> rules;
};

// Built once, on the first call. Rows are matched by exact model ID, and a model without a row
// simply gets no advice. The rules are prose for the agents and nothing in this code enforces
// them, so a changed limit has to be changed in the wording here too.
const std::vector<Guidance>& usage_guidance() {
    static const std::vector<Guidance> table = {
        {"agnes-image-2.5-flash",
         {"text-to-image", "reference-image generation", "image editing"},
         {"Use the user-owned Agnes API key.", "Choose only a listed quality/aspect-ratio pair."}},
        {"doubao-seedream-5-0-260128",
         {"high-quality text-to-image", "reference-image generation", "image editing"},
         {"2K and 4K are the supported Pavo quality choices.",
          "Pass references through reference_ids rather than describing a local path in prose."}},
        {"doubao-seedream-5-0-pro-260628",
         {"professional image generation", "reference-image generation", "image editing"},
         {"1K, 1.5K and 2K are the supported Pavo quality choices.",
          "Pavo resolves the provider billing alias automatically."}},
        {"agnes-video-2.5-flash",
         {"text-to-video", "image-to-video", "keyframe video"},
         {"Use mode=text, keyframe or reference; duration is 4-12 whole seconds and size is 720P.",
          "Keyframes require first_frame or last_frame; reference mode accepts at most 5 images.",
          "All video reference inputs must be public HTTP(S) URLs; video references are unsupported."}},
        {"doubao-seedance-2-5-260628",
         {"text/image/video reference generation", "first/last-frame control", "native-audio video"},
         {"Duration is 4-15 whole seconds.", "MP4 and MOV are available in the current Pavo channel.",
          "Up to 9 image and 3 video references are accepted."}},
        {"doubao-seedance-2-0-260128",
         {"text/image/video reference generation", "first/last-frame control", "4K delivery"},
         {"Duration is 4-15 whole seconds.", "4K is Pavo's 1080p generation plus super-resolution output path.",
          "Output format is MP4."}},
        {"doubao-seedance-2-0-fast-260128",
         {"fast text/image/video reference generation", "first/last-frame control"},
         {"Duration is 4-15 whole seconds.", "Native choices are 480p and 720p.", "Output format is MP4."}},
        {"kling/kling-v3-video-generation",
         {"1080p text-to-video", "native-audio video"},
         {"Current Pavo billing channel exposes 1080p and MP4.", "Supported ratios are 16:9, 1:1 and 9:16."}},
        {"kling/kling-v3-omni-video-generation",
         {"1080p multimodal video", "one reference-video workflow", "native-audio video"},
         {"Current Pavo billing channel exposes 1080p and MP4.", "At most one reference video is accepted."}},
        {"tencent-gl-music-3.0-clip",
         {"short music clips", "background music"},
         {"Current Pavo channel outputs MP3.", "Provide style and lyrics only when the user requests them."}},
        {"tencent-gl-music-3.0-pro",
         {"higher-quality full music", "songs and background music"},
         {"Current Pavo channel outputs MP3.", "Use is_instrumental=false with lyrics for a vocal song."}},
        {"tencent-minimax-music-2.6",
         {"songs", "instrumental music", "auto-lyrics or custom lyrics"},
         {"Current Pavo channel outputs MP3.", "Prompt is limited to 2000 characters and lyrics to 3500 characters."}},
        {"tencent-minimax-music-3.0",
         {"songs", "instrumental music", "MP3 or WAV delivery"},
         {"Current Pavo channel supports MP3 and WAV.", "Use is_instrumental=false with lyrics for a vocal song."}},
    };
    return table;
}

// Copies a range of string-like items into owned strings, so that an entry does not depend on the
// tables it was built from. emplace_back is needed because a string_view converts to std::string
// only explicitly.
template <class Texts>
std::vector<std::string> texts(const Texts& items) {
    std::vector<std::string> out;
    for (const auto& t : items) out.emplace_back(t);
    return out;
}

// The values are given by position: sizes, then reference images, then editing. The last two could
// be swapped without a compile error, so their order must follow the fields of the Image group.
MediaModelCapability::Image image_group(const std::string& model_id) {
    const gen::ImageModelCapability cap = gen::image_model_capability(model_id);
    return {texts(cap.supported_sizes), cap.supports_reference_images, cap.supports_image_edit};
}

// Reads entry.selectable_parameters, so the caller must fill those before asking for this group.
MediaModelCapability::Video video_group(const std::string& model_id, const MediaModelCapability& entry) {
    const gen::VideoModelCapability& cap = gen::video_model_capability(model_id);
    MediaModelCapability::Video g;
    const std::vector<std::string> native = texts(cap.resolutions);
    // The model's own resolutions are the default, and a "resolution" list among the selectable
    // parameters replaces them. If the model makes 720p and 1080p while the table offers 1080p and
    // 4K, the entry lists 1080p and 4K here and keeps 720p and 1080p as the native ones.
    g.resolutions = native;
    for (const auto& [name, allowed] : entry.selectable_parameters)
        if (name == "resolution") g.resolutions = allowed;
    // Has to follow the loop above, otherwise it would copy the native list instead of the
    // selectable one.
    g.output_resolutions = g.resolutions;
    g.native_generation_resolutions = native;
    g.aspect_ratios = texts(cap.aspect_ratios);
    g.minimum_duration_seconds = cap.minimum_duration_seconds;
    g.maximum_duration_seconds = cap.maximum_duration_seconds;
    g.supports_4k_output = cap.supports_upscale_4k;
    // Stays empty for a model without upscaling, in step with supports_4k_output.
    g.four_k_mode = cap.supports_upscale_4k ? "1080p generation + super-resolution output" : "";
    g.supports_duration_parameter = cap.supports_duration_parameter;
    g.reference_image_limit = cap.reference_image_limit;
    g.reference_video_limit = cap.reference_video_limit;
    g.supports_first_frame = cap.supports_first_frame;
    g.supports_last_frame = cap.supports_last_frame;
    g.supports_return_last_frame = cap.supports_return_last_frame;
    g.supports_native_audio = cap.supports_native_audio;
    g.contract_source = cap.contract_source;
    // The modes repeat those in this model's usage rules above, so the two places have to change
    // together.
    if (model_id == "agnes-video-2.5-flash")
        g.advanced_parameters = Dict{{"mode", List{"text", "keyframe", "reference"}}, {"seed", "integer"}};
    return g;
}

} // namespace

// Gathers one model's entry from the preference tables, the guidance and the generation
// capabilities. The parameters come first because the video group reads them back from the entry.
// A model without a display name is shown by its ID.
MediaModelCapability model_capability(const std::string& kind, const std::string& model_id) {
    const std::string_view label = prefs::media_model_display_name(model_id);
    MediaModelCapability entry{
        .kind = kind, .model = model_id, .display_name = label.empty() ? model_id : std::string(label)};
    // Without a table for this kind and model the selectable parameters stay empty, and a video
    // model then shows its native resolutions.
    if (const prefs::ParameterTable* table = prefs::media_parameter_table(kind, model_id))
        for (const auto& [name, allowed] : *table) entry.selectable_parameters.emplace_back(name, texts(allowed));
    // The IDs in the table are distinct, so at most one row applies although the loop runs to its
    // end.
    for (const Guidance& g : usage_guidance()) {
        if (g.model != model_id) continue;
        entry.best_for = texts(g.best_for);
        entry.rules = texts(g.rules);
    }
    // Music has no group of its own; its entry carries only the common fields, parameters and
    // advice.
    if (kind == "image") entry.image = image_group(model_id);
    else if (kind == "video") entry.video = video_group(model_id, entry);
    return entry;
}

// Gives exactly one entry per kind, in the fixed order image, video, music, whatever the order of
// the arguments. A kind missing from media_models is looked up with an empty model ID. Both inner
// loops run to the end, so for a repeated kind the last value wins.
MediaCapabilities selected_capabilities(const MediaModels& media_models, const MediaParameters& media_parameters) {
    MediaCapabilities out;
    for (const char* kind : {"image", "video", "music"}) {
        std::string model;
        for (const auto& [k, m] : media_models)
            if (k == kind) model = m;
        MediaModelCapability entry = model_capability(kind, model);
        // Makes the selection present but empty, so a kind without chosen parameters still differs
        // from a catalog entry, whose selection is never set.
        entry.selected.emplace();
        for (const auto& [k, chosen] : media_parameters)
            if (k == kind) entry.selected = chosen;
        out.emplace_back(kind, std::move(entry));
    }
    return out;
}

// Lists every model on offer and not just the chosen ones, in the order of MEDIA_MODEL_OPTIONS.
// The entries are built by the same function as the selected ones, so both views describe a model
// alike.
MediaCapabilityCatalog full_media_capability_catalog() {
    MediaCapabilityCatalog out;
    for (const auto& [kind, models] : prefs::MEDIA_MODEL_OPTIONS) {
        std::vector<MediaModelCapability> entries;
        for (std::string_view model : models)
            entries.push_back(model_capability(std::string(kind), std::string(model)));
        out.emplace_back(std::string(kind), std::move(entries));
    }
    return out;
}

} // namespace pavo_runtime::media::mcp
