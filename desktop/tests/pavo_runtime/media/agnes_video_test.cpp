// The Agnes video route against a scripted Agnes service on loopback (its
// host setting and the key override of builds that are not packaged), with
// the waits in virtual time and MP4s made by the real FFmpeg.
#include <gtest/gtest.h>

#include <filesystem>

#include "media_fixtures.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/agnes_video.h"
#include "pavo_runtime/media/video_generation.h"
#include "pavo_runtime/media/media_gateway.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

// Tests the Agnes video route from the inside out: first the functions that build payloads, sizes
// and image values, then whole generations against a scripted server. A test queues replies on the
// server, passes callbacks() to the generation call and afterwards reads the recorded waits,
// statuses, events and requests. Replies for one path are used in the order they were queued and
// the last one repeats, so a single reply can answer a whole run of polls. The callbacks and the
// clock point back into this object, so it must outlive the call they are given to.
struct AgnesService {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    HttpServer server;
    double now = 0;
    std::vector<double> waits;
    std::vector<std::string> status;
    std::vector<std::string> events;
    AgnesService() {
        env.set("PAVO_AGNES_HOST", server.base_url());
        env.set("PAVO_AGNES_KEY_OVERRIDE", "agnes-key-4567890");
    }
    // Virtual time: waits are recorded and advance the clock.
    mg::MediaClock clock() {
        // The first function tells the time, the second stands in for sleeping. Moving now forward
        // lets long waits and the time-out pass without real delay.
        return {[this] { return now; },
                [this](double s) {
                    waits.push_back(s);
                    now += s;
                }};
    }
    mg::VideoCallbacks callbacks(std::function<bool()> cancelled = {}) {
        return {.cancelled = std::move(cancelled),
                .on_status = [this](const std::string& s) { status.push_back(s); },
                .on_event =
                    [this](const std::string& name, const pavo_base::Dict& payload) {
                        // Flattened to the name, a space and the JSON, so that a test can compare
                        // an event as one string, key order included.
                        events.push_back(name + " " + pavo_base::to_json(payload));
                    },
                .clock = clock()};
    }
    // Keeps the status queries and leaves out the creation request and the file download, which
    // the same server also receives.
    std::vector<testing_support::RecordedRequest> polls() const {
        std::vector<testing_support::RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.path() == "/agnesapi") out.push_back(r);
        return out;
    }
};

// A valid request that each test alters in its own copy. The spaces around the prompt are there to
// check that it is trimmed.
mg::VideoGenerationRequest agnes_request() {
    return mg::VideoGenerationRequest{.prompt = "  海边日落  ",
                                      .model_id = std::string(mp::AGNES_VIDEO_MODEL),
                                      .duration_seconds = 5,
                                      .generation_resolution = "720p",
                                      .aspect_ratio = "16:9"};
}

} // namespace

TEST(AgnesVideo, PayloadModesAndReferenceRules) {
    mg::VideoGenerationRequest text = agnes_request();
    text.duration_seconds = 8;
    // Compared as text, so the order of the keys counts too. The whole number 8 is sent as the
    // string "8", 720p becomes 720P, and the mode is text because no media is given.
    EXPECT_EQ(pavo_base::to_json(mg::agnes_video_payload(text)),
              R"({"model": "agnes-video-2.5-flash", "prompt": "海边日落", "seconds": "8", "size": "720P", )"
              R"("aspect_ratio": "16:9", "mode": "text"})");

    mg::VideoGenerationRequest last_only = agnes_request();
    // A last frame alone is enough to switch the mode to keyframe without setting it.
    last_only.last_frame = "https://cdn.example/last.png";
    // Zero is a real seed and must be sent, not taken for a missing value.
    last_only.seed = 0;
    pavo_base::Dict keyframe = mg::agnes_video_payload(last_only);
    EXPECT_EQ(keyframe.get("mode").as_string(), "keyframe");
    EXPECT_EQ(keyframe.get("seed"), Value(std::int64_t{0}));
    EXPECT_EQ(keyframe.get("last_frame").as_string(), "https://cdn.example/last.png");
    // A frame that was not given is left out of the payload instead of being sent empty.
    EXPECT_FALSE(keyframe.contains("first_frame"));

    mg::VideoGenerationRequest reference = agnes_request();
    reference.mode = "reference";
    // The scheme is recognised in either case, and the addresses are passed on exactly as written.
    reference.reference_images = {"HTTPS://CDN.EXAMPLE/A.PNG", "http://cdn.example/b.png"};
    EXPECT_EQ(pavo_base::to_json(mg::agnes_video_payload(reference).get("images")),
              R"(["HTTPS://CDN.EXAMPLE/A.PNG", "http://cdn.example/b.png"])");
    EXPECT_FALSE(mg::agnes_video_payload(reference).contains("first_frame"));

    // Each change is applied to a fresh valid request, so the refusal can come from that change
    // alone.
    struct Refusal {
        std::function<void(mg::VideoGenerationRequest&)> change;
        std::string text;
    };
    const Refusal refusals[] = {
        {[](auto& r) {
             r.mode = "keyframe";
             r.reference_images = {"https://a/b.png"};
             r.first_frame = "https://a/f.png";
         },
         "keyframe requires first_frame or last_frame, without reference images"},
        {[](auto& r) { r.mode = "keyframe"; }, "keyframe requires first_frame or last_frame, without reference images"},
        {[](auto& r) { r.mode = "reference"; }, "reference requires images and cannot include keyframes"},
        {[](auto& r) {
             r.mode = "reference";
             r.reference_images = {"https://a/b.png"};
             r.first_frame = "https://a/f.png";
         },
         "reference requires images and cannot include keyframes"},
        {[](auto& r) {
             r.mode = "text";
             r.first_frame = "https://a/f.png";
         },
         "text mode cannot include media"},
        {[](auto& r) { r.reference_images = {"/home/me/cat.png"}; },
         "Agnes video references require publicly accessible HTTP(S) URLs"},
        {[](auto& r) { r.reference_images = {" https://a/b.png"}; },
         "Agnes video references require publicly accessible HTTP(S) URLs"},
        {[](auto& r) { r.first_frame = "asset://frame"; },
         "Agnes video references require publicly accessible HTTP(S) URLs"},
    };
    for (const Refusal& refusal : refusals) {
        mg::VideoGenerationRequest r = agnes_request();
        refusal.change(r);
        EXPECT_EQ(failure_text([&] { mg::agnes_video_payload(r); }), refusal.text);
    }
}

TEST(AgnesVideo, RequestValues) {
    struct Dim {
        std::string ratio;
        std::string level;
        std::pair<int, int> size;
    };
    // The level sets the shorter side and the ratio the longer one, with fractions cut: 16:9 at
    // 480p gives 480 * 16 / 9 = 853.3, so 853. The level ignores case, and an unknown one such as
    // 8k counts as 720p. Ratios are matched exactly: " 9:16 " with its spaces is unknown and falls
    // back to 16:9, hence 1280 by 720.
    const Dim dims[] = {
        {"21:9", "480p", {1120, 480}},   {"16:9", "480p", {853, 480}},    {"4:3", "720p", {960, 720}},
        {"1:1", "1080p", {1080, 1080}},  {"3:4", "1080p", {1080, 1440}},  {"9:16", "480p", {480, 853}},
        {"16:9", "1080P", {1920, 1080}}, {" 9:16 ", "720p", {1280, 720}}, {"2:3", "720p", {1280, 720}},
        {"", "", {1280, 720}},           {"9:16", "8k", {720, 1280}},
    };
    for (const Dim& d : dims) EXPECT_EQ(mg::agnes_video_dimensions(d.ratio, d.level), d.size) << d.ratio;
    // Without a level, 720p applies.
    EXPECT_EQ(mg::agnes_video_dimensions("9:16"), (std::pair<int, int>{720, 1280}));

    testing_support::TempDir dir;
    testing_support::write_file(dir / "a.png", "PNG");
    // An extension with no known image type, for which image/png is assumed. The content is not
    // examined, so three letters will do.
    testing_support::write_file(dir / "b.unknownext", "ABC");
    // A blank value means no image and is no error.
    EXPECT_EQ(mg::agnes_video_image_value("   "), "");
    // Unlike the payload's reference check, this function trims the value before it looks at the
    // scheme.
    EXPECT_EQ(mg::agnes_video_image_value(" HTTPS://x/y.png "), "HTTPS://x/y.png");
    EXPECT_EQ(mg::agnes_video_image_value("data:image/png;base64,AA=="), "data:image/png;base64,AA==");
    // The file is embedded as base64: the three bytes "PNG" become UE5H.
    EXPECT_EQ(mg::agnes_video_image_value((dir / "a.png").string()), "data:image/png;base64,UE5H");
    EXPECT_EQ(mg::agnes_video_image_value((dir / "b.unknownext").string()), "data:image/png;base64,QUJD");
    // Anything that is neither a web address nor a data URL is taken as a file path, so an asset
    // address fails as a missing file.
    EXPECT_EQ(failure_text([] { mg::agnes_video_image_value("asset://abc"); }), "Agnes 参考图片不存在：asset://abc");
}

TEST(AgnesVideo, BacksOffOnBusyPollsAndSavesTheVideo) {
    AgnesService agnes;
    testing_support::TempDir dir;
    // A real clip is needed because the sound flag and the poster are worked out from the saved
    // file.
    ASSERT_TRUE(media_fixtures::make_clip(dir / "voiced.mp4", 1, false));
    // The space in the id shows up again below, where the poll query has to encode it.
    agnes.server.on("POST", "/v1/videos", ScriptedResponse::json(200, R"({"video_id": "v 1", "status": "queued"})"));
    for (int i = 0; i < 4; ++i)
        agnes.server.on("GET", "/agnesapi", ScriptedResponse::json(503, R"({"error": "busy"})"));
    // An ordinary answer after the busy ones, which must bring the wait back to its starting
    // length.
    agnes.server.on("GET", "/agnesapi", ScriptedResponse::json(200, R"({"status": "processing"})"));
    // The address is nested under data here, while the next test has it at the top level as
    // result_url. Both places must be found.
    agnes.server.on("GET", "/agnesapi",
                    ScriptedResponse::json(200, R"({"status": "success", "data": {"video_url": ")" +
                                                    agnes.server.url("/files/clip.MOV") + R"("}})"));
    agnes.server.on("GET", "/files/clip.MOV",
                    ScriptedResponse::text(200, testing_support::read_file(dir / "voiced.mp4"), "video/quicktime"));

    // Goes through the general entry point, so the model id has to lead to the Agnes route.
    mg::MediaGenerationResult result = mg::generate_video(agnes_request(), agnes.callbacks());

    // Each wait comes before its poll. The first lasts 5 seconds, and every 503 doubles the next
    // one up to a cap of 60: 10, 20, 40, then 60 instead of 80. The processing answer resets it to
    // 5, and the sixth poll succeeds.
    EXPECT_EQ(agnes.waits, (std::vector<double>{5, 10, 20, 40, 60, 5}));
    EXPECT_EQ(result.model, mp::AGNES_VIDEO_MODEL);
    EXPECT_EQ(result.task_id, "v 1");
    // The extension is taken from the address and lowered, from .MOV to .mov.
    EXPECT_EQ(fs::path(result.local_path).extension(), ".mov");
    EXPECT_EQ(fs::path(result.local_path).parent_path(), mg::artifact_root() / "videos");
    EXPECT_EQ(result.has_audio, std::optional<bool>(true));
    EXPECT_TRUE(fs::is_regular_file(result.poster_path));
    // Matches the duration that was asked for in the request.
    EXPECT_EQ(result.duration_seconds, pavo_state::Number(5.0));
    EXPECT_EQ(result.last_frame_url, "");
    // Six polls still give three messages: waiting and busy answers add none.
    EXPECT_EQ(agnes.status,
              (std::vector<std::string>{"正在向 Agnes Video 2.5 Flash 提交视频任务…", "Agnes 视频任务已提交，正在生成…",
                                        "Agnes 视频已生成，正在保存到本地…"}));
    ASSERT_EQ(agnes.events.size(), 2U);
    EXPECT_EQ(agnes.events[0], R"(video.task.submitted {"task_id": "v 1", "style": "agnes-video-2.5-flash", )"
                               R"("model": "agnes-video-2.5-flash", "status": "submitted"})");
    EXPECT_TRUE(agnes.events[1].starts_with(R"(video.task.completed {"task_id": "v 1", "style": )"));
    // No last frame came back, so the event leaves the key out.
    EXPECT_EQ(agnes.events[1].find("last_frame"), std::string::npos);

    const auto polls = agnes.polls();
    ASSERT_EQ(polls.size(), 6U);
    EXPECT_EQ(polls[0].query(), "video_id=v+1&model_name=agnes-video-2.5-flash");
    for (const auto& r : agnes.server.requests()) {
        // The key goes with the API calls but not with the file download, although both reach the
        // same host here.
        if (r.path().starts_with("/files/")) EXPECT_FALSE(r.header("authorization").has_value());
        else EXPECT_EQ(r.header("authorization"), std::optional<std::string>("Bearer agnes-key-4567890"));
    }
    // The first request is the creation, and its prompt has lost the surrounding spaces.
    EXPECT_EQ(pavo_base::parse_json(agnes.server.requests()[0].body)->get("prompt"), Value("海边日落"));
}

TEST(AgnesVideo, AnswerWithAnAddressEndsAtOnceAndASilentVideoHasNoAudio) {
    AgnesService agnes;
    testing_support::TempDir dir;
    ASSERT_TRUE(media_fixtures::make_clip(dir / "silent.mp4", 1, true));
    // The status still says processing, but a reply that already carries an address counts as
    // finished, so there is neither a wait nor a poll.
    agnes.server.on("POST", "/v1/videos",
                    ScriptedResponse::json(200, R"({"video_id": "v2", "status": "processing", "result_url": ")" +
                                                    agnes.server.url("/files/out") + R"("})"));
    // The path has no extension, in which case the file is saved as .mp4.
    agnes.server.on("GET", "/files/out", ScriptedResponse::text(200, testing_support::read_file(dir / "silent.mp4")));
    mg::MediaGenerationResult result = mg::generate_agnes_video(agnes_request(), agnes.callbacks());
    EXPECT_TRUE(agnes.polls().empty());
    EXPECT_TRUE(agnes.waits.empty());
    EXPECT_EQ(fs::path(result.local_path).extension(), ".mp4");
    // A definite false, distinct from the empty value of a clip whose sound is unknown.
    EXPECT_EQ(result.has_audio, std::optional<bool>(false));
}

TEST(AgnesVideo, FailuresCancelAndTimeOut) {
    struct Case {
        std::string name;
        std::string creation;
        // Queued in order. The time-out case has one reply, which the server repeats for all 240
        // polls.
        std::vector<ScriptedResponse> polls;
        std::string failure;
        std::size_t poll_count;
    };
    // A failed status wins over an address in the same reply, and state is read where status is
    // absent. A 404 ends the job after one poll, unlike the 503 that is retried. The time-out
    // takes 240 polls at 5 seconds each, 1200 seconds of virtual time.
    const std::vector<Case> cases = {
        {"no id", R"({"id": "x"})", {}, "Agnes 视频服务没有返回 video_id。", 0},
        {"failed with text",
         R"({"video_id": "v"})",
         {ScriptedResponse::json(200,
                                 R"({"status": "failed", "error": {"message": "内容不合规"}, "url": "https://a/b"})")},
         "内容不合规",
         1},
        {"failed without text",
         R"({"video_id": "v"})",
         {ScriptedResponse::json(200, R"({"state": "error"})")},
         "Agnes 视频生成失败。",
         1},
        {"404", R"({"video_id": "v"})", {ScriptedResponse::json(404, R"({"error": "gone"})")}, "HTTP 404", 1},
        {"time-out",
         R"({"video_id": "v"})",
         {ScriptedResponse::json(200, R"({"status": "processing"})")},
         "Agnes 视频生成超时，请稍后重试。",
         240},
    };
    for (const Case& c : cases) {
        // A new service for each case, so that replies and poll counts cannot carry over.
        AgnesService agnes;
        agnes.server.on("POST", "/v1/videos", ScriptedResponse::json(200, c.creation));
        for (const ScriptedResponse& r : c.polls) agnes.server.on("GET", "/agnesapi", r);
        std::string text = failure_text([&] { mg::generate_agnes_video(agnes_request(), agnes.callbacks()); });
        // Compares the beginning only, because an HTTP failure may add details after the status
        // code.
        EXPECT_TRUE(text.starts_with(c.failure)) << c.name << ": " << text;
        EXPECT_EQ(agnes.polls().size(), c.poll_count) << c.name;
    }

    // A cancel during a wait ends the call at the end of that wait; nothing more is polled.
    AgnesService agnes;
    agnes.server.on("POST", "/v1/videos", ScriptedResponse::json(200, R"({"video_id": "v"})"));
    agnes.server.on("GET", "/agnesapi", ScriptedResponse::json(200, R"({"status": "processing"})"));
    int waited = 0;
    mg::VideoCallbacks callbacks = agnes.callbacks();
    // The first wait returns false and is followed by one poll; the second returns true and ends
    // the call, which leaves a poll count of 1.
    callbacks.wait_cancelled = [&](double) { return ++waited == 2; };
    try {
        // Cancelling has its own exception type, so a caller can tell it from a failed generation.
        mg::generate_agnes_video(agnes_request(), callbacks);
        ADD_FAILURE() << "not cancelled";
    } catch (const mg::MediaCancelled& e) {
        EXPECT_STREQ(e.what(), "视频生成已停止；远端任务可能仍在继续。");
    }
    EXPECT_EQ(agnes.polls().size(), 1U);
}

// The request is broken in two ways, without a key and with a local reference image. The missing
// key must be reported, and before anything is sent.
TEST(AgnesVideo, AMissingKeyComesFirst) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    HttpServer server;
    env.set("PAVO_AGNES_HOST", server.base_url());
    env.set("PAVO_AGNES_KEY_OVERRIDE", std::nullopt);
    mg::VideoGenerationRequest broken = agnes_request();
    broken.reference_images = {"/local.png"};
    const std::string text = failure_text([&] { mg::generate_agnes_video(broken); });
    EXPECT_FALSE(text.empty());
    // The text about public HTTP(S) addresses would mean that the references were checked before
    // the key.
    EXPECT_EQ(text.find("HTTP(S)"), std::string::npos) << text;
    EXPECT_EQ(server.request_count(), 0U);
}
