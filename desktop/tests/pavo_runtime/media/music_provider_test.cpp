#include <gtest/gtest.h>

#include <atomic>
#include <type_traits>
#include <thread>
#include <tuple>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/url_text.h"
#include "pavo_runtime/media/music_generation.h"
#include "pavo_runtime/media/music.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "media_fixtures.h"

namespace music = pavo_runtime::media::music;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKey = "sk-media-secret-0123456789";

std::string audio_bytes() {
    return std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + std::string(2048, 'a');
}

std::string wav_bytes() {
    return "RIFF" + std::string("\x24\x3e\x00\x00", 4) + "WAVEfmt " +
           std::string("\x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 20) +
           "data" + std::string("\x00\x3e\x00\x00", 4) + std::string(16000, '\0');
}

std::string base64(const std::string& bytes) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out.push_back(table[(v >> s) & 63]);
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += std::string{table[(v >> 18) & 63], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += std::string{table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

// A provider against the scripted gateway, with its own artifact store.
struct Fixture : media_fixtures::MusicEvents {
    testing_support::TempDir dir;
    HttpServer gateway;

    music::TencentMPSCollaborators collaborators() {
        music::TencentMPSCollaborators c;
        const std::string base = gateway.base_url() + "/v1";
        c.credentials_resolver = [base] { return Dict{{"api_key", kKey}, {"base_url", base}}; };
        c.artifact_storage = std::make_shared<pavo_artifacts::ArtifactStorage>(dir / "artifacts");
        c.artifact_registry = std::make_shared<pavo_artifacts::ArtifactRegistry>(dir / "artifacts" / "artifacts.db");
        c.poll_interval = 20ms;
        return c;
    }
    std::shared_ptr<music::TencentMPSMusicProvider> provider(const std::string& model = "tencent-gl-music-3.0-clip") {
        music::TencentMPSMusicConfig config;
        config.model = model;
        auto p = std::make_shared<music::TencentMPSMusicProvider>(config, collaborators());
        record_events_of(*p);
        return p;
    }
    // Nothing the user or the store can see holds the key.
    void expect_no_key() {
        for (const auto& e : events) EXPECT_EQ(e.second.find(kKey), std::string::npos) << e.first;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "artifacts")) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(testing_support::read_file(entry.path()).find(kKey), std::string::npos) << entry.path();
        }
        for (const auto& r : gateway.requests()) {
            if (r.path().find("/audio/") == 0) {
                EXPECT_FALSE(r.header("Authorization")) << "the audio link gets no key";
            }
        }
    }
    std::vector<fs::path> audio_files() {
        std::vector<fs::path> out;
        if (fs::exists(dir / "artifacts" / "audio"))
            for (const auto& e : fs::directory_iterator(dir / "artifacts" / "audio")) out.push_back(e.path());
        return out;
    }
};

} // namespace

TEST(TencentMusic, AnswersOfEveryShapeBecomeOneRegisteredAudioFile) {
    struct Case {
        std::string name;
        std::function<void(HttpServer&)> script;
        std::vector<std::string> events;
    };
    const std::vector<std::string> direct = {"music.request.started",  "music.request.processing",
                                             "music.download.started", "music.download.completed",
                                             "music.artifact.created", "music.request.completed"};
    const Case cases[] = {
        {"raw audio",
         [](HttpServer& s) {
             s.on("POST", "/v1/audio/speech", ScriptedResponse::text(200, audio_bytes(), "Audio/MPEG"));
         },
         direct},
        {"a link it serves",
         [](HttpServer& s) {
             s.on("POST", "/v1/audio/speech",
                  ScriptedResponse::json(200, R"({"id": "req-1", "data": [{"url": ")" + s.url("/audio/a.mp3?sig=abc") +
                                                  R"("}], "usage": {"duration": 30}})"));
             s.on("GET", "/audio/a.mp3", ScriptedResponse::text(200, audio_bytes(), "audio/mpeg"));
         },
         direct},
        {"base64",
         [](HttpServer& s) {
             s.on("POST", "/v1/audio/speech",
                  ScriptedResponse::json(
                      200, R"({"request_id": "r2", "choices": [{"message": {"content": "```json\n{\"b64_json\": \")" +
                               base64(audio_bytes()) + R"(\"}\n```"}}]})"));
         },
         direct},
        {"an asynchronous task",
         [](HttpServer& s) {
             s.on("POST", "/v1/audio/speech", ScriptedResponse::json(200, R"({"task_id": "task-abcdef12"})"));
             s.on("GET", "/v1/videos/task-abcdef12", ScriptedResponse::json(404, R"({"error": "no route"})"));
             s.on("GET", "/v1/contents/generations/tasks/task-abcdef12",
                  ScriptedResponse::json(200, R"({"data": {"TaskStatus": "RUNNING"}})"));
             s.on("GET", "/v1/contents/generations/tasks/task-abcdef12",
                  ScriptedResponse::json(200, R"({"status": "done", "AudioInfos": [{"AudioUrl": ")" +
                                                  s.url("/audio/t.wav") + R"("}]})"));
             std::string wav =
                 "RIFF" + std::string("\x24\x00\x00\x00", 4) + "WAVEfmt " +
                 std::string("\x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 20) +
                 "data" + std::string("\x00\x00\x00\x00", 4);
             s.on("GET", "/audio/t.wav", ScriptedResponse::text(200, wav + std::string(16000, '\0'), "audio/wav"));
         },
         {"music.request.started", "music.request.processing", "music.request.processing", "music.request.processing",
          "music.download.started", "music.download.completed", "music.artifact.created", "music.request.completed"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.script(f.gateway);
        auto provider = f.provider();
        music::MusicGenerationRequest request{.prompt = "  calm piano ", .title = ""};
        const auto result = provider->generate_music(request);
        EXPECT_EQ(f.names(), c.events) << c.name;
        EXPECT_TRUE(fs::exists(result.artifact.local_path)) << c.name;
        EXPECT_EQ(result.artifact.title, "GL Music 3.0 Clip");
        EXPECT_EQ(f.audio_files().size(), 1u) << c.name << ": no temporary file is left";
        const auto stored =
            pavo_artifacts::ArtifactRegistry(f.dir / "artifacts" / "artifacts.db").get(result.artifact.artifact_id);
        EXPECT_EQ(stored.provider, "tencent_mps_music");
        EXPECT_EQ(stored.usage.get("estimated_group_price_cny").as_double(), 0.33);
        if (c.name == "a link it serves") {
            EXPECT_EQ(stored.duration_ms, 30000);
            EXPECT_EQ(stored.metadata.get("source_url").as_string(), f.gateway.url("/audio/a.mp3?***REDACTED***"));
        }
        const auto post = f.gateway.requests().front();
        EXPECT_EQ(post.header("Authorization").value_or(""), std::string("Bearer ") + kKey);
        const Dict body = pavo_base::parse_json(post.body)->as_dict();
        EXPECT_EQ(body.get("input").as_string(), "calm piano");
        EXPECT_EQ(body.get("model").as_string(), "tencent-gl-music-3.0-clip");
        f.expect_no_key();
    }
}

// A task the gateway has accepted (and bills) is polled with the key read
// for its request: the account service gone after that fails nothing.
TEST(TencentMusic, AnAcceptedTaskIsPolledAndDownloadedThoughTheAccountServiceWentDown) {
    Fixture f;
    f.gateway.on("POST", "/v1/audio/speech", ScriptedResponse::json(200, R"({"task_id": "task-paid0001"})"));
    f.gateway.on("GET", "/v1/videos/task-paid0001",
                 ScriptedResponse::json(200, R"({"status": "done", "AudioInfos": [{"AudioUrl": ")" +
                                                 f.gateway.url("/audio/paid.mp3") + R"("}]})"));
    f.gateway.on("GET", "/audio/paid.mp3", ScriptedResponse::text(200, audio_bytes(), "audio/mpeg"));
    music::TencentMPSCollaborators c = f.collaborators();
    auto reads = std::make_shared<int>(0);
    const std::string base = f.gateway.base_url() + "/v1";
    // The configuration check and the request read the credentials; the
    // account service is down from then on.
    c.credentials_resolver = [reads, base] {
        if (++*reads > 2) throw pavo_base::RuntimeError("账户服务暂时不可用");
        return Dict{{"api_key", kKey}, {"base_url", base}};
    };
    music::TencentMPSMusicConfig config;
    config.model = "tencent-gl-music-3.0-clip";
    auto provider = std::make_shared<music::TencentMPSMusicProvider>(config, c);
    f.record_events_of(*provider);
    const auto result = provider->generate_music(music::MusicGenerationRequest{.prompt = "雨夜钢琴", .title = ""});
    EXPECT_TRUE(fs::exists(result.artifact.local_path));
    EXPECT_EQ(f.names().back(), "music.request.completed");
    EXPECT_EQ(*reads, 2);
    bool polled = false;
    for (const auto& r : f.gateway.requests()) {
        if (r.path() != "/v1/videos/task-paid0001") continue;
        polled = true;
        EXPECT_EQ(r.header("Authorization").value_or(""), std::string("Bearer ") + kKey);
    }
    EXPECT_TRUE(polled);
}

TEST(TencentMusic, FailuresAreReportedOnceWithoutTheKey) {
    struct Case {
        std::string name;
        std::function<void(HttpServer&)> script;
        std::string message;
    };
    const Case cases[] = {
        {"error status",
         [](HttpServer& s) {
             s.on("POST", "/v1/audio/speech",
                  ScriptedResponse::json(401, std::string(R"({"error": {"message": "bad key )") + kKey + R"("}})"));
         },
         "音乐生成请求失败（HTTP 401）：bad key sk-***REDACTED***"},
        {"no audio", [](HttpServer& s) { s.on("POST", "/v1/audio/speech", ScriptedResponse::json(200, "[1, 2]")); },
         "音乐接口已响应，但没有找到音频 URL 或 Base64 音频。"},
        {"done without audio",
         [](HttpServer& s) {
             s.on("POST", "/v1/audio/speech", ScriptedResponse::json(200, R"({"TaskId": "abcdefgh1"})"));
             s.on("GET", "/v1/videos/abcdefgh1", ScriptedResponse::json(200, R"({"Status": " SUCCEEDED "})"));
         },
         "音乐任务已完成，但腾讯云查询结果中没有 AudioInfos/AudioUrl：{\"Status\": \" SUCCEEDED \"}"},
        {"no task route",
         [](HttpServer& s) {
             s.on("POST", "/v1/audio/speech", ScriptedResponse::json(200, R"({"task_id": "abcdefgh2"})"));
         },
         "音乐任务已创建，但当前媒体网关没有暴露可用的任务查询路由。"},
        {"download too large",
         [](HttpServer& s) {
             s.on("POST", "/v1/audio/speech",
                  ScriptedResponse::json(200, R"({"audio_url": ")" + s.url("/audio/big.mp3") + R"("})"));
             ScriptedResponse big = ScriptedResponse::chunked(200, {{std::string(1 << 20, 'x'), 0ms}}, "audio/mpeg");
             big.ending = ScriptedResponse::Ending::repeat;
             s.on("GET", "/audio/big.mp3", big);
         },
         "生成音频超过 200 MB 安全上限。"},
        {"download 404",
         [](HttpServer& s) {
             s.on("POST", "/v1/audio/speech",
                  ScriptedResponse::json(200, R"({"audio_url": ")" + s.url("/audio/none.mp3") + R"("})"));
         },
         "音频下载失败，HTTP 404。"},
        {"empty prompt", [](HttpServer&) {}, "腾讯音乐生成失败：音乐提示词不能为空"},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.script(f.gateway);
        auto provider = f.provider();
        const std::string prompt = c.name == "empty prompt" ? "  " : "song";
        EXPECT_EQ(failure_text([&] { provider->generate_music({.prompt = prompt}); }), c.message) << c.name;
        ASSERT_FALSE(f.events.empty());
        EXPECT_EQ(f.events.back().first, "music.request.failed") << c.name;
        EXPECT_TRUE(f.audio_files().empty()) << c.name << ": no file is left";
        f.expect_no_key();
    }
}

// Subscribers that fail, with a standard error or anything else thrown, are
// passed over in silence: the later subscriber receives every event, the
// generation ends with its result, and nothing is written about them.
TEST(TencentMusic, FailingSubscribersAreSkippedSilently) {
    Fixture f;
    f.gateway.on("POST", "/v1/audio/speech", ScriptedResponse::text(200, audio_bytes(), "audio/mpeg"));
    music::TencentMPSMusicConfig config;
    config.model = "tencent-gl-music-3.0-clip";
    auto provider = std::make_shared<music::TencentMPSMusicProvider>(config, f.collaborators());
    int failures = 0;
    provider->subscribe_events([&](const std::string&, const Dict&) {
        ++failures;
        throw std::runtime_error("subscriber broke");
    });
    provider->subscribe_events([&](const std::string&, const Dict&) {
        ++failures;
        throw 42;
    });
    f.record_events_of(*provider);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto result = provider->generate_music({.prompt = "calm piano"});
    const std::string written = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(result.artifact.local_path));
    EXPECT_EQ(f.names().size(), 6u);
    EXPECT_EQ(f.names().back(), "music.request.completed");
    EXPECT_EQ(failures, 12);
    EXPECT_EQ(written.find("subscriber"), std::string::npos) << written;
}

TEST(TencentMusic, ConfigurationAndBusyRefusalsRaiseNoEvent) {
    Fixture f;
    auto c = f.collaborators();
    c.credentials_resolver = []() -> Dict { throw std::runtime_error("Authorization: Bearer abcdefghijk denied"); };
    music::TencentMPSMusicProvider bad({.model = "Tencent-gl-music-3.0-clip"}, c);
    const auto status = bad.validate_configuration();
    ASSERT_EQ(status.errors.size(), 2u);
    EXPECT_EQ(status.errors[0], "不支持的腾讯音乐模型");
    EXPECT_EQ(status.errors[1].find("abcdefghijk"), std::string::npos);
    int events = 0;
    bad.subscribe_events([&](const std::string&, const Dict&) { ++events; });
    EXPECT_EQ(failure_text([&] { bad.generate_music({.prompt = "x"}); }), status.errors[0] + "；" + status.errors[1]);
    EXPECT_EQ(events, 0);
    EXPECT_THROW(bad.subscribe_events({}), pavo_base::TypeError);
    EXPECT_FALSE(bad.cancel_request());
}

TEST(TencentMusic, CancelWhilePollingStopsTheRequest) {
    Fixture f;
    f.gateway.on("POST", "/v1/audio/speech", ScriptedResponse::json(200, R"({"task_id": "task-cancel1"})"));
    f.gateway.on("GET", "/v1/videos/task-cancel1", ScriptedResponse::json(200, R"({"status": "running"})"));
    auto provider = f.provider();
    std::thread stopper([&] {
        while (f.gateway.request_count() < 3) std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(provider->cancel_request());
    });
    EXPECT_THROW(provider->generate_music({.prompt = "x"}), music::TencentMPSMusicCancelled);
    stopper.join();
    EXPECT_EQ(f.events.back().second, R"({"request_id": "", "error": "音乐生成已停止。"})");
}

TEST(MusicRuntime, TheIntentTestFindsRequestsForMusic) {
    namespace mg = pavo_runtime::media::music_generation;
    struct Case {
        std::string prompt;
        bool expected;
    };
    const Case cases[] = {
        {"", false},
        {" \t\u3000", false},
        {"生 成\t一\n段 音 乐", true},
        {"COMPOSE   MUSIC please", true},
        {"帮我生成BGM", true},
        {"纯音乐，随便来一段", true},
        {"这首歌曲真好听", false},
        {"生成一张图片", false},
        {"I like music", false},
        {"generate\u3000music", true},
    };
    for (const Case& c : cases) EXPECT_EQ(mg::detect_music_intent(c.prompt), c.expected) << c.prompt;
}

TEST(MusicRuntime, FormatsAreSettledAndEventsEndWithTheCall) {
    namespace mg = pavo_runtime::media::music_generation;
    Fixture f;
    f.gateway.on("POST", "/v1/audio/speech", ScriptedResponse::text(200, audio_bytes(), "audio/mpeg"));
    const pavo_state::StateRef state =
        pavo_state::StateRef::adopt(Dict{{"media_models", Dict{{"music", "tencent-minimax-music-3.0"}}}});
    auto factory = [&](const music::TencentMPSMusicConfig& config) {
        return std::make_shared<music::TencentMPSMusicProvider>(config, f.collaborators());
    };
    mg::MusicGenerationRuntime runtime(nullptr, factory);
    EXPECT_FALSE(runtime.abort()) << "no provider yet";
    std::vector<std::string> seen;
    auto emit = [&](const std::string& name, const Dict&) { seen.push_back(name); };
    const auto result = runtime.generate("calm", emit, {.user_output_format = mg::user_music_format(state)});
    EXPECT_EQ(result.artifact.title, "GL Music 3.0 Clip");
    EXPECT_EQ(pavo_base::parse_json(f.gateway.requests().back().body)->get("response_format").as_string(), "mp3");
    EXPECT_EQ(seen.back(), "music.request.completed");

    EXPECT_EQ(failure_text([&] { runtime.generate("calm", emit, {.output_format = "wav"}); }),
              "music output format is not supported by tencent-gl-music-3.0-clip; choose one of: mp3");
    mg::MusicOptions wav{.model = "tencent-minimax-music-3.0", .output_format = " WAV "};
    f.gateway.on("POST", "/v1/audio/speech", ScriptedResponse::text(200, wav_bytes(), "audio/wav"));
    runtime.generate("calm", emit, wav);
    EXPECT_EQ(pavo_base::parse_json(f.gateway.requests().back().body)->get("response_format").as_string(), "wav");
    EXPECT_EQ(runtime.provider()->config.model, "tencent-minimax-music-3.0") << "another model replaces the provider";

    runtime.generate("calm", emit, {.duration_seconds = 42});
    const Value sent = pavo_base::parse_json(f.gateway.requests().back().body)->get("instructions");
    EXPECT_EQ(pavo_base::parse_json(sent.as_string())->get("duration_seconds"), Value(42))
        << "the asked length reaches the provider's request";
    const std::size_t before = seen.size();
    failure_text([&] { runtime.provider()->download_result({.request_id = "late"}); });
    EXPECT_EQ(seen.size(), before) << "no event reaches emit after generate returned";
}

TEST(MusicRuntime, TheFormatFollowsTheUsersModelAndTheCatalog) {
    namespace mg = pavo_runtime::media::music_generation;
    Fixture f;
    f.gateway.on("POST", "/v1/audio/speech", ScriptedResponse::text(200, audio_bytes(), "audio/mpeg"));
    const pavo_state::StateRef state =
        pavo_state::StateRef::adopt(Dict{{"media_models", Dict{{"music", "tencent-minimax-music-3.0"}}},
                                         {"media_parameters", Dict{{"music", Dict{{"output_format", "wav"}}}}}});
    auto factory = [&](const music::TencentMPSMusicConfig& config) {
        return std::make_shared<music::TencentMPSMusicProvider>(config, f.collaborators());
    };
    mg::MusicGenerationRuntime runtime(nullptr, factory);
    int events = 0;
    auto emit = [&](const std::string&, const Dict&) { ++events; };
    // The window thread copies the user's choice into the request.
    const std::string users = mg::user_music_format(state);
    EXPECT_EQ(users, "wav");
    EXPECT_EQ(failure_text([&] { runtime.generate("calm", emit, {.user_output_format = users}); }),
              "music output format is not supported by tencent-gl-music-3.0-clip; choose one of: mp3")
        << "the user's wav is checked against the requested model";
    EXPECT_EQ(events, 0);
    EXPECT_EQ(f.gateway.request_count(), 0u);
    EXPECT_EQ(pavo_base::to_json(state.raw(&pavo_state::AccountState::media_parameters).get("music")),
              R"({"output_format": "wav"})");

    // A model outside the catalogue passes the format test; the provider refuses it.
    EXPECT_EQ(failure_text([&] { runtime.generate("calm", emit, {.model = "other-music", .output_format = "mp3"}); }),
              "不支持的腾讯音乐模型");
    EXPECT_EQ(events, 0);
    EXPECT_EQ(runtime.provider()->config.model, "other-music");
}

TEST(MusicRuntime, AbortFromAnotherThreadStopsAPollingGeneration) {
    namespace mg = pavo_runtime::media::music_generation;
    Fixture f;
    f.gateway.on("POST", "/v1/audio/speech", ScriptedResponse::json(200, R"({"task_id": "task-abort12"})"));
    f.gateway.on("GET", "/v1/videos/task-abort12", ScriptedResponse::json(200, R"({"status": "queued"})"));
    auto factory = [&](const music::TencentMPSMusicConfig& config) {
        return std::make_shared<music::TencentMPSMusicProvider>(config, f.collaborators());
    };
    mg::MusicGenerationRuntime runtime(nullptr, factory);
    std::vector<std::string> seen;
    std::atomic<bool> aborted{false};
    std::thread stopper([&] {
        while (f.gateway.request_count() < 3) std::this_thread::sleep_for(2ms);
        aborted = runtime.abort();
    });
    std::string second;
    std::thread intruder([&] {
        while (f.gateway.request_count() < 2) std::this_thread::sleep_for(2ms);
        second = failure_text([&] { runtime.generate("other", [](const std::string&, const Dict&) {}); });
    });
    EXPECT_EQ(failure_text(
                  [&] { runtime.generate("x", [&](const std::string& name, const Dict&) { seen.push_back(name); }); }),
              "音乐生成已停止。");
    stopper.join();
    intruder.join();
    EXPECT_TRUE(aborted);
    EXPECT_EQ(second, "已有音乐请求正在执行。");
    EXPECT_EQ(seen.back(), "music.request.failed");
}

TEST(TencentMusic, ExtractionFindsAudioInNestedShapes) {
    auto parse = [](const std::string& text) { return *pavo_base::parse_json(text); };
    EXPECT_EQ(music::extract_audio_result(
                  parse(R"({"audio_url": "https://x/a.mp3", "b64_json": ")" + std::string(200, 'A') + R"("})"))
                  .url,
              "https://x/a.mp3");
    EXPECT_EQ(
        music::extract_audio_result(parse(R"({"choices": [{"message": {"content": "好了 https://x/b.mp3。"}}]})")).url,
        "https://x/b.mp3");
    EXPECT_EQ(music::extract_audio_result(parse(R"({"data": ")" + std::string(128, 'A') + R"("})")).base64, "");
    EXPECT_EQ(music::extract_audio_result(parse(R"({"data": ")" + std::string(129, 'A') + R"("})")).base64,
              std::string(129, 'A'));
    const auto task =
        music::extract_audio_result(parse(R"({"id": null, "data": {"id": "x", "text": "task-id='abc12345'"}})"));
    EXPECT_EQ(pavo_base::to_json(task.metadata), R"({"id": null, "task_id": "abc12345"})");
    const std::vector<std::tuple<std::string, std::string, std::string>> suffixes = {
        {"https://x/A.WAV?x=1", "", ".wav"},
        {"https://x/a", "Audio/X-WAV; q=1", ".wav"},
        {"https://x/a", "audio/webm", ".mp3"},
        {"https://x/a.webm", "audio/mpeg", ".webm"},
        // Only the path counts: an extension in the query or fragment after the
        // host leaves the content type to decide.
        {"https://x?file=/a.wav", "audio/flac", ".flac"},
        {"https://x#/a.wav", "", ".mp3"},
        {"https://x/a.mp3?name=b.wav", "audio/wav", ".mp3"},
    };
    for (const auto& [url, type, expected] : suffixes)
        EXPECT_EQ(music::tencent_mps::suffix_from_url(url, type), expected) << url << " " << type;
    EXPECT_EQ(pavo_base::to_json(music::tencent_mps::safe_mapping(
                  Dict{{"Authorization", "Bearer abc"}, {"usage", Dict{{"total_tokens", 12}, {"cost", 0.3}}}})),
              R"({"Authorization": "***REDACTED***", "usage": {"total_tokens": "***REDACTED***", "cost": 0.3}})");
}

// The one music header reaches every name the rest of the program takes from
// the music providers, the Fun-Music ones included.
TEST(MusicNames, OneHeaderReachesTheContractTencentAndFunMusic) {
    namespace m = pavo_runtime::media::music;
    static_assert(std::is_class_v<pavo_runtime::media::music_fun::AlibabaFunMusicProvider>);
    static_assert(std::is_class_v<pavo_runtime::media::music_fun::FunMusicConfig>);
    static_assert(std::is_class_v<pavo_runtime::media::music_fun::FunMusicConfigStore>);
    static_assert(std::is_class_v<m::MusicGenerationRequest>);
    static_assert(std::is_class_v<m::TencentMPSMusicProvider>);
    static_assert(std::is_class_v<m::TencentMPSMusicConfig>);
    EXPECT_EQ(m::TENCENT_GL_MUSIC_CLIP, "tencent-gl-music-3.0-clip");
    EXPECT_EQ(m::TENCENT_MUSIC_MODELS.size(), 4U);
    EXPECT_EQ(m::TENCENT_MUSIC_DISPLAY_NAMES.size(), m::TENCENT_MUSIC_BASE_PRICE_CNY.size());
}

// The artifact's link is the file URI of where the audio lies: a folder name
// with a blank, a "%" or Chinese is percent-encoded in it.
TEST(TencentMusic, TheArtifactLinkIsTheEncodedFileUri) {
    Fixture f;
    f.gateway.on("POST", "/v1/audio/speech", ScriptedResponse::text(200, audio_bytes(), "audio/mpeg"));
    music::TencentMPSCollaborators c = f.collaborators();
    const fs::path store = f.dir / "my music 100% 音乐";
    c.artifact_storage = std::make_shared<pavo_artifacts::ArtifactStorage>(store);
    c.artifact_registry = std::make_shared<pavo_artifacts::ArtifactRegistry>(store / "artifacts.db");
    music::TencentMPSMusicConfig config;
    config.model = "tencent-gl-music-3.0-clip";
    music::TencentMPSMusicProvider provider(config, c);
    const auto result = provider.generate_music({.prompt = "piano"});
    const std::string path = fs::canonical(result.artifact.local_path).string();
    EXPECT_EQ(result.artifact.uri, pavo_base::file_uri(path));
    EXPECT_NE(result.artifact.uri.find("/my%20music%20100%25%20%E9%9F%B3%E4%B9%90/"), std::string::npos)
        << result.artifact.uri;
    EXPECT_EQ(result.artifact.uri.find(' '), std::string::npos);
}

// An error status stores nothing: the download's file is not made, whatever
// page came with the status; a success writes the bytes whole. Another status
// outside 2xx is read into the file and then fails the download.
TEST(TencentMusic, AnErrorAnswerWritesNothingIntoTheDownload) {
    HttpServer server;
    testing_support::TempDir dir;
    server.on("GET", "/audio/gone.mp3",
              ScriptedResponse::text(404, "<html>" + std::string(4000, 'x') + "</html>", "text/html"));
    server.on("GET", "/audio/empty.mp3", ScriptedResponse::text(500, "", "text/html"));
    server.on("GET", "/audio/a.mp3", ScriptedResponse::text(200, audio_bytes(), "Audio/MPEG"));
    const struct {
        const char* path;
        std::string error;
    } failures[] = {{"/audio/gone.mp3", "音频下载失败，HTTP 404。"}, {"/audio/empty.mp3", "音频下载失败，HTTP 500。"}};
    for (const auto& c : failures) {
        const fs::path file = dir / "download.part";
        EXPECT_EQ(failure_text([&] { music::tencent_mps::download_audio(server.url(c.path), file, 5); }), c.error);
        EXPECT_FALSE(fs::exists(file)) << c.path;
    }
    server.on("GET", "/audio/choice.mp3", ScriptedResponse::text(300, "pick one", "text/plain"));
    EXPECT_EQ(failure_text([&] { music::tencent_mps::download_audio(server.url("/audio/choice.mp3"), dir / "c", 5); }),
              "音频下载失败，HTTP 300。");
    EXPECT_EQ(testing_support::read_file(dir / "c"), "pick one");
    const auto [status, type, written] = music::tencent_mps::download_audio(server.url("/audio/a.mp3"), dir / "a", 5);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(type, "audio/mpeg");
    EXPECT_EQ(written, static_cast<std::int64_t>(audio_bytes().size()));
    EXPECT_EQ(testing_support::read_file(dir / "a"), audio_bytes());
}
