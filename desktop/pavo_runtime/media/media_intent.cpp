// The vocabulary of media commands, compiled once as UTF/UCP patterns.
#include "pavo_runtime/media/media_intent.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "pavo_base/text.h"
#include "pavo_security/pattern.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::generation {

namespace {

using pavo_security::detail::Pattern;

// The whole group is optional, so a bare verb matches as well as one led by 请帮我 or 麻烦.
const std::string kPolite = "(?:请(?:帮我?|帮忙)?|麻烦(?:帮我?)?|帮我|给我)?";
const std::string kBoundary = "(?:^|[，。！？!?\\s])";

// The search runs over lower-cased text, so a Latin entry must be lower case here: "API" in a
// prompt is found through "api".
constexpr std::array<std::string_view, 13> DISCUSSION_HINTS = {
    "怎么", "如何", "为什么", "是否", "能不能", "可不可以", "接入", "接口", "api", "定价", "价格", "收费", "模型列表"};
constexpr std::array<std::string_view, 3> VIDEO_OPENINGS = {"/视频", "视频生成", "生成视频"};
constexpr std::array<std::string_view, 5> IMAGE_OPENINGS = {"/图片", "图片生成", "生成图片", "画一张", "画个"};

struct Vocabulary {
    Pattern explicit_opening{"(?i)^(?:/)?" + kPolite + "(?:生成|制作|创建|画|绘制|设计|做|拍|出)",
                             Pattern::Anchor::Start};
    Pattern image_command{"(?is)" + kBoundary + kPolite +
                          "(?:生成|制作|创建|画|绘制|设计|做|出).{0,24}?"
                          "(?:图片|图像|照片|海报|插画|封面|商品图|头像|壁纸|效果图|logo|标志)"};
    Pattern video_command{"(?is)" + kBoundary + kPolite +
                          "(?:生成|制作|创建|做|拍|出).{0,24}?(?:视频|短片|动画|镜头|片段|广告片|宣传片)"};
    // Without kBoundary the verb may stand inside a clause: "我想生成一段海边的视频" matches here although 生成
    // follows 想. In exchange the bare verbs 做, 拍 and 出 are replaced by 做出 and 拍出, as single
    // characters would match inside many unrelated words.
    Pattern natural_video_command{
        "(?is)(?:生成|制作|创建|做出|拍出).{0,48}?(?:视频|短片|动画|镜头|片段|广告片|宣传片)"};
    Pattern en_image_command{
        "(?is)\\b(?:generate|create|make|draw)\\b.{0,40}\\b(?:image|picture|photo|poster|illustration)\\b"};
    Pattern en_video_command{"(?is)\\b(?:generate|create|make)\\b.{0,40}\\b(?:video|clip|animation|movie)\\b"};
};

const Vocabulary& vocabulary() {
    // Built on the first call and then shared; C++ makes this initialisation safe when several
    // threads arrive at once.
    static const Vocabulary v;
    return v;
}

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& openings) {
    for (std::string_view opening : openings)
        if (text.starts_with(opening)) return true;
    return false;
}

// A search the engine gave up on (its match limit) counts as no match.
bool found(const Pattern& pattern, std::string_view text) {
    try {
        return pattern.search(text).has_value();
    } catch (const std::runtime_error& caught) {
        pavo_base::drop_error(caught, "a search the engine gave up on matches nothing");
        return false;
    }
}

} // namespace

std::string detect_media_intent(std::string_view prompt) {
    const std::string_view text = pavo_base::strip(prompt);
    if (text.empty()) return "";
    const Vocabulary& v = vocabulary();
    // An opening verb outranks the hints. "怎么接入视频模型" has no such opening and stops at 怎么, while
    // "生成视频，介绍价格" opens with 生成, skips the hints despite 价格 and ends as "video".
    if (!found(v.explicit_opening, text)) {
        const std::string low = pavo_base::lower(text);
        for (std::string_view hint : DISCUSSION_HINTS)
            if (low.find(hint) != std::string::npos) return "";
    }
    // This test must stay ahead of the image test: "生成图片和视频" starts with an image opening, yet
    // video_command reaches 视频 and the answer is "video".
    if (starts_with_any(text, VIDEO_OPENINGS) || found(v.video_command, text) || found(v.natural_video_command, text) ||
        found(v.en_video_command, text))
        return "video";
    if (starts_with_any(text, IMAGE_OPENINGS) || found(v.image_command, text) || found(v.en_image_command, text))
        return "image";
    return "";
}

} // namespace pavo_runtime::media::generation
