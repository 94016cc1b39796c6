// A video task at the media gateway: the request bodies (Seedance's native
// one and the OpenAI-style one, with Kling's additions), the creation with
// its endpoint fallback, and the polling until the task ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_generation.h"

namespace pavo_runtime::media_generation {

// The content items of one request. Local files are read and encoded once
// per submission, whatever the number of endpoints tried.
struct VideoContent {
    pavo_base::List frames;           // first_frame, last_frame items
    pavo_base::List reference_images; // reference_image items
    pavo_base::List reference_videos; // reference_video items
    // The frames when there are any, else the references.
    pavo_base::List provider_content() const;
};

// `prefix` followed by the standard Base64 text of a whole file
// (filesystem_error when unreadable).
std::string base64_of_file(const std::string& path, std::string_view prefix = "");

// An address kept as it is (http(s), asset, image data) or a local image read
// into a data address with its media type (image/jpeg when unknown).
std::string image_content_value(const std::string& value);
VideoContent video_content(const VideoGenerationRequest& request);

// The Seedance native body and the OpenAI-style body; both validate first.
pavo_base::Dict native_payload(const VideoGenerationRequest& request);
pavo_base::Dict native_payload(const VideoGenerationRequest& request, const VideoContent& content);
pavo_base::Dict openai_payload(const VideoGenerationRequest& request);
pavo_base::Dict openai_payload(const VideoGenerationRequest& request, const VideoContent& content);

struct SubmittedTask {
    std::string task_id; // empty when the answer already held the video
    std::string style;   // "native", "openai", "openai_video_generations", "legacy_openai"
    pavo_base::Dict answer;
};

// How long a task creation waits for the gateway by default.
inline constexpr double VIDEO_SUBMISSION_TIMEOUT = 120;

// Creates the task at the first endpoint of the model's family that takes it.
// A request that may have reached the gateway (a time-out, a dropped
// connection, an answer that is no JSON object, a refused body) is never sent
// to another endpoint: that could start a second paid task. Each request
// waits at most `timeout_seconds` for the gateway.
SubmittedTask create_video_task(const std::string& base_url, const std::string& api_key,
                                const VideoGenerationRequest& request, const EventCallback& on_event = nullptr,
                                double timeout_seconds = VIDEO_SUBMISSION_TIMEOUT, const MediaClock& clock = {});

std::vector<std::string> video_poll_urls(const std::string& base_url, const std::string& style,
                                         const std::string& task_id);

using CancelCheck = std::function<bool()>;
using StatusCallback = std::function<void(const std::string&)>;

// The line shown for a task state ("视频正在生成…", ...).
std::string video_status_text(const std::string& status);

struct PollOptions {
    CancelCheck cancelled;
    StatusCallback on_status;
    EventCallback on_event;
    double interval_seconds = 4;
    double limit_seconds = 1200;
    MediaClock clock;
};

// Polls every 4 s for at most 20 minutes; the final answer of a finished task.
pavo_base::Dict poll_video_task(const std::string& base_url, const std::string& api_key,
                                const VideoGenerationRequest& request, const std::string& task_id,
                                const std::string& style, const PollOptions& options = {});

} // namespace pavo_runtime::media_generation
