#include <gtest/gtest.h>

#include <thread>

#include <future>

#include "core/cli_values.h"
#include "device_settings/settings.h"
#include "fixture.h"
#include "json/reader.h"
#include "proxy/server/server.h"
#include "raw_client.h"
#include "testing/http_server.h"

using namespace brindle::proxy::direct_client;
using namespace brindle::proxy::server;
using namespace std::chrono_literals;
using proxytest::gzip;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

class ForwarderTest : public proxytest::RunningProxyTest {
protected:
    // Failover on with a queue a, b (in that order), both pointing at their own upstream.
    void two_provider_queue(const std::string& app, HttpServer& a, HttpServer& b, int timeout_seconds = 0) {
        add_provider(app, "a", a.base_url(), 1, true);
        add_provider(app, "b", b.base_url(), 2, true);
        make_current(app, "a");
        // The device's choice too, as a switch of the program makes it: an
        // earlier case's failover left it on "b".
        ASSERT_TRUE(brindle::device_settings::set_current_provider(*brindle::core::cli_values::parse_app(app), "a"));
        set_time_limits(app, timeout_seconds, timeout_seconds, timeout_seconds);
    }
    // Whether the failover's switch to `id` is recorded (off the lanes, soon after the answer) within 10 s:
    // the database's current provider and the failover counted.
    bool switched_to(const std::string& app, const std::string& id, std::uint64_t failovers) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            auto current = brindle::database::dao::providers::get_current_provider(*db, app);
            if (current && *current == id && server->get_status().failover_count == failovers) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The same for Codex with a 1 s budget, each provider sent for again up to `retries` times.
    void codex_queue_with_retries(HttpServer& a, HttpServer& b, int retries) {
        two_provider_queue("codex", a, b, 1);
        auto cfg = brindle::database::dao::proxy::get_app_proxy_config(*db, "codex");
        cfg->max_retries = retries;
        ASSERT_TRUE(brindle::database::dao::proxy::update_app_proxy_config(*db, *cfg));
    }
};

} // namespace

TEST_P(ForwarderTest, EachAppPassesThroughWithTheProvidersKeyNeverThePlaceholder) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message"})"));
    upstream.on("POST", "/v1/responses", ScriptedResponse::json(200, R"({"object":"response"})"));
    upstream.on("POST", "/v1beta/models/g:generateContent", ScriptedResponse::json(200, R"({"candidates":[]})"));
    add_provider("claude", "c", upstream.base_url());
    add_provider("codex", "x", upstream.base_url() + "/v1");
    add_provider("gemini", "g", upstream.base_url());
    make_current("claude", "c");
    make_current("codex", "x");
    make_current("gemini", "g");
    start_proxy();

    struct Case {
        std::string path, body, expect;
    } cases[] = {
        {"/v1/messages", R"({"model":"m","messages":[]})", R"({"type":"message"})"},
        {"/codex/v1/responses", R"({"model":"m","input":"hi"})", R"({"object":"response"})"},
        {"/gemini/v1beta/models/g:generateContent", R"({"contents":[]})", R"({"candidates":[]})"},
    };
    for (const auto& c : cases) {
        auto a = post(c.path, c.body, "x-api-key: PROXY_MANAGED\r\nAuthorization: Bearer PROXY_MANAGED\r\n");
        EXPECT_EQ(a.status, 200) << c.path << a.body;
        EXPECT_EQ(a.body, c.expect);
    }
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.raw.find("PROXY_MANAGED"), std::string::npos) << r.raw;
    }
    EXPECT_EQ(seen[0].header("x-api-key").value_or(seen[0].header("Authorization").value_or("")).find("key-c") !=
                  std::string::npos,
              true);
    EXPECT_EQ(seen[0].body, R"({"messages":[],"model":"m"})"); // members go upstream sorted by key
    EXPECT_EQ(server->get_status().success_requests, 3u);
    flush_logs();
    auto guard = db->lock();
    EXPECT_EQ(
        *guard->conn().query_int("SELECT COUNT(DISTINCT app_type) FROM proxy_request_logs WHERE status_code = 200"), 3);
}

// The usage maintenance may hold the database for seconds. A failover meanwhile is answered at once
// (the lane does not wait to record the switch), and the switch is recorded once the hold ends.
TEST_P(ForwarderTest, AFailoverWhileTheDatabaseIsHeldIsAnsweredAtOnceAndItsSwitchRecordedAfter) {
    HttpServer a, b;
    a.on("POST", "/v1/chat/completions", ScriptedResponse::json(503, R"({"error":{"message":"overloaded"}})"));
    b.on("POST", "/v1/chat/completions", ScriptedResponse::json(200, R"({"ok":"b"})"));
    two_provider_queue("codex", a, b, 1);
    start_proxy();
    // A failover as it is when nothing holds the database, and "a" current again, as the proxy's
    // routing has read it before the hold.
    ASSERT_EQ(post("/v1/chat/completions", R"({"model":"m","messages":[]})").status, 200);
    ASSERT_TRUE(switched_to("codex", "b", 1));
    make_current("codex", "a");
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Codex, "a"));
    auto routed = server->state()->router.current_provider("codex");
    ASSERT_TRUE(routed && *routed);
    ASSERT_EQ((*routed)->id, "a");

    proxytest::DatabaseHold hold(*db);
    auto answer = std::async(std::launch::async, [&] {
        return proxytest::request(port,
                                  "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                      "\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n"
                                      R"({"model":"m","messages":[]})",
                                  std::chrono::seconds(3));
    });
    const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    hold.release();
    ASSERT_TRUE(answered) << "the failover waited for the hold of the database to end";
    auto reply = answer.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":"b"})");
    EXPECT_TRUE(switched_to("codex", "b", 2));
}

TEST_P(ForwarderTest, FailsOverOn503ResetAndHangAndMakesTheAnsweringProviderCurrent) {
    struct Case {
        const char* name;
        ScriptedResponse first;
    } cases[] = {
        {"503", ScriptedResponse::json(503, R"({"error":{"message":"overloaded"}})")},
        {"reset", ScriptedResponse::reset()},
        {"hang", ScriptedResponse::stall()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        db = *brindle::database::Database::init_at(home.home() / (std::string(c.name) + ".db"));
        HttpServer a, b;
        a.enqueue(c.first);
        b.enqueue(ScriptedResponse::json(200, R"({"ok":"b"})"));
        two_provider_queue("codex", a, b, 1);
        start_proxy();
        auto answer = post("/v1/chat/completions", R"({"model":"m","messages":[]})");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"({"ok":"b"})");
        EXPECT_EQ(server->get_status().current_provider_id, "b");
        EXPECT_TRUE(switched_to("codex", "b", 1));
        flush_logs();
        auto guard = db->lock();
        auto q = guard->conn().prepare("SELECT consecutive_failures FROM provider_health WHERE provider_id = 'a'");
        ASSERT_TRUE(q->step().value());
        EXPECT_EQ(*q->integer(0), 1);
        server->stop();
    }
}

TEST_P(ForwarderTest, AnyFailedAnswerFailsOverAndIsReportedToTheBreaker) {
    HttpServer a, b;
    a.enqueue(ScriptedResponse::json(400, R"({"error":{"message":"bad field"}})"));
    b.enqueue(ScriptedResponse::json(200, R"({"ok":"b"})"));
    two_provider_queue("claude", a, b);
    start_proxy();
    auto answer = post("/v1/messages", R"({"model":"m"})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":"b"})");
    flush_logs();
    auto guard = db->lock();
    auto q = guard->conn().prepare("SELECT last_error FROM provider_health WHERE provider_id = 'a'");
    ASSERT_TRUE(q->step().value());
    EXPECT_EQ(*q->text(0), "upstream returned 400");
}

TEST_P(ForwarderTest, CodexTimeoutsAreRetriedOnTheSameProviderBeforeFailingOver) {
    HttpServer a, b;
    a.enqueue(ScriptedResponse::stall());
    b.enqueue(ScriptedResponse::json(200, R"({"ok":"b"})"));
    codex_queue_with_retries(a, b, 2);
    start_proxy();
    auto answer = post("/v1/responses", R"({"model":"m"})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(a.request_count(), 3u); // one send and two retries
    EXPECT_EQ(b.request_count(), 1u);
    // Each retry sends the request as the first send had it.
    const auto sent = a.requests();
    for (const auto& r : sent) {
        EXPECT_EQ(r.body, sent.front().body);
        EXPECT_EQ(r.headers, sent.front().headers);
    }
    EXPECT_NE(sent.front().body.find(R"("model":"m")"), std::string::npos) << sent.front().body;
}

// An answer that has begun is not sent for again when its body then times out:
// the provider has taken the request, and the next provider is asked instead.
TEST_P(ForwarderTest, ABegunAnswerThatTimesOutIsNotRetriedOnTheSameProvider) {
    HttpServer a, b;
    auto begun = ScriptedResponse::chunked(502, {{R"({"error":)", std::chrono::milliseconds(0)}}, "application/json");
    begun.ending = ScriptedResponse::Ending::stall;
    a.enqueue(begun);
    b.enqueue(ScriptedResponse::json(200, R"({"ok":"b"})"));
    codex_queue_with_retries(a, b, 2);
    start_proxy();
    auto answer = post("/v1/responses", R"({"model":"m"})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(a.request_count(), 1u);
    EXPECT_EQ(b.request_count(), 1u);
}

TEST_P(ForwarderTest, ClaudeTimeoutIsNotRetriedAndAllFailingGivesTheTimeout) {
    HttpServer a;
    a.enqueue(ScriptedResponse::stall());
    add_provider("claude", "a", a.base_url(), 1, true);
    set_failover("claude", true);
    auto cfg = brindle::database::dao::proxy::get_app_proxy_config(*db, "claude");
    cfg->non_streaming_timeout = 1;
    cfg->max_retries = 3;
    ASSERT_TRUE(brindle::database::dao::proxy::update_app_proxy_config(*db, *cfg));
    start_proxy();
    auto answer = post("/v1/messages", R"({"model":"m"})");
    EXPECT_EQ(answer.status, 504);
    EXPECT_EQ(answer.body, R"({"error":{"message":"request timed out after 1s","type":"proxy_error"}})");
    EXPECT_EQ(a.request_count(), 1u);
}

TEST_P(ForwarderTest, AllProvidersFailingGivesTheLastUpstreamError) {
    HttpServer a, b;
    a.enqueue(ScriptedResponse::json(503, R"({"error":{"message":"a down"}})"));
    b.enqueue(ScriptedResponse::json(502, R"({"error":{"message":"b down"}})"));
    two_provider_queue("gemini", a, b);
    start_proxy();
    auto answer = post("/v1beta/models/m:generateContent", "{}");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, R"({"error":{"message":"b down"}})");
}

TEST_P(ForwarderTest, StreamsAreRelayedPieceByPieceWithoutAWholeRequestLimit) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::sse(proxytest::numbered_events(5, 300ms)));
    add_provider("claude", "c", upstream.base_url(), 1, true);
    set_failover("claude", true);
    auto cfg = brindle::database::dao::proxy::get_app_proxy_config(*db, "claude");
    cfg->non_streaming_timeout = 1; // the stream lasts longer; it must not be cut
    cfg->streaming_first_byte_timeout = 5;
    cfg->streaming_idle_timeout = 5;
    ASSERT_TRUE(brindle::database::dao::proxy::update_app_proxy_config(*db, *cfg));
    start_proxy();
    auto answer = post("/v1/messages", R"({"model":"m","stream":true})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("text/event-stream"), std::string::npos);
    EXPECT_NE(answer.body.find("data: {\"n\":4}"), std::string::npos);
}

TEST_P(ForwarderTest, IdleStreamIsCutByTheIdleBudget) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages",
                ScriptedResponse::sse({{"data: {\"n\":0}\n\n", 0ms}}).then(ScriptedResponse::Ending::stall));
    add_provider("claude", "c", upstream.base_url(), 1, true);
    set_failover("claude", true);
    auto cfg = brindle::database::dao::proxy::get_app_proxy_config(*db, "claude");
    cfg->streaming_idle_timeout = 1;
    ASSERT_TRUE(brindle::database::dao::proxy::update_app_proxy_config(*db, *cfg));
    start_proxy();
    auto answer = post("/v1/messages", R"({"model":"m","stream":true})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "data: {\"n\":0}\n\n");
    EXPECT_EQ(server->get_status().failed_requests, 1u);
}

TEST_P(ForwarderTest, CompressedAnswersAreDecodedAndBombsRefused) {
    HttpServer upstream;
    std::string small = R"({"text":")" + std::string(1000, 'a') + R"("})";
    upstream.on("POST", "/v1/messages",
                ScriptedResponse::text(200, gzip(small), "application/json").with_header("Content-Encoding", "gzip"));
    upstream.on("POST", "/v1/messages",
                ScriptedResponse::text(200, gzip(std::string(80u << 20, ' ')), "application/json")
                    .with_header("Content-Encoding", "gzip"));
    add_current("claude", "c", upstream.base_url());
    start_proxy();
    auto plain = post("/v1/messages", "{}");
    EXPECT_EQ(plain.body, small);
    EXPECT_EQ(plain.head.find("Content-Encoding"), std::string::npos);
    auto bomb = post("/v1/messages", "{}");
    EXPECT_EQ(bomb.status, 502);
    EXPECT_NE(bomb.body.find("size limit"), std::string::npos);
}

TEST_P(ForwarderTest, ClaudeRequestsToAChatProviderAreConvertedBothWays) {
    HttpServer upstream;
    upstream.on(
        "POST", "/v1/chat/completions",
        ScriptedResponse::json(
            200,
            R"({"id":"c1","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})"));
    upstream.on("POST", "/v1/chat/completions",
                ScriptedResponse::sse(
                    {{R"(data: {"id":"c2","model":"m","choices":[{"index":0,"delta":{"content":"hi"}}]})"
                      "\n\n",
                      0ms},
                     {R"(data: {"id":"c2","model":"m","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                      "\n\n",
                      50ms},
                     {"data: [DONE]\n\n", 0ms}}));
    add_provider("claude", "c", upstream.base_url());
    set_api_format("claude", "c", "openai_chat");
    make_current("claude", "c");
    start_proxy();
    std::string request = R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"hi"}]})";
    auto buffered = post("/v1/messages", request);
    ASSERT_EQ(buffered.status, 200) << buffered.body;
    auto msg = brindle::json::parse(buffered.body);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->find("type")->as_string(), "message");
    EXPECT_NE(buffered.body.find("hello"), std::string::npos);
    auto upstream_body = brindle::json::parse(upstream.requests()[0].body);
    ASSERT_TRUE(upstream_body && upstream_body->find("messages"));

    auto streamed = post("/v1/messages",
                         R"({"model":"m","max_tokens":10,"stream":true,"messages":[{"role":"user","content":"hi"}]})");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_NE(streamed.body.find("event: message_start"), std::string::npos);
    EXPECT_NE(streamed.body.find("\"hi\""), std::string::npos);
    EXPECT_NE(streamed.body.find("event: message_stop"), std::string::npos);
}

// A plain Chat answer and one with a tool call (converted through its tree) reach
// the Claude client as the same Anthropic message shape, JSON-typed, and each
// leaves its log row with the answer's model and token counts.
TEST_P(ForwarderTest, ConvertedChatAnswersPlainOrNotAreAnsweredAndLoggedAlike) {
    HttpServer upstream;
    upstream.on(
        "POST", "/v1/chat/completions",
        ScriptedResponse::json(
            200,
            R"({"id":"c1","object":"chat.completion","model":"up-1","choices":[{"index":0,"message":{"role":"assistant","content":"hello \"you\""},"finish_reason":"length"}],"usage":{"prompt_tokens":3,"completion_tokens":5}})"));
    upstream.on(
        "POST", "/v1/chat/completions",
        ScriptedResponse::json(
            200,
            R"({"id":"c2","model":"up-2","choices":[{"index":0,"message":{"role":"assistant","content":"hello \"you\"","tool_calls":[{"id":"t1","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"length"}],"usage":{"prompt_tokens":7,"completion_tokens":11}})"));
    add_provider("claude", "c", upstream.base_url());
    set_api_format("claude", "c", "openai_chat");
    make_current("claude", "c");
    start_proxy();
    const std::string request = R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"hi"}]})";
    auto plain = post("/v1/messages", request);
    auto with_tool = post("/v1/messages", request);
    ASSERT_EQ(plain.status, 200) << plain.body;
    ASSERT_EQ(with_tool.status, 200) << with_tool.body;
    EXPECT_EQ(
        plain.body,
        R"({"id":"c1","type":"message","role":"assistant","content":[{"type":"text","text":"hello \"you\""}],"model":"up-1","stop_reason":"max_tokens","stop_sequence":null,"usage":{"input_tokens":3,"output_tokens":5}})");
    EXPECT_EQ(
        with_tool.body,
        R"({"id":"c2","type":"message","role":"assistant","content":[{"type":"text","text":"hello \"you\""},{"type":"tool_use","id":"t1","name":"f","input":{}}],"model":"up-2","stop_reason":"max_tokens","stop_sequence":null,"usage":{"input_tokens":7,"output_tokens":11}})");
    for (const auto* answer : {&plain, &with_tool})
        EXPECT_NE(answer->head.find("Content-Type: application/json"), std::string::npos) << answer->head;
    flush_logs();
    auto guard = db->lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(*guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs WHERE status_code = 200 AND "
                                       "model = 'up-1' AND input_tokens = 3 AND output_tokens = 5"),
              1);
    EXPECT_EQ(*guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs WHERE status_code = 200 AND "
                                       "model = 'up-2' AND input_tokens = 7 AND output_tokens = 11"),
              1);
}

TEST_P(ForwarderTest, ClientLeavingMidStreamIsRecordedAsFailed) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::sse(proxytest::numbered_events(40, 50ms)));
    add_current("claude", "c", upstream.base_url());
    start_proxy();
    {
        proxytest::RawClient c(port);
        std::string body = R"({"stream":true})";
        c.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
        ASSERT_TRUE(upstream.wait_for_requests(1));
    }                            // the client goes away
    ASSERT_TRUE(server->stop()); // waits for the exchange to end
    auto st = server->get_status();
    EXPECT_EQ(st.failed_requests, 1u);
    EXPECT_EQ(st.last_error, "stream terminated before completion");
}

// Heads of every size in turn on one kept-alive connection, some far larger than a
// usual client's: each request's headers reach the upstream as the client sent them,
// none of one request's left in the next.
TEST_P(ForwarderTest, HeadsOfEverySizeOnOneConnectionReachTheUpstreamWhole) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages",
                ScriptedResponse::json(200, R"({"id":"m1","type":"message","role":"assistant","content":[]})"));
    add_current("claude", "c", upstream.base_url());
    start_proxy();
    proxytest::RawClient client(port);
    const std::string body = R"({"model":"m","messages":[]})";
    struct Case {
        int fields;        // extra header fields
        std::size_t width; // bytes in each one's value
        char fill;
    } cases[] = {{60, 500, 'a'}, {0, 0, ' '}, {8, 40, 'b'}, {100, 400, 'c'}, {1, 15, 'd'}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string extra;
        for (int f = 0; f < c.fields; ++f)
            extra += "X-Field-" + std::to_string(f) + ": " + std::string(c.width, c.fill) + "\r\n";
        ASSERT_TRUE(client.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        ASSERT_EQ(client.read_answer().status, 200) << i;
        ASSERT_TRUE(upstream.wait_for_requests(i + 1));
        const auto sent = upstream.requests()[i];
        for (int f = 0; f < c.fields; ++f)
            EXPECT_EQ(sent.header("X-Field-" + std::to_string(f)), std::string(c.width, c.fill)) << i << " " << f;
        EXPECT_FALSE(sent.header("X-Field-" + std::to_string(c.fields))) << i;
        EXPECT_EQ(sent.header("Content-Type"), "application/json") << i;
    }
}

TEST_P(ForwarderTest, CodexResponsesToAChatOnlyProviderAreConvertedBothWays) {
    HttpServer upstream;
    upstream.on(
        "POST", "/v1/chat/completions",
        ScriptedResponse::json(
            200,
            R"({"id":"chatcmpl-1","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})"));
    upstream.on(
        "POST", "/v1/chat/completions",
        ScriptedResponse::sse(
            {{R"(data: {"id":"chatcmpl-2","model":"m","choices":[{"index":0,"delta":{"content":"hi"}}]})"
              "\n\n",
              0ms},
             {R"(data: {"id":"chatcmpl-2","model":"m","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
              "\n\n",
              50ms},
             {"data: [DONE]\n\n", 0ms}}));
    add_provider("codex", "x", upstream.base_url() + "/v1");
    set_api_format("codex", "x", "openai_chat");
    make_current("codex", "x");
    start_proxy();
    auto buffered = post("/v1/responses", R"({"model":"m","input":"hi"})");
    ASSERT_EQ(buffered.status, 200) << buffered.body;
    auto answer = brindle::json::parse(buffered.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->find("object")->as_string(), "response");
    EXPECT_NE(buffered.body.find("hello"), std::string::npos);
    auto sent = brindle::json::parse(upstream.requests()[0].body);
    ASSERT_TRUE(sent && sent->find("messages"));

    auto streamed = post("/v1/responses", R"({"model":"m","input":"hi","stream":true})");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_NE(streamed.body.find("response.created"), std::string::npos);
    EXPECT_NE(streamed.body.find("response.output_text.delta"), std::string::npos);
    EXPECT_NE(streamed.body.find("response.completed"), std::string::npos);
}

TEST_P(ForwarderTest, ProviderProxyCarriesCredentialsApartAndNoProxyHostsGoDirect) {
    HttpServer upstream, outbound_proxy;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"via":"direct"})"));
    outbound_proxy.enqueue(ScriptedResponse::json(200, R"({"via":"proxy"})"));
    add_provider("claude", "c", upstream.base_url());
    {
        auto p = brindle::database::dao::providers::get_provider_by_id(*db, "c", "claude");
        (*p)->meta.emplace();
        brindle::core::ProviderProxyConfig pc;
        pc.enabled = true;
        pc.proxy_type = "http";
        pc.proxy_host = "127.0.0.1";
        pc.proxy_port = static_cast<std::uint16_t>(outbound_proxy.port());
        pc.proxy_username = "us er";
        pc.proxy_password = "p@ss:w/rd";
        (*p)->meta->proxy_config = pc;
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(*db, "claude", **p));
    }
    make_current("claude", "c");
    env.set("NO_PROXY", std::nullopt);
    env.set("no_proxy", std::nullopt);
    start_proxy();
    EXPECT_EQ(post("/v1/messages", "{}").body, R"({"via":"proxy"})");
    ASSERT_EQ(outbound_proxy.request_count(), 1u);
    auto seen = outbound_proxy.requests()[0];
    EXPECT_NE(seen.target.find("/v1/messages"), std::string::npos);
    // "us er:p@ss:w/rd" in Basic form: the special characters arrive intact.
    EXPECT_EQ(seen.header("Proxy-Authorization").value_or(""), "Basic dXMgZXI6cEBzczp3L3Jk");

    env.set("NO_PROXY", "127.0.0.1");
    EXPECT_EQ(post("/v1/messages", "{}").body, R"({"via":"direct"})");

    // A provider without a proxy, sent on the same reused transfer handles, goes
    // direct and carries no proxy credentials.
    env.set("NO_PROXY", std::nullopt);
    add_current("claude", "plain", upstream.base_url());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/v1/messages", "{}").body, R"({"via":"direct"})");
    EXPECT_EQ(outbound_proxy.request_count(), 1u);
    EXPECT_FALSE(upstream.requests().back().header("Proxy-Authorization"));
}

TEST_P(ForwarderTest, StreamWithoutFirstByteFailsOverWithinTheFirstByteBudget) {
    HttpServer a, b;
    a.enqueue(ScriptedResponse::stall());
    b.enqueue(ScriptedResponse::sse({{"data: {\"from\":\"b\"}\n\n", 0ms}}));
    two_provider_queue("claude", a, b, 1);
    start_proxy();
    auto answer = post("/v1/messages", R"({"model":"m","stream":true})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "data: {\"from\":\"b\"}\n\n");
    flush_logs();
    auto guard = db->lock();
    auto q = guard->conn().prepare("SELECT last_error FROM provider_health WHERE provider_id = 'a'");
    ASSERT_TRUE(q->step().value());
    EXPECT_EQ(*q->text(0), "proxy timeout: request timed out after 1s");
}

TEST_P(ForwarderTest, CodexForwardingFailuresGetTheCodexErrorBody) {
    testing_support::RefusedPort refused;
    add_current("codex", "x", refused.base_url() + "/v1");
    start_proxy();
    auto answer = post("/v1/responses?trace=1", R"({"model":"gpt-m","input":"hi"})");
    EXPECT_EQ(answer.status, 502);
    auto body = brindle::json::parse(answer.body);
    ASSERT_TRUE(body) << answer.body;
    const auto* error = body->find("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->find("message")->as_string().rfind(
                  "Brindle local proxy failed while handling Codex endpoint /responses?trace=1. Provider: Provider x; "
                  "model: gpt-m; cause: connection failed: ",
                  0),
              0u)
        << answer.body;
    EXPECT_EQ(error->find("type")->as_string(), "proxy_error");
    EXPECT_EQ(error->find("code")->as_string(), "brindle_forward_failed");
    EXPECT_TRUE(error->find("param")->is_null());
    EXPECT_EQ(error->find("provider")->as_string(), "Provider x");
    EXPECT_EQ(error->find("endpoint")->as_string(), "/responses?trace=1");
}

BOTH_UPSTREAM_CLIENTS(ForwarderTest);
