// Which chat prompts are explicit commands to make an image or a video, and
// which stay ordinary agent messages (questions about models and prices).
#include <gtest/gtest.h>

#include <string>

#include "pavo_runtime/media/media_intent.h"

namespace mg = pavo_runtime::media::generation;

namespace {

// The character takes three bytes in UTF-8, so filler(25) is 25 characters but 75 bytes.
std::string filler(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "猫";
    return out;
}

} // namespace

TEST(MediaIntent, CommandsAndDiscussionsAreToldApart) {
    struct Case {
        std::string prompt;
        std::string intent;
    };
    // The gap allowed between verb and noun depends on the words: thirty characters are accepted
    // between 生成 and 视频 but not after 做, and twenty-five are too many before 图片. Discussion words
    // don't always win either: 生成视频的价格 is a command, while the same word for price after /视频
    // cancels it. "rapid" and "capital" contain the letters "api" and give no intent.
    const Case cases[] = {
        {"", ""},
        {"   \n\t", ""},
        {"怎么接入视频模型", ""},
        {"如何生成视频", ""},
        {"生成视频的价格", "video"},
        {"我想看看价格，生成视频", ""},
        {"请帮我做一个宣传片", "video"},
        {"帮我画一张猫咪头像", "image"},
        {"画一张图", "image"},
        {"给我画个logo", "image"},
        {"给我画个LOGO", "image"},
        {"/视频 海边日落", "video"},
        {"/视频 海边日落的价格", ""},
        {"/图片 一只猫", "image"},
        {"/图片 生成视频", "video"},
        {"我想生成一个视频", "video"},
        {"我想生成一张图片", ""},
        {"生成一张图片，然后做成视频", "video"},
        {"生成" + filler(25) + "图片", ""},
        {"生成" + filler(30) + "视频", "video"},
        {"做" + filler(30) + "视频", ""},
        {"Create a video of a sunset", "video"},
        {"Please draw a picture of a cat", "image"},
        {"draw a video", ""},
        {"GENERATE AN IMAGE", "image"},
        {"How do I create a video with the API?", ""},
        {"Create a rapid video", ""},
        {"Make an image of the capital", ""},
        {"生成\n一张图片", "image"},
        {"请帮我生成一段视频，如何接口都行", "video"},
        {"  帮我画一张海报  ", "image"},
    };
    for (const Case& c : cases) EXPECT_EQ(mg::detect_media_intent(c.prompt), c.intent) << c.prompt;
}

TEST(MediaIntent, BrokenTextAndLongPromptsAreHandled) {
    // Bytes that are not UTF-8 match nothing and do not fail.
    EXPECT_EQ(mg::detect_media_intent("生成\xff\xfe视频"), "");
    // The prompt isn't cut before matching: a command after 200000 letters must still be found,
    // and the letters alone must give nothing.
    std::string long_prompt(200000, 'a');
    EXPECT_EQ(mg::detect_media_intent(long_prompt), "");
    EXPECT_EQ(mg::detect_media_intent(long_prompt + " create a video"), "video");
}
