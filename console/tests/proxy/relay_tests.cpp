// How answers reach the client and what the proxy records about them: streams
// relayed piece by piece and ended honestly, bounded requests, stops, the
// request log written in batches, and the counters of /status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "../common/log_capture.h"
#include "database/dao/proxy.h"
#include "fixture.h"
#include "gated_upstream.h"
#include "json/reader.h"
#include "proxy/direct_client/answer_head.h"
#include "proxy/outbound/network_proxy.h"
#include "proxy/outbound/outbound.h"
#include "proxy/outbound/system_proxy.h"
#include "proxy/request/request_builder.h"
#include "proxy/server/server.h"
#include "raw_client.h"
#include "testing/http_server.h"
#include "testing/child_process.h"
#include "testing/tls_front.h"

using namespace std::chrono_literals;
using proxytest::GatedStreamUpstream;
using proxytest::gzip;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

// The system proxy variables unset for the test's time.
void without_system_proxy(testing_support::ScopedEnv& env) {
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        env.set(v, std::nullopt);
}

class RelayTest : public proxytest::RunningProxyTest {
protected:
    std::string post_text(const std::string& path, const std::string& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
    // A proxy whose current Codex provider is `upstream`, answering a Responses object.
    void proxy_codex_to(HttpServer& upstream) {
        upstream.enqueue(ScriptedResponse::json(200, R"({"object":"response"})"));
        add_current("codex", "x", upstream.base_url() + "/v1");
        start_proxy();
    }
    std::int64_t rows(const std::string& where = "1") {
        auto guard = db->lock();
        return *guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs WHERE " + where);
    }
};

TEST_P(RelayTest, StreamsReachTheClientPieceByPiecePassedThroughOrConverted) {
    struct Case {
        const char* name;
        bool convert;
        std::string first, second, first_seen;
    } cases[] = {
        {"passthrough", false, "event: a\ndata: {\"n\":1}\n\n", "event: b\ndata: {\"n\":2}\n\n", "{\"n\":1}"},
        {"converted", true,
         "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hello\"}}]}\n\n",
         "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\" "
         "there\"},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n",
         "Hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatedStreamUpstream upstream(c.first, c.second);
        add_provider("claude", c.name, upstream.base_url());
        if (c.convert) set_api_format("claude", c.name, "openai_chat");
        make_current("claude", c.name);
        start_proxy();
        proxytest::RawClient client(port);
        ASSERT_TRUE(client.send(post_text("/v1/messages", R"({"model":"m","stream":true,"messages":[]})")));
        // The first event arrives while the upstream still holds the second.
        EXPECT_TRUE(client.wait_for(c.first_seen));
        upstream.release();
        auto answer = client.read_answer();
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.complete);
        EXPECT_TRUE(upstream.second_waited_for_release());
        if (c.convert) {
            EXPECT_NE(answer.body.find("message_stop"), std::string::npos) << answer.body;
            EXPECT_NE(answer.body.find(" there"), std::string::npos);
        } else {
            EXPECT_NE(answer.body.find("{\"n\":2}"), std::string::npos);
        }
        server->stop();
    }
}

TEST_P(RelayTest, AStreamCutByTheUpstreamEndsWithAnErrorAndAFailedRow) {
    struct Case {
        const char* name;
        bool convert;
        std::string event;
    } cases[] = {
        {"passthrough", false, "event: message_start\ndata: {\"type\":\"message_start\"}\n\n"},
        {"converted", true,
         "data: {\"id\":\"c\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi\"}}]}\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer upstream;
        upstream.enqueue(ScriptedResponse::sse({{c.event, 0ms}}).then(ScriptedResponse::Ending::reset));
        add_provider("claude", c.name, upstream.base_url());
        if (c.convert) set_api_format("claude", c.name, "openai_chat");
        make_current("claude", c.name);
        start_proxy();
        auto answer = post("/v1/messages", R"({"model":"m","stream":true,"messages":[]})");
        EXPECT_EQ(answer.status, 200);
        EXPECT_FALSE(answer.complete) << "the client must not see a normal end";
        auto status = server->get_status();
        EXPECT_EQ(status.failed_requests, 1u);
        EXPECT_EQ(status.success_requests, 0u);
        EXPECT_EQ(status.last_error, "stream terminated before completion");
        server->stop(); // commits the row
        EXPECT_EQ(rows("status_code >= 200 AND status_code < 300"), 0);
        EXPECT_NE(last_row_error().find("stream terminated before completion"), std::string::npos);
    }
}

TEST_P(RelayTest, AnUpstreamThatNeverAnswersOrFallsSilentEndsAtItsLimit) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", [](const testing_support::RecordedRequest& r) {
        if (r.body.find("\"silent\"") != std::string::npos)
            return ScriptedResponse::sse({{"data: {\"n\":1}\n\n", 0ms}}).then(ScriptedResponse::Ending::stall);
        if (r.body.find("\"head-only\"") != std::string::npos)
            return ScriptedResponse::sse({}).then(ScriptedResponse::Ending::stall);
        if (r.body.find("\"late-body\"") != std::string::npos)
            return ScriptedResponse::raw_bytes(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n",
                ScriptedResponse::Ending::stall);
        return ScriptedResponse::stall();
    });
    upstream.on("POST", "/v1/chat/completions", [](const testing_support::RecordedRequest&) {
        return ScriptedResponse::raw_bytes(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n",
            ScriptedResponse::Ending::stall);
    });
    add_current("claude", "a", upstream.base_url(), 1, true);
    set_time_limits("claude", 1, 2, 1);
    start_proxy();

    auto buffered = post("/v1/messages", R"({"model":"m"})");
    EXPECT_EQ(buffered.status, 504) << buffered.body;
    EXPECT_NE(buffered.body.find("request timed out after 1s"), std::string::npos) << buffered.body;

    auto no_head = post("/v1/messages", R"({"model":"m","stream":true})");
    EXPECT_NE(no_head.body.find("request timed out after 1s"), std::string::npos) << no_head.body;

    // The head alone does not start the stream: its first event is still
    // awaited under the first-byte budget.
    auto head_only = post("/v1/messages", R"({"model":"head-only","stream":true})");
    EXPECT_EQ(head_only.status, 200);
    EXPECT_EQ(head_only.body, "");
    EXPECT_FALSE(head_only.complete);
    EXPECT_EQ(server->get_status().last_error, "stream timeout after 1s");
    flush_logs();
    EXPECT_NE(last_row_error().find("stream timeout after 1s"), std::string::npos) << last_row_error();

    // A whole body in answer to a streamed request waits for its first byte under the same budget.
    auto late_body = post("/v1/messages", R"({"model":"late-body","stream":true})");
    EXPECT_FALSE(late_body.complete);
    EXPECT_NE(server->get_status().last_error.value_or("").find("stream timeout after 1s"), std::string::npos)
        << server->get_status().last_error.value_or("");

    auto silent = post("/v1/messages", R"({"model":"silent","stream":true})");
    EXPECT_EQ(silent.status, 200);
    EXPECT_EQ(silent.body, "data: {\"n\":1}\n\n");
    EXPECT_FALSE(silent.complete);
    EXPECT_EQ(server->get_status().last_error, "stream idle timeout after 2s");
    EXPECT_EQ(server->get_status().requests_under_way, 0u);
    flush_logs();
    EXPECT_NE(last_row_error().find("stream idle timeout after 2s"), std::string::npos);

    // A whole answer to be converted is read under the first-byte budget too.
    set_api_format("claude", "a", "openai_chat");
    auto converted = post("/v1/messages", R"({"model":"m","stream":true,"messages":[]})");
    EXPECT_NE(converted.body.find("stream timeout after 1s"), std::string::npos) << converted.body;
}

// The proxy's own client holds an answer head to one limit, status line
// included, however its reads cut it (curl has limits of its own).
TEST_P(RelayTest, AnAnswerHeadOverTheLimitIsRefusedStatusLineIncluded) {
    if (GetParam() != brindle::proxy::outbound::UpstreamClient::Direct) GTEST_SKIP() << "curl counts heads its own way";
    auto answer_with_head_of = [](std::size_t size) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n";
        const std::string end = "\r\n";
        while (head.size() + end.size() < size) {
            std::size_t room = size - head.size() - end.size();
            std::string name = "X-Pad-" + std::to_string(head.size()) + ": ";
            std::size_t value = std::min<std::size_t>(room - name.size() - 2, 8192);
            head += name + std::string(value, 'a') + "\r\n";
        }
        return head + end + "{}";
    };
    const std::string at_limit = answer_with_head_of(brindle::proxy::direct_client::kAnswerHeadLimit);
    const std::string over = answer_with_head_of(brindle::proxy::direct_client::kAnswerHeadLimit + 1);
    ASSERT_EQ(at_limit.size() - 2, brindle::proxy::direct_client::kAnswerHeadLimit);
    ASSERT_EQ(over.size() - 2, brindle::proxy::direct_client::kAnswerHeadLimit + 1);
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", [&](const testing_support::RecordedRequest& r) {
        return ScriptedResponse::raw_bytes(r.body.find("\"over\"") != std::string::npos ? over : at_limit);
    });
    add_current("claude", "a", upstream.base_url());
    start_proxy();
    auto ok = post("/v1/messages", R"({"model":"at"})");
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.body, "{}");
    auto refused = post("/v1/messages", R"({"model":"over"})");
    EXPECT_EQ(refused.status, 502) << refused.body;
}

// An answer whose body comes in reads of its own reaches the client whole: a
// piece read before the next read (which may reuse the bytes it stood in) is
// the piece handed on, however long the next one is.
TEST_P(RelayTest, AnAnswerWhosePiecesComeApartReachesTheClientWhole) {
    const std::string tail(3000, 'z');
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", [&](const testing_support::RecordedRequest&) {
        return ScriptedResponse::chunked(200, {{R"({"id":"first piece","pad":")"}, {tail + R"("})", 300ms}},
                                         "application/json");
    });
    add_current("claude", "a", upstream.base_url());
    start_proxy();
    for (int i = 0; i < 2; ++i) { // a fresh connection, then the kept one
        auto answer = post("/v1/messages", R"({"model":"m","messages":[]})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, R"({"id":"first piece","pad":")" + tail + R"("})");
    }
}

// The request limit covers the whole exchange: a stream that keeps coming past
// it is ended there, as a time-out the client and the log both see.
TEST_P(RelayTest, AStreamStillComingAtTheRequestLimitEndsWithATimeOut) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::sse(proxytest::numbered_events(200, 100ms)));
    add_current("claude", "c", upstream.base_url());
    options.request_limit = 2s;
    start_proxy();
    auto answer = post("/v1/messages", R"({"model":"m","stream":true})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("data: {\"n\":0}"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("data: {\"n\":199}"), std::string::npos) << "the stream did not run to its end";
    EXPECT_FALSE(answer.complete);
    EXPECT_EQ(server->get_status().last_error, "stream timeout after 2s");
    flush_logs();
    EXPECT_NE(last_row_error().find("stream timeout after 2s"), std::string::npos);
}

// An answer's body is decoded as its Content-Encoding names it. One the proxy
// cannot decode (an encoding it did not ask for, or a broken body) reaches the
// client as it came, with its header, for the client to read.
TEST_P(RelayTest, AnswersAreDecodedOrPassedOnWithTheirEncoding) {
    const std::string json = R"({"id":"m","content":"decoded"})";
    const std::string zstd_bytes("\x28\xb5\x2f\xfd\x00\x58\x11\x00\x00{}", 11);
    const std::string broken_gzip = gzip(json).substr(0, 12) + std::string(40, 'x');
    struct Case {
        const char* name;
        std::string encoding, body, want_body;
        const char* want_encoding; // nullptr: no Content-Encoding reaches the client
    } cases[] = {
        {"gzip", "gzip", gzip(json), json, nullptr},
        {"gzip in capitals with blanks", "  GZIP ", gzip(json), json, nullptr},
        {"zstd", "zstd", zstd_bytes, zstd_bytes, "zstd"},
        {"broken gzip", "gzip", broken_gzip, broken_gzip, "gzip"},
        {"gzip cut short", "gzip", gzip(json).substr(0, 20), gzip(json).substr(0, 20), "gzip"},
        {"identity", "identity", json, json, "identity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer upstream;
        upstream.enqueue(
            ScriptedResponse::text(200, c.body, "application/json").with_header("Content-Encoding", c.encoding));
        add_current("claude", "c", upstream.base_url());
        start_proxy();
        auto answer = post("/v1/messages", R"({"model":"m"})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, c.want_body);
        std::string head;
        for (char ch : answer.head) head += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (c.want_encoding)
            EXPECT_NE(head.find(std::string("\r\ncontent-encoding: ") + c.want_encoding), std::string::npos)
                << answer.head;
        else EXPECT_EQ(head.find("content-encoding"), std::string::npos) << answer.head;
        server->stop();
    }
}

// A compressed stream reaches a client that reads slowly whole: decoding waits
// while the client is behind and goes on where it stopped.
TEST_P(RelayTest, ACompressedStreamReachesASlowReaderWhole) {
    std::string events;
    for (int i = 0; events.size() < (6u << 20); ++i) events += "data: {\"n\":" + std::to_string(i) + "}\n\n";
    HttpServer upstream;
    upstream.enqueue(
        ScriptedResponse::text(200, gzip(events), "text/event-stream").with_header("Content-Encoding", "gzip"));
    add_current("claude", "c", upstream.base_url());
    start_proxy();
    proxytest::RawClient client(port);
    const std::string body = R"({"model":"m","stream":true})";
    ASSERT_TRUE(client.send(post_text("/v1/messages", body)));
    // Nothing is read for a while: the proxy's backlog for this client fills.
    std::this_thread::sleep_for(300ms);
    auto answer = client.read_answer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.body.size(), events.size());
    EXPECT_TRUE(answer.body == events);
}

// A successful answer the proxy must convert but cannot read fails the request
// and says which step failed.
TEST_P(RelayTest, AConvertedAnswerThatIsNoJsonFailsTheRequest) {
    HttpServer upstream;
    upstream.enqueue(ScriptedResponse::text(200, "<html>busy</html>", "application/json"));
    add_provider("claude", "c", upstream.base_url());
    set_api_format("claude", "c", "openai_chat");
    make_current("claude", "c");
    start_proxy();
    auto answer = post("/v1/messages", R"({"model":"m","messages":[]})");
    EXPECT_EQ(answer.status, 502) << answer.body;
    EXPECT_NE(answer.body.find("parse upstream json failed: "), std::string::npos) << answer.body;
}

// The encoding is the head's: a chunked body's trailer naming one changes
// nothing, however the answer's bytes arrive.
TEST_P(RelayTest, ATrailerNamingAnEncodingLeavesTheBodyAsItCame) {
    HttpServer upstream;
    upstream.enqueue(ScriptedResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                 "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n"
                                                 "Content-Encoding: gzip\r\n\r\n"));
    add_current("claude", "c", upstream.base_url());
    start_proxy();
    auto answer = post("/v1/messages", R"({"model":"m"})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"a":1})");
    EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << answer.head;
}

// A stream is decoded as it comes; one whose encoding breaks is ended there,
// and the failure is named.
TEST_P(RelayTest, AStreamWhoseEncodingBreaksEndsWithTheReason) {
    const std::string events = "data: {\"n\":1}\n\ndata: {\"n\":2}\n\n";
    HttpServer upstream;
    upstream.enqueue(
        ScriptedResponse::text(200, gzip(events), "text/event-stream").with_header("Content-Encoding", "gzip"));
    upstream.enqueue(
        ScriptedResponse::text(200, std::string(64, 'x'), "text/event-stream").with_header("Content-Encoding", "gzip"));
    add_current("claude", "c", upstream.base_url());
    start_proxy();
    auto good = post("/v1/messages", R"({"model":"m","stream":true})");
    EXPECT_EQ(good.body, events);
    EXPECT_TRUE(good.complete);
    EXPECT_EQ(good.head.find("Content-Encoding"), std::string::npos) << good.head;
    auto broken = post("/v1/messages", R"({"model":"m","stream":true})");
    EXPECT_EQ(broken.status, 200);
    EXPECT_FALSE(broken.complete);
    const std::string last = server->get_status().last_error.value_or("");
    EXPECT_EQ(last.rfind("failed to decompress upstream response (gzip): ", 0), 0u) << last;
}

TEST_P(RelayTest, AThousandRequestsGiveAThousandRowsAfterAGracefulStop) {
    HttpServer upstream;
    upstream.enqueue(
        ScriptedResponse::json(200, R"({"id":"msg","model":"m","usage":{"input_tokens":3,"output_tokens":2}})"));
    add_current("claude", "a", upstream.base_url());
    start_proxy();
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&] {
            proxytest::RawClient c(port);
            for (int i = 0; i < 250; ++i) {
                if (!c.send(post_text("/v1/messages", R"({"model":"m"})"))) return;
                if (c.read_answer().status == 200) ++ok;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(ok.load(), 1000);
    ASSERT_TRUE(server->stop());
    EXPECT_EQ(rows("status_code = 200 AND input_tokens = 3"), 1000);
}

// A whole answer goes to the client and to its log row from one text (with the
// log off, to the client alone): a client that leaves while a large answer is
// still being written takes nothing of the row with it, and the next client
// gets the whole answer as the upstream sent it.
TEST_P(RelayTest, AClientLeavingDuringAWholeAnswerLeavesItsRowWholeAndTheNextClientServed) {
    const std::string answer = R"({"id":"msg_big","model":"m","usage":{"input_tokens":7,"output_tokens":5},"pad":")" +
                               std::string(8 << 20, 'x') + R"("})";
    HttpServer upstream;
    upstream.enqueue(ScriptedResponse::json(200, answer));
    add_current("claude", "a", upstream.base_url());
    start_proxy();
    for (const bool logged : {true, false}) {
        SCOPED_TRACE(logged ? "the log on" : "the log off");
        if (!logged) {
            auto global = brindle::database::dao::proxy::get_global_proxy_config(*db);
            global->enable_logging = false;
            ASSERT_TRUE(brindle::database::dao::proxy::update_global_proxy_config(*db, *global));
        }
        {
            proxytest::RawClient leaving(port);
            ASSERT_TRUE(leaving.send(post_text("/v1/messages", R"({"model":"m"})")));
            ASSERT_TRUE(leaving.wait_for("HTTP/1.1 200"));
        } // gone with most of the answer unread
        const auto whole = post("/v1/messages", R"({"model":"m"})");
        EXPECT_EQ(whole.status, 200);
        EXPECT_TRUE(whole.body == answer) << whole.body.size() << " bytes of " << answer.size();
        flush_logs();
        EXPECT_EQ(rows("status_code = 200 AND input_tokens = 7 AND output_tokens = 5 AND model = 'm'"), 2);
    }
}

TEST_P(RelayTest, AGracefulStopLetsAnswersInProgressFinishAndAGraceCutsStuckOnes) {
    HttpServer slow, stuck;
    slow.enqueue(ScriptedResponse::json(200, R"({"done":true})").after(300ms));
    stuck.enqueue(ScriptedResponse::stall());
    add_provider("claude", "slow", slow.base_url());
    add_provider("codex", "stuck", stuck.base_url() + "/v1");
    make_current("claude", "slow");
    make_current("codex", "stuck");
    start_proxy();

    auto finished = std::async(std::launch::async, [&] { return post("/v1/messages", R"({"model":"m"})"); });
    ASSERT_TRUE(slow.wait_for_requests(1));
    ASSERT_TRUE(server->stop());
    auto a = finished.get();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"done":true})");
    EXPECT_EQ(rows("status_code = 200"), 1);

    start_proxy();
    auto cut = std::async(std::launch::async, [&] { return post("/v1/responses", R"({"model":"m","input":"x"})"); });
    ASSERT_TRUE(stuck.wait_for_requests(1));
    // Without the grace this stop would wait as long as the provider stays silent.
    ASSERT_TRUE(server->stop(std::chrono::milliseconds(100)));
    auto b = cut.get();
    EXPECT_GE(b.status, 500);
    EXPECT_NE(b.body.find("the proxy is stopping"), std::string::npos) << b.body;
    EXPECT_EQ(rows("status_code >= 500"), 1);
}

TEST_P(RelayTest, TheRequestLogSwitchAppliesToTheNextRequestOfARunningProxy) {
    HttpServer upstream;
    upstream.enqueue(ScriptedResponse::json(200, R"({"model":"m"})"));
    add_current("claude", "a", upstream.base_url());
    start_proxy();
    EXPECT_EQ(post("/v1/messages", "{}").status, 200);
    auto global = brindle::database::dao::proxy::get_global_proxy_config(*db);
    global->enable_logging = false;
    ASSERT_TRUE(brindle::database::dao::proxy::update_global_proxy_config(*db, *global));
    EXPECT_EQ(post("/v1/messages", "{}").status, 200);
    EXPECT_EQ(post("/v1/messages", "{}").status, 200);
    flush_logs();
    EXPECT_EQ(rows(), 1);
}

TEST_P(RelayTest, AnswersLoseHopByHopHeadersAndCountTheirTokenEstimates) {
    HttpServer upstream;
    upstream.enqueue(ScriptedResponse::text(200, "0123456789", "application/json")
                         .with_header("Connection", "keep-alive, X-Hop")
                         .with_header("X-Hop", "1")
                         .with_header("Upgrade", "h2c")
                         .with_header("Trailer", "X-Sum")
                         .with_header("Te", "trailers")
                         .with_header("Proxy-Authenticate", "Basic")
                         .with_header("X-Kept", "yes"));
    add_current("claude", "a", upstream.base_url());
    start_proxy();
    // 17 characters -> 5 input tokens.
    auto answer = post("/v1/messages", R"({"m":"abcdefghi"})");
    EXPECT_EQ(answer.body, "0123456789");
    std::string head;
    for (char c : answer.head) head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(head.find("x-kept: yes"), std::string::npos);
    for (const char* gone : {"x-hop", "upgrade", "trailer", "te:", "proxy-authenticate"})
        EXPECT_EQ(head.find(std::string("\r\n") + gone), std::string::npos) << gone << "\n" << answer.head;
    auto status = server->get_status();
    EXPECT_EQ(status.estimated_input_tokens_total, 5u);
    EXPECT_EQ(status.estimated_output_tokens_total, 3u); // 10 characters
}

// A Connection header may list more names than are usual; each of them, in any
// case and spacing, is dropped, and a name it does not list is kept.
TEST_P(RelayTest, AnswersLoseEveryHeaderALongConnectionListNames) {
    HttpServer upstream;
    ScriptedResponse answer = ScriptedResponse::text(200, "ok", "application/json");
    std::string list = "close";
    for (int i = 0; i < 12; ++i) {
        list += i % 2 ? ", X-Hop-" : ",x-hop-";
        list += std::to_string(i);
        answer.with_header("x-HOP-" + std::to_string(i), "1");
    }
    answer.with_header("Connection", list).with_header("X-Hop-Kept", "yes");
    upstream.enqueue(std::move(answer));
    add_current("claude", "a", upstream.base_url());
    start_proxy();
    auto relayed = post("/v1/messages", "{}");
    EXPECT_EQ(relayed.body, "ok");
    std::string head;
    for (char c : relayed.head) head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(head.find("\r\nx-hop-kept: yes"), std::string::npos) << relayed.head;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(head.find("\r\nx-hop-" + std::to_string(i) + ":"), std::string::npos) << i << "\n" << relayed.head;
}

// A provider's failed answer is the run's answer once no provider is left: the
// Codex client gets it as the upstream sent it (its own error body, not one the
// proxy makes), and the status names the upstream's message.
TEST_P(RelayTest, FailedAnswersCarryTheUpstreamMessage) {
    HttpServer upstream;
    const std::string body = R"({"error":{"type":"rate_limit","message":"slow   down"}})";
    upstream.enqueue(ScriptedResponse::json(429, body));
    add_current("codex", "a", upstream.base_url() + "/v1");
    start_proxy();
    auto answer = post("/v1/responses", R"({"model":"m","input":"x"})");
    EXPECT_EQ(answer.status, 429);
    EXPECT_EQ(answer.body, body);
    EXPECT_EQ(server->get_status().last_error, "upstream returned 429: slow down");
}

TEST_P(RelayTest, CodexErrorPagesThatAreNotJsonAreCutShort) {
    HttpServer upstream;
    upstream.enqueue(ScriptedResponse::text(500, "<html>" + std::string(3000, 'x') + "</html>", "text/html"));
    add_provider("codex", "x", upstream.base_url() + "/v1");
    set_api_format("codex", "x", "openai_chat");
    make_current("codex", "x");
    start_proxy();
    auto answer = post("/v1/responses", R"({"model":"m","input":"hi"})");
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("...(truncated)"), std::string::npos) << answer.body.substr(0, 200);
    EXPECT_LT(answer.body.size(), 1400u);
}

TEST_P(RelayTest, AnEmptyQueryAfterTheQuestionMarkIsKept) {
    HttpServer upstream;
    proxy_codex_to(upstream);
    EXPECT_EQ(post("/v1/responses?", R"({"model":"m","input":"hi"})").status, 200);
    EXPECT_EQ(post("/v1/responses", R"({"model":"m","input":"hi"})").status, 200);
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/v1/responses?");
    EXPECT_EQ(seen[1].target, "/v1/responses");
}

// A request of many headers reaches the upstream with each of them, in order, and its body whole.
TEST_P(RelayTest, ARequestOfManyHeadersReachesTheUpstreamWithEachInOrder) {
    HttpServer upstream;
    proxy_codex_to(upstream);
    std::string extra;
    constexpr int kHeaders = 70; // more than a head's pieces on the stack hold
    for (int i = 0; i < kHeaders; ++i) extra += "x-h-" + std::to_string(i) + ": v" + std::to_string(i * 7) + "\r\n";
    const std::string body = R"({"model":"m","input":")" + std::string(3000, 'q') + R"("})";
    EXPECT_EQ(post("/v1/responses", body, extra).status, 200);
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [k, v] : seen[0].headers)
        if (k.starts_with("x-h-")) {
            names.push_back(k);
            EXPECT_EQ(v, "v" + std::to_string(std::stoi(k.substr(4)) * 7)) << k;
        }
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kHeaders));
    for (int i = 0; i < kHeaders; ++i) EXPECT_EQ(names[static_cast<std::size_t>(i)], "x-h-" + std::to_string(i));
    EXPECT_EQ(seen[0].body.size(), body.size());
    EXPECT_NE(seen[0].body.find(std::string(3000, 'q')), std::string::npos);
}

// A provider named by its host name is reached through the lookup of either
// client (the direct client's own runs on a thread of the program's starter),
// every address in turn: "localhost" may name ::1 before the loopback server's
// 127.0.0.1.
TEST_P(RelayTest, AProviderNamedByItsHostNameIsReached) {
    HttpServer upstream;
    for (int i = 0; i < 3; ++i) upstream.enqueue(ScriptedResponse::json(200, R"({"via":"name"})"));
    std::string base = upstream.base_url();
    base.replace(base.find("127.0.0.1"), 9, "localhost");
    add_current("claude", "a", base);
    start_proxy();
    for (int i = 0; i < 3; ++i) {
        auto answer = post("/v1/messages", "{}");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"({"via":"name"})");
    }
    EXPECT_EQ(upstream.requests().size(), 3u);
}

TEST_P(RelayTest, ASystemProxyPointingBackHereIsBypassed) {
    HttpServer upstream;
    upstream.enqueue(ScriptedResponse::json(200, R"({"via":"direct"})"));
    add_current("claude", "a", upstream.base_url());
    env.set("NO_PROXY", std::nullopt);
    env.set("no_proxy", std::nullopt);
    start_proxy();
    // Followed, this proxy would send the request to itself.
    env.set("http_proxy", "127.0.0.1:" + std::to_string(port));
    auto answer = post("/v1/messages", "{}");
    EXPECT_EQ(answer.body, R"({"via":"direct"})");
    EXPECT_EQ(server->get_status().total_requests, 1u);
}

TEST_P(RelayTest, HttpsUpstreamsAreVerifiedAgainstTheTrustedRootsAndTheirConnectionKept) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"over":"tls"})"));
    testing_support::TlsFront front(upstream.port());
    add_current("claude", "a", front.base_url());
    env.set("SSL_CERT_FILE", front.ca_file().string());
    start_proxy();
    {
        // One client connection is served by one lane: its requests share one upstream connection.
        proxytest::RawClient client(port);
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(client.send(post_text("/v1/messages", "{}")));
            auto answer = client.read_answer();
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, R"({"over":"tls"})");
        }
    }
    EXPECT_EQ(upstream.connection_count(), 1);
    // A connection each: the lanes take them in turn, and each lane keeps its own upstream connection.
    for (int i = 0; i < 6; ++i) {
        auto answer = post("/v1/messages", "{}");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"({"over":"tls"})");
    }
    EXPECT_LE(upstream.connection_count(), 2);
    if (GetParam() == brindle::proxy::outbound::UpstreamClient::Direct) {
        // The other lane's connection resumed the session the first one made.
        EXPECT_EQ(front.handshakes(), upstream.connection_count());
        EXPECT_EQ(front.resumed(), front.handshakes() - 1);
    }
    ASSERT_TRUE(server->stop());

    // A certificate no trusted root signed is refused.
    env.set("SSL_CERT_FILE", std::nullopt);
    start_proxy();
    auto refused = post("/v1/messages", "{}");
    EXPECT_EQ(refused.status, 502);
    EXPECT_NE(refused.body.find("the provider's certificate cannot be verified"), std::string::npos) << refused.body;
    EXPECT_EQ(upstream.request_count(), 12u);
}

TEST_P(RelayTest, LargeBodiesAndStreamsCrossATlsUpstreamWhole) {
    // Many records each way: a request body past the head's buffer, an answer of many
    // records read on a kept connection, and a stream whose events come one by one.
    const std::string padding(300 * 1024, 'q');
    const std::string answer_text(700 * 1024, 'a');
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"text":")" + answer_text + R"("})"));
    testing_support::TlsFront front(upstream.port());
    add_current("claude", "a", front.base_url());
    env.set("SSL_CERT_FILE", front.ca_file().string());
    start_proxy();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto answer = post("/v1/messages", R"({"model":"m","padding":")" + padding + R"("})");
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
        EXPECT_EQ(answer.body, R"({"text":")" + answer_text + R"("})");
    }
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& r : seen) EXPECT_NE(r.body.find(padding), std::string::npos) << r.body.size();

    HttpServer streaming;
    std::vector<testing_support::BodyChunk> events;
    for (int i = 0; i < 40; ++i) events.push_back({"data: {\"n\":" + std::to_string(i) + "}\n\n", 5ms});
    streaming.on("POST", "/v1/messages", ScriptedResponse::sse(events));
    testing_support::TlsFront stream_front(streaming.port());
    add_current("claude", "b", stream_front.base_url());
    ASSERT_TRUE(server->stop());
    env.set("SSL_CERT_FILE", stream_front.ca_file().string()); // each front has a CA of its own
    start_proxy();
    auto stream = post("/v1/messages", R"({"model":"m","stream":true,"messages":[]})");
    EXPECT_EQ(stream.status, 200);
    for (int i = 0; i < 40; ++i)
        EXPECT_NE(stream.body.find("data: {\"n\":" + std::to_string(i) + "}\n\n"), std::string::npos) << i;
    EXPECT_EQ(server->get_status().failed_requests, 0u);
}

TEST_P(RelayTest, ATlsUpstreamThatRefusesHttp1IsLeftToCurl) {
    HttpServer unused;
    testing_support::TlsFront front(unused.port()); // its CA and certificate for 127.0.0.1
    const auto certs = front.ca_file().parent_path();
    int server_port = 0;
    {
        testing_support::HttpServer probe; // a port free a moment ago
        server_port = probe.port();
    }
    // A TLS server that speaks only "h2" refuses a client offering HTTP/1.1 alone.
    testing_support::ChildProcess h2_only(
        {.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(server_port), "-cert",
                  (certs / "leaf.pem").string(), "-key", (certs / "leaf.key").string(), "-alpn", "h2", "-www"}});
    ASSERT_TRUE(h2_only.wait_for_stdout("ACCEPT", 10s)) << h2_only.stderr_text();
    add_provider("claude", "a", "https://127.0.0.1:" + std::to_string(server_port), 1, true);
    set_time_limits("claude", 5, 5, 1);
    env.set("SSL_CERT_FILE", front.ca_file().string());
    start_proxy();
    for (int i = 0; i < 2; ++i) {
        auto answer = post("/v1/messages", "{}");
        // That server answers no HTTP/2 either: curl got past the refusal and waited for an
        // answer until the request's budget, where a refused handshake would end at once.
        // (A time-out of the connection or of the request, as far as curl had come.)
        EXPECT_TRUE(answer.body.find("connection failed: the provider did not answer in time") != std::string::npos ||
                    answer.body.find("request timed out after 1s") != std::string::npos)
            << answer.body;
        EXPECT_EQ(answer.body.find("TLS handshake"), std::string::npos) << answer.body;
    }
}

TEST_P(RelayTest, AStreamThatKeepsComingIsNotCutByItsIdleBudget) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::sse(proxytest::numbered_events(6, 400ms)));
    add_provider("claude", "c", upstream.base_url(), 1, true);
    set_time_limits("claude", 5, 1, 600); // 2.4 s of stream, never 1 s silent
    start_proxy();
    auto answer = post("/v1/messages", R"({"model":"m","stream":true})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("data: {\"n\":5}"), std::string::npos) << answer.body;
    EXPECT_EQ(server->get_status().failed_requests, 0u);
}

TEST_P(RelayTest, AnUpstreamClosingEachKeptConnectionAfterItsAnswerLosesNoRequest) {
    HttpServer upstream;
    // Answered as kept alive, then closed: the next request may find the pooled
    // connection gone and must be sent again on a new one.
    upstream.on("POST", "/v1/messages",
                ScriptedResponse::json(200, R"({"ok":true})").then(ScriptedResponse::Ending::close));
    add_current("claude", "c", upstream.base_url());
    start_proxy();
    for (int i = 0; i < 20; ++i) {
        const std::string body =
            R"({"model":"m","n":)" + std::to_string(i) + R"(,"pad":")" + std::string(3000, 'x') + "\"}";
        auto answer = post("/v1/messages", body);
        ASSERT_EQ(answer.status, 200) << i << ": " << answer.body;
        // A request sent again on a new connection still carries its whole body.
        const auto sent = upstream.requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().body, body) << i;
    }
    EXPECT_EQ(upstream.request_count(), 20u);
}

TEST(UpstreamClientRule, DirectConnectionsToHttpAndHttpsOriginsSkipCurl) {
    using brindle::proxy::outbound::carried_directly;
    using brindle::proxy::wire::OutboundProxy;
    testing_support::ScopedEnv env;
    without_system_proxy(env);
    auto request = [](std::string url, std::optional<OutboundProxy> proxy = std::nullopt) {
        brindle::proxy::wire::OutboundRequest r;
        r.url = std::move(url);
        r.proxy = std::move(proxy);
        return r;
    };
    struct Case {
        const char* url;
        std::optional<OutboundProxy> proxy;
        bool direct;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/v1/messages?beta=true", std::nullopt, true},
        {"https://api.example.com/v1/chat/completions", std::nullopt, true},
        {"HTTPS://[::1]:8443", std::nullopt, true},
        {"http://127.0.0.1:8080/v1", OutboundProxy{"", {}, {}}, true}, // "no proxy at all"
        {"https://api.example.com/v1", OutboundProxy{"http://proxy.example:3128", {}, {}}, false},
        {"https://api.example.com/v1", OutboundProxy{"socks5h://proxy.example:1080", {}, {}}, false},
        {"ftp://files.example/v1", std::nullopt, false},
        {"https://user:secret@api.example.com/v1", std::nullopt, false},
        {"http://127.0.0.1:8080/a b", std::nullopt, false},
        {"http://127.0.0.1:99999/v1", std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(carried_directly(request(c.url, c.proxy)), c.direct) << c.url;

    // A system proxy curl would follow for the URL's scheme sends the request through curl.
    env.set("http_proxy", "http://proxy.example:3128");
    EXPECT_FALSE(carried_directly(request("http://127.0.0.1:8080/v1")));
    EXPECT_TRUE(carried_directly(request("https://api.example.com/v1")));
    EXPECT_TRUE(carried_directly(request("http://127.0.0.1:8080/v1", OutboundProxy{"", {}, {}})));
    env.set("http_proxy", std::nullopt);
    env.set("HTTPS_PROXY", "http://proxy.example:3128");
    EXPECT_FALSE(carried_directly(request("https://api.example.com/v1")));
    EXPECT_TRUE(carried_directly(request("http://127.0.0.1:8080/v1")));
    env.set("HTTPS_PROXY", std::nullopt);
    env.set("all_proxy", "socks5h://proxy.example:1080");
    EXPECT_FALSE(carried_directly(request("http://127.0.0.1:8080/v1")));
}

TEST(HttpClientRules, ProviderProxiesNeedHostPortAndAKnownScheme) {
    using brindle::proxy::outbound::mask_proxy_url;
    using brindle::proxy::outbound::outbound_proxy_for;
    testing_support::ScopedEnv env;
    without_system_proxy(env);
    auto with = [](std::optional<std::string> type, std::optional<std::uint16_t> port, std::string user = "",
                   std::string pass = "") {
        brindle::core::Provider p;
        p.meta.emplace();
        brindle::core::ProviderProxyConfig pc;
        pc.enabled = true;
        pc.proxy_type = std::move(type);
        pc.proxy_host = "proxy.example";
        pc.proxy_port = port;
        if (!user.empty()) pc.proxy_username = user;
        if (!pass.empty()) pc.proxy_password = pass;
        p.meta->proxy_config = pc;
        return outbound_proxy_for(p, 15721);
    };
    EXPECT_FALSE(with("http", std::nullopt)); // no port: the general client
    EXPECT_FALSE(with("ftp", 3128));          // a scheme the client cannot speak: the general client
    {
        auto pc_with_host = [](std::string host) {
            brindle::core::Provider p;
            p.meta.emplace();
            brindle::core::ProviderProxyConfig pc;
            pc.enabled = true;
            pc.proxy_host = std::move(host);
            pc.proxy_port = 3128;
            p.meta->proxy_config = pc;
            return outbound_proxy_for(p, 15721);
        };
        // An address no URL can hold: the general client.
        EXPECT_FALSE(pc_with_host("bad host"));
        EXPECT_FALSE(pc_with_host("proxy\r\nX-Injected: 1"));
        EXPECT_EQ(pc_with_host("proxy.example")->url, "http://proxy.example:3128");
    }
    EXPECT_EQ(with(std::nullopt, 3128)->url, "http://proxy.example:3128");
    // The SOCKS scheme goes as chosen: socks5 resolves names here, socks5h at the proxy.
    EXPECT_EQ(with("socks5", 1080)->url, "socks5://proxy.example:1080");
    EXPECT_EQ(with("socks5h", 1080)->url, "socks5h://proxy.example:1080");
    EXPECT_FALSE(with("http", 3128, "user", "")->username); // a user without password is not sent
    EXPECT_EQ(mask_proxy_url("http://user:secret@proxy.example:3128"), "http://proxy.example:3128");
    EXPECT_EQ(mask_proxy_url(std::string(30, '%')), std::string(20, '%') + "...");

    env.set("HTTP_PROXY", "127.0.0.1");
    EXPECT_FALSE(brindle::proxy::outbound::system_proxy_points_to_self(15721)); // no port: followed
    env.set("HTTP_PROXY", "localhost:15721");
    EXPECT_TRUE(brindle::proxy::outbound::system_proxy_points_to_self(15721));
    EXPECT_EQ(with("http", std::nullopt)->url, ""); // the general client then goes direct
}

// Every request that takes the general route says so, and what it makes of the
// system proxy, in the verbose log: not just the first one of the process.
TEST(HttpClientRules, TheGeneralRouteIsLoggedForEveryRequest) {
    testing_support::ScopedEnv env;
    without_system_proxy(env);
    brindle::core::Provider plain;
    testsupport::LogCapture log;
    for (int i = 0; i < 3; ++i) brindle::proxy::outbound::outbound_proxy_for(plain, 15721);
    env.set("http_proxy", "127.0.0.1:15721");
    for (int i = 0; i < 2; ++i) brindle::proxy::outbound::outbound_proxy_for(plain, 15721);
    EXPECT_EQ(log.count("[GlobalProxy] [GP-004] Client not initialized, using fallback\n"), 5u) << log.text();
    EXPECT_EQ(log.count("[GlobalProxy] Following system proxy (no explicit proxy configured)\n"), 3u) << log.text();
    EXPECT_EQ(log.count("[GlobalProxy] System proxy points to localhost, bypassing to avoid recursion\n"), 2u)
        << log.text();
}

// A lane keeps the system proxy variables it read while the environment stays as
// it was; every way the environment changes under it shows in the next request's
// values: a variable set anew, set again in its place, unset, set with putenv,
// and entries before, after and at the end of the table moving around them.
TEST(SystemProxyVariables, EveryChangeOfTheEnvironmentIsSeen) {
    using V = brindle::proxy::outbound::SystemProxyVariables;
    testing_support::ScopedEnv env;
    without_system_proxy(env);
    for (const char* v : {"BRINDLE_TEST_BEFORE", "BRINDLE_TEST_AFTER", "BRINDLE_TEST_LAST"}) env.set(v, std::nullopt);
    static char put_all[] = "all_proxy=socks5h://put.example:1080";
    const struct {
        const char* change;
        std::function<void()> apply;
    } steps[] = {
        {"an unwatched variable appended", [&] { env.set("BRINDLE_TEST_BEFORE", "1"); }},
        {"a watched variable appended", [&] { env.set("http_proxy", "http://a.example:1"); }},
        {"another unwatched one after it", [&] { env.set("BRINDLE_TEST_AFTER", "1"); }},
        {"the watched one set again in its place", [&] { env.set("http_proxy", "http://b.example:2"); }},
        {"a second watched one", [&] { env.set("HTTPS_PROXY", "http://c.example:3"); }},
        {"an unwatched one last", [&] { env.set("BRINDLE_TEST_LAST", "1"); }},
        {"an entry before both unset", [&] { env.set("BRINDLE_TEST_BEFORE", std::nullopt); }},
        {"the first watched one set again", [&] { env.set("http_proxy", "http://d.example:4"); }},
        {"the last entry unset", [&] { env.set("BRINDLE_TEST_LAST", std::nullopt); }},
        {"a watched one given with putenv", [&] { ASSERT_EQ(putenv(put_all), 0); }},
        {"a watched one unset", [&] { env.set("http_proxy", std::nullopt); }},
        {"the one set with putenv unset", [&] { env.set("all_proxy", std::nullopt); }},
    };
    auto expect_as_getenv = [](const char* after) {
        const V& vars = brindle::proxy::outbound::system_proxy_variables();
        for (std::size_t i = 0; i < V::kCount; ++i) {
            const char* now = std::getenv(V::kNames[i]);
            if (now) EXPECT_EQ(vars.values[i].value_or("<unset>"), now) << V::kNames[i] << " after " << after;
            else EXPECT_FALSE(vars.values[i]) << V::kNames[i] << " after " << after;
        }
    };
    expect_as_getenv("the start");
    for (const auto& step : steps) {
        step.apply();
        expect_as_getenv(step.change);
        expect_as_getenv(step.change); // and again, from what the lane kept
    }
}

} // namespace

BOTH_UPSTREAM_CLIENTS(RelayTest);
