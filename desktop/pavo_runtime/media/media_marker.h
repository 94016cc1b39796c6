// The marker line that carries a finished media result through an agent's
// text ("PAVO_MEDIA_RESULT_JSON=" followed by one compact JSON object), its
// removal from the text shown to the user and its reading into media records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pavo_state/refs.h"
#include "pavo_runtime/media/media_generation.h"

namespace pavo_runtime::media::generation {

// Kept as the encoder of the line form the stripper reads; the media tools
// write their marker lines themselves.
// The marker of `result`, without a line break.
std::string encode_media_result_marker(const MediaGenerationResult& result);
// `text` without its marker lines (and the blank lines around them), runs of
// three or more line feeds as two, trimmed.
std::string strip_media_result_markers(std::string_view text);
// One media record per accepted marker of `texts`, in order, each file once.
// A marker whose JSON is broken, whose kind is not image, video or audio, or
// whose file is not a non-empty file inside the artifact folder is skipped.
std::vector<pavo_state::MediaItemRef> extract_media_records(const std::vector<std::string>& texts);

} // namespace pavo_runtime::media::generation
