// The per-turn media context as records: what the window's send writes into
// the context file, what the turn hands its media hooks as it is, and what the
// media MCP server reads back from the file. The keys of the file are spelled
// here only (`to_dict`, `media_turn_context_of`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::core {

// A media file the turn may refer to: one of the turn's attachments as the
// context lists it, or an asset of the task store. The record stays whole (a
// task's request takes it as it is); the members are what the tools read of
// it, each under the names the two kinds of record use.
struct MediaReference {
    pavo_base::Dict record;

    pavo_base::Value id() const;
    pavo_base::Value media_id() const;
    pavo_base::Value artifact_id() const;
    pavo_base::Value kind() const;
    pavo_base::Value type() const;
    pavo_base::Value name() const;
    pavo_base::Value filename() const;
    pavo_base::Value path() const;
    pavo_base::Value local_path() const;
    pavo_base::Value source_task_id() const;
    pavo_base::Value provider_task_id() const;
    pavo_base::Value result_url() const;
    pavo_base::Value url() const;
    // The stored size, or nothing when the record has none.
    std::optional<pavo_base::Value> size_bytes() const;

    // The record a task's request takes: the record with "id", "path" and
    // "kind" filled in from the other names when it has none of its own.
    pavo_base::Dict request_record() const;
};

// One of the turn's reference images or videos, registered in the task store
// under `media_id`/`artifact_id`.
struct TurnAttachment {
    std::string id;
    std::string kind; // "image" or "video"
    std::string name;
    std::string path; // also its "local_path"
    std::int64_t size_bytes = 0;
    pavo_base::Value media_id, artifact_id, conversation_id, turn_id;

    // The metadata its asset is registered with.
    pavo_base::Dict asset_metadata() const;
    // Takes the ids of the task store's record of its asset.
    void registered_as(const pavo_base::Dict& asset);
};
MediaReference reference_of(const TurnAttachment& attachment);

// Names to texts in their order: a kind's chosen parameters (name -> value).
using MediaTexts = std::vector<std::pair<std::string, std::string>>;
// The window's media choice: kind -> model id, and kind -> its parameters,
// in the order the state keeps the kinds.
using MediaModels = MediaTexts;
using MediaParameters = std::vector<std::pair<std::string, MediaTexts>>;

// What an image model and a video model can do beyond what every model has.
struct MediaImageGroup {
    std::vector<std::string> supported_sizes;
    bool supports_reference_images = false;
    bool supports_image_edit = false;
};
struct MediaVideoGroup {
    std::vector<std::string> resolutions, output_resolutions, native_generation_resolutions, aspect_ratios;
    double minimum_duration_seconds = 0, maximum_duration_seconds = 0;
    bool supports_4k_output = false;
    std::string four_k_mode;
    bool supports_duration_parameter = false;
    std::int64_t reference_image_limit = 0, reference_video_limit = 0;
    bool supports_first_frame = false, supports_last_frame = false, supports_return_last_frame = false;
    std::optional<bool> supports_native_audio; // none: not known
    std::string contract_source;
    // The model's own parameters beyond the common ones (open: each model's own).
    std::optional<pavo_base::Dict> advanced_parameters;
};

// What one media model can do, as the agents read it: the catalog's entry of
// a kind's model, with the choice the window made for it on the selected ones.
struct MediaModelCapability {
    std::string kind, model, display_name;
    // Parameter -> its allowed values, in catalog order.
    std::vector<std::pair<std::string, std::vector<std::string>>> selectable_parameters;
    // What the model is best at and how to call it (the models that have guidance).
    std::optional<std::vector<std::string>> best_for, rules;
    using Image = MediaImageGroup;
    using Video = MediaVideoGroup;
    // An image model's group, a video model's group (only the kind "video" has one).
    std::optional<Image> image;
    std::optional<Video> video;
    // The selected entries: the parameters the window chose.
    std::optional<MediaTexts> selected;
};
// Kind -> the selected model's entry; kind -> every selectable model's.
using MediaCapabilities = std::vector<std::pair<std::string, MediaModelCapability>>;
using MediaCapabilityCatalog = std::vector<std::pair<std::string, std::vector<MediaModelCapability>>>;

struct MediaTurnContext {
    std::int64_t schema_version = 2;
    std::string turn_id;
    std::string conversation_id;
    // False when the file named no conversation (absent or null): the media
    // listing then says null, where the lookups take the empty id.
    bool conversation_named = true;
    std::string agent_id;
    std::string prompt;
    std::string response_language;
    std::string forced_media_intent;
    MediaModels media_models;
    MediaParameters media_parameters;
    // The capability entries: the selected models' by kind, and every
    // selectable model's.
    MediaCapabilities capabilities;
    MediaCapabilityCatalog available_model_capabilities;
    std::vector<MediaReference> attachments;
    // The conversation's assets in the task store, newest first.
    std::vector<MediaReference> recent_media;
    double created_at = 0;
    std::int64_t process_id = 0;
};

// The window's stored media choice read as these (what is no map is none).
MediaModels media_models_of(const pavo_base::Value& stored);
MediaParameters media_parameters_of(const pavo_base::Value& stored);

// The file's forms of the members: objects in their members' order.
pavo_base::Dict to_dict(const MediaTexts& texts);
pavo_base::Dict to_dict(const MediaParameters& parameters);
pavo_base::Dict to_dict(const MediaModelCapability& entry);
pavo_base::Dict to_dict(const MediaCapabilities& capabilities);
pavo_base::Dict to_dict(const MediaCapabilityCatalog& catalog);
// The file's object, in its keys' order.
pavo_base::Dict to_dict(const MediaTurnContext& context);
// The context an object holds; a member it lacks (or holds as another kind)
// is the member's empty value, list elements that are no object are skipped,
// and a choice's value that is no text is its text form.
MediaTurnContext media_turn_context_of(const pavo_base::Dict& object);

} // namespace pavo_runtime::core
