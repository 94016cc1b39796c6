// Videos of the Agnes model, made by the Agnes service with the user's own
// Agnes key: one task created at "<base>/videos", polled at the service's own
// poll address until an answer holds the video, downloaded into the artifact
// folder, given a poster and probed for an audio track. Nothing of the media
// gateway is used (no gateway key, no model check, no local queue, no retry).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pavo_base/value.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/video_task.h"

namespace pavo_runtime::media::generation {

// Where the Agnes service is and the key it takes.
struct AgnesAccess {
    std::string base_url; // ".../v1"
    std::string poll_url; // ".../agnesapi"
    std::string api_key;
};
// The signed-in user's Agnes key and the service's addresses. A build that is
// not packaged honours PAVO_AGNES_KEY_OVERRIDE, so tests reach a scripted
// service at PAVO_AGNES_HOST without a stored key. Any failure becomes a
// MediaGenerationError with the failure's own text.
AgnesAccess agnes_access();

// An image reference as the service takes it inline: "" for a blank one, an
// http(s) or image data address unchanged, a local file as a data address
// (image/png when its type is unknown). MediaGenerationError
// "Agnes 参考图片不存在：…" for a missing file.
std::string agnes_video_image_value(std::string_view value);
// (width, height) for a quality level ("480p", "720p", "1080p"; else 720p)
// and an aspect ratio of the six offered (else 16:9).
std::pair<int, int> agnes_video_dimensions(std::string_view aspect_ratio, std::string_view resolution = "720p");

// The task body of a validated request (the mode rules and the public-address
// rule checked; InvalidRequest otherwise).
pavo_base::Dict agnes_video_payload(const VideoGenerationRequest& request);

// The Agnes route of generate_video. Waits between polls are 5 s, doubled
// after each 429/5xx answer up to 60 s; the task gets 20 minutes.
MediaGenerationResult generate_agnes_video(const VideoGenerationRequest& request, const VideoCallbacks& callbacks = {});

} // namespace pavo_runtime::media::generation
