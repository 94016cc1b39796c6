// Image and video generation: the requests, the capability tables of the
// models the program offers, the rules a request must pass before anything is
// paid for, and the error kinds the generation flows raise.
//
// Everything here is in memory (validation also reads the existence, type and
// size of local reference files); the gateway exchanges are in
// media_gateway.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/technical_retry.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_state/records.h"

namespace pavo_runtime::media::generation {

namespace prefs = pavo_runtime::media::preferences;

inline constexpr std::string_view DEFAULT_CHAT_IMAGE_MODEL = prefs::IMAGE_MODEL;
inline constexpr std::string_view DEFAULT_CHAT_VIDEO_MODEL = prefs::SEEDANCE_2_FAST_MODEL;
inline constexpr std::string_view VIDEO_MODEL = DEFAULT_CHAT_VIDEO_MODEL;
inline constexpr double DEFAULT_CHAT_VIDEO_DURATION_SECONDS = 5.0;
inline constexpr std::string_view DEFAULT_CHAT_VIDEO_RESOLUTION = "720p";
inline constexpr std::string_view DEFAULT_CHAT_VIDEO_ASPECT_RATIO = "16:9";
inline constexpr std::string_view MEDIA_RESULT_PREFIX = "PAVO_MEDIA_RESULT_JSON=";
inline constexpr std::string_view DEFAULT_IMAGE_SIZE = "2560x1440";
// The upscale choice offered beside a model's own resolutions.
inline constexpr std::string_view UPSCALE_4K_OPTION = "4K（超分输出）";

// <local application data>/Pavo/artifacts, computed from the environment of
// the first call and kept for the life of the process. Not created here.
const std::filesystem::path& artifact_root();

// A failure the user should see, with its fixed text. The kind says what
// happened for the callers that retry: the service could not be reached, or
// a sent request timed out; every other failure is `failed`.
class MediaGenerationError : public pavo_base::RuntimeError {
public:
    enum class Kind { failed, unreachable, timed_out };
    explicit MediaGenerationError(const std::string& message, Kind kind = Kind::failed)
        : pavo_base::RuntimeError(message), kind_(kind) {}
    explicit MediaGenerationError(const char* message, Kind kind = Kind::failed)
        : pavo_base::RuntimeError(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// A wait stopped by the caller's cancel flag.
class MediaCancelled : public MediaGenerationError {
public:
    using MediaGenerationError::MediaGenerationError;
};

// An HTTP error answer of a gateway. Not a MediaGenerationError: the flows
// branch on its status before they turn it into one.
class HTTPFailure : public std::exception {
public:
    HTTPFailure(long status, std::string detail, std::string url);
    long status;
    std::string detail;
    std::string url;
    // "HTTP <status>：<detail>"
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Request validation refuses with pavo_base::ArgumentError (the invalid-request
// error); it is never a MediaGenerationError.
using InvalidRequest = pavo_base::ArgumentError;

struct MediaGenerationResult {
    std::string kind; // "image" or "video"
    std::string model;
    std::string local_path;
    std::string source_url;
    std::string task_id;
    std::string poster_path;
    // A video's length; an image keeps the integer 0.
    pavo_state::Number duration_seconds = std::int64_t{0};
    std::optional<bool> has_audio;
    std::string last_frame_url;
    std::string last_frame_path;

    friend bool operator==(const MediaGenerationResult&, const MediaGenerationResult&) = default;
};

struct ImageModelCapability {
    std::string model_id;
    std::string display_name;
    std::vector<std::string> supported_sizes; // empty: any size
    bool supports_reference_images = false;
    bool supports_image_edit = false;

    friend bool operator==(const ImageModelCapability&, const ImageModelCapability&) = default;
};

struct VideoModelCapability {
    std::string model_id;
    std::vector<std::string> resolutions; // the first is the fallback
    std::vector<std::string> aspect_ratios;
    double maximum_duration_seconds = 0.0;
    double minimum_duration_seconds = 1.0;
    std::string display_name;
    bool supports_watermark = true;
    bool supports_upscale_4k = false;
    std::optional<bool> supports_native_audio;
    std::optional<bool> supports_dialogue;
    std::optional<bool> supports_lip_sync;
    std::string provider_family = "newapi_video";
    std::string contract_source = "newapi:model-contract";
    std::int64_t reference_image_limit = 0;
    std::int64_t reference_video_limit = 0;
    bool requires_audio_output = false;
    bool supports_first_frame = false;
    bool supports_last_frame = false;
    bool supports_return_last_frame = false;
    bool supports_duration_parameter = true;

    friend bool operator==(const VideoModelCapability&, const VideoModelCapability&) = default;
};

struct VideoChannelCapabilityEvidence {
    std::string model_id;
    bool available = false;
    std::vector<std::string> endpoint_types;
    std::optional<bool> supports_native_audio;
    std::optional<bool> supports_dialogue;
    std::optional<bool> supports_lip_sync;
    std::optional<bool> supports_4k;
    std::string source = "newapi:/models";

    // Kept with inspect_video_model_on_channel, whose evidence nothing checks yet.
    // Refuses (MediaGenerationError) unless the channel publishes the model and
    // confirmed its native audio.
    void require_native_audio() const;

    friend bool operator==(const VideoChannelCapabilityEvidence&, const VideoChannelCapabilityEvidence&) = default;
};

struct ImageGenerationRequest {
    std::string prompt;
    std::string model_id = std::string(DEFAULT_CHAT_IMAGE_MODEL);
    std::string size = std::string(DEFAULT_IMAGE_SIZE);
    bool watermark = false;
    std::vector<std::string> reference_images;

    // Throws InvalidRequest with the first broken rule.
    void validate() const;
    // A chat request: the prompt trimmed, an empty or unlisted model replaced by
    // the default image model, an empty size by "2560x1440". Never fails.
    static ImageGenerationRequest
    for_chat(std::string_view prompt, std::string_view model_id = DEFAULT_CHAT_IMAGE_MODEL, std::string_view size = {});

    friend bool operator==(const ImageGenerationRequest&, const ImageGenerationRequest&) = default;
};

struct VideoGenerationRequest {
    std::string prompt;
    std::string model_id;
    double duration_seconds = 0.0;
    std::string generation_resolution;
    std::string aspect_ratio;
    std::string output_format = "mp4";
    std::string output_resolution;
    bool upscale_required = false; // carried, never acted on here
    bool watermark = false;
    bool is_regeneration = false; // carried, never read here
    bool native_audio_required = false;
    std::optional<bool> native_audio_support;
    std::vector<pavo_base::Dict> dialogue_directions; // carried, not interpreted
    pavo_base::Dict audio_direction;                  // a new mapping per request
    std::vector<std::string> reference_images;
    std::vector<std::string> reference_videos;
    std::string first_frame;
    std::string last_frame;
    bool return_last_frame = false;
    std::string mode;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t num_frames = 0;
    double frame_rate = 0;
    std::int64_t num_inference_steps = 0;
    std::optional<std::int64_t> seed;
    std::string negative_prompt;
    core::TechnicalRetryPolicy technical_retry_policy{};

    // Throws InvalidRequest (or MediaGenerationError for an unknown model and the
    // native-audio refusals) with the first broken rule.
    void validate() const;
    // A chat request: duration, resolution, aspect ratio, output format and a
    // native-audio switch read from the prompt win over the composer's values,
    // which win over the chat defaults; an unknown model is the default video
    // model. Not validated (the flow does that). Never fails.
    static VideoGenerationRequest
    for_chat(std::string_view prompt, std::string_view model_id = DEFAULT_CHAT_VIDEO_MODEL,
             const std::vector<std::string>& reference_videos = {}, std::string_view default_resolution = {},
             std::string_view default_aspect_ratio = {}, std::string_view default_output_format = {});

    friend bool operator==(const VideoGenerationRequest& a, const VideoGenerationRequest& b);
};

// The model tables, in their fixed order, keyed by exact model id.
const std::vector<std::pair<std::string, ImageModelCapability>>& IMAGE_MODEL_CAPABILITIES();
const std::vector<std::pair<std::string, VideoModelCapability>>& VIDEO_MODEL_CAPABILITIES();
// Exact-key lookups; nullptr when the table lacks the id.
const ImageModelCapability* find_image_capability(std::string_view model_id);
const VideoModelCapability* find_video_capability(std::string_view model_id);

// The row of the trimmed id (empty: the default image model); an unlisted id
// gets a permissive record named by the id, without sizes or references.
ImageModelCapability image_model_capability(std::string_view model_id);
// The row of the trimmed id; MediaGenerationError "未注册视频模型能力：..." otherwise.
const VideoModelCapability& video_model_capability(std::string_view model_id);
// The model's resolutions, then the 4K upscale choice where it has one.
std::vector<std::string> video_resolution_options(std::string_view model_id);
// The resolution the model is asked for: "1080p" for a 4K upscale, the
// matching row spelling, else the row's first resolution.
std::string resolve_generation_resolution(std::string_view model_id, std::string_view requested);
// (resolution delivered, reached by upscaling).
std::pair<std::string, bool> resolve_output_resolution(std::string_view model_id, std::string_view requested);

// Whether a gateway model id names an image generator, by its words alone.
bool is_image_generation_model(std::string_view model_id);
// The gateway id to name for a chosen image model: the Pro model goes by its
// standard or HD billing alias, chosen by the size.
std::string image_route_model_id(std::string_view logical_model_id, std::string_view size);

} // namespace pavo_runtime::media::generation
