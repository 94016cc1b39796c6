// A video task at the media gateway: its creation with the endpoint
// fallback, and the polling until the task ends. Its request bodies are
// video_payload.h's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/video_payload.h"

namespace pavo_runtime::media::generation {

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

// How a whole video flow (video_generation.h, agnes_video.h) waits, reports
// and is cancelled.
struct VideoCallbacks {
    CancelCheck cancelled;
    // Waits up to `seconds` on the cancel flag; true when it is set by then.
    // Empty: `clock`'s sleep, then `cancelled`.
    std::function<bool(double seconds)> wait_cancelled;
    StatusCallback on_status;
    EventCallback on_event;
    // The flow's polling and back-off waits and time readings.
    MediaClock clock;
};

// Polls every 4 s for at most 20 minutes; the final answer of a finished task.
pavo_base::Dict poll_video_task(const std::string& base_url, const std::string& api_key,
                                const VideoGenerationRequest& request, const std::string& task_id,
                                const std::string& style, const PollOptions& options = {});

} // namespace pavo_runtime::media::generation
