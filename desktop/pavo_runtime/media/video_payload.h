// The request bodies of a video task at the media gateway: Seedance's native
// one and the OpenAI-style one (with Kling's additions), and the content
// items both carry.
#pragma once

#include <string>
#include <string_view>

#include "pavo_base/value.h"
#include "pavo_runtime/media/media_generation.h"

namespace pavo_runtime::media::generation {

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

} // namespace pavo_runtime::media::generation
