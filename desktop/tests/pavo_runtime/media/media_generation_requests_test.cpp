// The image and video request rules, the capability tables and the
// resolution look-ups, with real reference files in a temporary folder.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pavo_runtime/media/media_generation.h"
#include "pavo_data/data_paths.h"
#include "testing/temp_env.h"

namespace mg = pavo_runtime::media::generation;
namespace mp = pavo_runtime::media::preferences;

namespace {

// Builds a request that meets the video rules as it stands, so a case that alters one field runs
// into one rule. The model must be a registered id: video_model_capability throws for an empty or
// unknown one, before the test reaches its own check. The resolution is the first in the model's
// own row, because the models share no single value (480p, 720p and 1080p all occur as the first
// entry).
mg::VideoGenerationRequest video(std::string_view model) {
    return mg::VideoGenerationRequest{.prompt = "a cat on a boat",
                                      .model_id = std::string(model),
                                      .duration_seconds = 5,
                                      .generation_resolution = mg::video_model_capability(model).resolutions.front(),
                                      .aspect_ratio = "16:9"};
}

// The content is filler, not a real picture or clip. Reference files are judged here by path,
// suffix and byte count, so a file of ten 'x' characters still passes as an image.
void write_bytes(const std::filesystem::path& path, std::size_t count) {
    testing_support::write_file(path, std::string(count, 'x'));
}

// The refusal's kind and text; "" when the request passes.
std::pair<std::string, std::string> refusal(const std::function<void()>& check) {
    // Only the two request errors are turned into a pair. Any other exception leaves this helper
    // and fails the test, so an unexpected error can't pass for a refusal.
    try {
        check();
    } catch (const mg::MediaGenerationError& e) {
        return {"media", e.what()};
    } catch (const mg::InvalidRequest& e) {
        return {"invalid", e.what()};
    }
    return {"", ""};
}

} // namespace

TEST(MediaCapabilityTables, RowsFollowTheCatalog) {
    const auto& images = mg::IMAGE_MODEL_CAPABILITIES();
    // ASSERT rather than EXPECT, because the lines below index rows 0 to 2 and must not run on a
    // shorter table.
    ASSERT_EQ(images.size(), 3U);
    EXPECT_EQ(images[0].first, mp::AGNES_IMAGE_MODEL);
    EXPECT_EQ(images[0].second.supported_sizes.size(), 32U);
    EXPECT_EQ(images[1].second.supported_sizes.size(), 16U);
    EXPECT_EQ(images[2].second.supported_sizes.size(), 24U);
    EXPECT_EQ(images[1].second.display_name, "doubao-seedream-5-0");
    // The order counts as well as the content, since whole vectors are compared. The row has 16
    // sizes: begin() + 8 skips entries 0 to 7 and compares entries 8 to 15 with this list.
    const std::vector<std::string> four_k = {"2880x2880", "2496x3328", "3328x2496", "3840x2160",
                                             "2160x3840", "2352x3528", "3528x2352", "4096x1760"};
    EXPECT_EQ(
        std::vector<std::string>(images[1].second.supported_sizes.begin() + 8, images[1].second.supported_sizes.end()),
        four_k);
    // Each row repeats its key as model_id, and the two must agree. 2560x1440 has to be in every
    // row because it is the default size of an image request, which would otherwise be refused on
    // a model that lacks it.
    for (const auto& [id, row] : images) {
        EXPECT_EQ(id, row.model_id);
        EXPECT_NE(std::find(row.supported_sizes.begin(), row.supported_sizes.end(), "2560x1440"),
                  row.supported_sizes.end())
            << id;
    }

    const auto& videos = mg::VIDEO_MODEL_CAPABILITIES();
    ASSERT_EQ(videos.size(), 6U);
    int upscalers = 0;
    // The bool adds 0 or 1, so the sum counts the rows that can deliver 4K by upscaling. The
    // look-up two lines down then pins which row it is.
    for (const auto& [id, row] : videos) upscalers += row.supports_upscale_4k;
    EXPECT_EQ(upscalers, 1);
    EXPECT_TRUE(mg::find_video_capability(mp::SEEDANCE_2_MODEL)->supports_upscale_4k);
    const auto* kling = mg::find_video_capability(mp::KLING_V3_MODEL);
    EXPECT_EQ(kling->resolutions, std::vector<std::string>{"1080p"});
    EXPECT_EQ(kling->aspect_ratios, (std::vector<std::string>{"16:9", "9:16", "1:1"}));
    const auto* agnes = mg::find_video_capability(mp::AGNES_VIDEO_MODEL);
    EXPECT_EQ(agnes->resolutions, std::vector<std::string>{"720p"});
    EXPECT_FALSE(agnes->supports_watermark);
    // Unset is a third state beside true and false: the table makes no statement about native
    // audio for this model.
    EXPECT_FALSE(agnes->supports_native_audio.has_value());
    // Only the look-ups trim.
    EXPECT_EQ(mg::find_video_capability(std::string(mp::KLING_V3_MODEL) + " "), nullptr);
    // Compares addresses, not values: the look-up has to return a reference to the table's own
    // row, not a copy. It also accepts the leading blank that find_video_capability would not
    // match.
    EXPECT_EQ(&mg::video_model_capability(" " + std::string(mp::KLING_V3_MODEL)), kling);
}

TEST(MediaCapabilityTables, LookUpsOfUnknownAndEmptyIds) {
    // An empty image id falls back to the row of the default model, whereas an empty video id is
    // refused further down.
    EXPECT_EQ(mg::image_model_capability("").model_id, mp::IMAGE_MODEL);
    EXPECT_EQ(mg::image_model_capability("  agnes-image-2.5-flash ").display_name, "Agnes Image 2.5 Flash");
    // An unlisted image id is not an error. The caller gets a made-up row with the trimmed id as
    // both id and display name and every other field at its default, so it has no list of sizes to
    // check against.
    mg::ImageModelCapability unknown = mg::image_model_capability(" flux-pro ");
    EXPECT_EQ(unknown, (mg::ImageModelCapability{.model_id = "flux-pro", .display_name = "flux-pro"}));
    // Video models have no such fallback: an id without a row throws MediaGenerationError. The
    // empty id gets a placeholder word in the text, so the message never ends in nothing after the
    // colon.
    EXPECT_EQ(refusal([] { mg::video_model_capability(""); }),
              std::make_pair(std::string("media"), std::string("未注册视频模型能力：空模型")));
    EXPECT_EQ(refusal([] { mg::video_model_capability("sora"); }).second, "未注册视频模型能力：sora");
}

TEST(MediaRecords, DefaultsOfRequestsAndResults) {
    // Two separately built requests start out equal. The steps below change one, then the other,
    // to show that equality covers the nested mapping and the reference list too.
    mg::VideoGenerationRequest a = video(mp::SEEDANCE_2_MODEL);
    mg::VideoGenerationRequest b = video(mp::SEEDANCE_2_MODEL);
    EXPECT_EQ(a.output_format, "mp4");
    EXPECT_TRUE(a.output_resolution.empty());
    EXPECT_FALSE(a.native_audio_support.has_value());
    EXPECT_FALSE(a.seed.has_value());
    EXPECT_EQ(a.technical_retry_policy, pavo_runtime::core::TechnicalRetryPolicy{});
    EXPECT_EQ(a, b);
    a.audio_direction.set("tone", "calm");
    EXPECT_TRUE(b.audio_direction.empty()) << "each request has its own mapping";
    b.audio_direction.set("tone", "calm");
    EXPECT_EQ(a, b);
    // One extra list entry is enough to make the requests differ, so a comparison can't overlook
    // added references.
    b.reference_images.push_back("https://x/1.png");
    EXPECT_FALSE(a == b);

    mg::ImageGenerationRequest image{.prompt = "p"};
    EXPECT_EQ(image.model_id, "doubao-seedream-5-0-260128");
    EXPECT_EQ(image.size, "2560x1440");
    mg::MediaGenerationResult result{.kind = "image", .model = "m", .local_path = "/x"};
    // Number keeps track of whether it holds an integer, so the default has to be built from an
    // int64 zero. The next line checks that kind separately from the value.
    EXPECT_EQ(result.duration_seconds, pavo_state::Number(std::int64_t{0})) << "an image keeps the integer 0";
    EXPECT_TRUE(result.duration_seconds.is_integer());
    EXPECT_FALSE(result.has_audio.has_value());

    EXPECT_STREQ(mg::HTTPFailure(503, "busy", "http://h/v1").what(), "HTTP 503：busy");
}

TEST(MediaRecords, ArtifactRootFollowsLocalAppData) {
    // Computed once per process: compare with the rule, not a fixed folder.
    std::filesystem::path expected = pavo_data::local_appdata();
    EXPECT_EQ(mg::artifact_root(), expected / "Pavo" / "artifacts");
}

// One row of the rule table: start from a valid request for the model, apply the change, then
// compare the refusal. A row that should pass has both kind and message empty.
struct VideoCase {
    const char* name;
    // Empty means the row doesn't care which model is used; the loop then puts in
    // SEEDANCE_2_MODEL.
    std::string_view model;
    // Receives the fresh request and the temporary folder, so that a row can build paths to the
    // files written at the start of the test.
    std::function<void(mg::VideoGenerationRequest&, const std::filesystem::path&)> change;
    std::string kind; // "", "invalid" or "media"
    std::string message;
};

TEST(VideoRequestRules, EachRuleRefusesWithItsText) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    // The upper-case suffix is deliberate: as a first frame this file must pass, which shows that
    // suffixes are compared without regard to case.
    write_bytes(d / "ok.PNG", 10);
    // 10 * 1024 * 1024 = 10485760 bytes, the largest size that still passes; the next file is one
    // byte larger and must be refused. Together they pin the limit as inclusive and counted in
    // binary megabytes.
    write_bytes(d / "exact.jpg", 10485760);
    write_bytes(d / "big.jpg", 10485761);
    write_bytes(d / "anim.gif", 10);
    write_bytes(d / "clip.mp4", 10);
    // 46 * 1024 * 1024 = 48234496 bytes, one megabyte above the 45 MB allowed for local reference
    // videos together.
    write_bytes(d / "clip46.mp4", 46 * 1024 * 1024);
    const std::string S2 = std::string(mp::SEEDANCE_2_MODEL);
    // Several rows break two rules at once, and the expected text then fixes which check runs
    // first. A duration of 15.5, for example, is both too long and not whole, and the maximum has
    // to be the one reported. Reordering the checks in validate() therefore breaks these rows even
    // if each rule still works.
    const std::vector<VideoCase> cases = {
        {"blank prompt before model", "", [](auto& r, auto&) { r.prompt = "   "; }, "invalid",
         "video prompt is required"},
        {"empty model", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.model_id = ""; }, "media",
         "未注册视频模型能力：空模型"},
        {"resolution before ratio", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto&) {
             // Both values are bad, and the resolution is reported. 4k is refused here even though
             // this model can deliver it, because 4K is an output reached by upscaling and not a
             // resolution the model generates.
             r.generation_resolution = "4k";
             r.aspect_ratio = "5:4";
         },
         "invalid", "video resolution is not supported by the model"},
        {"ratio", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.aspect_ratio = "5:4"; }, "invalid",
         "video aspect ratio is not supported by the model"},
        {"mov on seedance 2.5", mp::SEEDANCE_25_MODEL, [](auto& r, auto&) { r.output_format = "mov"; }, "", ""},
        {"mov on seedance 2.0", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.output_format = "mov"; }, "invalid",
         "video output format is not supported by " + S2 + "; choose one of: mp4"},
        {"untrimmed id finds no containers", mp::SEEDANCE_25_MODEL,
         [](auto& r, auto&) {
             // The capability look-up trims, so resolution and ratio still pass with the leading
             // blank. The look-up of output containers takes the id as it is, finds nothing and
             // allows mp4 alone. The id is also printed untrimmed, hence the two blanks after "by"
             // in the expected text.
             r.model_id = " " + r.model_id;
             r.output_format = "mov";
         },
         "invalid", "video output format is not supported by  doubao-seedance-2-5-260628; choose one of: mp4"},
        {"zero", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.duration_seconds = 0; }, "invalid",
         "video duration must be positive"},
        {"not a number", mp::KLING_V3_MODEL, [](auto& r, auto&) { r.duration_seconds = std::nan(""); }, "invalid",
         "video duration must be positive"},
        {"below seedance minimum", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.duration_seconds = 3; }, "invalid",
         "video duration must be at least 4 seconds"},
        {"below kling minimum", mp::KLING_V3_MODEL, [](auto& r, auto&) { r.duration_seconds = 0.5; }, "invalid",
         "video duration must be at least 1 seconds"},
        {"maximum before whole seconds", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.duration_seconds = 15.5; },
         "invalid", "video duration exceeds model capability"},
        {"seedance fraction", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.duration_seconds = 5.5; }, "invalid",
         "Seedance video duration must be an integer number of seconds"},
        {"agnes fraction", mp::AGNES_VIDEO_MODEL, [](auto& r, auto&) { r.duration_seconds = 5.5; }, "invalid",
         "Agnes video duration must be whole seconds"},
        {"kling fraction", mp::KLING_V3_MODEL, [](auto& r, auto&) { r.duration_seconds = 5.5; }, "", ""},
        {"seed 0 on seedance", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.seed = 0; }, "invalid",
         "advanced video parameters are currently supported only by Agnes Video 2.5 Flash"},
        {"seed and keyframe on agnes", mp::AGNES_VIDEO_MODEL,
         [](auto& r, auto&) {
             // Both settings are accepted on this model. The row above shows that elsewhere even
             // seed 0 is refused: what counts is that the optional is set, not that its value is
             // non-zero.
             r.seed = 7;
             r.mode = "keyframe";
         },
         "", ""},
        {"agnes mode case", mp::AGNES_VIDEO_MODEL, [](auto& r, auto&) { r.mode = "Text"; }, "invalid",
         "Agnes video mode must be text, keyframe or reference"},
        {"agnes legacy width", mp::AGNES_VIDEO_MODEL, [](auto& r, auto&) { r.width = 1280; }, "invalid",
         "Agnes Video 2.5 Flash uses seconds, size and aspect_ratio; legacy frame parameters are unsupported"},
        {"agnes watermark", mp::AGNES_VIDEO_MODEL, [](auto& r, auto&) { r.watermark = true; }, "invalid",
         "video model does not support watermark"},
        {"kling watermark", mp::KLING_V3_MODEL, [](auto& r, auto&) { r.watermark = true; }, "", ""},
        {"audio unset", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.native_audio_required = true; }, "media",
         "当前配置的视频模型尚未经过当前渠道真实确认支持原生音频，已在提交付费视频任务前阻止；不会回退到独立 TTS。"},
        {"audio false", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto&) {
             // Support has three states once audio is required. Unset is refused as not yet
             // confirmed, false is refused as unsupported, and true passes; each refusal has its
             // own text, so unset must not be folded into false.
             r.native_audio_required = true;
             r.native_audio_support = false;
         },
         "media", "当前配置的视频模型不支持原生音频，已在提交付费视频任务前阻止。"},
        {"audio true", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto&) {
             r.native_audio_required = true;
             r.native_audio_support = true;
         },
         "", ""},
        {"six images on agnes", mp::AGNES_VIDEO_MODEL,
         [](auto& r, auto&) { r.reference_images.assign(6, "https://x/a.png"); }, "invalid",
         "Agnes Video 2.5 Flash 参考图片不能超过 5 张"},
        {"image on kling", mp::KLING_V3_MODEL, [](auto& r, auto&) { r.reference_images = {"https://x/a.png"}; },
         "invalid", "kling-v3 不支持参考图片"},
        {"two videos on omni", mp::KLING_V3_OMNI_MODEL,
         [](auto& r, auto&) {
             // The limit for this model is one video, so the second entry breaks it. The count is
             // reported although neither URL is a local file.
             r.reference_videos = {"https://x/a.mp4", "https://x/b.mp4"};
         },
         "invalid", "kling-v3-omni 参考视频不能超过 1 个"},
        {"last without first", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.last_frame = "https://x/l.png"; },
         "invalid", "指定尾帧时必须同时指定首帧"},
        {"last alone on agnes", mp::AGNES_VIDEO_MODEL, [](auto& r, auto&) { r.last_frame = "https://x/l.png"; }, "",
         ""},
        {"frame with references", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto&) {
             // A fixed first or last frame and free reference material exclude each other, even
             // when each would be allowed alone on this model.
             r.first_frame = "https://x/f.png";
             r.reference_videos = {"https://x/v.mp4"};
         },
         "invalid", "首尾帧模式不能与多模态参考图片或视频混用"},
        {"first frame on kling", mp::KLING_V3_MODEL, [](auto& r, auto&) { r.first_frame = "https://x/f.png"; },
         "invalid", "kling-v3 不支持指定首帧"},
        {"return last frame on agnes", mp::AGNES_VIDEO_MODEL, [](auto& r, auto&) { r.return_last_frame = true; },
         "invalid", "Agnes Video 2.5 Flash 不支持返回生成视频尾帧"},
        {"capital https and data frames", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto&) {
             // The scheme is matched without regard to case, and a data URL is taken for a frame.
             // Neither value is looked up on disk. Reference videos differ: a data URL there is
             // treated as a path and reported as missing.
             r.first_frame = "HTTPS://X/F.PNG";
             r.last_frame = "data:image/png;base64,AA";
         },
         "", ""},
        {"gif first frame", mp::SEEDANCE_2_MODEL, [](auto& r, auto& f) { r.first_frame = (f / "anim.gif").string(); },
         "invalid", "视频首帧必须是 JPG、PNG 或 WebP"},
        {"missing last frame", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto& f) {
             // The first frame has to be a good file, otherwise its own error would come before
             // the one about the last frame. The blanks around the second path are trimmed before
             // the look-up, so they don't appear in the expected message.
             r.first_frame = (f / "ok.PNG").string();
             r.last_frame = "  " + (f / "gone.png").string() + " ";
         },
         "invalid", "视频尾帧图片不存在：" + (d / "gone.png").string()},
        {"image of exactly 10 MB", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto& f) { r.reference_images = {(f / "exact.jpg").string()}; }, "", ""},
        {"image one byte over", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto& f) { r.reference_images = {(f / "big.jpg").string()}; }, "invalid",
         "单张参考图片不能超过 10 MB"},
        {"big first frame", mp::SEEDANCE_2_MODEL, [](auto& r, auto& f) { r.first_frame = (f / "big.jpg").string(); },
         "invalid", "视频首帧图片不能超过 10 MB"},
        {"blank reference image", mp::SEEDANCE_2_MODEL, [](auto& r, auto&) { r.reference_images = {"  "}; }, "invalid",
         "参考图片不能为空"},
        {"data video is a path", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto&) { r.reference_videos = {"data:video/mp4;base64,AA"}; }, "invalid",
         "参考视频不存在：data:video/mp4;base64,AA"},
        {"video suffix", mp::SEEDANCE_2_MODEL, [](auto& r, auto& f) { r.reference_videos = {(f / "ok.PNG").string()}; },
         "invalid", "参考视频必须是 MP4 或 MOV"},
        {"46 MB local total", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto& f) {
             // The local clip alone is over the limit of the total. The remote entry beside it has
             // no size on disk and doesn't keep the local sum from being checked.
             r.reference_videos = {(f / "clip46.mp4").string(), "https://x/v.mp4"};
         },
         "invalid", "本地参考视频合计不能超过 45 MB"},
        {"small local video", mp::SEEDANCE_2_MODEL,
         [](auto& r, auto& f) { r.reference_videos = {(f / "clip.mp4").string()}; }, "", ""},
    };
    for (const VideoCase& c : cases) {
        // An empty model is replaced before the call because video("") would throw outside
        // refusal(). The request is built anew in each round, so no change carries over to the
        // next row.
        mg::VideoGenerationRequest request = video(c.model.empty() ? mp::SEEDANCE_2_MODEL : c.model);
        c.change(request, d);
        // Kind and text are compared as one pair, so the right message thrown as the wrong
        // exception type also fails. The row's name is printed because the index alone would not
        // tell which rule broke.
        EXPECT_EQ(refusal([&] { request.validate(); }), std::make_pair(c.kind, c.message)) << c.name;
    }
}

TEST(VideoRequestRules, AnInvalidRetryPolicyIsCheckedLast) {
    // All other fields are valid, so the retry count is the only thing left to refuse. Building
    // the request with -1 doesn't throw; the count is examined when validate() runs.
    mg::VideoGenerationRequest request{.prompt = "p",
                                       .model_id = std::string(mp::SEEDANCE_2_MODEL),
                                       .duration_seconds = 5,
                                       .generation_resolution = "720p",
                                       .aspect_ratio = "16:9",
                                       .technical_retry_policy = {.maximum_retries = -1}};
    EXPECT_EQ(refusal([&] { request.validate(); }).second, "technical retry count cannot be negative");
}

TEST(VideoRequestRules, EvidenceGateForNativeAudio) {
    using E = mg::VideoChannelCapabilityEvidence;
    // Audio support is true here, yet the call is refused: availability is checked first, and an
    // unavailable model is reported as such whatever the evidence says about audio.
    EXPECT_EQ(refusal([] {
                  E{.model_id = "m", .available = false, .supports_native_audio = true}.require_native_audio();
              }).second,
              "当前 NewAPI 渠道没有启用视频模型：m。");
    EXPECT_EQ(
        refusal([] { E{.model_id = "m", .available = true}.require_native_audio(); }).second,
        "当前配置的视频模型尚未经过当前渠道真实确认支持原生音频，已在提交付费视频任务前阻止；不会回退到独立 TTS。");
    EXPECT_EQ(refusal([] {
                  E{.model_id = "m", .available = true, .supports_native_audio = false}.require_native_audio();
              }).second,
              "当前配置的视频模型不支持原生音频，已在提交付费视频任务前阻止。");
    // Passing takes both facts together, an available model and support that is explicitly true.
    // An empty kind means that nothing was thrown.
    EXPECT_EQ(refusal([] {
                  E{.model_id = "m", .available = true, .supports_native_audio = true}.require_native_audio();
              }).first,
              "");
}

TEST(VideoResolutions, LookUpsOfGenerationAndOutput) {
    // One requested text feeds both look-ups: output and upscale are what is delivered, generation
    // is what the model is asked to produce. The two differ only when upscaling is needed.
    struct Case {
        std::string_view model;
        std::string requested;
        std::string output;
        bool upscale;
        std::string generation;
    };
    // Requests are trimmed and compared without case, so " 720P " gives 720p. The 4K label on the
    // upscaling model gives output 4k from a 1080p generation. A value the model lacks isn't an
    // error but falls back to its first resolution: 4k on SEEDANCE_2_FAST_MODEL becomes 480p, and
    // 720p on KLING_V3_MODEL becomes 1080p.
    const std::vector<Case> cases = {
        {mp::SEEDANCE_2_MODEL, "4K（超分输出）", "4k", true, "1080p"},
        {mp::SEEDANCE_2_MODEL, "1080P", "1080p", false, "1080p"},
        {mp::SEEDANCE_2_FAST_MODEL, "4k", "480p", false, "480p"},
        {mp::KLING_V3_MODEL, "720p", "1080p", false, "1080p"},
        {mp::AGNES_VIDEO_MODEL, "", "720p", false, "720p"},
        {mp::SEEDANCE_25_MODEL, " 720P ", "720p", false, "720p"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mg::resolve_output_resolution(c.model, c.requested), std::make_pair(c.output, c.upscale))
            << c.model << " " << c.requested;
        EXPECT_EQ(mg::resolve_generation_resolution(c.model, c.requested), c.generation) << c.model;
    }
    // The 4K label is added after the generated resolutions only for a model that upscales. It is
    // the same text the first look-up above has to understand, so the label and its parsing must
    // change together.
    EXPECT_EQ(mg::video_resolution_options(mp::SEEDANCE_2_MODEL),
              (std::vector<std::string>{"480p", "720p", "1080p", "4K（超分输出）"}));
    EXPECT_EQ(mg::video_resolution_options(mp::SEEDANCE_2_FAST_MODEL), (std::vector<std::string>{"480p", "720p"}));
    // A request generated at 1080p for a 4K delivery passes the rules.
    mg::VideoGenerationRequest r = video(mp::SEEDANCE_2_MODEL);
    r.generation_resolution = "1080p";
    r.output_resolution = "4k";
    r.upscale_required = true;
    EXPECT_NO_THROW(r.validate());
}

TEST(ImageRequests, ChatRequestsPickModelAndSize) {
    EXPECT_EQ(mg::ImageGenerationRequest::for_chat("  a fox  ", "   ").model_id, mp::IMAGE_MODEL);
    // An id that isn't a known image model is replaced by the default without an error, just like
    // a blank one, so a chat request always ends up with a usable model.
    EXPECT_EQ(mg::ImageGenerationRequest::for_chat("p", "dall-e-3").model_id, mp::IMAGE_MODEL);
    EXPECT_EQ(mg::ImageGenerationRequest::for_chat("p", "agnes-image-2.5-flash").model_id, mp::AGNES_IMAGE_MODEL);
    EXPECT_EQ(mg::ImageGenerationRequest::for_chat("p", std::string(mp::IMAGE_PRO_MODEL) + " ").model_id,
              mp::IMAGE_PRO_MODEL);
    // An empty size means the default size, and the prompt loses its outer blanks.
    mg::ImageGenerationRequest r = mg::ImageGenerationRequest::for_chat("  a fox  ", "", "");
    EXPECT_EQ(r.prompt, "a fox");
    EXPECT_EQ(r.size, "2560x1440");
    // for_chat doesn't validate: an impossible size and, on the next line, an empty prompt are
    // kept as given. It is validate() that refuses them, so callers have to run it before using
    // the request.
    EXPECT_EQ(mg::ImageGenerationRequest::for_chat("p", mp::IMAGE_MODEL, "7x7").size, "7x7");
    EXPECT_EQ(mg::ImageGenerationRequest::for_chat("").prompt, "");
}

TEST(ImageRequests, ImageModelsByTheirWords) {
    // Words are matched without regard to case, but the word "image" isn't enough:
    // "image-to-video" and "gpt-image-with-ttsx" both contain it and are still no image models. In
    // the second, "tts" is only part of a longer run of letters.
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string(mp::IMAGE_MODEL), true},
        {std::string(mp::IMAGE_PRO_MODEL), true},
        {"My-STABLE-DIFFUSION-xl", true},
        {std::string(mp::SEEDANCE_2_MODEL), false},
        {"image-to-video", false},
        {"gpt-image-with-ttsx", false},
        {"gpt-4o", false},
        {"", false},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(mg::is_image_generation_model(id), expected) << id;
}

TEST(ImageRequests, ValidationRefusesWithTheFirstBrokenRule) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    write_bytes(d / "upper.PNG", 10);
    write_bytes(d / "exact.webp", 10485760);
    write_bytes(d / "big.webp", 10485761);
    write_bytes(d / "anim.gif", 10);
    write_bytes(d / "noext", 10);
    // A folder with an accepted suffix: the path exists, but only a regular file counts as a
    // reference image, so it is reported as missing.
    std::filesystem::create_directories(d / "folder.png");
    struct Case {
        const char* name;
        mg::ImageGenerationRequest request;
        std::string message;
    };
    // Model and size stay at their defaults, which are valid together, so only the references can
    // cause a refusal.
    auto with_refs = [](std::vector<std::string> refs) {
        return mg::ImageGenerationRequest{.prompt = "p", .reference_images = std::move(refs)};
    };
    // The size goes through two checks. The form comes first: 9x9, 100000x100000 and a capital X
    // fail it. Then comes the model's list: 1000x1000 is well formed but not listed, and an empty
    // size is reported as unsupported, not as malformed. An unlisted model has no list and takes
    // any well-formed size, but no references.
    const std::vector<Case> cases = {
        {"no prompt", {.prompt = " "}, "image prompt is required"},
        {"no model before size", {.prompt = "p", .model_id = " ", .size = "9x9"}, "image model is required"},
        {"capital X", {.prompt = "p", .size = "2560X1440"}, "image size must be WIDTHxHEIGHT"},
        {"one digit", {.prompt = "p", .size = "9x9"}, "image size must be WIDTHxHEIGHT"},
        {"six digits", {.prompt = "p", .size = "100000x100000"}, "image size must be WIDTHxHEIGHT"},
        {"blanks around", {.prompt = "p", .size = " 2560x1440 "}, ""},
        {"unsupported", {.prompt = "p", .size = "1000x1000"}, "image size is not supported by the model"},
        {"empty size on a listed model", {.prompt = "p", .size = ""}, "image size is not supported by the model"},
        {"unlisted model, any size", {.prompt = "p", .model_id = "flux-pro", .size = "1000x1000"}, ""},
        {"unlisted model with references",
         {.prompt = "p", .model_id = "flux-pro", .size = "1000x1000", .reference_images = {"https://x/a.png"}},
         "flux-pro does not support reference images"},
        {"exact 10 MB", with_refs({(d / "exact.webp").string()}), ""},
        {"one byte over", with_refs({(d / "big.webp").string()}), "each reference image must not exceed 10 MB"},
        {"upper-case suffix", with_refs({(d / "upper.PNG").string()}), ""},
        {"gif", with_refs({(d / "anim.gif").string()}), "reference image must be JPG, PNG, or WebP"},
        {"no suffix", with_refs({(d / "noext").string()}), "reference image must be JPG, PNG, or WebP"},
        {"folder", with_refs({(d / "folder.png").string()}),
         "reference image does not exist: " + (d / "folder.png").string()},
        {"asset and data", with_refs({"ASSET://a", "Data:Image/png;base64,AA"}), ""},
        {"blank among valid", with_refs({"https://x/a.png", " "}), "reference image cannot be empty"},
    };
    for (const Case& c : cases) {
        auto [kind, message] = refusal([&] { c.request.validate(); });
        EXPECT_EQ(message, c.message) << c.name;
        // Every refusal of an image request must be an InvalidRequest; a passing row has no kind
        // to compare.
        if (!c.message.empty()) {
            EXPECT_EQ(kind, "invalid") << c.name;
        }
    }
}

TEST(ImageRequests, ProModelGoesByItsBillingAlias) {
    const std::string pro(mp::IMAGE_PRO_MODEL);
    // Area alone doesn't decide the route. 3840x2160 and 2880x2880 both have 8294400 pixels and go
    // to HD, and 3328x2488 with 8280064 stays standard, yet 4096x1760 goes to HD with only
    // 7208960. A size without an "x" falls back to standard. The twenty-digit width is beyond a
    // 64-bit integer and must still count as large instead of failing or wrapping round.
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"2560x1440", mp::IMAGE_PRO_STANDARD_ROUTE_MODEL}, {"3840x2160", mp::IMAGE_PRO_HD_ROUTE_MODEL},
        {"2880x2880", mp::IMAGE_PRO_HD_ROUTE_MODEL},       {"4096x1760", mp::IMAGE_PRO_HD_ROUTE_MODEL},
        {"3328x2488", mp::IMAGE_PRO_STANDARD_ROUTE_MODEL}, {"", mp::IMAGE_PRO_STANDARD_ROUTE_MODEL},
        {"4000", mp::IMAGE_PRO_STANDARD_ROUTE_MODEL},      {"99999999999999999999x2", mp::IMAGE_PRO_HD_ROUTE_MODEL},
    };
    for (const auto& [size, expected] : cases) EXPECT_EQ(mg::image_route_model_id(pro, size), expected) << size;
    EXPECT_EQ(mg::image_route_model_id(" " + pro + " ", "2560x1440"), mp::IMAGE_PRO_STANDARD_ROUTE_MODEL);
    // For other models the size plays no part: the id comes back trimmed, even when it isn't in
    // the table.
    EXPECT_EQ(mg::image_route_model_id(" agnes-image-2.5-flash ", "4096x4096"), "agnes-image-2.5-flash");
    EXPECT_EQ(mg::image_route_model_id("unknown", "3840x2160"), "unknown");
}
