// The media gateway exchanges against a scripted loopback gateway: JSON
// requests and their failures, the technical retry in virtual time, the
// answer finders, downloads into the artifact folder and the safe path gate.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>

#include "pavo_base/json.h"
#include "pavo_runtime/media/media_gateway.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/media/media_fixtures.h"

namespace {

// The result of parse_json is dereferenced without a check, so the text must be valid JSON.
// Callers in these tests pass literals; the text "null" is valid too and yields a null Value.
Value parse(const std::string& text) {
    return *pavo_base::parse_json(text);
}

// What a call raised: ("http", text), ("media", text), ("transport", text) or ("", "").
std::pair<std::string, std::string> outcome(const std::function<void()>& call) {
    // Handlers are tried from the top, so an HTTPFailure is labelled "http" whatever the later
    // handlers could also match. An exception of a type not listed leaves this function and fails
    // the calling test instead of being folded into a label.
    try {
        call();
    } catch (const mg::HTTPFailure& e) {
        return {"http", e.what()};
    } catch (const mg::MediaGenerationError& e) {
        return {"media", e.what()};
    } catch (const mg::MediaTransportError& e) {
        return {"transport", e.what()};
    }
    // Two empty strings mean that the call returned normally. Tables that mix successes and
    // failures leave kind and text empty for a success, so one comparison covers both.
    return {"", ""};
}

// The kind of the MediaGenerationError that `call` throws.
std::optional<mg::MediaGenerationError::Kind> media_kind(const std::function<void()>& call) {
    try {
        call();
    } catch (const mg::MediaGenerationError& e) {
        return e.kind();
    }
    // Reached only when the call returned without throwing. Exceptions other than
    // MediaGenerationError are not caught here, so an empty result can't hide a failure of another
    // type.
    return std::nullopt;
}

// Virtual time: sleeps are recorded and advance the clock.
struct VirtualClock {
    double now = 1000;
    std::vector<double> sleeps;
    // Both functions capture this, so the VirtualClock must outlive the MediaClock made from it
    // and must not be moved meanwhile. Each conversion refers to the same now and sleeps, so
    // several retry loops in one test add to a single record.
    operator mg::MediaClock() {
        return {[this] { return now; },
                [this](double s) {
                    sleeps.push_back(s);
                    now += s;
                }};
    }
};

// The artifact folder inside a temporary LOCALAPPDATA; each test runs in a
// process of its own, so the folder is fixed at its first use here.
struct ArtifactHome {
    testing_support::TempHome home;
    // The member home is built before this body runs, so the temporary LOCALAPPDATA is in place
    // when artifact_root() is first asked here. Tests therefore declare an ArtifactHome before
    // they call artifact_path or download; a call made earlier would fix the root somewhere else.
    ArtifactHome() { EXPECT_EQ(mg::artifact_root(), home.local_app_data() / "Pavo" / "artifacts"); }
};

} // namespace

TEST(MediaGatewayRequests, AnswersAndTheirFailures) {
    HttpServer server;
    // One scripted answer with its expected outcome. A success leaves kind and text empty and
    // fills json; a failure does the reverse.
    struct Case {
        const char* name;
        ScriptedResponse answer;
        std::string kind;
        std::string text;
        std::string json; // the returned object, for successes
    };
    // Sent as raw bytes because the status line must lack a reason phrase. The scripted text
    // answer with status 404 carries "Not Found", which becomes the detail when the body is empty;
    // here neither exists, so the expected text ends right after the colon.
    ScriptedResponse no_reason = ScriptedResponse::raw_bytes("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n");
    // The failure rows fix the order in which the detail is chosen: a message or code inside the
    // JSON, else the trimmed body, else the reason phrase. An empty message is passed over but
    // code 0 counts, giving "HTTP 400：0". In the success rows a stray byte 0xFF becomes U+FFFD,
    // while a leading byte-order mark is not skipped and makes the JSON unreadable.
    const std::vector<Case> cases = {
        {"204", ScriptedResponse::text(204, ""), "", "", "{}"},
        {"blank body", ScriptedResponse::text(200, "  \n "), "", "", "{}"},
        {"object", ScriptedResponse::json(200, R"({"id": "t1"})"), "", "", R"({"id": "t1"})"},
        {"bad utf-8 in a text", ScriptedResponse::text(200, "{\"a\": \"x\xff\"}"), "", "",
         "{\"a\": \"x\xEF\xBF\xBD\"}"},
        {"array", ScriptedResponse::json(200, "[1]"), "media", "媒体接口返回的数据不是 JSON 对象。", ""},
        {"null", ScriptedResponse::json(200, "null"), "media", "媒体接口返回的数据不是 JSON 对象。", ""},
        {"byte-order mark", ScriptedResponse::text(200, "\xEF\xBB\xBF{}"), "media", "媒体服务返回了无法解析的 JSON。",
         ""},
        {"429 error object", ScriptedResponse::json(429, R"({"error": {"message": "slow down"}})"), "http",
         "HTTP 429：slow down", ""},
        {"500 html page", ScriptedResponse::text(500, "  <html>oops</html>\n"), "http", "HTTP 500：<html>oops</html>",
         ""},
        {"404 empty body", ScriptedResponse::text(404, ""), "http", "HTTP 404：Not Found", ""},
        {"404 without reason", no_reason, "http", "HTTP 404：", ""},
        {"error text and no members", ScriptedResponse::json(400, R"({"error": "quota"})"), "http",
         R"(HTTP 400：{"error": "quota"})", ""},
        {"empty message, code 0", ScriptedResponse::json(400, R"({"error": {"message": "", "code": 0}})"), "http",
         "HTTP 400：0", ""},
        // A long error page or message is the whole detail: a proxy's page of megabytes too.
        {"long error page", ScriptedResponse::text(502, "<p>" + std::string(3 << 20, 'x')), "http",
         "HTTP 502：<p>" + std::string(3 << 20, 'x'), ""},
        {"long error message", ScriptedResponse::json(500, "{\"message\": \"" + std::string(2500, 'y') + "\"}"), "http",
         "HTTP 500：" + std::string(2500, 'y'), ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a path of its own because answers registered for the same path are served
        // one after another, as the retry test relies on; a shared path would mix the cases.
        const std::string path = "/v1/case" + std::to_string(n++);
        server.on("GET", path, c.answer);
        Dict answer;
        auto got = outcome([&] { answer = mg::request_json("GET", server.url(path), "k", std::nullopt, 5); });
        EXPECT_EQ(got, std::make_pair(c.kind, c.text)) << c.name;
        // After a failure answer is still the empty Dict it was declared as, so comparing its JSON
        // would say nothing about the request.
        if (c.kind.empty()) {
            EXPECT_EQ(pavo_base::to_json(answer), c.json) << c.name;
        }
    }
}

TEST(MediaGatewayRequests, HeadersAndBodyAsSent) {
    HttpServer server;
    server.on("POST", "/v1/videos", ScriptedResponse::json(200, "{}"));
    server.on("GET", "/v1/models", ScriptedResponse::json(200, "{}"));
    // The body is compared as exact text below, which fixes three things at once: members keep the
    // order they were written in, Chinese characters go out as UTF-8 and not as escapes, and
    // separators are a comma or colon plus one blank.
    mg::request_json("POST", server.url("/v1/videos"), "secret-key", Dict{{"prompt", "小猫"}, {"n", 1}});
    mg::request_json("GET", server.url("/v1/models"), "");
    auto requests = server.requests();
    // An ASSERT and not an EXPECT, since the lines below index both requests and would read past
    // the end of a shorter vector.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].body, R"({"prompt": "小猫", "n": 1})");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-key");
    EXPECT_EQ(requests[0].header("User-Agent"), "Pavo-Desktop/1.0");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    // An empty key does not drop the header: it goes out as "Bearer " with nothing behind it. The
    // raw request is searched so that the trailing blank and the line end are part of the check.
    EXPECT_NE(requests[1].raw.find("Authorization: Bearer \r\n"), std::string::npos);
    // The four headers in their order, on the POST and the GET.
    for (const auto& r : requests) {
        // Each name is searched with its line break in front, so only a header at the start of a
        // line matches. The request line comes first, so the first hit lies beyond 0, and each
        // later hit must lie beyond the one before it.
        std::size_t at = 0;
        for (const char* name : {"\r\nAccept: ", "\r\nContent-Type: ", "\r\nAuthorization: ", "\r\nUser-Agent: "}) {
            const std::size_t next = r.raw.find(name);
            ASSERT_NE(next, std::string::npos) << name;
            EXPECT_GT(next, at) << name << " out of order in\n" << r.raw;
            at = next;
        }
    }
}

// The time-out bounds each wait for data, not the whole exchange: an answer
// that keeps coming is read to its end. The pieces' gaps add up to more than
// the time-out however fast the machine is (a sleep is never shorter), while
// each gap stays eighty times shorter than it, so a loaded machine does not
// turn one gap into a stall.
TEST(MediaGatewayRequests, AnAnswerThatKeepsComingOutlastsTheTimeOut) {
    constexpr double kTimeout = 2;
    constexpr int kPieces = 120;
    constexpr auto kGap = std::chrono::milliseconds(25);
    // With these numbers 120 pieces of 25 ms make 3000 ms, more than 1.4 times 2000 ms, which is
    // 2800 ms. Changing a constant so that the answer fits into the time-out stops the build,
    // since the test would then prove nothing.
    static_assert(kPieces * kGap.count() > 1.4 * kTimeout * 1000, "the gaps outlast the time-out");
    HttpServer server;
    std::vector<testing_support::BodyChunk> pieces;
    pieces.push_back({"{\"status\": \"running\", \"steps\": [", kGap});
    // The loop runs 118 times; with the opening and the closing piece that makes kPieces. The
    // closing piece brings the last 1, so the list holds 119 numbers and has no trailing comma.
    for (int i = 0; i + 2 < kPieces; ++i) pieces.push_back({"1, ", kGap});
    pieces.push_back({"1]}", kGap});
    server.on("GET", "/v1/videos/t1", ScriptedResponse::chunked(200, pieces));
    const Dict answer = mg::request_json("GET", server.url("/v1/videos/t1"), "k", std::nullopt, kTimeout);
    EXPECT_EQ(answer.get("status"), Value("running"));
    // The expected list is built with the same loop bound as the pieces, so a lost or doubled
    // piece shows as a difference in length.
    std::string steps = "[";
    for (int i = 0; i + 2 < kPieces; ++i) steps += "1, ";
    EXPECT_EQ(pavo_base::to_json(answer.get("steps")), steps + "1]") << "every piece was read";
}

TEST(MediaGatewayRequests, UnreachableAndSlowServices) {
    testing_support::RefusedPort refused;
    auto got = outcome([&] { mg::request_json("GET", refused.base_url() + "/v1/models", "k-secret"); });
    EXPECT_EQ(got.first, "media");
    // Only the start of the message is compared, because what follows is the reason for the failed
    // connection and differs between systems. The next check makes sure that the key given to the
    // request does not turn up in that text.
    EXPECT_TRUE(got.second.starts_with("无法连接媒体服务：")) << got.second;
    EXPECT_EQ(got.second.find("k-secret"), std::string::npos);

    HttpServer server;
    // The server takes the request and then stays silent, so the failure comes after sending. That
    // is the difference from the refused port above, where no request can have arrived, and the
    // two get different kinds.
    server.on("POST", "/v1/videos", ScriptedResponse::stall());
    got = outcome([&] { mg::request_json("POST", server.url("/v1/videos"), "k", Dict{{"a", 1}}, /*timeout=*/1); });
    EXPECT_EQ(got, std::make_pair(std::string("media"), std::string("媒体服务请求超时。")));

    // The retry decides by these kinds.
    EXPECT_EQ(media_kind([&] { mg::request_json("GET", refused.base_url() + "/v1/models", "k"); }),
              mg::MediaGenerationError::Kind::unreachable);
    EXPECT_EQ(media_kind([&] {
                  mg::request_json("POST", server.url("/v1/videos"), "k", Dict{{"a", 1}}, 1);
              }),
              mg::MediaGenerationError::Kind::timed_out);
}

TEST(MediaGatewayRequests, JoinAndDetail) {
    // Blanks around the base and the slashes on both sides of the seam are dropped, then exactly
    // one slash is put between the parts. With two empty parts that slash is all that remains.
    EXPECT_EQ(mg::join("  https://g/v1/// ", "//models"), "https://g/v1/models");
    EXPECT_EQ(mg::join("", ""), "/");
    // An error that is a plain string has no members to read, so a msg beside it is used, or the
    // fallback if there is none. Null and the empty string are passed over, whereas the number 0
    // and a string of blanks count as a detail and come back unchanged. Arrays and bare strings
    // yield the fallback.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"error": {"message": "", "code": 1001}})", "1001"},
        {R"({"error": "quota exceeded", "msg": "x"})", "x"},
        {R"({"error": "quota exceeded"})", "fallback"},
        {R"([1])", "fallback"},
        {R"("text")", "fallback"},
        {R"({"detail": 0})", "0"},
        {R"({"detail": null, "message": "m"})", "m"},
        {R"({"message": "   "})", "   "},
    };
    for (const auto& [payload, expected] : cases) EXPECT_EQ(mg::json_detail(parse(payload), "fallback"), expected);
}

TEST(MediaTechnicalRetry, RepeatsTransientFailuresWithEvents) {
    VirtualClock clock;
    HttpServer server;
    // Answers for one path queue up in the order they are registered: three times 503, then the
    // 200 below. The fourth attempt is thus the first to succeed, just within the default of three
    // retries.
    for (int i = 0; i < 3; ++i)
        server.on("GET", "/v1/videos/t1", ScriptedResponse::json(503, R"({"message": "busy"})"));
    server.on("GET", "/v1/videos/t1", ScriptedResponse::json(200, R"({"status": "running"})"));
    std::vector<Dict> events;
    auto on_event = [&](const std::string& name, const Dict& payload) {
        EXPECT_EQ(name, "task.technical_retry");
        events.push_back(payload);
    };
    Dict answer = mg::technical_retry([&] { return mg::request_json("GET", server.url("/v1/videos/t1"), "k"); },
                                      pavo_runtime::core::TechnicalRetryPolicy{}, on_event, "video.poll", "t1", clock);
    EXPECT_EQ(answer.get("status"), Value("running"));
    // One event for each retry, not for each attempt: four requests give three events, and
    // retry_number starts at 1. The delay it reports is the one then slept.
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(pavo_base::to_json(events[0]),
              R"({"operation": "video.poll", "task_id": "t1", "retry_number": 1, "maximum_retries": 3, )"
              R"("delay_seconds": 1.0, "reason": "HTTP 503：busy", "is_regeneration": false})");
    EXPECT_EQ(events[2].get("delay_seconds"), Value(4.0));
    // The delays double from 1 to 4 seconds. They add up to 7 seconds of virtual time, so the test
    // doesn't wait for them; only the requests themselves take real time.
    EXPECT_EQ(clock.sleeps, (std::vector<double>{1.0, 2.0, 4.0}));
}

TEST(MediaTechnicalRetry, WhatEndsTheLoop) {
    VirtualClock clock;
    // A failure that repeats on each attempt, the operation name it happens under and how often
    // the call must be made. The operation matters: the same failure can be final for
    // "video.submit" and retried for "video.poll".
    struct Case {
        const char* name;
        std::function<void()> failure;
        std::string operation;
        int attempts;
    };
    // 4 attempts are the first try plus the three retries of the default policy; 1 means the
    // failure was final at once. Compare the timed-out rows: a poll only reads and is repeated,
    // while a submit that timed out may already have reached the gateway and is not. A refused
    // connection is retried for both.
    const std::vector<Case> cases = {
        {"404", [] { throw mg::HTTPFailure(404, "x", "u"); }, "video.poll", 1},
        {"four 503s", [] { throw mg::HTTPFailure(503, "x", "u"); }, "video.poll", 4},
        {"time-out retried",
         [] { throw mg::MediaGenerationError("媒体服务请求超时。", mg::MediaGenerationError::Kind::timed_out); },
         "video.poll", 4},
        {"unreachable retried",
         [] {
             throw mg::MediaGenerationError("无法连接媒体服务：refused", mg::MediaGenerationError::Kind::unreachable);
         },
         "video.poll", 4},
        // The kind decides, not the words: a failure that only reads like one is final.
        {"time-out words alone", [] { throw mg::MediaGenerationError("媒体服务请求超时。"); }, "video.poll", 1},
        {"bad json not retried", [] { throw mg::MediaGenerationError("媒体服务返回了无法解析的 JSON。"); },
         "video.poll", 1},
        {"cancel without marker", [] { throw mg::MediaCancelled("已停止等待视频生成。"); }, "video.poll", 1},
        {"transport time-out", [] { throw mg::MediaTransportError("slow", true); }, "video.download", 4},
        // A task creation is repeated only while the gateway cannot have taken it.
        {"submit 500", [] { throw mg::HTTPFailure(500, "x", "u"); }, "video.submit", 1},
        {"submit time-out after sending",
         [] { throw mg::MediaGenerationError("媒体服务请求超时。", mg::MediaGenerationError::Kind::timed_out); },
         "video.submit", 1},
        {"submit 503", [] { throw mg::HTTPFailure(503, "x", "u"); }, "video.submit", 4},
        {"submit 429", [] { throw mg::HTTPFailure(429, "x", "u"); }, "video.submit", 4},
        {"submit refused",
         [] {
             throw mg::MediaGenerationError("无法连接媒体服务：refused", mg::MediaGenerationError::Kind::unreachable);
         },
         "video.submit", 4},
        {"submit refused words alone", [] { throw mg::MediaGenerationError("无法连接媒体服务：refused"); },
         "video.submit", 1},
    };
    for (const Case& c : cases) {
        int attempts = 0;
        EXPECT_ANY_THROW(mg::technical_retry(
            [&] {
                ++attempts;
                c.failure();
                // Not reached, as each failure in the table throws. It gives the lambda an int
                // result, the same type as an operation that succeeds.
                return 0;
            },
            pavo_runtime::core::TechnicalRetryPolicy{}, nullptr, c.operation, "", clock));
        EXPECT_EQ(attempts, c.attempts) << c.name;
    }
    // With no retries allowed the single failure must come through as the HTTPFailure it was, not
    // wrapped in another type, and without a second attempt.
    int attempts = 0;
    EXPECT_THROW(mg::technical_retry(
                     [&] {
                         ++attempts;
                         throw mg::HTTPFailure(503, "x", "u");
                         return 0;
                     },
                     pavo_runtime::core::TechnicalRetryPolicy{.maximum_retries = 0}, nullptr, "video.poll", "", clock),
                 mg::HTTPFailure);
    EXPECT_EQ(attempts, 1);
    // The operation here would succeed, so the ArgumentError can only come from the policy: a
    // negative number of retries is rejected and not treated as zero.
    EXPECT_THROW(mg::technical_retry([] { return 0; }, pavo_runtime::core::TechnicalRetryPolicy{.maximum_retries = -1},
                                     nullptr, "video.poll", "", clock),
                 pavo_base::ArgumentError);
}

TEST(MediaTechnicalRetry, ATimeOutAfterSendingLeavesOnePost) {
    // Virtual time covers only the pauses between attempts. The request runs against the real
    // clock, so the stalled answer costs one real second, the time-out given to request_json.
    VirtualClock clock;
    HttpServer server;
    server.on("POST", "/v1/videos", ScriptedResponse::stall());
    auto got = outcome([&] {
        mg::technical_retry(
            [&] {
                return mg::request_json("POST", server.url("/v1/videos"), "k", Dict{{"a", 1}}, 1);
            },
            pavo_runtime::core::TechnicalRetryPolicy{}, nullptr, "video.submit", "", clock);
    });
    EXPECT_EQ(got.second, "媒体服务请求超时。");
    // The count is taken at the server and not in the lambda, so a repeat made anywhere below
    // technical_retry would show up as well.
    EXPECT_EQ(server.request_count(), 1U);
}

// A gateway that passed the task on and then failed its own answer (500, 502,
// 504) has started a paid task: a second POST would start and bill another
// one, so the creation is sent once. A 503 or 429 turned the task away, and
// is tried again.
TEST(MediaTechnicalRetry, AGatewayThatTookTheTaskAndFailedItsAnswerIsPostedOnce) {
    VirtualClock clock;
    for (const int status : {500, 502, 504, 503}) {
        // A new server for each status makes request_count start at zero. Its one registered
        // answer also serves the repeats: for 503 it is given four times, once per attempt.
        HttpServer server;
        server.on("POST", "/v1/videos", ScriptedResponse::json(status, R"({"error": {"message": "upstream"}})"));
        auto got = outcome([&] {
            mg::technical_retry(
                [&] {
                    return mg::request_json("POST", server.url("/v1/videos"), "k", Dict{{"a", 1}}, 5);
                },
                pavo_runtime::core::TechnicalRetryPolicy{}, nullptr, "video.submit", "", clock);
        });
        EXPECT_EQ(got.second, "HTTP " + std::to_string(status) + "：upstream");
        EXPECT_EQ(server.request_count(), status == 503 ? 4U : 1U) << status;
    }
}

// Only explicit capacity and rate-limit refusals count; a refused balance,
// key or request never does, so nobody switches provider behind the user.
TEST(MediaTechnicalRetry, CapacityFailuresAreToldApart) {
    // The parameter is generic and taken by value so that make_exception_ptr stores the concrete
    // type. Were it a common base class, HTTPFailure and MediaGenerationError would be cut down to
    // that base and their status lost.
    auto as_error = [](auto e) { return std::make_exception_ptr(e); };
    // Words are matched without regard to case and in both languages, also in a plain
    // std::runtime_error. A balance, key or parameter failure stays false, and so does a null
    // pointer, which stands for no failure at all.
    const std::pair<std::exception_ptr, bool> cases[] = {
        {as_error(mg::HTTPFailure(429, "slow down", "u")), true},
        {as_error(mg::HTTPFailure(503, "upstream Overloaded", "u")), true},
        {as_error(mg::HTTPFailure(402, "insufficient balance", "u")), false},
        {as_error(mg::HTTPFailure(401, "invalid api key", "u")), false},
        {as_error(mg::HTTPFailure(400, "InvalidParameter: duration", "u")), false},
        {as_error(mg::MediaGenerationError("渠道限流，请稍后再试")), true},
        {as_error(mg::MediaGenerationError("Seedance 并发已满")), true},
        {as_error(mg::MediaGenerationError("内容不合规")), false},
        {as_error(std::runtime_error("Resource Exhausted")), true},
        {nullptr, false},
    };
    for (const auto& [failure, expected] : cases) EXPECT_EQ(mg::is_video_capacity_error(failure), expected);
    // This overload has only the text to go by, so a status written into it is enough: the word
    // "busy" comes with "HTTP 429". An empty text is no capacity failure.
    EXPECT_TRUE(mg::is_video_capacity_error(std::string_view("  HTTP 429：busy ")));
    EXPECT_TRUE(mg::is_video_capacity_error(std::string_view("queue is full")));
    EXPECT_FALSE(mg::is_video_capacity_error(std::string_view("")));
}

TEST(MediaAnswerFinders, StringsAndAddresses) {
    // Each document is searched twice with the same keys, once by find_string and once by
    // find_url, so a row shows where the two part. The keys are views of string literals, which
    // live as long as the program.
    struct Case {
        const char* name;
        std::string json;
        std::vector<std::string_view> keys;
        std::string string_hit;
        std::string url_hit;
    };
    // The order of the members in the document decides, not the order of the keys, and an object's
    // own members come before nested ones: "top" wins over the deeper "deep". Integers and
    // booleans are turned into text, floats and blank strings are passed over. find_url takes only
    // web addresses and, when no key leads to one, accepts an address found elsewhere, even a bare
    // string at the root.
    const std::vector<Case> cases = {
        {"case-blind names",
         R"({"VIDEO_URL": "https://a/v.mp4"})",
         {"video_url"},
         "https://a/v.mp4",
         "https://a/v.mp4"},
        {"integer id", R"({"task_id": 12345})", {"task_id"}, "12345", ""},
        {"float id", R"({"task_id": 1.5})", {"task_id"}, "", ""},
        {"bool id", R"({"task_id": true})", {"task_id"}, "True", ""},
        {"blank passed over", R"({"id": "  ", "data": {"id": "t2"}})", {"id"}, "t2", ""},
        {"member order decides",
         R"({"url": "https://a/1", "video_url": "https://a/2"})",
         {"video_url", "url"},
         "https://a/1",
         "https://a/1"},
        {"deep first member beats second", R"({"a": {"b": {"id": "deep"}}, "id": "top"})", {"id"}, "top", ""},
        {"fallback to any address",
         R"({"url": "task-1", "data": [{"video_url": " HTTPS://cdn/v.mp4 "}]})",
         {"video_url", "download_url", "output_url", "url"},
         "task-1",
         "HTTPS://cdn/v.mp4"},
        {"data addresses are no addresses",
         R"({"url": "data:image/png;base64,AA"})",
         {"url"},
         "data:image/png;base64,AA",
         ""},
        {"empty object", "{}", {"id"}, "", ""},
        {"null", "null", {"id"}, "", ""},
        {"text root", R"(" https://r/x ")", {"id"}, "", "https://r/x"},
    };
    for (const Case& c : cases) {
        Value v = parse(c.json);
        EXPECT_EQ(mg::find_string(v, c.keys), c.string_hit) << c.name;
        EXPECT_EQ(mg::find_url(v, c.keys), c.url_hit) << c.name;
    }
    Value both = parse(R"({"data": {"status": "done", "url": "https://a/v.mp4", "last_frame": "frame-1"}})");
    // Unlike find_url, find_keyed_url has no fallback. The key last_frame holds "frame-1", which
    // is no address, and the video's address under url must not be handed out as the picture of
    // the last frame.
    EXPECT_EQ(mg::find_keyed_url(both, {"last_frame_url", "last_frame_image_url", "last_frame"}), "");
    // If the value is a data address, only the part behind the comma is returned, so callers get
    // the same "QUJD" whether or not the provider adds the prefix.
    EXPECT_EQ(mg::find_b64(parse(R"({"b64_json": "data:image/png;base64,QUJD"})")), "QUJD");
    EXPECT_EQ(mg::find_b64(parse(R"({"image_base64": "QUJD"})")), "QUJD");
    EXPECT_EQ(mg::task_status(parse(R"({"output": {"Status": " In-Progress "}})")), "in_progress");
    // Only "-" and blanks become "_"; a tab stays as it came.
    EXPECT_EQ(mg::task_status(parse(R"({"status": "Running-Now\tnext step"})")), "running_now\tnext_step");
    EXPECT_EQ(mg::task_error(parse(R"({"failure_reason": "nsfw"})")), "nsfw");
    // Different words for the same end are brought to one: "Succeeded" becomes "completed" and
    // "canceled" becomes "failed". A status such as "queued" stays, and an answer without a status
    // reads as "processing", so it is not mistaken for an end.
    EXPECT_EQ(mg::agnes_video_status(parse(R"({"status": "Succeeded"})")), "completed");
    EXPECT_EQ(mg::agnes_video_status(parse(R"({"status": "canceled"})")), "failed");
    EXPECT_EQ(mg::agnes_video_status(parse(R"({"status": "queued"})")), "queued");
    EXPECT_EQ(mg::agnes_video_status(parse("{}")), "processing");
}

TEST(MediaAnswerFinders, WalkOrderSharedAndDeepTrees) {
    Value root = parse(R"({"a": {"x": 1}, "b": [2, {"y": 3}]})");
    std::vector<std::string> order;
    mg::iter_nodes(root, [&](const Value& v) {
        order.push_back(v.is_dict() ? "{}" : v.is_list() ? "[]" : pavo_base::to_str(v));
        return true;
    });
    // A node comes before its children, and a branch is finished before the next begins: the root,
    // the object under a, its 1, the list under b, its 2, the object inside it, then 3. The
    // finders depend on this order for which match comes first.
    EXPECT_EQ(order, (std::vector<std::string>{"{}", "{}", "1", "[]", "2", "{}", "3"}));
    int empties = 0;
    mg::iter_nodes(parse(R"({"a": [], "b": [], "c": {}, "d": {}})"), [&](const Value&) { return ++empties, true; });
    // The root and its four empty members make five. The walk leaves out containers it has met
    // before, and this guards against taking separate empty containers for the same one.
    EXPECT_EQ(empties, 5) << "each empty container is a node of its own";

    Dict shared{{"id", "s"}};
    Dict twice{{"first", shared}, {"second", shared}};
    Dict self;
    self.set("me", self); // a copy of itself as it was: no value holds itself
    self.set("url", "https://loop/x");
    int visits = 0;
    mg::iter_nodes(twice, [&](const Value&) { return ++visits, true; });
    // Both members hold the same Dict, which is walked once: the root, the shared object and its
    // "s" make three visits. Walking it under each name would give five.
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(mg::find_url(self, {"video_url"}), "https://loop/x");
    self.erase("me");

    Value deep = Dict{{"id", "t"}};
    // A walk that called itself for each level would need 100000 nested calls here and could run
    // out of stack. The finder has to keep its pending nodes elsewhere to reach the id at the
    // bottom.
    for (int i = 0; i < 100000; ++i) deep = List{deep};
    EXPECT_EQ(mg::find_string(deep, {"id"}), "t");
}

TEST(MediaArtifacts, SuffixesAndNames) {
    // The suffix is read from the last path segment only and comes back in lower case. Seven
    // characters behind the dot are still accepted, eight are not: ".abcdefg" passes and
    // ".abcdefgh" gives the fallback. A name that starts with its only dot, or ends in a dot, has
    // no suffix.
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"https://cdn/a/b/video.MP4?sig=1.x", ".mp4"},
        {"https://cdn/a/b/noext", ".bin"},
        {"https://cdn/a/.hidden", ".bin"},
        {"https://cdn/a/file.", ".bin"},
        {"https://cdn/a/file.toolongsuffix", ".bin"},
        {"https://cdn/a/file.tar.gz#frag", ".gz"},
        {"not a url", ".bin"},
        {"https://cdn/a/x.PNG?w=1", ".png"},
        {"https://cdn/a/clip.abcdefg", ".abcdefg"},
        {"https://cdn/a/clip.abcdefgh", ".bin"},
        // What follows the host's "?" or "#" is no path, however many "/" it holds.
        {"https://cdn?next=/a/video.mov", ".bin"},
        {"https://cdn#/a/video.mov", ".bin"},
        // An IPv6 host left open cannot be split: no path, no suffix.
        {"https://[::1/a/video.mov", ".bin"},
        {"https://[::1]/a/video.mov", ".mov"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(mg::extension_from_url(url, ".bin"), expected) << url;

    ArtifactHome home;
    auto image = mg::artifact_path("image", ".png");
    auto other = mg::artifact_path("audio", ".mp3");
    EXPECT_EQ(image.parent_path(), mg::artifact_root() / "images");
    // Only the folder depends on the kind: images have their own, and audio shares the one for
    // videos.
    EXPECT_EQ(other.parent_path(), mg::artifact_root() / "videos");
    // artifact_path creates the folder but not the file, so a download can write there at once,
    // while a path that was never used leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_directory(image.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(image));
    std::string name = image.filename().string();
    // The name holds a date, a time and eight more characters that differ from call to call, so
    // only its length can be compared. The check below asks twice in a row, most likely within one
    // second, where the time alone would not tell the names apart.
    EXPECT_EQ(name.size(), std::string("image_20260101_120000_abcdef01.png").size()) << name;
    EXPECT_NE(mg::artifact_path("image", ".png"), image);
}

TEST(MediaArtifacts, DownloadsLandWholeOrNotAtAll) {
    ArtifactHome home;
    HttpServer server;
    server.on("GET", "/files/v.mp4", ScriptedResponse::chunked(200, {{std::string(3 << 20, 'v')}}, "video/mp4"));
    server.on("GET", "/files/gone.mp4", ScriptedResponse::text(404, "missing"));
    server.on("GET", "/files/empty.mp4", ScriptedResponse::text(200, ""));
    // This answer announces 5000 bytes, sends 1000 and closes the connection. The data that did
    // arrive looks fine by itself; only the comparison with the announced length shows that the
    // file is incomplete.
    ScriptedResponse cut = ScriptedResponse::chunked(200, {{std::string(1000, 'v')}});
    cut.declared_length = 5000;
    cut.framing = ScriptedResponse::Framing::content_length;
    cut.ending = ScriptedResponse::Ending::close;
    server.on("GET", "/files/cut.mp4", cut);

    auto dest = mg::artifact_path("video", ".mp4");
    mg::download(server.url("/files/v.mp4"), dest);
    EXPECT_EQ(std::filesystem::file_size(dest), 3U << 20);
    // The address of a finished file may lead to another host, so the download request carries no
    // Authorization header.
    EXPECT_FALSE(server.requests()[0].header("Authorization").has_value());
    EXPECT_EQ(server.requests()[0].header("Accept"), "*/*");

    struct Case {
        std::string path;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{"/files/gone.mp4", "生成成功，但保存媒体文件失败：HTTP 404"},
                                           {"/files/empty.mp4", "生成成功，但下载到的媒体文件为空。"}}) {
        auto target = mg::artifact_path("video", ".mp4");
        EXPECT_EQ(outcome([&] { mg::download(server.url(c.path), target); }),
                  std::make_pair(std::string("media"), c.text));
        EXPECT_FALSE(std::filesystem::exists(target)) << c.path;
    }
    auto target = mg::artifact_path("video", ".mp4");
    auto got = outcome([&] { mg::download(server.url("/files/cut.mp4"), target); });
    EXPECT_TRUE(got.second.starts_with("生成成功，但保存媒体文件失败：")) << got.second;
    EXPECT_FALSE(std::filesystem::exists(target));
    // Nothing but the finished video is left in the folder.
    int files = 0;
    // Four downloads ran in this folder and one succeeded. Counting all regular files also catches
    // a partial file left under a temporary name, which the checks on the target paths would miss.
    for (const auto& entry : std::filesystem::directory_iterator(dest.parent_path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(MediaArtifacts, DownloadLimitSetting) {
    testing_support::ScopedEnv env;
    const std::uint64_t two_gib = 2ULL << 30;
    // What can't be used as a limit gives the default and not an error: empty text, words, zero, a
    // negative number, an unknown unit, and a number too large for 64 bits. Units count in steps
    // of 1024, so "4K" is 4096; blanks around the value and the case of the unit don't matter.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"", two_gib}, {"abc", two_gib}, {"0", two_gib},       {"-5", two_gib},    {"12x", two_gib},
        {"512", 512},  {"4K", 4096},     {" 3m ", 3ULL << 20}, {"1G", 1ULL << 30}, {"99999999999999999999G", two_gib},
    };
    for (const auto& [raw, expected] : cases) {
        env.set("PAVO_MEDIA_DOWNLOAD_LIMIT", raw);
        EXPECT_EQ(mg::media_download_limit(), expected) << raw;
    }
    // Sizes are shown in the largest unit that fits, and 1000 stays in bytes because it is below
    // 1024. This text goes into the message about the download limit.
    EXPECT_EQ(mg::size_text(two_gib), "2 GiB");
    EXPECT_EQ(mg::size_text(3ULL << 20), "3 MiB");
    EXPECT_EQ(mg::size_text(1000), "1000 字节");
}

// Past the limit a download stops, whether the size was announced or the
// body never ends; the half-written file is removed.
TEST(MediaArtifacts, DownloadsStopAtTheSizeLimit) {
    ArtifactHome home;
    testing_support::ScopedEnv env;
    env.set("PAVO_MEDIA_DOWNLOAD_LIMIT", "1M");
    HttpServer server;
    // One byte above the limit of 1048576, while /fits.png below has exactly that many and must
    // pass: the limit itself is still allowed.
    server.on("GET", "/announced.png", ScriptedResponse::text(200, std::string((1 << 20) + 1, 'z'), "image/png"));
    // The 64 KiB piece is repeated without end and no total length is announced, so only counting
    // the received bytes can stop it. Sixteen pieces reach the limit and the next one goes past
    // it.
    server.on("GET", "/endless.png",
              ScriptedResponse::chunked(200, {{std::string(64 << 10, '\0')}}, "image/png")
                  .then(ScriptedResponse::Ending::repeat));
    server.on("GET", "/fits.png", ScriptedResponse::text(200, std::string(1 << 20, 'z'), "image/png"));
    for (const char* path : {"/announced.png", "/endless.png"}) {
        auto target = mg::artifact_path("image", ".png");
        EXPECT_EQ(
            outcome([&] { mg::download(server.url(path), target, 5, server.base_url()); }),
            std::make_pair(std::string("media"),
                           std::string("生成成功，但保存媒体文件失败：媒体文件超过下载上限（1 MiB），已停止下载。")))
            << path;
        EXPECT_FALSE(std::filesystem::exists(target)) << path;
    }
    auto target = mg::artifact_path("image", ".png");
    mg::download(server.url("/fits.png"), target, 5, server.base_url());
    EXPECT_EQ(std::filesystem::file_size(target), 1U << 20);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1) << "no partial file is left";
}

// A redirect is followed back to the gateway's own origin or to an https
// address elsewhere, never to another service of this machine.
TEST(MediaArtifacts, DownloadRedirectsOnlyHomeOrToHttps) {
    ArtifactHome home;
    // All three servers run on this machine and differ only in their port. Telling the gateway
    // from the other local service therefore needs the port as part of the origin; the host alone
    // is not enough.
    HttpServer gateway, cdn, local;
    local.on("GET", "/steal", ScriptedResponse::text(200, "secret of another local service"));
    gateway.on("GET", "/files/real.mp4", ScriptedResponse::text(200, "VIDEO", "video/mp4"));
    auto redirect = [](const std::string& to) {
        return ScriptedResponse::text(302, "moved").with_header("Location", to);
    };
    // A Location without scheme and host is resolved against the address that sent it, so this
    // stays at the gateway.
    gateway.on("GET", "/files/moved.mp4", redirect("/files/real.mp4"));
    cdn.on("GET", "/to-gateway.mp4", redirect(gateway.url("/files/real.mp4")));
    cdn.on("GET", "/to-local.mp4", redirect(local.url("/steal")));
    // Having https is not enough: the host is judged as well, once as an address and once as a
    // name in the next line. The expected text speaks of a local address and not of a failed
    // connection, so the refusal has to come before anything is opened.
    cdn.on("GET", "/to-local-https.mp4", redirect("https://127.0.0.1:" + std::to_string(local.port()) + "/steal"));
    cdn.on("GET", "/to-local-name.mp4", redirect("https://localhost:" + std::to_string(local.port()) + "/steal"));
    // Names under .invalid are reserved and don't resolve. The expected message is about the
    // unencrypted address, which shows that the target is refused before its name is looked up.
    cdn.on("GET", "/to-http.mp4", redirect("http://media.example.invalid/x.mp4"));
    gateway.on("GET", "/files/loop.mp4", redirect("/files/loop.mp4"));
    // The base has the path /v1 while the files lie under /files. Only scheme, host and port make
    // the origin, so a redirect to the gateway is allowed outside the path of its interface.
    const std::string base = gateway.url("/v1");

    for (const std::string& url : {gateway.url("/files/moved.mp4"), cdn.url("/to-gateway.mp4")}) {
        auto target = mg::artifact_path("video", ".mp4");
        mg::download(url, target, 5, base);
        EXPECT_EQ(testing_support::read_file(target), "VIDEO") << url;
    }
    struct Case {
        std::string url;
        std::string text;
    };
    const std::string refused = "生成成功，但保存媒体文件失败：";
    for (const Case& c : std::vector<Case>{
             {cdn.url("/to-local.mp4"), refused + "下载地址被重定向到不安全的地址（http://127.0.0.1），已拒绝。"},
             {cdn.url("/to-local-https.mp4"), refused + "下载地址被重定向到本机或内网的地址，已拒绝。"},
             {cdn.url("/to-local-name.mp4"), refused + "下载地址被重定向到本机或内网的地址，已拒绝。"},
             {cdn.url("/to-http.mp4"),
              refused + "下载地址被重定向到不安全的地址（http://media.example.invalid），已拒绝。"},
             {gateway.url("/files/loop.mp4"), refused + "下载地址重定向次数过多。"},
         }) {
        auto target = mg::artifact_path("video", ".mp4");
        EXPECT_EQ(outcome([&] { mg::download(c.url, target, 5, base); }), std::make_pair(std::string("media"), c.text))
            << c.url;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.url;
    }
    // The messages alone would not prove this: a client could contact the target first and refuse
    // afterwards. The count is zero only if no request arrived.
    EXPECT_EQ(local.request_count(), 0U) << "nothing reached the other local service";
}

namespace {

// Reads the highest resident memory of this process so far, in KiB, from the VmHWM line of Linux.
// The number behind the six characters of the label is parsed up to its unit. Where there is no
// such file or line the result is 0, and differences between two readings are 0 as well.
std::int64_t peak_resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    return 0;
}

} // namespace

// A JSON answer that never ends is cut at 64 MiB; one that trickles ends at
// the request's time-out however steadily its bytes come.
// The gateway's JSON requests follow a redirect under the rules of a media
// download: home again with the key (307 repeating the POST and its body),
// never to this machine or its networks, never to plain http elsewhere,
// and the key never to a host that is not the gateway.
TEST(MediaGatewayRequests, RedirectsFollowTheDownloadRules) {
    HttpServer gateway, local;
    local.on("POST", "/steal", ScriptedResponse::json(200, "{\"stolen\": true}"));
    local.on("GET", "/steal", ScriptedResponse::json(200, "{\"stolen\": true}"));
    auto redirect = [](int status, const std::string& to) {
        return ScriptedResponse::text(status, "moved").with_header("Location", to);
    };
    // Status 307 keeps the method and the body, unlike 302, after which clients commonly turn a
    // POST into a GET. A task creation that is moved must arrive as the same POST.
    gateway.on("POST", "/v1/moved", redirect(307, "/v1/tasks"));
    gateway.on("POST", "/v1/tasks", ScriptedResponse::json(200, "{\"id\": \"t1\"}"));
    gateway.on("POST", "/v1/to-local", redirect(307, local.url("/steal")));
    gateway.on("POST", "/v1/to-local-https",
               redirect(307, "https://127.0.0.1:" + std::to_string(local.port()) + "/steal"));
    gateway.on("GET", "/v1/to-local-name",
               redirect(302, "https://localhost:" + std::to_string(local.port()) + "/steal"));
    gateway.on("GET", "/v1/loop", redirect(302, "/v1/loop"));
    gateway.on("GET", "/v1/to-private", redirect(302, "https://10.255.255.1/steal"));

    const auto answer = mg::request_json("POST", gateway.url("/v1/moved"), "k-secret", Dict{{"prompt", "cat"}}, 5);
    EXPECT_EQ(answer.get("id").as_string(), "t1");
    const auto sent = gateway.requests();
    // The first request is the one answered with 307, the second the repeat at the new path. The
    // lines below look at the second, which must carry the body and the key again because it stays
    // at the gateway's own origin.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1].path(), "/v1/tasks");
    EXPECT_EQ(sent[1].body, "{\"prompt\": \"cat\"}");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer k-secret");

    struct Case {
        std::string method, path, text;
    };
    for (const Case& c : std::vector<Case>{
             {"POST", "/v1/to-local", "媒体服务把请求重定向到不安全的地址（http://127.0.0.1），已拒绝。"},
             {"POST", "/v1/to-local-https", "媒体服务把请求重定向到本机或内网的地址，已拒绝。"},
             {"GET", "/v1/to-local-name", "媒体服务把请求重定向到本机或内网的地址，已拒绝。"},
             {"GET", "/v1/loop", "媒体服务的重定向次数过多。"},
             {"GET", "/v1/to-private", "媒体服务把请求重定向到本机或内网的地址，已拒绝。"},
         }) {
        // The GET rows pass an empty optional, so they send no body; only a POST carries the
        // prompt.
        std::optional<Dict> body;
        if (c.method == "POST") body = Dict{{"prompt", "cat"}};
        EXPECT_EQ(outcome([&] { mg::request_json(c.method, gateway.url(c.path), "k-secret", body, 5); }),
                  std::make_pair(std::string("media"), c.text))
            << c.path;
    }
    EXPECT_EQ(local.request_count(), 0U) << "nothing reached the other local service";
}

TEST(MediaGatewayRequests, EndlessAndTricklingAnswersAreBounded) {
    HttpServer server;
    // Blanks are allowed before a JSON value, so no parser could reject this answer early. Only
    // the limit on its size ends it, after 64 pieces of 1 MiB.
    server.on("GET", "/v1/flood",
              ScriptedResponse::chunked(200, {{std::string(1 << 20, ' ')}}, "application/json")
                  .then(ScriptedResponse::Ending::repeat));
    // An error page without end is bounded the same.
    server.on("GET", "/v1/flooded-error",
              ScriptedResponse::chunked(502, {{std::string(1 << 20, 'x')}}, "text/html")
                  .then(ScriptedResponse::Ending::repeat));
    // One blank every 100 ms is far inside the time-out of 0.5 seconds used below, and far too
    // little data to reach the size limit. Neither the wait for data nor the size can end this
    // answer, which leaves the bound on the whole exchange: ten time-outs, here about 5 seconds.
    server.on("GET", "/v1/trickle",
              ScriptedResponse::chunked(200, {{" ", std::chrono::milliseconds(100)}}, "application/json")
                  .then(ScriptedResponse::Ending::repeat));
    const std::int64_t before = peak_resident_kib();
    EXPECT_EQ(outcome([&] { mg::request_json("GET", server.url("/v1/flood"), "k", std::nullopt, 30); }),
              std::make_pair(std::string("media"), std::string("媒体服务的应答超过 64 MiB，已停止读取。")));
    // The allowed growth is four times the 64 MiB limit, which leaves room for a buffer that grows
    // by copying but not for keeping whatever the server sends.
    EXPECT_LT(peak_resident_kib() - before, 256 * 1024) << "KiB of peak memory for one flooded answer";
    EXPECT_EQ(outcome([&] { mg::request_json("GET", server.url("/v1/flooded-error"), "k", std::nullopt, 30); }),
              std::make_pair(std::string("media"), std::string("媒体服务的应答超过 64 MiB，已停止读取。")));
    // The peak can't fall, so it is measured against the same starting value again: both floods
    // together have to stay below the bound.
    EXPECT_LT(peak_resident_kib() - before, 256 * 1024) << "KiB of peak memory for one flooded error page";
    // Each byte comes well inside the time-out; ten time-outs end the answer all the same.
    const auto got = outcome([&] { mg::request_json("GET", server.url("/v1/trickle"), "k", std::nullopt, 0.5); });
    // This end is reported as a transport failure with its own text, not as the media failure that
    // a silent server causes.
    EXPECT_EQ(got, std::make_pair(std::string("transport"), std::string("timed out")));
}

TEST(MediaArtifacts, SafePathAdmitsOnlyFilesInsideTheArtifactFolder) {
    ArtifactHome home;
    const auto& root = mg::artifact_root();
    testing_support::write_file(root / "videos" / "ok.mp4", "data");
    testing_support::write_file(root / "videos" / "empty.mp4", "");
    testing_support::write_file(home.home.home() / "outside.mp4", "data");
    // Two links cross the border of the folder in opposite directions. The one inside points to a
    // file outside and is refused, the other lies outside, points to ok.mp4 and is accepted: what
    // counts is the file a path finally leads to.
    std::filesystem::create_symlink(home.home.home() / "outside.mp4", root / "videos" / "link-out.mp4");
    std::filesystem::create_symlink(root / "videos" / "ok.mp4", home.home.home() / "link-in.mp4");
    const std::string ok = (root / "videos" / "ok.mp4").string();
    // An accepted path comes back in its resolved form, a refused one as an empty string. Blanks
    // at the ends are cut, ".." is worked out and "~" stands for the temporary home. Folders,
    // empty files and missing files are refused. The row with "-other" shows why whole path
    // components must be compared: as plain text that path also begins with the root.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  " + ok + " ", ok},
        {(root / "videos" / ".." / "videos" / "ok.mp4").string(), ok},
        {(root / "videos" / "empty.mp4").string(), ""},
        {(root / "videos").string(), ""},
        {(root / "videos" / "missing.mp4").string(), ""},
        {(home.home.home() / "outside.mp4").string(), ""},
        {(root / "videos" / "link-out.mp4").string(), ""},
        {(home.home.home() / "link-in.mp4").string(), ok},
        {(root / "VIDEOS" / "ok.mp4").string(), ""},
        {"~/AppData/Local/Pavo/artifacts/videos/ok.mp4", ok},
        {root.string() + "-other/x.mp4", ""},
        {"", ""},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(mg::safe_artifact_path(given), expected) << given;
}

// The stand-in gateway gets the key only where it cannot leave the machine in
// the clear: a plain http:// address elsewhere reads as no address at all.
TEST(MediaCredentials, AStandInGatewayElsewhereOverPlainHttpIsNoAddress) {
    testing_support::ScopedEnv env;
    env.set("PAVO_MEDIA_KEY_OVERRIDE", "key");
    env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", "http://media.example.com/v1");
    // The key is set, so the only thing that can be missing is the address, and the message names
    // just that. The https address below differs in its scheme and is accepted, without its final
    // slash.
    EXPECT_EQ(outcome([] { mg::credentials(); }).second, "当前登录用户没有可用的 New API 媒体地址。");
    env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", "https://media.example.com/v1/");
    EXPECT_EQ(mg::credentials(), std::make_pair(std::string("https://media.example.com/v1"), std::string("key")));
}

TEST(MediaCredentials, OverrideOfUnpackagedBuildsAndEmptyValues) {
    testing_support::ScopedEnv env;
    // Plain http is accepted here because the address is on this machine. Blanks at the ends and
    // all three final slashes are removed, so paths can be joined to the result.
    env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", " http://127.0.0.1:9/v1/// ");
    env.set("PAVO_MEDIA_KEY_OVERRIDE", " key ");
    EXPECT_EQ(mg::credentials(), std::make_pair(std::string("http://127.0.0.1:9/v1"), std::string("key")));
    // A key of blanks counts as no key. Both values are missing now and the message names the key,
    // so the key is checked first; once it is set again, the missing address is reported.
    env.set("PAVO_MEDIA_KEY_OVERRIDE", "  ");
    env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", "");
    EXPECT_EQ(outcome([] { mg::credentials(); }).second, "当前登录用户没有可用的 New API 媒体 Key。");
    env.set("PAVO_MEDIA_KEY_OVERRIDE", "key");
    EXPECT_EQ(outcome([] { mg::credentials(); }).second, "当前登录用户没有可用的 New API 媒体地址。");
}
