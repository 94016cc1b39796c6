// A video request turned into a finished video on disk: the published-model
// preflight, a Seedance slot of the local queue held from submission to the
// saved file, the task at the gateway, its polling, the download, the poster,
// the native-audio check and the optional last frame.
//
// Everything runs on the caller's thread and blocks it; progress leaves only
// through the callbacks, cancellation enters only through the cancel check.
#pragma once

#include <functional>
#include <string>

#include "pavo_base/value.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/video_task.h"

namespace pavo_runtime::media::generation {

// The progress line of a request waiting in the local Seedance queue at 1-based
// `position` while `active` of `limit` slots run.
std::string queue_wait_text(const std::string& display_name, int position, int active, int limit);

// Polls a submitted task (when `task_id` is set; else `response` already holds
// the video), downloads it into the artifact folder and checks it.
MediaGenerationResult complete_video_task(const VideoGenerationRequest& request, const std::string& base_url,
                                          const std::string& api_key, const std::string& task_id,
                                          const std::string& style, const pavo_base::Dict& response = {},
                                          const VideoCallbacks& callbacks = {});

// The gateway flow of one video request.
MediaGenerationResult generate_video(const VideoGenerationRequest& request, const VideoCallbacks& callbacks = {});
// A plain prompt is the chat request of the default video model.
MediaGenerationResult generate_video(const std::string& prompt, const VideoCallbacks& callbacks = {});

// Waits again for a task that was already submitted (and paid for); submits nothing.
MediaGenerationResult resume_video_task(const VideoGenerationRequest& request, const std::string& task_id,
                                        const std::string& style, const VideoCallbacks& callbacks = {});

} // namespace pavo_runtime::media::generation
