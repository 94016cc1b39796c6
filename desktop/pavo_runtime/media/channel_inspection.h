// What the user's media gateway states about its models, read from its model
// list alone (nothing is submitted, changed or stored): the evidence for one
// video model, and the image models it offers.
//
// Support is taken only from explicit channel metadata, never from a model's
// name; a flag the channel leaves unstated falls back to the program's own
// capability table (4K support excepted).
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/media/media_generation.h"

namespace pavo_runtime::media::generation {

// The first JSON boolean under one of `keys` on the entry, then in its
// "capabilities", "metadata" and "features" objects; else true when its
// feature list ("supported_features", else "features") names a key in any
// letter case; else unknown.
std::optional<bool> explicit_capability_bool(const pavo_base::Dict& item, std::initializer_list<std::string_view> keys);

// Kept for a caller that checks a video model before choosing it; nothing in
// the program asks the channel yet.
// The channel's evidence for `model_id` (trimmed; MediaGenerationError
// "视频模型不能为空。" when empty). A failed model-list request is passed on.
VideoChannelCapabilityEvidence inspect_video_model_on_channel(std::string_view model_id);

// Kept for a caller that lists the channel's image models; nothing shows the
// list yet.
// The channel's image models in list order, each once, with the default image
// model first unless listed. Never fails: without a readable list, the
// default model alone.
std::vector<ImageModelCapability> discover_image_model_capabilities();

} // namespace pavo_runtime::media::generation
