// Whether a chat prompt is an explicit command to create an image or a video.
//
// A media request costs money, so only plain creation commands count
// ("生成一段视频", "帮我画一张猫咪头像", "Create a video of a sunset"); a prompt
// that asks about models, interfaces or prices ("怎么接入视频模型") stays an
// ordinary agent message unless it opens with a creation verb.
#pragma once

#include <string>
#include <string_view>

namespace pavo_runtime::media::generation {

// "image", "video" or "" (video wins when both match). Never fails.
std::string detect_media_intent(std::string_view prompt);

} // namespace pavo_runtime::media::generation
