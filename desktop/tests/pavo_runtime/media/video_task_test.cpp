// Video task bodies, creation with its endpoint fallback and polling, against
// a scripted loopback gateway, with the waits in virtual time.
#include <gtest/gtest.h>

#include <functional>

#include "media_fixtures.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/video_task.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

// Stands in for the time source of the video calls. The MediaClock it converts to points back to
// this object, so it must outlive each call and each options value that was given it.
struct VirtualClock {
    double now = 0;
    std::vector<double> sleeps;
    // Runs after the time has moved, which lets a test change something between two polls without
    // a second thread.
    std::function<void()> on_sleep;
    operator mg::MediaClock() {
        return {[this] { return now; },
                [this](double s) {
                    sleeps.push_back(s);
                    now += s;
                    if (on_sleep) on_sleep();
                }};
    }
};

// Takes the first resolution that the model's capability lists, so the request suits whichever
// model is passed. For the standard Seedance model that is 480p, as the expected body below shows.
mg::VideoGenerationRequest request(std::string_view model, double seconds = 5) {
    return mg::VideoGenerationRequest{.prompt = "一只猫",
                                      .model_id = std::string(model),
                                      .duration_seconds = seconds,
                                      .generation_resolution = mg::video_model_capability(model).resolutions.front(),
                                      .aspect_ratio = "16:9"};
}

// The status is put in as it stands, without escaping, so it must not contain quotes or
// backslashes. For "running" the result is {"status": "running"}.
std::string fmt_status(const char* status) {
    return std::string(R"({"status": ")") + status + "\"}";
}

// Keeps the order of arrival and any repeats, so comparing the list checks which routes were
// tried, in what order and how often.
std::vector<std::string> paths(const HttpServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path());
    return out;
}

} // namespace

TEST(VideoTaskBodies, NativeAndOpenAiStyleBodies) {
    testing_support::TempDir dir;
    // These four bytes make one full group of three and one byte left over, so their base64 text
    // is eight characters ending in two equals signs.
    testing_support::write_file(dir / "ref.png", "PNG!");
    mg::VideoGenerationRequest r = request(mp::SEEDANCE_2_MODEL, 6);
    // A local file is sent as a data address with its content inside. A web address is passed on,
    // but without the spaces around it.
    r.reference_images = {(dir / "ref.png").string(), " https://x/a.jpg "};
    r.reference_videos = {"asset://clip"};
    // The demand and the support together put "generate_audio": true at the end of the native
    // body. The last request of this test sets neither, and its body has no such key.
    r.native_audio_required = true;
    r.native_audio_support = true;
    // Comparing the text instead of single fields also fixes the key order, the order of text,
    // images and video, and the form of numbers: the duration is held as a double but is written
    // as 6.
    EXPECT_EQ(
        pavo_base::to_json(mg::native_payload(r)),
        R"({"model": "doubao-seedance-2-0-260128", "content": [{"type": "text", "text": "一只猫"}, )"
        R"({"type": "image_url", "image_url": {"url": "data:image/png;base64,UE5HIQ=="}, "role": "reference_image"}, )"
        R"({"type": "image_url", "image_url": {"url": "https://x/a.jpg"}, "role": "reference_image"}, )"
        R"({"type": "video_url", "video_url": {"url": "asset://clip"}, "role": "reference_video"}], )"
        R"("ratio": "16:9", "resolution": "480p", "output_format": "mp4", "watermark": false, )"
        R"("duration": 6, "generate_audio": true})");

    mg::VideoGenerationRequest k = request(mp::KLING_V3_OMNI_MODEL, 5);
    // For this model a reference video travels as a media item of type "feature" inside "input",
    // not as a content item with a role.
    k.reference_videos = {"https://x/v.mp4"};
    Dict body = mg::openai_payload(k);
    EXPECT_EQ(body.get("mode"), Value("pro"));
    EXPECT_EQ(body.get("audio"), Value(true));
    // The length appears in two forms: as the string "5" at the top level and as the number 5 in
    // the metadata parameters. Changing one to match the other would change the request.
    EXPECT_EQ(body.get("seconds"), Value("5"));
    EXPECT_EQ(pavo_base::to_json(body.get("input")),
              R"({"prompt": "一只猫", "media": [{"type": "feature", "url": "https://x/v.mp4"}]})");
    EXPECT_EQ(pavo_base::to_json(body.get("metadata").get("parameters")),
              R"({"mode": "pro", "aspect_ratio": "16:9", "duration": 5, "audio": true, "watermark": false})");
    EXPECT_EQ(body.get("metadata").get("provider"), Value("alibaba_model_studio"));

    Dict plain = mg::openai_payload(request(mp::SEEDANCE_2_FAST_MODEL, 4));
    EXPECT_EQ(plain.get("metadata").get("duration"), Value(4));
    // The key must be absent, which differs from sending it as false.
    EXPECT_FALSE(plain.contains("generate_audio"));
}

// Each endpoint gets the whole body of its style, local files included, as the
// body builders make it (the encoded items are written once and reused).
// A file's text is read whole and in pieces; a file that cannot be read
// gives the system's own error, not one of the program's making.
TEST(VideoTaskBodies, AFileIsEncodedWholeOrFailsWithTheSystemsError) {
    testing_support::TempDir dir;
    // The size is 7340034 bytes, exactly 2446678 groups of three, so the encoded text has no
    // padding. If pieces were cut inside a group, padding or wrong characters would appear in the
    // middle and the length would change.
    std::string big((7 << 20) + 2, 'x'); // whole groups of three: the last one reads "xxz"
    big[0] = 'a';
    big.back() = 'z';
    testing_support::write_file(dir / "big.bin", big);
    const std::string encoded = mg::base64_of_file((dir / "big.bin").string(), "data:x;base64,");
    // Every started group of three bytes gives four characters, so adding 2 before the division
    // rounds up. Here that makes 9786712 characters after the prefix.
    EXPECT_EQ(encoded.size(), std::string("data:x;base64,").size() + 4 * ((big.size() + 2) / 3));
    // The first group, "axx", encodes to YXh4, directly after the prefix.
    EXPECT_TRUE(encoded.starts_with("data:x;base64,YXh4")) << encoded.substr(0, 20);
    // The last group, "xxz", encodes to eHh6. It proves that the end of the file was reached and
    // that nothing follows it.
    EXPECT_TRUE(encoded.ends_with("eHh6")) << encoded.substr(encoded.size() - 8);
    testing_support::write_file(dir / "empty.bin", "");
    // An empty file is no error: the result is the prefix alone.
    EXPECT_EQ(mg::base64_of_file((dir / "empty.bin").string(), "p:"), "p:");

    // A folder may open without trouble on some systems and fail only when it is read, so it is
    // tested apart from a missing file.
    const struct {
        const char* name;
        std::filesystem::path path;
        std::errc code;
    } cases[] = {
        {"missing", dir / "nothing.png", std::errc::no_such_file_or_directory},
        {"a folder", dir.path(), std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            mg::base64_of_file(c.path.string());
            ADD_FAILURE() << "read";
        } catch (const std::filesystem::filesystem_error& e) {
            // Comparing with std::errc goes by meaning, so a system-specific code matches when it
            // stands for the same condition.
            EXPECT_TRUE(e.code() == c.code) << e.what();
            // The error has to name the file concerned, since a request can refer to several.
            EXPECT_EQ(e.path1(), c.path);
        }
    }
}

TEST(VideoTaskCreation, EveryEndpointSendsItsWholeBody) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "ref.png", "PNG!");
    testing_support::write_file(dir / "clip.mp4", "MP4DATA");
    // One model starts with the native body and the other uses only the OpenAI-style one, so both
    // builders are covered.
    for (std::string_view model : {mp::SEEDANCE_2_MODEL, mp::KLING_V3_OMNI_MODEL}) {
        HttpServer server;
        mg::VideoGenerationRequest r = request(model);
        // A data address the user gave may hold what JSON must escape.
        if (model == mp::SEEDANCE_2_MODEL)
            r.reference_images = {(dir / "ref.png").string(), "https://x/a.jpg", "data:image/png;base64,AB\"C\\D\n"};
        // A local clip makes each body carry encoded file content, which has to be complete again
        // on every further route.
        r.reference_videos = {(dir / "clip.mp4").string()};
        // The quotes in the prompt must be escaped in the body, just like the quote, backslash and
        // line break in the data address above.
        r.prompt = "一只猫 \"pavo-content-\"";
        // These routes refuse with 404, so the submission moves on until the last route takes it.
        // Kling never asks the native route, so the answer scripted there goes unused for it.
        for (const char* path : {"/v1/contents/generations/tasks", "/v1/video/generations", "/v1/videos"})
            server.on("POST", path, ScriptedResponse::json(404, R"({"error": "no route"})"));
        server.on("POST", "/v1/videos/generations", ScriptedResponse::json(200, R"({"id": "t9"})"));
        mg::SubmittedTask task = mg::create_video_task(server.url("/v1"), "media-key-123", r);
        EXPECT_EQ(task.task_id, "t9");
        const auto requests = server.requests();
        // With no requests the loop below would check nothing and still pass.
        ASSERT_FALSE(requests.empty());
        for (const auto& sent : requests) {
            const bool native = sent.path() == "/v1/contents/generations/tasks";
            // The style follows from the route: only the contents route gets the native body, and
            // the others get the OpenAI-style one.
            const std::string expected = pavo_base::to_json(native ? mg::native_payload(r) : mg::openai_payload(r));
            EXPECT_EQ(sent.body, expected) << model << " " << sent.path();
        }
    }
}

TEST(VideoTaskCreation, SeedanceDurationFallbackNamesEveryEndpoint) {
    VirtualClock clock;
    HttpServer server;
    // A 400 normally ends the submission. This one names the duration, so the remaining routes are
    // still tried.
    server.on("POST", "/v1/contents/generations/tasks",
              ScriptedResponse::json(400, R"({"error": {"message": "InvalidParameter: duration"}})"));
    for (const char* p : {"/v1/videos", "/v1/video/generations", "/v1/videos/generations"})
        server.on("POST", p, ScriptedResponse::json(404, R"({"message": "no route"})"));
    std::string text = failure_text([&] {
        mg::create_video_task(server.url("/v1/"), "k", request(mp::SEEDANCE_2_MODEL), nullptr,
                              mg::VIDEO_SUBMISSION_TIMEOUT, clock);
    });
    // The base ends in a slash here, while other tests leave it out. The expected lines join it to
    // the route with a single slash.
    const std::string base = server.url("/v1/");
    // The report has one line for each route, in the order of the attempts, so a reader can see
    // that the 400 came first and that the rest were missing routes.
    EXPECT_EQ(text,
              "视频请求参数不兼容：Seedance 支持 4～15 秒整数 duration，但当前 NewAPI/渠道适配器没有正确转发该参数。"
              "请更新对应视频渠道适配器；本次未创建付费任务。\n" +
                  base + "contents/generations/tasks -> HTTP 400：InvalidParameter: duration\n" + base +
                  "videos -> HTTP 404：no route\n" + base + "video/generations -> HTTP 404：no route\n" + base +
                  "videos/generations -> HTTP 404：no route");
    // Four routes and four requests: neither the 400 nor a 404 is repeated on its own route.
    EXPECT_EQ(server.request_count(), 4U);
}

// What the first route's failure leads to: another route only where the
// gateway certainly made no task of the body (no route of that name, or a
// Seedance duration the channel adapter dropped), never after a request that
// may have arrived.
TEST(VideoTaskCreation, FirstRouteFailureDecidesTheNextPost) {
    VirtualClock clock;
    // One row of the table: the answer of the first route, the exact list of POSTs that must
    // follow from it, and the parts of the error text to look for.
    struct Case {
        const char* name;
        std::string_view model;
        ScriptedResponse first;
        std::vector<std::string> posts;
        const char* message_start;
        const char* failure_line; // the first failure line holds this
    };
    // The rows keep pointers into this string, so it must live as long as the table and must not
    // be changed after the table is built.
    const std::string seedance_fail = "视频模型 doubao-seedance-2-0-260128 任务提交失败。";
    // The native route comes first for Seedance, followed by the three OpenAI-style routes.
    const std::vector<std::string> seedance_all = {"POST /v1/contents/generations/tasks", "POST /v1/videos",
                                                   "POST /v1/video/generations", "POST /v1/videos/generations"};
    // Kling starts at another route and has no native one, so its full list is one shorter.
    const std::vector<std::string> kling_all = {"POST /v1/video/generations", "POST /v1/videos",
                                                "POST /v1/videos/generations"};
    const std::vector<std::string> native_only = {"POST /v1/contents/generations/tasks"};
    const std::vector<std::string> kling_only = {"POST /v1/video/generations"};
    // Similar answers can part ways. A Seedance 400 with "InvalidParameter: ratio" ends after one
    // POST, while a 400 saying "unknown route" goes on through all four. For Kling a plain 400
    // stops, and a 404 with "No static resource" goes on. The error text is chosen separately:
    // "InvalidParameter" stops Kling too, yet gives the message about the channel type.
    const Case cases[] = {
        {"time-out", mp::SEEDANCE_2_MODEL, ScriptedResponse::stall(), native_only, seedance_fail.c_str(),
         "媒体服务请求超时。"},
        {"HTML page with 200", mp::SEEDANCE_2_MODEL, ScriptedResponse::text(200, "<html>gateway</html>", "text/html"),
         native_only, seedance_fail.c_str(), "媒体服务返回了无法解析的 JSON。"},
        {"JSON that is no object", mp::SEEDANCE_2_MODEL, ScriptedResponse::json(200, "[1]"), native_only,
         seedance_fail.c_str(), "媒体接口返回的数据不是 JSON 对象。"},
        {"reset after the request", mp::SEEDANCE_2_MODEL, ScriptedResponse::reset(), native_only, seedance_fail.c_str(),
         "媒体服务连接中断："},
        {"half an answer, then silence", mp::SEEDANCE_2_MODEL,
         ScriptedResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"id\":",
                                     ScriptedResponse::Ending::stall),
         native_only, seedance_fail.c_str(), "媒体服务连接中断："},
        {"Seedance refuses another parameter", mp::SEEDANCE_2_MODEL,
         ScriptedResponse::json(400, R"({"error": {"message": "InvalidParameter: ratio"}})"), native_only,
         seedance_fail.c_str(), "HTTP 400：InvalidParameter: ratio"},
        {"Seedance 422 on another parameter", mp::SEEDANCE_2_MODEL,
         ScriptedResponse::json(422, R"({"message": "InvalidParameter resolution"})"), native_only,
         seedance_fail.c_str(), "HTTP 422：InvalidParameter resolution"},
        {"Seedance refuses the duration", mp::SEEDANCE_2_MODEL,
         ScriptedResponse::json(400, R"({"error": {"message": "InvalidParameter: duration"}})"), seedance_all,
         "视频请求参数不兼容：Seedance 支持 4～15 秒整数 duration", "HTTP 400：InvalidParameter: duration"},
        {"Seedance native route unknown", mp::SEEDANCE_2_MODEL, ScriptedResponse::json(404, R"({"message": "nf"})"),
         seedance_all, seedance_fail.c_str(), "HTTP 404：nf"},
        {"Seedance 400 without parameter word", mp::SEEDANCE_2_MODEL,
         ScriptedResponse::json(400, R"({"message": "unknown route"})"), seedance_all, seedance_fail.c_str(),
         "HTTP 400：unknown route"},
        {"Kling 400", mp::KLING_V3_MODEL, ScriptedResponse::json(400, R"({"message": "bad body"})"), kling_only,
         "视频模型 kling/kling-v3-video-generation 任务提交失败。", "HTTP 400：bad body"},
        {"Kling 422 InvalidParameter", mp::KLING_V3_MODEL,
         ScriptedResponse::json(422, R"({"message": "InvalidParameter"})"), kling_only,
         "Kling 请求已到达 NewAPI，但当前渠道类型或上游 Base URL 配置错误。", "HTTP 422：InvalidParameter"},
        {"Kling no static resource", mp::KLING_V3_MODEL,
         ScriptedResponse::json(404, R"({"message": "No static resource video/generations"})"), kling_all,
         "Kling 请求已到达 NewAPI，但当前渠道类型或上游 Base URL 配置错误。", "HTTP 404：No static resource"},
        {"Kling time-out", mp::KLING_V3_MODEL, ScriptedResponse::stall(), kling_only,
         "视频模型 kling/kling-v3-video-generation 任务提交失败。", "媒体服务请求超时。"},
        {"Kling 401", mp::KLING_V3_MODEL, ScriptedResponse::json(401, R"({"message": "bad key"})"), kling_only,
         "视频模型 kling/kling-v3-video-generation 任务提交失败。", "HTTP 401：bad key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row keeps the request list and the scripted answers of one case
        // out of the next.
        HttpServer server;
        const bool kling = c.model == mp::KLING_V3_MODEL;
        // Must be the route that the model tries first. Otherwise the row's answer would be served
        // at the wrong point, or not at all.
        const std::string first = kling ? "/v1/video/generations" : "/v1/contents/generations/tasks";
        server.on("POST", first, c.first);
        // The other routes all refuse, so a submission that moves on ends in an error too and its
        // text can be checked. The first route is left out, as it already has the row's answer.
        for (const char* p :
             {"/v1/contents/generations/tasks", "/v1/videos", "/v1/video/generations", "/v1/videos/generations"})
            if (p != first) server.on("POST", p, ScriptedResponse::json(404, R"({"message": "no route"})"));
        // The short time-out of 1 keeps the rows with a stalled answer from holding up the run.
        std::string text =
            failure_text([&] { mg::create_video_task(server.url("/v1"), "k", request(c.model), nullptr, 1, clock); });
        EXPECT_TRUE(text.starts_with(c.message_start)) << text;
        // The failure lines start after the first line break. If there is none, npos + 1 wraps to
        // 0, the whole text is taken and the next check fails.
        const std::string first_line = text.substr(text.find('\n') + 1);
        EXPECT_TRUE(first_line.starts_with(server.url(first) + " -> ")) << text;
        EXPECT_NE(first_line.find(c.failure_line), std::string::npos) << text;
        // Comparing the full list catches an extra route as well as a second POST to the same one,
        // either of which might create another task.
        EXPECT_EQ(paths(server), c.posts);
        server.stop();
    }
}

TEST(VideoTaskCreation, KeyEchoedByTheGatewayIsMasked) {
    VirtualClock clock;
    HttpServer server;
    // The gateway repeats the key in its message, and that message becomes part of the error text.
    // The key has to be replaced by *** before it gets there.
    server.on("POST", "/v1/video/generations",
              ScriptedResponse::json(401, R"({"message": "bad key secret-media-key"})"));
    std::string text = failure_text([&] {
        mg::create_video_task(server.url("/v1"), "secret-media-key", request(mp::KLING_V3_MODEL), nullptr,
                              mg::VIDEO_SUBMISSION_TIMEOUT, clock);
    });
    EXPECT_EQ(text, "视频模型 kling/kling-v3-video-generation 任务提交失败。当前 NewAPI "
                    "需要发布该模型并支持对应异步视频任务转发。\n" +
                        server.url("/v1/video/generations") + " -> HTTP 401：bad key ***");
    EXPECT_EQ(server.request_count(), 1U) << "401 stops";
}

TEST(VideoTaskCreation, RepeatsOnlyWhatCannotHaveCreatedATask) {
    VirtualClock clock;
    HttpServer server;
    // Three busy answers are followed by a success on the same route, so the task comes from the
    // fourth POST.
    for (int i = 0; i < 3; ++i)
        server.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(503, R"({"message": "busy"})"));
    server.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(200, R"({"id": "cgt-1"})"));
    std::vector<std::string> events;
    auto task = mg::create_video_task(
        server.url("/v1"), "k", request(mp::SEEDANCE_2_MODEL),
        [&](const std::string& name, const Dict& payload) {
            // The number counts the repeats, not the attempts: the first POST reports nothing and
            // the second one reports 1.
            events.push_back(name + " " + pavo_base::to_str(payload.get("retry_number")));
        },
        mg::VIDEO_SUBMISSION_TIMEOUT, clock);
    EXPECT_EQ(task.task_id, "cgt-1");
    // The style has to be kept with the id, because the address to poll depends on it.
    EXPECT_EQ(task.style, "native");
    EXPECT_EQ(events,
              (std::vector<std::string>{"task.technical_retry 1", "task.technical_retry 2", "task.technical_retry 3"}));

    // Four 500 answers: the gateway may have taken the task, so one POST ends it.
    HttpServer failing;
    // Unlike the 503 above, a 500 is neither repeated on this route nor followed by a try on
    // another.
    failing.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(500, R"({"message": "oops"})"));
    std::string text = failure_text([&] {
        mg::create_video_task(failing.url("/v1"), "k", request(mp::SEEDANCE_2_MODEL), nullptr,
                              mg::VIDEO_SUBMISSION_TIMEOUT, clock);
    });
    EXPECT_TRUE(text.starts_with("视频模型 doubao-seedance-2-0-260128 任务提交失败。")) << text;
    EXPECT_EQ(failing.request_count(), 1U);

    // A POST that timed out may have been taken as well: it is not sent again.
    HttpServer silent;
    silent.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::stall());
    std::vector<std::string> silent_events;
    text = failure_text([&] {
        mg::create_video_task(
            silent.url("/v1"), "k", request(mp::SEEDANCE_2_MODEL),
            [&](const std::string& name, const Dict&) { silent_events.push_back(name); }, 0.5, clock);
    });
    EXPECT_TRUE(text.starts_with("视频模型 doubao-seedance-2-0-260128 任务提交失败。")) << text;
    EXPECT_EQ(silent.request_count(), 1U);
    // A retry would have reported an event, so an empty list confirms that none was even
    // announced.
    EXPECT_TRUE(silent_events.empty());

    HttpServer empty;
    // The answer is a success but holds neither an id nor a video address, so there is nothing to
    // poll. It gets a message of its own instead of the list of failed routes.
    empty.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(200, R"({"ok": true})"));
    EXPECT_EQ(failure_text([&] {
                  mg::create_video_task(empty.url("/v1"), "k", request(mp::SEEDANCE_2_MODEL), nullptr,
                                        mg::VIDEO_SUBMISSION_TIMEOUT, clock);
              }),
              "视频创建接口成功，但响应中没有任务 ID 或视频 URL。");
}

TEST(VideoTaskPolling, ReportsEachChangeOnceAndEnds) {
    VirtualClock clock;
    HttpServer server;
    // Each poll uses up one answer. The repeated states are there to show that only a change is
    // reported: five answers lead to three lines and three events.
    for (const char* status : {"queued", "queued", "running", "running"})
        server.on("GET", "/v1/videos/t1", ScriptedResponse::json(200, fmt_status(status)));
    server.on("GET", "/v1/videos/t1",
              ScriptedResponse::json(200, R"({"status": "succeeded", "video_url": "https://cdn/v.mp4"})"));
    std::vector<std::string> lines, events;
    // The clock converts to a MediaClock that refers to the local object, so the waits can be read
    // from it after the call.
    mg::PollOptions options{
        .on_status = [&](const std::string& s) { lines.push_back(s); },
        .on_event = [&](const std::string& name,
                        const Dict& p) { events.push_back(name + ":" + pavo_base::to_str(p.get("status"))); },
        .clock = clock};
    Dict answer =
        mg::poll_video_task(server.url("/v1"), "k", request(mp::SEEDANCE_2_FAST_MODEL), "t1", "openai", options);
    EXPECT_EQ(answer.get("video_url"), Value("https://cdn/v.mp4"));
    EXPECT_EQ(lines, (std::vector<std::string>{"视频正在排队…", "视频正在生成…", "视频任务状态：succeeded"}));
    EXPECT_EQ(events.size(), 3U);
    // Five answers and five waits mean that a wait also comes before the first query. At 4 seconds
    // each, the task takes 20 virtual seconds.
    EXPECT_EQ(clock.sleeps, std::vector<double>(5, 4.0));
}

TEST(VideoTaskPolling, FailuresCancelAndTheDeadline) {
    VirtualClock clock;
    HttpServer server;
    // The HTTP status is 200 here, so the failure has to be read from the body, and its message
    // ends up in the error text.
    server.on("GET", "/v1/videos/bad",
              ScriptedResponse::json(200, R"({"status": "failed", "error": {"message": "nsfw"}})"));
    server.on("GET", "/v1/videos/gone", ScriptedResponse::json(404, R"({"message": "no task"})"));
    // This single answer serves every poll, so the task never ends by itself. Both the deadline
    // and the cancel case rely on that.
    server.on("GET", "/v1/videos/slow", ScriptedResponse::json(200, R"({"status": "running"})"));
    auto base = server.url("/v1");
    auto r = request(mp::SEEDANCE_2_FAST_MODEL);
    EXPECT_EQ(failure_text([&] { mg::poll_video_task(base, "k", r, "bad", "openai", {.clock = clock}); }),
              "视频模型 doubao-seedance-2-0-fast-260128 生成失败：nsfw");
    EXPECT_EQ(failure_text([&] { mg::poll_video_task(base, "k", r, "gone", "openai", {.clock = clock}); }),
              "查询视频任务失败：HTTP 404：no task");
    // With a wait of 4 seconds between polls, 20 minutes take about 300 of them, which pass at
    // once in virtual time.
    EXPECT_EQ(failure_text([&] { mg::poll_video_task(base, "k", r, "slow", "openai", {.clock = clock}); }),
              "视频生成超过 20 分钟，已停止等待。");
    bool stop = false;
    // The flag is set during the first wait, so the cancel arrives while the poll is under way,
    // not before it starts. The clock still holds the time that the earlier polls used up.
    clock.on_sleep = [&] { stop = true; };
    mg::PollOptions options{.cancelled = [&] { return stop; }, .clock = clock};
    try {
        mg::poll_video_task(base, "k", r, "slow", "openai", options);
        ADD_FAILURE() << "no cancel";
    } catch (const mg::MediaCancelled& e) {
        EXPECT_STREQ(e.what(), "已停止等待视频生成。");
    }
    // The first address is picked by the style that the submission returned. A base with or
    // without a closing slash gives one slash before the route.
    EXPECT_EQ(mg::video_poll_urls("https://g/v1/", "native", "t")[0], "https://g/v1/contents/generations/tasks/t");
    EXPECT_EQ(mg::video_poll_urls("https://g/v1", "legacy_openai", "t")[0], "https://g/v1/videos/generations/t");
}
