// The whole video flow against a scripted loopback gateway reached through the
// credentials override, on MP4s made by the real FFmpeg, with the waits in
// virtual time: preflight, Seedance slot, submission, polling, download,
// poster, native-audio check and last frame; resume; cancel in the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "media_fixtures.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/media_queue.h"
#include "pavo_runtime/media/media_registry.h"
#include "pavo_runtime/media/video_generation.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace mq = pavo_runtime::media::queue;

namespace {

// A fresh home with the artifact folder in it, virtual time and the loopback
// gateway as the user's media gateway.
struct Gateway {
    // Members are destroyed in reverse order, so the server goes before the environment is
    // restored, and the home folder goes last.
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    HttpServer server;
    // Only the clock's wait function moves this forward, so a poll interval costs no real time.
    double now = 0;
    std::vector<std::string> status;
    std::vector<std::string> events;
    // The model registry is shared by the whole process, so it is emptied here and again in the
    // destructor; otherwise the models one test published could reach the next.
    Gateway() {
        mg::clear_media_model_registry();
        env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", server.url("/v1"));
        env.set("PAVO_MEDIA_KEY_OVERRIDE", "media-key-123");
        // Only this one model is published. The refusal test depends on the fast model being
        // absent.
        media_fixtures::publish_models(server, {std::string(mp::SEEDANCE_2_MODEL)});
    }
    ~Gateway() { mg::clear_media_model_registry(); }
    // The returned functions hold a pointer to this object, so it must stay in place and outlive
    // each call that uses them. Waiting for 4 seconds just adds 4 to the time that the next clock
    // reading gives.
    mg::VideoCallbacks callbacks(std::function<bool()> cancelled = {}) {
        return {.cancelled = std::move(cancelled),
                .on_status = [this](const std::string& s) { status.push_back(s); },
                .on_event = [this](const std::string& name, const pavo_base::Dict&) { events.push_back(name); },
                .clock = {[this] { return now; }, [this](double s) { now += s; }}};
    }
    // The task t1 answers "running" once, then succeeds with `video` and `last_frame`.
    void script_task(const fs::path& video, int last_frame_status) {
        server.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(200, R"({"id": "t1"})"));
        // Answers for the same route are used in the order they were added, and the last one keeps
        // serving. A later resume of t1 therefore sees "succeeded" at once, without new scripting.
        server.on("GET", "/v1/contents/generations/tasks/t1", ScriptedResponse::json(200, R"({"status": "running"})"));
        server.on("GET", "/v1/contents/generations/tasks/t1",
                  ScriptedResponse::json(200, R"({"status": "succeeded", "content": {"video_url": ")" +
                                                  server.url("/files/v.mp4") + R"(", "last_frame_url": ")" +
                                                  server.url("/files/last.png") + R"("}})"));
        server.on("GET", "/files/v.mp4", ScriptedResponse::text(200, testing_support::read_file(video), "video/mp4"));
        server.on("GET", "/files/last.png", ScriptedResponse::text(last_frame_status, "PNGDATA", "image/png"));
    }
    // Adds one for each POST and nothing for other methods, so model listing, polls and downloads
    // do not disturb the count of submissions.
    std::size_t posts() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.method == "POST";
        return n;
    }
};

mg::VideoGenerationRequest seedance(bool native_audio) {
    mg::VideoGenerationRequest r{.prompt = "一只猫",
                                 .model_id = std::string(mp::SEEDANCE_2_MODEL),
                                 .duration_seconds = 5,
                                 .generation_resolution = "480p",
                                 .aspect_ratio = "16:9"};
    // With audio demanded, the model is also marked as able to give it. Without the demand, the
    // support stays unknown rather than false.
    r.native_audio_required = native_audio;
    r.native_audio_support = native_audio ? std::optional<bool>(true) : std::nullopt;
    return r;
}

} // namespace

TEST(VideoGeneration, CompletesWithPosterAudioAndLastFrame) {
    Gateway gateway;
    testing_support::TempDir dir;
    // The last argument makes the clip silent when true, so this one carries a sound track.
    ASSERT_TRUE(media_fixtures::make_clip(dir / "voiced.mp4", 1, false));
    gateway.script_task(dir / "voiced.mp4", 200);
    mg::MediaGenerationResult result = mg::generate_video(seedance(true), gateway.callbacks());

    EXPECT_EQ(result.kind, "video");
    EXPECT_EQ(result.task_id, "t1");
    EXPECT_EQ(result.has_audio, std::optional<bool>(true));
    EXPECT_EQ(fs::path(result.local_path).parent_path(), mg::artifact_root() / "videos");
    EXPECT_EQ(fs::path(result.local_path).extension(), ".mp4");
    // The saved file must hold the same bytes the gateway served, so nothing is re-encoded on the
    // way.
    EXPECT_EQ(testing_support::read_file(result.local_path), testing_support::read_file(dir / "voiced.mp4"));
    EXPECT_FALSE(result.poster_path.empty());
    EXPECT_TRUE(fs::is_regular_file(result.poster_path));
    EXPECT_EQ(testing_support::read_file(result.last_frame_path), "PNGDATA");
    EXPECT_EQ(gateway.status.front(), "已进入 Seedance 本地并发队列，正在提交任务…");
    // Other lines may come between the first and the last, so this one is searched for instead of
    // being expected at a fixed index.
    EXPECT_NE(std::find(gateway.status.begin(), gateway.status.end(), "视频任务已提交，正在生成…"),
              gateway.status.end());
    EXPECT_EQ(gateway.status.back(), "视频已生成，正在保存到本地…");
    EXPECT_EQ(gateway.events.front(), "video.task.submitted");
    EXPECT_EQ(gateway.events.back(), "video.task.completed");
    // The result files are fetched without the media key.
    for (const auto& r : gateway.server.requests())
        if (r.path().starts_with("/files/")) {
            EXPECT_FALSE(r.header("authorization").has_value()) << r.path();
        }
    // The slot was given back.
    EXPECT_EQ(mq::LOCAL_SEEDANCE_QUEUE().snapshot().get("seedance_standard").as_dict().get("active").as_int(), 0);
}

TEST(VideoGeneration, DemandedAudioFailsOnASilentVideoAndALostLastFrameKeepsItsUrl) {
    Gateway gateway;
    testing_support::TempDir dir;
    ASSERT_TRUE(media_fixtures::make_clip(dir / "silent.mp4", 1, true));
    // The video itself downloads, and only the last frame answers 404, so the two outcomes can be
    // checked apart.
    gateway.script_task(dir / "silent.mp4", 404);
    // This call does submit a task before the missing sound track fails it. That is the single
    // POST counted at the end of the test.
    EXPECT_EQ(failure_text([&] { mg::generate_video(seedance(true), gateway.callbacks()); }),
              "当前配置的视频模型没有返回音轨，无法按照本项目设置生成原生对白。");

    // Without the demand the same video passes; the 404 last frame keeps its URL.
    mg::MediaGenerationResult result = mg::resume_video_task(seedance(false), "  t1 ", "", gateway.callbacks());
    // The result leaves the audio unknown instead of reporting false when it was neither demanded
    // nor declared as supported.
    EXPECT_EQ(result.has_audio, std::nullopt);
    EXPECT_EQ(result.last_frame_url, gateway.server.url("/files/last.png"));
    EXPECT_EQ(result.last_frame_path, "");
    EXPECT_EQ(gateway.posts(), 1U); // the resume submitted nothing
}

TEST(VideoGeneration, RefusalsBeforeAnythingIsSubmitted) {
    Gateway gateway;
    // The id is trimmed first, so one made of spaces counts as empty and is refused before the
    // gateway gets any request at all.
    EXPECT_EQ(failure_text([&] { mg::resume_video_task(seedance(false), "   ", "native"); }),
              "video task id is required");
    EXPECT_EQ(gateway.server.request_count(), 0U);

    mg::VideoGenerationRequest other = seedance(false);
    // This model is missing from the list that the constructor published.
    other.model_id = std::string(mp::SEEDANCE_2_FAST_MODEL);
    EXPECT_EQ(failure_text([&] { mg::generate_video(other); }),
              "媒体网关尚未接入模型 " + other.model_id + "。请先在 NewAPI 对应的媒体渠道中发布该模型，再重新生成。");
    // Counts POSTs rather than all requests, because finding out which models are published may
    // itself take a GET.
    EXPECT_EQ(gateway.posts(), 0U);

    // A plain prompt is a chat request of the default video model.
    EXPECT_EQ(failure_text([&] { mg::generate_video(std::string("生成一段海边的视频")); }),
              "媒体网关尚未接入模型 " + std::string(mp::SEEDANCE_2_FAST_MODEL) +
                  "。请先在 NewAPI 对应的媒体渠道中发布该模型，再重新生成。");
    EXPECT_EQ(gateway.posts(), 0U);
}

TEST(VideoGeneration, CancelBehindAHeldSeedanceSlotPostsNothing) {
    Gateway gateway;
    const mq::MediaQueuePolicy policy = mq::policy_for_resolution("480p");
    std::vector<mq::SeedanceQueueLease> held;
    // Takes every slot the policy allows and keeps the leases in the vector, so the request below
    // has to wait.
    for (int i = 0; i < policy.concurrency_limit; ++i) held.push_back(mq::LOCAL_SEEDANCE_QUEUE().acquire("480p"));
    // Both the cancel check and the status wrapper refer to this flag, so it is declared before
    // them and outlives them.
    std::atomic<bool> cancel = false;
    mg::VideoCallbacks callbacks = gateway.callbacks([&cancel] { return cancel.load(); });
    // The wrapper needs its own copy of the first function. Calling through the callbacks object
    // instead would make it call itself without end.
    auto on_status = callbacks.on_status;
    callbacks.on_status = [&cancel, on_status](const std::string& s) {
        on_status(s);
        cancel = true; // the user stops once the waiting line shows
    };
    try {
        mg::generate_video(seedance(false), callbacks);
        ADD_FAILURE() << "the queued request was not cancelled";
    } catch (const mg::MediaCancelled& e) {
        EXPECT_STREQ(e.what(), "已取消等待 Seedance 本地队列。");
        // The queue's own failure is chained to it as its cause.
        try {
            // This does nothing when no exception is nested, so reaching the next line means that
            // the cause was lost.
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no cause was chained";
        } catch (const mq::LocalQueueCancelled& cause) {
            EXPECT_STREQ(cause.what(), "已取消等待 Seedance 本地队列。");
        }
    }
    // Calling front() on an empty vector is undefined, so the test has to stop here if no line was
    // reported.
    ASSERT_FALSE(gateway.status.empty());
    // The held leases count as running, not as waiting. The new request is first in line, with 0
    // ahead of it and the running count equal to the limit.
    EXPECT_EQ(gateway.status.front(), policy.display_name + "并发已满，正在本机排队（前方 0 个，当前运行 " +
                                          std::to_string(policy.concurrency_limit) + "/" +
                                          std::to_string(policy.concurrency_limit) + "）…");
    EXPECT_EQ(gateway.posts(), 0U);
}
