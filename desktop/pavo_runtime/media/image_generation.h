// An image request turned into an image file in the artifact folder, through
// the user's media gateway or, for the Agnes image model, the Agnes service.
#pragma once

#include <string>

#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_generation.h"

namespace pavo_runtime::media::generation {

// Runs on the caller's thread. A channel that refuses the full body (400, 404,
// 405, 422) is asked once more with only model, prompt and size, but never
// when the request carries reference images: an image without its anchors
// would drift from the character or style the user chose.
MediaGenerationResult generate_image(const ImageGenerationRequest& request, const MediaClock& clock = {});

// Standard Base64 where characters outside the alphabet are skipped; wrong
// padding throws InvalidRequest.
std::string decode_lenient_base64(std::string_view text);

} // namespace pavo_runtime::media::generation
