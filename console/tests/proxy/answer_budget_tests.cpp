// Many answers at once that never end, and clients that leave before their
// answer: what the proxy holds of answers stays within its one bound, and a
// client that goes takes its upstream exchange with it.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "fixture.h"
#include "proxy/server/server.h"
#include "raw_client.h"
#include "testing/http_server.h"

using namespace brindle::proxy::server;
using namespace std::chrono_literals;
using proxytest::connections_to;
using proxytest::eventually;
using proxytest::RawClient;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

constexpr int kClients = 50;

class AnswerBoundTest : public proxytest::RunningProxyTest {
protected:
    void start_with(ConnectionLimits limits) {
        options.upstream_client = GetParam();
        ProxyConfig cfg;
        cfg.listen_port = 0;
        server = std::make_unique<ProxyServer>(cfg, db, options);
        server->set_connection_limits(limits);
        auto info = server->start();
        ASSERT_TRUE(info) << info.error();
        port = info->port;
    }
    std::string request(const std::string& body) const {
        return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
    std::size_t answers_held() const { return server->state()->answers->used(); }
};

// A body that never ends, 16 KiB a piece.
ScriptedResponse endless(std::string content_type, std::string piece) {
    auto r = ScriptedResponse::chunked(200, {{std::move(piece)}}, std::move(content_type));
    return r.then(ScriptedResponse::Ending::repeat);
}

TEST_P(AnswerBoundTest, EndlessWholeAnswersAreRefusedWithinTheSharedBoundAndTheProxyServesOn) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", endless("application/json", std::string(16 * 1024, ' ')));
    add_current("claude", "c", upstream.base_url());
    start_with({.answer_bytes_in_flight = 24u << 20});
    std::vector<proxytest::RawAnswer> answers(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] { answers[i] = proxytest::request(port, request(R"({"model":"m"})")); });
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(answers[i].status, 503) << "client " << i;
        EXPECT_NE(answers[i].body.find("the proxy holds as many answers as it can; try again shortly"),
                  std::string::npos)
            << answers[i].body;
    }
    EXPECT_TRUE(eventually([&] { return answers_held() == 0; })) << answers_held();
    // Nothing of them is kept, and the next answer goes through.
    HttpServer normal;
    normal.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message","content":[]})"));
    add_current("claude", "n", normal.base_url());
    EXPECT_EQ(post("/v1/messages", R"({"model":"m"})").status, 200);
}

// Slow readers of streams that never end: each stream flows at its reader's pace
// and the proxy keeps of it only what its log row needs, however long it runs.
TEST_P(AnswerBoundTest, EndlessStreamsToSlowReadersHoldLittleAndEndWithTheirClients) {
    HttpServer upstream;
    std::string event = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":"
                        "\"text_delta\",\"text\":\"" +
                        std::string(1000, 'x') + "\"},\"usage\":{\"output_tokens\":1}}\n\n";
    upstream.on("POST", "/v1/messages", endless("text/event-stream", event));
    add_current("claude", "c", upstream.base_url());
    constexpr std::size_t kBound = 8u << 20;
    start_with({.answer_bytes_in_flight = kBound});
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(clients.back()->send(request(R"({"model":"m","stream":true})")));
    }
    // Every reader gets its stream, a little at a time.
    std::vector<char> buf(64 * 1024);
    for (int round = 0; round < 8; ++round)
        for (auto& c : clients) {
            std::size_t got = 0;
            while (got < buf.size()) {
                ssize_t n = ::recv(c->fd(), buf.data(), buf.size() - got, 0);
                ASSERT_GT(n, 0);
                got += static_cast<std::size_t>(n);
            }
        }
    EXPECT_LT(answers_held(), kBound / 2);
    clients.clear(); // the readers leave
    EXPECT_TRUE(eventually([&] { return connections_to(upstream.port(), "01") == 0; }))
        << connections_to(upstream.port(), "01");
    EXPECT_TRUE(eventually([&] { return answers_held() == 0; })) << answers_held();
}

// With automatic failover off no time limit applies, but a client that leaves
// ends its upstream exchange and its upstream connection is closed.
TEST_P(AnswerBoundTest, ClientsThatLeaveEndTheirUpstreamExchanges) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::stall());
    add_current("claude", "c", upstream.base_url());
    start_with({});
    {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<RawClient>(port));
            ASSERT_TRUE(clients.back()->send(request(R"({"model":"m"})")));
        }
        ASSERT_TRUE(upstream.wait_for_requests(kClients, 20s));
        EXPECT_EQ(connections_to(upstream.port(), "01"), kClients);
    } // all of them leave
    EXPECT_TRUE(eventually([&] { return connections_to(upstream.port(), "01") == 0; }))
        << connections_to(upstream.port(), "01");
    EXPECT_EQ(upstream.requests().size(), static_cast<std::size_t>(kClients)); // nothing sent again
    // The proxy still answers.
    EXPECT_NE(proxytest::get(port, "/health").find("\"ok\":true"), std::string::npos);
}

// A client that leaves while its stream is relayed, piece after piece, ends the
// upstream exchange under way; nothing of it is held after, and the proxy
// answers the next requests over the same upstream.
TEST_P(AnswerBoundTest, AClientThatLeavesMidStreamEndsItsUpstreamExchange) {
    HttpServer upstream;
    auto stream = ScriptedResponse::chunked(200, {{"data: {\"type\":\"ping\"}\n\n", 5ms}}, "text/event-stream");
    upstream.on("POST", "/v1/messages", stream.then(ScriptedResponse::Ending::repeat));
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"id":"a","type":"message"})"));
    add_current("claude", "c", upstream.base_url());
    start_with({});
    {
        RawClient client(port);
        ASSERT_TRUE(client.send(request(R"({"model":"m","stream":true})")));
        // Several pieces have gone through the relay before the client goes.
        ASSERT_TRUE(client.wait_for("ping"));
        ASSERT_TRUE(client.wait_for("ping\"}\n\n\r\n1")) << "a second piece";
    } // the client leaves mid-stream
    EXPECT_TRUE(eventually([&] { return connections_to(upstream.port(), "01") == 0; }))
        << connections_to(upstream.port(), "01");
    EXPECT_TRUE(eventually([&] { return answers_held() == 0; })) << answers_held();
    for (int i = 0; i < 3; ++i) {
        RawClient next(port);
        ASSERT_TRUE(next.send(request(R"({"model":"m"})")));
        EXPECT_EQ(next.read_answer().status, 200) << i;
    }
    EXPECT_EQ(upstream.request_count(), 4u); // nothing sent again
}

// The watch on a client's side begins a moment into each answer, on a kept-alive
// connection too: a client that leaves at once, or a while into an exchange that
// came after others answered on the same connection, still ends it.
TEST_P(AnswerBoundTest, AClientThatLeavesAfterEarlierAnswersOnItsConnectionEndsItsUpstreamExchange) {
    struct Case {
        int answered_before; // requests answered on the connection before the one that stalls
        std::chrono::milliseconds stays;
    };
    const Case cases[] = {{0, 0ms}, {1, 0ms}, {3, 0ms}, {1, 50ms}, {3, 50ms}};
    start_with({});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answered_before << " answered before, leaving after " << c.stays.count()
                                        << " ms");
        HttpServer upstream;
        for (int i = 0; i < c.answered_before; ++i)
            upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"id":"a","type":"message"})"));
        upstream.on("POST", "/v1/messages", ScriptedResponse::stall());
        add_current("claude", "c", upstream.base_url());
        {
            RawClient client(port);
            for (int i = 0; i < c.answered_before; ++i) {
                ASSERT_TRUE(client.send(request(R"({"model":"m"})")));
                EXPECT_EQ(client.read_answer().status, 200);
            }
            ASSERT_TRUE(client.send(request(R"({"model":"m"})")));
            ASSERT_TRUE(upstream.wait_for_requests(static_cast<std::size_t>(c.answered_before) + 1, 20s));
            std::this_thread::sleep_for(c.stays);
        } // the client leaves
        EXPECT_TRUE(eventually([&] { return connections_to(upstream.port(), "01") == 0; }))
            << connections_to(upstream.port(), "01");
        EXPECT_EQ(upstream.request_count(), static_cast<std::size_t>(c.answered_before) + 1); // nothing sent again
    }
}

BOTH_UPSTREAM_CLIENTS(AnswerBoundTest);

} // namespace
