/*
 * Exercises the Fun-Music settings store and provider end to end against an HTTP service on the
 * loopback address. A fixture holds the secret store, the artifact folder, the scripted service
 * and the recorded events, and builds providers whose request function notes the URL it was given
 * and then sends the same body and headers to that service. A generation is one POST, followed by
 * a GET for the audio the answer points to and the registration of the file. The tests judge it by
 * the returned result, the order of events, the requests that reached the service and the files
 * left behind. Responses have to be scripted before generate_music is called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "../media_fixtures.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/music_fun/fun_music_http.h"
#include "pavo_runtime/media/music_fun/fun_music_provider.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
namespace music = pavo_runtime::media::music;
using namespace std::chrono_literals;
using media_fixtures::failure_text;
using media_fixtures::quoted;
using media_fixtures::sh;
using pavo_base::Dict;
using pavo_base::Value;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

// The fixture saves this value, and the POST must carry it word for word in its Authorization
// header, while the provider's last_headers must show it masked.
constexpr const char* kKey = "sk-funmusic-secret-0123456789";

// Both functions return their input unchanged, so the text saved in the store is the text read
// back, without the platform's own protection service.
pavo_security::SecretStore::Functions plain() {
    return {[](auto s) { return std::string(s); }, [](auto s) { return std::string(s); }};
}

// Both arguments are pasted in as they are: the URL must hold nothing that JSON would need
// escaped, and `usage` has to be a JSON value itself. The duration of 1.5 seconds serves the MP3
// case, and the two names containing "token" serve the masking checks.
std::string answer_for(const std::string& audio_url,
                       const std::string& usage = R"({"duration": 1.5, "total_tokens": 7})") {
    return R"({"request_id": "req-1", "output": {"audio": {"url": ")" + audio_url +
           R"(", "expires_at": "2026-12-20T00:00:00Z"}, "extra_info": {"seed": 3, "access_token": "x"}}, "usage": )" +
           usage + "}";
}

// Member order matters here: `secrets` is built from `dir`, so `dir` has to be declared before it.
// The request function made below keeps a pointer to the fixture, so a provider must not send
// requests after its fixture is gone.
struct Fixture : media_fixtures::MusicEvents {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    HttpServer service;
    std::shared_ptr<pavo_security::SecretStore> secrets =
        std::make_shared<pavo_security::SecretStore>(dir / "secrets", plain());

    // The URLs the provider asked for, before they are replaced by the service's address.
    std::vector<std::string> requested_urls;

    // Saved under the reference that a default configuration names, since provider() sets none of
    // its own.
    Fixture() { secrets->save_secret("aliyun.fun_music.api_key", kKey); }
    pavo_runtime::media::music_fun::FunMusicCollaborators collaborators() {
        pavo_runtime::media::music_fun::FunMusicCollaborators c;
        c.secret_store = secrets;
        // The blank in the folder name is deliberate input for the file URI check, which expects
        // it as %20.
        c.artifact_storage = std::make_shared<pavo_artifacts::ArtifactStorage>(dir / "my artifacts");
        c.artifact_registry = std::make_shared<pavo_artifacts::ArtifactRegistry>(dir / "my artifacts" / "artifacts.db");
        // The provider's own request, sent to the loopback service in place
        // of the workspace's host.
        c.requester = [this](const std::string& url, const Dict& body,
                             pavo_runtime::media::music_fun::FunMusicHeaders& headers, double timeout) {
            // Recorded before the redirect, so a test can still see the HTTPS address. Body,
            // headers and time-out pass through unchanged, and the headers go by reference so that
            // changes made by the request function reach the provider.
            requested_urls.push_back(url);
            return pavo_runtime::media::music_fun::fun_music_json_request(
                service.url("/api/v1/services/audio/music/generation"), body, headers, timeout);
        };
        return c;
    }
    std::shared_ptr<pavo_runtime::media::music_fun::AlibabaFunMusicProvider>
    provider(const std::string& format = "wav", pavo_runtime::media::music_fun::FunMusicCollaborators c = {}) {
        pavo_runtime::media::music_fun::FunMusicConfig config;
        config.workspace_id = " ws-test ";
        config.output_format = format;
        // A default-made argument has no secret store, and that is taken as the request for the
        // fixture's own collaborators.
        if (!c.secret_store) c = collaborators();
        auto p = std::make_shared<pavo_runtime::media::music_fun::AlibabaFunMusicProvider>(config, c);
        // Connected before the provider is handed out, so the first event of a generation is
        // already recorded.
        record_events_of(*p);
        return p;
    }
    std::string payload_of(const std::string& name) {
        // The lock guards the event list shared with the recording side. The first payload of that
        // name is returned; an unknown name gives an empty string, in which a search for expected
        // text then fails.
        std::lock_guard lock(events_lock);
        for (const auto& [n, payload] : events)
            if (n == name) return payload;
        return "";
    }
    // Files left in the audio folder.
    std::vector<std::string> audio_files() {
        std::vector<std::string> out;
        // With the error code, a missing audio folder gives an empty list instead of an exception.
        // Generations that fail early may not have created it.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir / "my artifacts" / "audio", ec))
            out.push_back(entry.path().filename().string());
        return out;
    }
};

// The default prompt and the title come back in later checks, the prompt in the exact body of the
// POST and the title on the stored artifact.
music::MusicGenerationRequest request(std::string prompt = "a calm piano piece") {
    music::MusicGenerationRequest r;
    r.prompt = std::move(prompt);
    r.title = "Calm";
    return r;
}

} // namespace

TEST(FunMusicConfigStore, LoadsDefaultsRefusesBadFilesAndRoundTripsInSortedKeyOrder) {
    testing_support::TempDir dir;
    const pavo_runtime::media::music_fun::FunMusicConfigStore store(dir / "settings" / "providers" /
                                                                    "aliyun_fun_music.json");
    // Neither the file nor its folders exist yet, and that loads as the defaults and not as an
    // error.
    EXPECT_EQ(store.load(), pavo_runtime::media::music_fun::FunMusicConfig());
    struct Case {
        std::string text;
        std::string error;
    };
    // Text that is not JSON and JSON that is not an object get different messages. An empty file
    // belongs to the first kind, while an empty object is accepted.
    for (const Case& c : {Case{"{}", ""}, Case{"[]", "Fun-Music 配置格式无效。"},
                          Case{"", "Fun-Music 配置文件无法读取。"}, Case{"{bad", "Fun-Music 配置文件无法读取。"}}) {
        testing_support::write_file(store.path, c.text);
        EXPECT_EQ(failure_text([&] { store.load(); }), c.error) << c.text;
    }
    // Key names are matched exactly, so "Model" does not set the model and the default below
    // remains. "api_key" is not a field and is dropped on loading.
    testing_support::write_file(store.path, R"({"api_key": "k", "Model": "x", "request_timeout": "30"})");
    const pavo_runtime::media::music_fun::FunMusicConfig loaded = store.load();
    EXPECT_EQ(loaded.model, "fun-music-v1");
    EXPECT_EQ(loaded.request_timeout, Value("30")) << "a time-out spelled as text is kept as it is";
    EXPECT_EQ(pavo_runtime::media::music_fun::fun_music_seconds(loaded.request_timeout), 30.0)
        << "and read as its number where used";
    pavo_runtime::media::music_fun::FunMusicConfig config;
    config.workspace_id = "ws-1";
    config.output_format = "mp3";
    store.save(config);
    EXPECT_EQ(store.load(), config);
    const std::string text = testing_support::read_file(store.path);
    // Comparing positions in the text checks the sorted order of the keys without fixing the whole
    // layout of the file.
    EXPECT_LT(text.find("aigc_watermark"), text.find("download_timeout"));
    EXPECT_LT(text.find("secret_reference_id"), text.find("workspace_id"));
    // The file did contain this key before the save, so its absence shows that the old text was
    // replaced and not merged.
    EXPECT_EQ(text.find("\"api_key\""), std::string::npos) << "a dropped key is not written back";
    // The refusal ignores case, as the key is given in capitals here.
    EXPECT_EQ(failure_text([] {
                  pavo_runtime::media::music_fun::FunMusicConfigStore::check_no_secret_keys(Dict{{"API_KEY", "x"}});
              }),
              "Provider 配置不得保存密钥字段");
}

TEST(FunMusicConfigStore, TheFilesValuesAreReadIntoTheirFields) {
    // One row is a settings text and the checks to run on the record built from it.
    struct Case {
        const char* text;
        std::function<void(const pavo_runtime::media::music_fun::FunMusicConfig&)> check;
    };
    const Case cases[] = {
        {R"({"workspace_id": 12345, "secret_reference_id": null, "aigc_watermark": "yes"})",
         [](const pavo_runtime::media::music_fun::FunMusicConfig& c) {
             // The field keeps the number it was given. Turning it into text is left to
             // fun_music_text, at the place where the ID is used.
             EXPECT_EQ(c.workspace_id, Value(12345)) << "kept as found";
             EXPECT_EQ(c.secret_reference_id, Value());
             EXPECT_EQ(c.aigc_watermark, Value("yes"));
             EXPECT_EQ(pavo_runtime::media::music_fun::fun_music_text(c.workspace_id), "12345");
             // null becomes an empty text and not the word "null", which would otherwise pass for
             // the name of a stored secret.
             EXPECT_EQ(pavo_runtime::media::music_fun::fun_music_text(c.secret_reference_id), "")
                 << "null is no reference";
         }},
        {R"({"model": 1, "output_format": ["wav"], "aigc_watermark": 0})",
         [](const pavo_runtime::media::music_fun::FunMusicConfig& c) {
             EXPECT_EQ(c.model, Value(1));
             EXPECT_EQ(c.output_format, Value(pavo_base::List{"wav"}));
             EXPECT_EQ(c.aigc_watermark, Value(0));
         }},
        {R"({"request_timeout": " 30 ", "download_timeout": false})",
         [](const pavo_runtime::media::music_fun::FunMusicConfig& c) {
             EXPECT_EQ(c.request_timeout, Value(" 30 "));
             EXPECT_EQ(pavo_runtime::media::music_fun::fun_music_seconds(c.request_timeout), 30.0);
             // Booleans and null convert as numbers do: false and null give 0, true gives 1. A
             // zero converts without complaint here and is turned down later by the configuration
             // check.
             EXPECT_EQ(pavo_runtime::media::music_fun::fun_music_seconds(c.download_timeout), 0.0);
         }},
        {R"({"request_timeout": null, "download_timeout": true})",
         [](const pavo_runtime::media::music_fun::FunMusicConfig& c) {
             EXPECT_EQ(pavo_runtime::media::music_fun::fun_music_seconds(c.request_timeout), 0.0);
             EXPECT_EQ(pavo_runtime::media::music_fun::fun_music_seconds(c.download_timeout), 1.0);
         }},
        {R"({"request_timeout": 7, "download_timeout": 2.5})",
         [](const pavo_runtime::media::music_fun::FunMusicConfig& c) {
             EXPECT_EQ(pavo_runtime::media::music_fun::fun_music_seconds(c.request_timeout), 7.0);
             EXPECT_EQ(pavo_runtime::media::music_fun::fun_music_seconds(c.download_timeout), 2.5);
         }},
    };
    for (const Case& c : cases) {
        // Adds the row's JSON to a failure message, since the expectations sit in lambdas that do
        // not know which row they serve.
        SCOPED_TRACE(c.text);
        c.check(pavo_runtime::media::music_fun::FunMusicConfig::from_dict(pavo_base::parse_json(c.text)->as_dict()));
    }
    // Building a record never fails for a map: a time-out that is no number
    // is kept, and the conversion where it is used refuses it.
    const auto soon = pavo_runtime::media::music_fun::FunMusicConfig::from_dict(Dict{{"request_timeout", "soon"}});
    EXPECT_EQ(soon.request_timeout, Value("soon"));
    // The two refusals differ in type: text that spells no number is an ArgumentError, while a
    // list, which is no kind of number at all, is a TypeError.
    EXPECT_THROW(pavo_runtime::media::music_fun::fun_music_seconds(soon.request_timeout), pavo_base::ArgumentError);
    const auto listed =
        pavo_runtime::media::music_fun::FunMusicConfig::from_dict(Dict{{"download_timeout", pavo_base::List{1}}});
    EXPECT_THROW(pavo_runtime::media::music_fun::fun_music_seconds(listed.download_timeout), pavo_base::TypeError);
}

TEST(FunMusicProvider, ConfigurationCheckReportsEveryProblemInOrder) {
    Fixture f;
    testing_support::TempDir empty;
    // A store in a folder of its own with nothing saved in it, for the rows that expect the
    // message about a missing key.
    auto store = std::make_shared<pavo_security::SecretStore>(empty / "s", plain());
    // A row changes one valid configuration and names the complete list of errors in order.
    // `with_key` selects between the fixture's store and the empty one.
    struct Case {
        std::function<void(pavo_runtime::media::music_fun::FunMusicConfig&)> change;
        std::vector<std::string> errors;
        bool with_key = true;
    };
    // Length limits are tested from both sides: 160 characters pass and 161 do not. A dot is
    // refused in an ID that becomes the first label of a host name. The format ignores case but
    // not blanks, so "WAV" passes and " wav" fails. A reference of 300 characters makes the store
    // lookup itself fail, which has a message apart from that of a key not saved. NaN is refused
    // because it is not greater than 0.
    const std::vector<Case> cases = {
        {[](auto&) {}, {}},
        {[](auto& c) { c.workspace_id = ""; },
         {"缺少或无效的阿里云 Workspace ID", "Secret Store 中尚未保存阿里云 API Key"},
         false},
        {[](auto& c) { c.workspace_id = "ab"; }, {"缺少或无效的阿里云 Workspace ID"}},
        {[](auto& c) { c.workspace_id = std::string(160, 'a'); }, {}},
        {[](auto& c) { c.workspace_id = std::string(161, 'a'); }, {"缺少或无效的阿里云 Workspace ID"}},
        {[](auto& c) { c.workspace_id = "ws.x"; }, {"缺少或无效的阿里云 Workspace ID"}},
        {[](auto& c) { c.model = "Fun-Music-V1"; }, {"当前仅支持 fun-music-v1"}},
        // Values of the settings file's other kinds reach the check as they are.
        {[](auto& c) { c.model = 1; }, {"当前仅支持 fun-music-v1"}},
        {[](auto& c) { c.output_format = pavo_base::List{"wav"}; }, {"输出格式必须为 wav 或 mp3"}},
        {[](auto& c) { c.workspace_id = 12345; }, {}},
        {[](auto& c) { c.secret_reference_id = Value(); }, {"缺少 Secret Store 引用"}},
        {[](auto& c) { c.output_format = "WAV"; }, {}},
        {[](auto& c) { c.output_format = " wav"; }, {"输出格式必须为 wav 或 mp3"}},
        {[](auto& c) { c.secret_reference_id = "   "; }, {"缺少 Secret Store 引用"}},
        {[](auto& c) { c.secret_reference_id = std::string(300, 'r'); }, {"无法检查 Secret Store"}},
        {[](auto& c) { c.request_timeout = 0; }, {"请求超时必须大于 0"}},
        {[](auto& c) { c.request_timeout = 0.5; }, {}},
        {[](auto& c) { c.request_timeout = " 30 "; }, {}},
        {[](auto& c) { c.request_timeout = NAN; }, {"请求超时必须大于 0"}},
        {[](auto& c) { c.download_timeout = -1; }, {"下载超时必须大于 0"}},
        {[](auto& c) {
             // Breaks everything but the secret reference at once, so the errors must be
             // collected, not cut off at the first, and come in this fixed order.
             c.workspace_id = "";
             c.model = "x";
             c.output_format = "ogg";
             c.request_timeout = 0;
             c.download_timeout = 0;
         },
         {"缺少或无效的阿里云 Workspace ID", "当前仅支持 fun-music-v1", "输出格式必须为 wav 或 mp3",
          "Secret Store 中尚未保存阿里云 API Key", "请求超时必须大于 0", "下载超时必须大于 0"},
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        pavo_runtime::media::music_fun::FunMusicConfig config;
        // The starting point is valid, blanks included; an error in a row therefore comes from
        // that row's change.
        config.workspace_id = " ws-ok ";
        cases[i].change(config);
        pavo_runtime::media::music_fun::FunMusicCollaborators c = f.collaborators();
        if (!cases[i].with_key) c.secret_store = store;
        pavo_runtime::media::music_fun::AlibabaFunMusicProvider p(config, c);
        const auto status = p.validate_configuration();
        EXPECT_EQ(status.errors, cases[i].errors) << i;
        EXPECT_EQ(status.ok, cases[i].errors.empty()) << i;
    }
    {
        // A time-out that spells no number fails the check itself.
        pavo_runtime::media::music_fun::FunMusicConfig unusable;
        unusable.workspace_id = " ws-ok ";
        // Unlike 0 or NaN, this cannot be compared with a limit at all, so the conversion's
        // exception leaves the check instead of becoming one of its listed errors.
        unusable.request_timeout = "soon";
        pavo_runtime::media::music_fun::AlibabaFunMusicProvider p(unusable, f.collaborators());
        EXPECT_THROW(p.validate_configuration(), pavo_base::ArgumentError);
    }
    pavo_runtime::media::music_fun::FunMusicConfig config;
    config.workspace_id = " ws-ok ";
    // An unsupported model in the settings must not change what list_models offers.
    config.model = "other";
    pavo_runtime::media::music_fun::AlibabaFunMusicProvider p(config, f.collaborators());
    EXPECT_EQ(p.list_models(), std::vector<std::string>{"fun-music-v1"});
    EXPECT_EQ(p.endpoint(), "https://ws-ok" + pavo_runtime::media::music_fun::fun_music_host_suffix() +
                                "/api/v1/services/audio/music/generation");
    // No generation is running, so there is nothing to cancel and the answer is false. During a
    // POST the same call answers true, as the cancel test shows.
    EXPECT_FALSE(p.cancel_request());
    EXPECT_EQ(failure_text([&] { p.download_result({}); }), "音乐生成已停止。");
}

TEST(FunMusicProvider, RegistersWavAndMp3ResultsWithEventsInOrderAndUsageMasked) {
    // Runs the whole path twice, because the two formats take their duration from different places
    // and arrive with different content types.
    for (const std::string format : {"wav", "mp3"}) {
        Fixture f;
        const fs::path audio = f.dir / ("made." + format);
        ASSERT_TRUE(format == "wav" ? sh("sox -n -r 8000 -c 1 " + quoted(audio) + " synth 1 sine 440")
                                    : sh("ffmpeg -nostdin -y -f lavfi -i sine=duration=1 " + quoted(audio)));
        // The signed query in this URL is the part that has to be masked in the events and in the
        // stored metadata.
        f.service.on("POST", "/api/v1/services/audio/music/generation",
                     ScriptedResponse::json(200, answer_for(f.service.url("/audio.bin?Signature=abc123"))));
        // The WAV type is sent in mixed case to show that the check of the Content-Type ignores
        // case.
        f.service.on("GET", "/audio.bin",
                     ScriptedResponse::text(200, testing_support::read_file(audio),
                                            format == "wav" ? "Audio/WAV" : "audio/mpeg"));
        auto p = f.provider(format);
        const music::MusicGenerationResult result = p->generate_music(request());
        EXPECT_EQ(f.names(), (std::vector<std::string>{"music.request.started", "music.request.processing",
                                                       "music.request.completed", "music.download.started",
                                                       "music.download.completed", "music.artifact.created"}));
        // The count is an ordinary number; it is masked because of its key's name, just as
        // access_token is further down.
        EXPECT_NE(f.payload_of("music.request.completed").find(R"("total_tokens": "***REDACTED***")"),
                  std::string::npos);
        EXPECT_NE(f.payload_of("music.download.started").find("/audio.bin?***REDACTED***"), std::string::npos);
        EXPECT_EQ(result.request_id, "req-1");
        EXPECT_EQ(result.usage.get("total_tokens"), Value("***REDACTED***"));
        EXPECT_EQ(result.provider_output.get("access_token"), Value("***REDACTED***"));
        const auto requests = f.service.requests();
        // Exactly one POST and one GET, so the indexes below stand for the generation and the
        // download.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].header("Authorization").value_or(""), std::string("Bearer ") + kKey);
        // The whole body is compared as text, which also fixes the order of the keys. With no
        // lyrics in the request, is_instrumental is true.
        EXPECT_EQ(
            requests[0].body,
            R"({"model": "fun-music-v1", "input": {"prompt": "a calm piano piece", "is_instrumental": true, "format": ")" +
                format + R"(", "enable_aigc_watermark": false}})");
        // The audio URL comes from the service's answer and carries its own signature, so the API
        // key must not be sent along to it.
        EXPECT_FALSE(requests[1].header("Authorization").has_value());
        for (const auto& [name, value] : p->last_headers())
            if (name == "Authorization") {
                EXPECT_EQ(value, "Bearer ***REDACTED***");
            }
        // A second registry opened on the same database file reads the record back, so the check
        // does not rest on what the provider holds in memory.
        pavo_artifacts::ArtifactRegistry registry(f.dir / "my artifacts" / "artifacts.db");
        const pavo_artifacts::Artifact stored = registry.get(result.artifact.artifact_id);
        EXPECT_EQ(stored.type, "audio");
        EXPECT_EQ(stored.title, "Calm");
        EXPECT_EQ(stored.provider, "aliyun_fun_music");
        EXPECT_TRUE(stored.filename.starts_with("audio_") && stored.filename.ends_with("." + format));
        // The WAV header gives its real second, 1000 ms, and outweighs the 1.5 seconds in the
        // usage. The MP3 takes that usage value and gets 1500 ms, although its sound lasts one
        // second.
        EXPECT_EQ(stored.duration_ms, format == "wav" ? 1000 : 1500);
        EXPECT_EQ(stored.metadata.as_dict().get("source_url"), Value(f.service.url("/audio.bin?***REDACTED***")));
        EXPECT_EQ(f.audio_files(), std::vector<std::string>{stored.filename}) << "no temporary file is left";
        // The folder's blank is percent-encoded in the file URI.
        EXPECT_TRUE(stored.uri.starts_with("file://")) << stored.uri;
        EXPECT_NE(stored.uri.find("/my%20artifacts/"), std::string::npos) << stored.uri;
        EXPECT_EQ(stored.uri.find(' '), std::string::npos) << stored.uri;
    }
}

TEST(FunMusicProvider, FailuresEndWithOneFailedEventAndLeaveNoFile) {
    const std::string big_declared = "bytes";
    // A row without `download` fails on the POST's own answer. A row with it has its POST answer
    // filled in later, in the loop.
    struct Case {
        std::string name;
        ScriptedResponse post;
        std::optional<ScriptedResponse> download;
        std::string error;
    };
    // Announces one byte more than the cap while holding a single piece of 1 MiB, so the limit can
    // be tested without building a body of that size in memory.
    auto huge = [] {
        ScriptedResponse r = ScriptedResponse::chunked(200, {{std::string(1 << 20, 'a')}}, "audio/mpeg");
        r.framing = ScriptedResponse::Framing::content_length;
        r.declared_length = static_cast<std::size_t>(pavo_runtime::media::music_fun::FUN_MUSIC_MAX_AUDIO_BYTES) + 1;
        r.ending = ScriptedResponse::Ending::repeat;
        return r;
    };
    std::vector<Case> cases;
    // The first three error rows show how the message is chosen: an empty `message` gives way to
    // `code`, and an answer without either falls back to the HTTP status. A successful status with
    // unusable JSON has messages of its own.
    cases.push_back({"status",
                     ScriptedResponse::json(403, R"({"message": "", "code": "AccessDenied"})"),
                     {},
                     "Fun-Music 请求失败：AccessDenied"});
    cases.push_back({"empty error body", ScriptedResponse::text(500, ""), {}, "Fun-Music 请求失败：HTTP 500"});
    cases.push_back({"non-object body", ScriptedResponse::json(200, "[1, 2]"), {}, "Fun-Music 返回了无效响应。"});
    cases.push_back(
        {"no url", ScriptedResponse::json(200, R"({"output": {}})"), {}, "Fun-Music 响应缺少 output.audio.url。"});
    cases.push_back({"download status", ScriptedResponse::json(200, ""), ScriptedResponse::text(404, "gone"),
                     "音频下载失败，HTTP 404。"});
    cases.push_back({"wrong type", ScriptedResponse::json(200, ""), ScriptedResponse::text(200, "<html>", "text/html"),
                     "下载结果的 Content-Type 不是音频。"});
    cases.push_back({"empty", ScriptedResponse::json(200, ""), ScriptedResponse::text(200, "", "audio/wav"),
                     "下载的音频文件为空。"});
    cases.push_back({"over the cap", ScriptedResponse::json(200, ""), huge(), "音频超过 200 MB 安全上限。"});
    // The rows are taken by plain reference because the loop writes to them. Each gets a new
    // fixture, so events and files of one row cannot count for another.
    for (Case& c : cases) {
        Fixture f;
        if (c.download) {
            // The audio URL contains the service's address, which is known only once this row's
            // fixture exists; that is why the table held an empty body.
            c.post = ScriptedResponse::json(200, answer_for(f.service.url("/audio.bin")));
            f.service.on("GET", "/audio.bin", *c.download);
        }
        f.service.on("POST", "/api/v1/services/audio/music/generation", c.post);
        auto p = f.provider();
        EXPECT_EQ(failure_text([&] { p->generate_music(request()); }), c.error) << c.name;
        // The failure event has to be the last one, whatever stage was reached, because a listener
        // takes it as the end of the request.
        EXPECT_EQ(f.names().back(), "music.request.failed") << c.name;
        EXPECT_EQ(f.names().front(), "music.request.started") << c.name;
        // Covers the download rows above all: a partly received or refused file must be removed
        // from the audio folder.
        EXPECT_TRUE(f.audio_files().empty()) << c.name;
        f.service.stop();
    }
}

TEST(FunMusicProvider, CancelDuringThePostEndsAfterTheAnswerAndBlankPromptsSendNothing) {
    Fixture f;
    // The delay of 300 ms keeps the POST open long enough for the other thread to cancel while the
    // answer is still awaited.
    f.service.on("POST", "/api/v1/services/audio/music/generation",
                 ScriptedResponse::json(200, answer_for(f.service.url("/audio.bin"))).after(300ms));
    auto p = f.provider();
    std::thread canceller([&] {
        // Waiting until the service has seen the request makes sure a generation is running; an
        // earlier cancel would answer false. The second call shows that cancelling twice does no
        // harm.
        f.service.wait_for_requests(1);
        EXPECT_TRUE(p->cancel_request());
        EXPECT_TRUE(p->cancel_request());
    });
    const std::string error = failure_text([&] { p->generate_music(request()); });
    // Joined before the results are read, as the thread uses the fixture and the provider by
    // reference.
    canceller.join();
    EXPECT_EQ(error, "音乐生成已停止。");
    // The answer does arrive with status 200, but the stop is noticed before "processing" is
    // reported, so two events remain.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"music.request.started", "music.request.failed"}));
    EXPECT_NE(f.payload_of("music.request.failed").find("音乐生成已停止。"), std::string::npos);
    EXPECT_EQ(f.service.request_count(), 1u) << "the audio is not fetched";
    EXPECT_TRUE(f.audio_files().empty());

    // A separate fixture starts with a request count of zero, so the check below is about the
    // blank prompt alone.
    Fixture g;
    auto q = g.provider();
    // The prompt counts as empty once its blanks are trimmed, and it is refused before a request
    // is made.
    EXPECT_EQ(failure_text([&] { q->generate_music(request("   ")); }), "Fun-Music 执行失败：音乐提示词不能为空");
    EXPECT_EQ(g.service.request_count(), 0u);
}

TEST(FunMusicProvider, TheKeyTravelsOnlyOverHttpsOrToLoopback) {
    // HTTPS may go to any host here, while plain HTTP is accepted for loopback names alone, where
    // the key does not leave the machine.
    EXPECT_TRUE(pavo_runtime::media::music_fun::url_may_carry_key("https://ws.example.com/x"));
    EXPECT_TRUE(pavo_runtime::media::music_fun::url_may_carry_key("http://127.0.0.1:8/x"));
    EXPECT_TRUE(pavo_runtime::media::music_fun::url_may_carry_key("http://localhost/x"));
    EXPECT_FALSE(pavo_runtime::media::music_fun::url_may_carry_key("http://example.com/x"));
    // The host has to match as a whole; this one merely begins with the loopback address and
    // belongs to another domain.
    EXPECT_FALSE(pavo_runtime::media::music_fun::url_may_carry_key("http://127.0.0.1.example.com/x"));
    // A loopback host does not make up for a scheme other than HTTP or HTTPS.
    EXPECT_FALSE(pavo_runtime::media::music_fun::url_may_carry_key("ftp://127.0.0.1/x"));
    // The provider sends its request to the workspace's own HTTPS host.
    Fixture f;
    // A refusal is enough for this part, since only the address of the request is of interest and
    // no audio has to be scripted.
    f.service.on("POST", "/api/v1/services/audio/music/generation",
                 ScriptedResponse::json(400, R"({"code": "InvalidParameter", "message": "bad"})"));
    auto p = f.provider();
    EXPECT_ANY_THROW(p->generate_music(request()));
    // Compares the list as a whole, so it also shows that the failed request was not repeated.
    EXPECT_EQ(f.requested_urls,
              std::vector<std::string>{"https://ws-test" + pavo_runtime::media::music_fun::fun_music_host_suffix() +
                                       "/api/v1/services/audio/music/generation"});
}
