// The video request of a chat prompt: values typed in the prompt, the
// composer's saved values and the defaults, mapped onto the chosen model.
#include <gtest/gtest.h>

#include "pavo_runtime/media/media_generation.h"

namespace mg = pavo_runtime::media::generation;
namespace mp = pavo_runtime::media::preferences;

// An empty, blank or unknown model id must not fail the request: all three end on the same default
// model, whose values are checked in full. The prompt is trimmed at both ends before it is stored.
TEST(ChatVideoRequest, DefaultsAndModelChoice) {
    for (const char* model : {"", "   ", "no-such-model"}) {
        mg::VideoGenerationRequest r = mg::VideoGenerationRequest::for_chat("  一只猫  ", model);
        EXPECT_EQ(r.model_id, mp::SEEDANCE_2_FAST_MODEL) << model;
        EXPECT_EQ(r.prompt, "一只猫");
        EXPECT_EQ(r.duration_seconds, 5.0);
        EXPECT_EQ(r.generation_resolution, "720p");
        EXPECT_EQ(r.output_resolution, "720p");
        EXPECT_FALSE(r.upscale_required);
        EXPECT_EQ(r.aspect_ratio, "16:9");
        EXPECT_EQ(r.output_format, "mp4");
        EXPECT_FALSE(r.native_audio_required);
        EXPECT_FALSE(r.watermark);
        // Support and need are separate values: the default model can make audio, yet the request
        // does not ask for it.
        EXPECT_EQ(r.native_audio_support, std::optional<bool>(true));
        EXPECT_TRUE(r.reference_videos.empty());
    }
    mg::VideoGenerationRequest with_videos =
        mg::VideoGenerationRequest::for_chat("x", std::string(mp::SEEDANCE_2_MODEL), {"/a.mp4", "/b.mov"});
    // The reference videos keep the order in which the caller gave them.
    EXPECT_EQ(with_videos.reference_videos, (std::vector<std::string>{"/a.mp4", "/b.mov"}));
}

TEST(ChatVideoRequest, ValuesReadFromThePrompt) {
    struct Case {
        std::string prompt;
        double duration;
        std::string resolution;
        std::string ratio;
    };
    // A Latin unit needs a break after it, and a Chinese character is no break: "12s 视频" gives 12,
    // while "12s的" and "480p视频" leave the defaults. 秒 has no such need, so "生成12秒的视频" gives 12.
    // "21:10" and "4:30" contain "1:1" and "4:3", but no ratio may be cut out of longer numbers.
    // "99 seconds" shows that the duration is not clamped at this stage.
    const Case cases[] = {
        {"生成12秒的视频", 12.0, "720p", "16:9"},
        {"12s 视频", 12.0, "720p", "16:9"},
        {"生成12s的视频", 5.0, "720p", "16:9"},
        {"1.5秒", 1.5, "720p", "16:9"},
        {".5秒", 5.0, "720p", "16:9"},
        {"3 steps", 5.0, "720p", "16:9"},
        {"第2.0版 5秒", 5.0, "720p", "16:9"},
        {"99 seconds", 99.0, "720p", "16:9"},
        {"１２秒", 12.0, "720p", "16:9"},
        {"生成 480P 视频", 5.0, "480p", "16:9"},
        {"生成480p视频", 5.0, "720p", "16:9"},
        {"比例16:9的视频", 5.0, "720p", "16:9"},
        {"9:16竖屏", 5.0, "720p", "9:16"},
        {"21:10", 5.0, "720p", "16:9"},
        {"4:30开始", 5.0, "720p", "16:9"},
        {"3:2", 5.0, "720p", "16:9"},
    };
    // Each row checks all three values, so a number read as one of them must not leak into
    // another.
    for (const Case& c : cases) {
        mg::VideoGenerationRequest r = mg::VideoGenerationRequest::for_chat(c.prompt);
        EXPECT_EQ(r.duration_seconds, c.duration) << c.prompt;
        EXPECT_EQ(r.generation_resolution, c.resolution) << c.prompt;
        EXPECT_EQ(r.aspect_ratio, c.ratio) << c.prompt;
    }
    // Reading a value does not remove its words: the prompt goes on unchanged.
    EXPECT_EQ(mg::VideoGenerationRequest::for_chat("生成 1080P 视频").prompt, "生成 1080P 视频");
}

TEST(ChatVideoRequest, ResolutionMappingAndUpscale) {
    const std::string seedance2(mp::SEEDANCE_2_MODEL);
    const std::string fast(mp::SEEDANCE_2_FAST_MODEL);
    mg::VideoGenerationRequest composer_1080 = mg::VideoGenerationRequest::for_chat("一只猫", seedance2, {}, "1080p");
    EXPECT_EQ(composer_1080.generation_resolution, "1080p");
    // The fourth argument is the composer's saved resolution. It counts only when the prompt names
    // none, so 480p beats the saved 1080p here.
    mg::VideoGenerationRequest prompt_wins =
        mg::VideoGenerationRequest::for_chat("一只猫 480p", seedance2, {}, "1080p");
    EXPECT_EQ(prompt_wins.generation_resolution, "480p");
    // A model that lists no 1080p falls back to its first resolution.
    mg::VideoGenerationRequest unlisted = mg::VideoGenerationRequest::for_chat("生成 1080P 视频", fast);
    // The expected value comes from the capability table, so the test still holds when the model's
    // list changes.
    EXPECT_EQ(unlisted.generation_resolution, mg::video_model_capability(fast).resolutions.front());
    EXPECT_EQ(unlisted.output_resolution, unlisted.generation_resolution);
    // Only 4K takes the upscale path; an unlisted 1080p is lowered, not upscaled.
    EXPECT_FALSE(unlisted.upscale_required);
    // 4K through the upscale path where the model has one.
    for (const auto& [id, row] : mg::VIDEO_MODEL_CAPABILITIES()) {
        // The prompt's 4k and the saved 1080p are used together: the clip is generated at 1080p
        // and the output is 4k.
        mg::VideoGenerationRequest r = mg::VideoGenerationRequest::for_chat("4k 海边", id, {}, "1080p");
        if (row.supports_upscale_4k) {
            EXPECT_EQ(r.output_resolution, "4k") << id;
            EXPECT_TRUE(r.upscale_required) << id;
            EXPECT_EQ(r.generation_resolution, "1080p") << id;
        } else {
            // For a model without the path only the flag is checked, as the resolution it ends on
            // depends on its own list.
            EXPECT_FALSE(r.upscale_required) << id;
        }
    }
}

TEST(ChatVideoRequest, OutputFormatAndNativeAudio) {
    const std::string mp4_only(mp::SEEDANCE_2_MODEL);
    const std::string with_mov(mp::SEEDANCE_25_MODEL);
    EXPECT_EQ(mg::VideoGenerationRequest::for_chat("输出 mov", mp4_only).output_format, "mp4");
    // The last argument is the saved format. It meets the same limit as the prompt's: a model
    // without mov gives mp4 and no error.
    EXPECT_EQ(mg::VideoGenerationRequest::for_chat("x", mp4_only, {}, "", "", "mov").output_format, "mp4");
    EXPECT_EQ(mg::VideoGenerationRequest::for_chat("输出 MOV", with_mov).output_format, "mov");
    // The saved format is trimmed and lowercased, and it decides here although the prompt mentions
    // MP4.
    EXPECT_EQ(mg::VideoGenerationRequest::for_chat("MP4格式", with_mov, {}, "", "", " MOV ").output_format, "mov");
    struct Case {
        const char* prompt;
        bool required;
    };
    // The phrase alone is not enough; a word that turns it on must follow. That word is matched by
    // its beginning: "online" counts through "on", and "是否支持" through "是". Letter case, doubled
    // spaces and either colon make no difference.
    const Case cases[] = {{"原生音频：开启", true},      {"Native  Audio: ON", true}, {"native audio: true", true},
                          {"原生音频关闭", false},       {"原生音频是否支持", true},  {"native audio online", true},
                          {"native audio please", false}};
    for (const Case& c : cases)
        EXPECT_EQ(mg::VideoGenerationRequest::for_chat(c.prompt).native_audio_required, c.required) << c.prompt;
}
