// The bodies of one attempt of a video task submission: the local reference
// files are read and encoded once for it, the content items are written as
// JSON once, and each encoded file (whose Base64 text needs no escaping) is
// sent as it is, so a body of a few hundred megabytes is neither escaped nor
// copied again for a repeat.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pavo_runtime/media/video_payload.h"

namespace pavo_runtime::media::generation {

class VideoTaskBodies {
public:
    // `keep_reference_videos`: the bodies also name the reference videos
    // outside the content items (Kling), so their encoded text is kept there.
    VideoTaskBodies(const VideoGenerationRequest& request, bool keep_reference_videos);
    VideoTaskBodies(const VideoTaskBodies&) = delete;
    VideoTaskBodies& operator=(const VideoTaskBodies&) = delete;

    // The native or the OpenAI-style body as pieces to send in order (the
    // same bytes as the body builder's JSON). Valid until the next call.
    std::vector<std::string_view> body(bool native);

private:
    const VideoGenerationRequest& request_;
    VideoContent stand_in_;             // the bodies' content: one token standing for every item
    std::string token_;                 // empty: no items, the bodies are written whole
    std::vector<std::string> segments_; // the items' JSON around the files
    std::vector<std::string> files_;    // each encoded file, between two segments
    std::string text_;                  // the last body's own text
};

} // namespace pavo_runtime::media::generation
