// The proxy against hostile, broken and too many clients: browser pages trying
// to reach it, malformed HTTP, bodies that are not JSON, clients that hold
// connections open or stop reading, and upstream bombs.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include "fixture.h"
#include "gated_upstream.h"
#include "proxy/outbound/outbound.h"
#include "proxy/wire/routes.h"
#include "proxy/server/server.h"
#include "raw_client.h"
#include "testing/http_server.h"

using namespace brindle::proxy::wire;
using namespace brindle::proxy::outbound;
using namespace brindle::proxy::server;
using namespace std::chrono_literals;
using proxytest::connections_to;
using proxytest::eventually;
using proxytest::GatedStreamUpstream;
using proxytest::gzip;
using proxytest::RawClient;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

// The headers of a health request and the status they are answered with.
struct HeadersCase {
    std::string headers;
    int status;
};

// Two upstreams: a stream whose second event waits for `release()`, and one
// that answers a chat completion at once.
struct HeldAndBuffered {
    GatedStreamUpstream streaming{R"(data: {"n":1})"
                                  "\n\n",
                                  R"(data: {"n":2})"
                                  "\n\n"};
    HttpServer buffered;
};

class HostileClientTest : public proxytest::RunningProxyTest {
protected:
    // Claude's current provider the held stream, Codex's the buffered upstream.
    void route_to(HeldAndBuffered& up) {
        up.buffered.on("POST", "/v1/chat/completions", ScriptedResponse::json(200, R"({"object":"chat.completion"})"));
        add_current("claude", "s", up.streaming.base_url());
        add_current("codex", "b", up.buffered.base_url() + "/v1");
    }
    void start_with(ConnectionLimits limits, std::string address = "127.0.0.1") {
        ProxyConfig cfg;
        cfg.listen_address = std::move(address);
        cfg.listen_port = 0;
        server = std::make_unique<ProxyServer>(cfg, db);
        server->set_connection_limits(limits);
        auto info = server->start();
        ASSERT_TRUE(info) << info.error();
        port = info->port;
    }
    std::string p() const { return std::to_string(port); }
    int health(const std::string& headers) {
        return proxytest::request(port, "GET /health HTTP/1.1\r\n" + headers + "\r\n").status;
    }
};

} // namespace

TEST_P(HostileClientTest, AcceptingGoesOnAfterRunningOutOfDescriptors) {
    start_with({.max_connections = 100'000}); // the descriptors run out first, not the cap
    std::size_t open_now = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = open_now + 40;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Clients and server share this process's descriptors: the clients take what
    // the server would need for accepting, and more wait in the listen queue.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 200; ++i) {
        auto c = std::make_unique<RawClient>(port);
        if (c->fd() < 0) break;
        c->send("GET /health HTTP/1.1\r\nHo");
        clients.push_back(std::move(c));
    }
    EXPECT_LT(clients.size(), 200u);    // the descriptors did run out
    std::this_thread::sleep_for(200ms); // the server meets its accept errors meanwhile
    clients.clear();
    // Under the same low limit, the server is back as soon as the clients are gone.
    std::string answer;
    EXPECT_TRUE(eventually([&] { return (answer = proxytest::get(port, "/health")) == R"({"ok":true})"; })) << answer;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_P(HostileClientTest, HostAndOriginMustNameThisProxyExactly) {
    start_with({});
    const HeadersCase cases[] = {
        {"Host: 127.0.0.1:" + p() + "\r\n", 200},
        {"Host: localhost:" + p() + "\r\n", 200},
        {"Host: LocalHost\r\n", 200},
        {"Host: 127.1.2.3:8080\r\n", 200},
        {"Host: [::1]:" + p() + "\r\n", 200},
        {"", 200}, // no browser leaves Host out
        // DNS rebinding: names that only begin like a loopback address.
        {"Host: 127.0.0.1.rebind.attacker.example:" + p() +
             "\r\nOrigin: http://127.0.0.1.rebind.attacker.example:" + p() + "\r\n",
         403},
        {"Host: 127.0.0.1.rebind.attacker.example:" + p() + "\r\n", 403},
        {"Host: 127.0.0.1@x\r\n", 403},
        {"Host: x@127.0.0.1\r\n", 403},
        {"Host: 127.0.0.1 attacker.com\r\n", 403},
        {"Host: localhost.attacker.example\r\n", 403},
        {"Host: 127.0.0.1:99999\r\n", 403},
        {"Host: 127.0.0.1:\r\n", 403},
        {"Host: 127.0.0.1:80x\r\n", 403},
        {"Host: 127.0.0.01\r\n", 403},
        {"Host: 10.0.0.1:" + p() + "\r\n", 403},
        {"Host: [::2]:" + p() + "\r\n", 403},
        {"Host: [::1\r\n", 403},
        {"Host: 127.0.0.1\r\nHost: evil.example\r\n", 403},
        // Only the proxy's own origin; a page on another local port is still a page.
        {"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:" + p() + "\r\n", 200},
        {"Host: 127.0.0.1\r\nOrigin: http://localhost:" + p() + "\r\n", 200},
        {"Host: 127.0.0.1\r\nOrigin: http://localhost:3000\r\n", 403},
        {"Host: 127.0.0.1\r\nOrigin: http://localhost\r\n", 403},
        {"Host: 127.0.0.1\r\nOrigin: https://127.0.0.1:" + p() + "\r\n", 403},
        {"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:" + p() + ".evil.example\r\n", 403},
        {"Host: 127.0.0.1\r\nOrigin: null\r\n", 403},
    };
    for (const auto& c : cases) EXPECT_EQ(health(c.headers), c.status) << c.headers;
}

TEST_P(HostileClientTest, ListeningOnEveryInterfaceAcceptsAddressLiteralsButNoNames) {
    start_with({}, "0.0.0.0");
    const HeadersCase cases[] = {
        {"Host: 0.0.0.0:" + p() + "\r\n", 200},
        {"Host: 192.168.1.20:" + p() + "\r\n", 200},
        {"Host: [fe80::1]:" + p() + "\r\n", 200},
        {"Host: localhost:" + p() + "\r\n", 200},
        {"Host: my-laptop.attacker.example:" + p() + "\r\n", 403},
        {"Host: 192.168.1.20.attacker.example\r\n", 403},
    };
    for (const auto& c : cases) EXPECT_EQ(health(c.headers), c.status) << c.headers;
}

TEST_P(HostileClientTest, MalformedHttpIsAnsweredWithAStatusAndTheConnectionClosed) {
    start_with({});
    const std::string post = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    struct Case {
        std::string name;
        std::string raw;
        int status;
    } cases[] = {
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400},
        {"headers over 64 KB",
         "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70'000, 'a') + "\r\n\r\n", 431},
        {"garbage request line", "HELLO THERE\r\n\r\n", 400},
        {"binary request line", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"), 400},
        {"unknown version", "GET /health HTTP/7.5\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"Content-Length: abc", post + "Content-Length: abc\r\n\r\n{}", 400},
        {"two lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
        {"length and chunked", post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400},
    };
    for (const auto& c : cases) {
        RawClient client(port);
        client.send(c.raw);
        auto answer = client.read_answer();
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_TRUE(answer.closed) << c.name;
        EXPECT_TRUE(client.wait_closed()) << c.name;
    }
}

TEST_P(HostileClientTest, SlowAndIdleClientsAreDisconnectedAfterTheirTimeOuts) {
    start_with({.header_timeout = 200ms, .idle_timeout = 300ms, .max_connections = 0});
    RawClient silent(port);
    RawClient half_head(port);
    half_head.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    RawClient slow_body(port);
    slow_body.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   "Content-Length: 100\r\n\r\n{\"mo");
    RawClient kept(port);
    kept.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(kept.read_answer().status, 200);
    // Each is closed by the server (a client that was kept waiting would read no end here).
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_TRUE(half_head.wait_closed());
    EXPECT_TRUE(slow_body.wait_closed());
    EXPECT_TRUE(kept.wait_closed());
    EXPECT_EQ(proxytest::get(port, "/health"), R"({"ok":true})");
}

TEST_P(HostileClientTest, ConnectionsOverTheCapGetAClearRefusalAndRoomComesBack) {
    start_with({.max_connections = 2});
    // Both are in the middle of their first request: neither rests, so neither gives way.
    auto a = std::make_unique<RawClient>(port);
    RawClient b(port);
    a->send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    b.send("GET /health HTTP/1.1\r\nHo");
    RawClient third(port);
    auto refused = third.read_answer();
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.closed);
    EXPECT_NE(refused.body.find("too many connections"), std::string::npos);
    a.reset(); // a slot comes free once the server has seen this one go
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
        status = proxytest::request(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status;
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200);
    b.send("st: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(b.read_answer().status, 200);
}

TEST_P(HostileClientTest, IdleKeptAliveClientsGiveWayAtTheCapWhileBusyOnesAreKept) {
    // A stream being relayed (its upstream holds the second event) and a request
    // whose body is still arriving: both are busy and must survive the flood.
    HeldAndBuffered upstreams;
    auto& [streaming, buffered] = upstreams;
    route_to(upstreams);
    constexpr std::size_t kCap = 16;
    start_with({.max_connections = kCap});
    const std::string host = "Host: 127.0.0.1:" + p() + "\r\n";

    RawClient stream(port);
    const std::string stream_body = R"({"model":"m","stream":true,"messages":[]})";
    ASSERT_TRUE(stream.send("POST /v1/messages HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" +
                            "Content-Length: " + std::to_string(stream_body.size()) + "\r\n\r\n" + stream_body));
    ASSERT_TRUE(stream.wait_for(R"({"n":1})"));
    const std::string chat_body = R"({"model":"m","messages":[]})";
    RawClient uploading(port);
    ASSERT_TRUE(uploading.send("POST /v1/chat/completions HTTP/1.1\r\n" + host +
                               "Content-Type: application/json\r\nContent-Length: " + std::to_string(chat_body.size()) +
                               "\r\n\r\n" + chat_body.substr(0, 5)));

    // A thousand clients, each answered once and then resting on its kept-alive
    // connection: far more than the cap, and every one of them is served.
    std::vector<std::unique_ptr<RawClient>> idle;
    int answered = 0;
    for (int i = 0; i < 1000; ++i) {
        auto c = std::make_unique<RawClient>(port);
        ASSERT_GE(c->fd(), 0);
        c->send("GET /health HTTP/1.1\r\n" + host + "\r\n");
        if (c->read_answer().status == 200) ++answered;
        idle.push_back(std::move(c));
    }
    EXPECT_EQ(answered, 1000);
    EXPECT_EQ(proxytest::get(port, "/health"), R"({"ok":true})");

    // The longest-resting ones were closed to make room; no more than the cap stay.
    auto closed_by_server = [](const RawClient& c) {
        char byte;
        return ::recv(c.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    };
    std::size_t closed = 0;
    EXPECT_TRUE(eventually([&] {
        closed = 0;
        for (const auto& c : idle) closed += closed_by_server(*c);
        return closed >= idle.size() - kCap;
    })) << closed;
    EXPECT_TRUE(closed_by_server(*idle.front()));
    EXPECT_FALSE(closed_by_server(*idle.back()));
    // A kept one still answers.
    idle.back()->send("GET /health HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(idle.back()->read_answer().status, 200);

    // The busy ones were never touched: the stream and the slow upload finish.
    streaming.release();
    auto streamed = stream.read_answer();
    EXPECT_EQ(streamed.status, 200);
    EXPECT_TRUE(streamed.complete);
    EXPECT_NE(streamed.body.find(R"({"n":2})"), std::string::npos);
    ASSERT_TRUE(uploading.send(chat_body.substr(5)));
    auto uploaded = uploading.read_answer();
    EXPECT_EQ(uploaded.status, 200);
    EXPECT_NE(uploaded.body.find("chat.completion"), std::string::npos);
}

// A flood of connections that send their head a byte now and then holds every
// place of the cap; a normal client still gets its answer, not the 503.
TEST_P(HostileClientTest, ConnectionsTricklingTheirHeadGiveWayToNormalClientsAtTheCap) {
    constexpr std::size_t kCap = 8;
    start_with({.max_connections = kCap, .slow_head_grace = 50ms});
    std::vector<std::unique_ptr<RawClient>> trickling;
    for (std::size_t i = 0; i < kCap; ++i) {
        trickling.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(trickling.back()->send("GET /health HTTP/1.1\r\nHo"));
    }
    // Every one of them has taken longer over its head than the grace by now.
    std::this_thread::sleep_for(100ms);
    for (std::size_t i = 0; i < 2 * kCap; ++i) {
        auto answer = proxytest::request(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(answer.status, 200) << "normal request " << i << ": " << answer.head;
    }
    // Trickling connections made the room, and were closed.
    EXPECT_TRUE(eventually([&] {
        for (const auto& c : trickling) {
            char byte;
            if (::recv(c->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return true;
        }
        return false;
    }));
}

// Request bodies held at once are bounded: a body that does not fit waits, unread,
// until the ones in flight are done; a body larger than the whole bound, or one that
// waited as long as a body may take to come, is refused with the proxy's 503.
TEST_P(HostileClientTest, BodiesBeyondTheInFlightBoundWaitForRoomOrAreRefused) {
    HeldAndBuffered upstreams;
    auto& [streaming, buffered] = upstreams;
    route_to(upstreams);
    start_with({.body_bytes_in_flight = 1000});
    const std::string host = "Host: 127.0.0.1:" + p() + "\r\n";
    auto post = [&](const std::string& path, const std::string& body) {
        return "POST " + path + " HTTP/1.1\r\n" + host +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    auto padded = [](std::string head, std::size_t size) {
        head += R"(,"pad":")";
        head.append(size - head.size() - 2, 'p');
        return head + "\"}";
    };

    // A stream holds its 600 bytes until its upstream lets the second event go.
    RawClient stream(port);
    ASSERT_TRUE(stream.send(post("/v1/messages", padded(R"({"model":"m","stream":true,"messages":[])", 600))));
    ASSERT_TRUE(stream.wait_for(R"({"n":1})"));
    // 600 more do not fit beside it: this one waits.
    RawClient waiting(port);
    ASSERT_TRUE(waiting.send(post("/v1/chat/completions", padded(R"({"model":"m","messages":[])", 600))));
    // More than the whole bound can never fit.
    auto too_large = proxytest::request(port, post("/v1/chat/completions", padded(R"({"model":"m")", 1200)));
    EXPECT_EQ(too_large.status, 503);
    EXPECT_NE(too_large.body.find("request bodies"), std::string::npos) << too_large.body;
    EXPECT_NE(too_large.body.find("proxy_error"), std::string::npos) << too_large.body;
    EXPECT_TRUE(buffered.requests().empty());

    streaming.release();
    EXPECT_TRUE(stream.read_answer().complete);
    auto served = waiting.read_answer();
    EXPECT_EQ(served.status, 200) << served.body;
    EXPECT_EQ(buffered.requests().size(), 1u);
    // Everything was given back: a body of the whole bound fits now.
    EXPECT_EQ(
        proxytest::request(port, post("/v1/chat/completions", padded(R"({"model":"m","messages":[])", 1000))).status,
        200);
}

TEST_P(HostileClientTest, ABodyWaitingForRoomLongerThanABodyMayTakeIsRefused) {
    GatedStreamUpstream streaming(R"(data: {"n":1})"
                                  "\n\n",
                                  R"(data: {"n":2})"
                                  "\n\n");
    add_current("claude", "s", streaming.base_url());
    start_with({.header_timeout = 200ms, .body_bytes_in_flight = 1000});
    const std::string host = "Host: 127.0.0.1:" + p() + "\r\n";
    std::string body = R"({"model":"m","stream":true,"messages":[],"pad":")" + std::string(700, 'p') + "\"}";
    std::string request = "POST /v1/messages HTTP/1.1\r\n" + host +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    RawClient stream(port);
    ASSERT_TRUE(stream.send(request));
    ASSERT_TRUE(stream.wait_for(R"({"n":1})"));
    auto refused = proxytest::request(port, request);
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.closed);
    EXPECT_NE(refused.body.find("request bodies"), std::string::npos) << refused.body;
    streaming.release();
}

TEST_P(HostileClientTest, BodiesThatAreNotOneJsonObjectAreRefusedBeforeAnyProvider) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message"})"));
    upstream.on("POST", "/v1/chat/completions", ScriptedResponse::json(200, R"({"choices":[]})"));
    add_current("claude", "c", upstream.base_url());
    start_proxy();
    auto send = [&](const std::string& content_type, const std::string& body) {
        return proxytest::request(port, "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n" + content_type +
                                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        std::string name;
        std::string content_type;
        std::string body;
        int status;
        std::string text;
    } cases[] = {
        {"empty", json, "", 400, "Failed to parse the request body as JSON: "},
        {"truncated", json, R"({"model":"m","messages":[)", 400, "Failed to parse the request body as JSON: "},
        {"array", json, "[1,2,3]", 400, "Failed to parse the request body as JSON: expected a JSON object"},
        {"invalid UTF-8", json, "{\"model\":\"\xff\xfe\"}", 400, "Failed to parse the request body as JSON: "},
        {"deep nesting", json, std::string(100'000, '[') + std::string(100'000, ']'), 400,
         "Failed to parse the request body as JSON: recursion limit exceeded"},
        {"text/plain", "Content-Type: text/plain\r\n", "{}", 415,
         "Expected request with `Content-Type: application/json`"},
        {"no content type", "", "{}", 415, "Expected request with `Content-Type: application/json`"},
    };
    for (const auto& c : cases) {
        auto answer = send(c.content_type, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.body.rfind(c.text, 0), 0u) << c.name << ": " << answer.body;
    }
    EXPECT_EQ(upstream.request_count(), 0u);
    // A JSON type with parameters or a +json suffix is JSON.
    EXPECT_EQ(send("Content-Type: application/json; charset=utf-8\r\n", "{}").status, 200);
    EXPECT_EQ(send("Content-Type: application/vnd.api+json\r\n", "{}").status, 200);
}

TEST_P(HostileClientTest, GeminiPlaceholderKeyNeverReachesTheUpstream) {
    HttpServer upstream;
    upstream.on("POST", "/v1beta/models/g:generateContent", ScriptedResponse::json(200, R"({"candidates":[]})"));
    upstream.on("POST", "/v1beta/models/g:streamGenerateContent",
                ScriptedResponse::sse({{"data: {\"candidates\":[]}\n\n", 0ms}}));
    add_current("gemini", "g", upstream.base_url());
    start_proxy();
    EXPECT_EQ(
        post("/v1beta/models/g:generateContent?key=PROXY_MANAGED", "{}", "x-goog-api-key: PROXY_MANAGED\r\n").status,
        200);
    EXPECT_EQ(post("/gemini/v1beta/models/g:streamGenerateContent?alt=sse&key=PROXY_MANAGED", "{}").status, 200);
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/v1beta/models/g:generateContent");
    EXPECT_EQ(seen[1].target, "/v1beta/models/g:streamGenerateContent?alt=sse");
    for (const auto& r : seen) {
        EXPECT_EQ(r.raw.find("PROXY_MANAGED"), std::string::npos) << r.raw.substr(0, 400);
        EXPECT_EQ(r.header("x-goog-api-key").value_or(""), "key-g");
    }
    EXPECT_EQ(without_placeholder_key("key=PROXY_MANAGED"), "");
    EXPECT_EQ(without_placeholder_key("a=1&key=PROXY_MANAGED&b=2"), "a=1&b=2");
    EXPECT_EQ(without_placeholder_key("key=real&b=2"), "key=real&b=2");
}

TEST_P(HostileClientTest, StreamedGzipBombIsCutAtTheDecodedLimitAndNotEndedCleanly) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages",
                ScriptedResponse::text(200, gzip(std::string(80u << 20, '\0')), "text/event-stream")
                    .with_header("Content-Encoding", "gzip"));
    add_current("claude", "c", upstream.base_url());
    start_proxy();
    RawClient client(port);
    const std::string body = R"({"model":"m","stream":true})";
    client.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    // Everything until the server closes: the head, then chunks of NUL bytes.
    std::string head, tail;
    std::size_t total = 0;
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::recv(client.fd(), buf.data(), buf.size(), 0)) > 0;) {
        if (head.size() < 64) head.append(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), 64));
        total += static_cast<std::size_t>(n);
        tail.append(buf.data(), static_cast<std::size_t>(n));
        if (tail.size() > 16) tail.erase(0, tail.size() - 16);
    }
    EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
    EXPECT_GT(total, 1u << 20);                                        // the stream did flow
    EXPECT_LE(total, OutboundRequest{}.max_decoded_body + (1u << 20)); // cut at the limit (with chunk framing)
    EXPECT_FALSE(tail.ends_with("0\r\n\r\n"));                         // no last chunk: the client sees it cut short
    EXPECT_EQ(server->get_status().failed_requests, 1u);
    EXPECT_EQ(server->get_status().last_error, "upstream answer larger than 64 MiB") << "the limit is named";
}

TEST_P(HostileClientTest, IdleUpstreamConnectionsAreCappedAndDroppedWhenTheUpstreamCloses) {
    auto upstream = std::make_unique<HttpServer>();
    upstream->on("POST", "/v1/messages",
                 ScriptedResponse::json(200, R"({"type":"message"})").after(std::chrono::milliseconds(300)));
    add_current("claude", "c", upstream->base_url());
    start_with({.idle_upstream_per_host = 10});
    const int upstream_port = upstream->port();
    std::vector<std::thread> burst;
    std::atomic<int> ok{0};
    for (int i = 0; i < 30; ++i)
        burst.emplace_back([&] {
            if (post("/v1/messages", "{}").status == 200) ++ok;
        });
    for (auto& t : burst) t.join();
    ASSERT_EQ(ok.load(), 30);
    EXPECT_GE(upstream->connection_count(), 20); // the burst did open many connections
    // but only ten stay pooled, however the burst was spread over the lanes
    EXPECT_TRUE(eventually([&] { return connections_to(upstream_port, "01") <= 10; }))
        << connections_to(upstream_port, "01");
    upstream->stop();
    EXPECT_TRUE(eventually([&] { return connections_to(upstream_port, "08") == 0; }))
        << connections_to(upstream_port, "08");
}

// With no descriptor left for an upstream socket, each provider's try fails at
// once: the request still fails over through the queue and the client gets the
// proxy's error on its connection, and the proxy serves again once descriptors
// are back.
TEST_P(HostileClientTest, NoDescriptorForTheUpstreamGivesTheProxysErrorAfterEveryProvider) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message"})"));
    for (const char* id : {"a", "b", "c"}) add_provider("claude", id, upstream.base_url(), 1, true);
    set_failover("claude", true);
    start_proxy();
    RawClient client(port); // connected while descriptors are there
    const std::string body = R"({"model":"m"})";
    const std::string model_request =
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(client.read_answer().status, 200);
    proxytest::RawAnswer answer;
    {
        proxytest::DescriptorsExhausted none;
        ASSERT_TRUE(none.held());
        ASSERT_TRUE(client.send(model_request));
        answer = client.read_answer();
    }
    EXPECT_EQ(answer.status, 502) << answer.head << answer.body;
    EXPECT_NE(answer.body.find("proxy_error"), std::string::npos) << answer.body;
    EXPECT_EQ(upstream.request_count(), 0u);
    // The same connection, and the proxy, go on.
    ASSERT_TRUE(client.send(model_request));
    EXPECT_EQ(client.read_answer().status, 200);
    EXPECT_EQ(upstream.request_count(), 1u);
}

BOTH_UPSTREAM_CLIENTS(HostileClientTest);

// Several large bodies at once, more than the bound holds together: each waits its
// turn and every one is answered.
TEST_P(HostileClientTest, LargeBodiesBeyondTheBoundTogetherAreServedInTurn) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message"})"));
    add_current("claude", "a", upstream.base_url());
    constexpr std::size_t kBody = 17u << 20; // kept parsed only, its text let go
    start_with({.body_bytes_in_flight = kBody + kBody / 2});
    std::string body = R"({"model":"m","messages":[{"role":"user","content":")";
    body.append(kBody - body.size() - 4, 'x');
    body += "\"}]}";
    const std::string request = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + p() +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    constexpr int kClients = 5;
    std::vector<int> statuses(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] { statuses[i] = proxytest::request(port, request).status; });
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(statuses[i], 200) << "client " << i;
    EXPECT_EQ(upstream.requests().size(), static_cast<std::size_t>(kClients));
}
