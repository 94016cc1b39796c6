/*
 * Starts real ProxyServer objects on the loopback address and talks to them with raw HTTP text, so
 * that status codes, headers and connection behaviour are seen as a client sees them. The
 * fixture's start picks a free port and stores it for the requests built afterwards. The tests
 * cover routing, the refusal of browser requests, the status data, the handling of bodies and
 * connections, starting and stopping, and the counters. No test adds a provider, so a forwarded
 * request ends in a 503.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "json/reader.h"
#include "proxy/server/server.h"
#include "raw_client.h"

using namespace brindle::proxy::server;
using proxytest::ProxyDbTest;
using proxytest::RawClient;

namespace {

class ServerTest : public ProxyDbTest {
protected:
    std::unique_ptr<ProxyServer> start(std::string address = "127.0.0.1") {
        ProxyConfig cfg;
        cfg.listen_address = std::move(address);
        // Port 0 lets the system choose a free port; the one really bound comes back from start()
        // and is kept in port.
        cfg.listen_port = 0;
        auto server = std::make_unique<ProxyServer>(cfg, db);
        auto info = server->start();
        // EXPECT is used because ASSERT cannot return from a function that yields a value; after a
        // failed start port is 0.
        EXPECT_TRUE(info) << info.error();
        port = info ? info->port : 0;
        return server;
    }
    // Call start() first, as the Host header carries the port. Lines passed in extra must each end
    // in CRLF, because Content-Length follows them directly.
    std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Type: application/json\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    int port = 0;
};

} // namespace

TEST_F(ServerTest, RouteTableAnswers404And405AndHealth) {
    // Has to precede the table, whose post() row reads port while it is being built.
    auto server = start();
    // A known path with the wrong method gives 405 and an unknown path 404. The last row shows
    // that the port in the Host header need not be the one listened on.
    struct Case {
        std::string raw;
        int status;
    } cases[] = {
        {"GET /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405},
        {post("/health", ""), 405},
        {"GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
        {"GET /gemini/v1beta/models/x:streamGenerateContent?alt=sse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405},
        {"GET /health HTTP/1.1\r\nHost: localhost:1\r\n\r\n", 200},
    };
    for (const auto& c : cases) EXPECT_EQ(proxytest::request(port, c.raw).status, c.status) << c.raw;
    EXPECT_EQ(proxytest::get(port, "/health"), R"({"ok":true})");
}

TEST_F(ServerTest, BrowserPagesAreRefused) {
    auto server = start();
    struct Case {
        std::string headers;
        int status;
    } cases[] = {
        {"Host: attacker.example:15721\r\n", 403},                     // DNS rebinding
        {"Host: 127.0.0.1\r\nOrigin: https://evil.example\r\n", 403},  // foreign page
        {"Host: 127.0.0.1\r\nOrigin: http://localhost:3000\r\n", 403}, // another local page is still a page
        {"Host: [::1]:5\r\n", 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxytest::request(port, "GET /health HTTP/1.1\r\n" + c.headers + "\r\n").status, c.status)
            << c.headers;

    auto preflight =
        proxytest::request(port, "OPTIONS /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
                                 "Access-Control-Request-Method: POST\r\n\r\n");
    EXPECT_EQ(preflight.status, 403);
    // The refusal must not carry the header that would let a page read answers; the request
    // without an Origin below gets none either.
    EXPECT_EQ(preflight.head.find("Access-Control-Allow-Origin"), std::string::npos);
    auto local = proxytest::request(port, "OPTIONS /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(local.head.find("Access-Control-Allow-Origin"), std::string::npos);
}

TEST_F(ServerTest, StatusShowsTheSessionTokenOnlyToNonBrowserClients) {
    // The blanks around the value are expected back untouched, whereas a value of blanks alone
    // counts as absent in the next test.
    env.set("BRINDLE_PROXY_SESSION_TOKEN", " tok ");
    auto server = start();
    auto plain = brindle::json::parse(proxytest::get(port, "/status"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->find("managed_session_token")->as_string(), " tok ");
    EXPECT_EQ(plain->find("port")->as_u64(), static_cast<unsigned>(port));
    EXPECT_TRUE(plain->find("running")->as_bool());
    // The Sec-Fetch-Mode header marks the request as a browser's. The member is still present in
    // the answer, but null.
    auto browser = brindle::json::parse(proxytest::get(port, "/status", "Sec-Fetch-Mode: cors\r\n"));
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->find("managed_session_token")->is_null());
}

TEST_F(ServerTest, BlankSessionTokenIsAbsent) {
    env.set("BRINDLE_PROXY_SESSION_TOKEN", "   ");
    auto server = start();
    EXPECT_FALSE(server->get_status().managed_session_token.has_value());
}

TEST_F(ServerTest, OversizedBodyIsRefusedBeforeItIsSentEvenWithExpectContinue) {
    auto server = start();
    RawClient c(port);
    // Announces one byte more than the limit and sends no body, so the 413 must come from the
    // headers alone, and as the first answer, with no 100 before it.
    c.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(kRequestBodyLimit + 1) + "\r\n\r\n");
    EXPECT_EQ(c.read_answer().status, 413);
}

TEST_F(ServerTest, ExpectContinueGetsInterimAnswerThenTheRealOne) {
    auto server = start();
    RawClient c(port);
    c.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nExpect: "
           "100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(c.read_answer().status, 100);
    // The body goes out only after the interim answer, on the same connection; the next read then
    // finds the final answer.
    c.send("{}");
    auto a = c.read_answer();
    EXPECT_EQ(a.status, 503); // no provider configured
    EXPECT_NE(a.body.find("no providers configured"), std::string::npos);
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsAndStopClosesIdleConnections) {
    auto server = start();
    RawClient c(port);
    // One connection carries all three requests, and none of them asks for it to be closed.
    for (int i = 0; i < 3; ++i) {
        c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(c.read_answer().status, 200);
    }
    ASSERT_TRUE(server->stop()); // returns although the idle connection stays open on our side
    EXPECT_TRUE(c.wait_closed());
    EXPECT_FALSE(server->is_running());
    EXPECT_EQ(server->get_status().uptime_seconds, 0u);
    // Stopping a server that has already stopped succeeds too.
    EXPECT_TRUE(server->stop());
}

TEST_F(ServerTest, StartErrorsAndRepeatedStart) {
    ProxyConfig cfg;
    // A host name is refused as a bind address, even one as common as localhost; an IP address is
    // expected.
    cfg.listen_address = "localhost";
    ProxyServer named(cfg, db);
    auto r = named.start();
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix, which leaves the detail after the colon open.
    EXPECT_EQ(r.error().rfind("invalid bind address: ", 0), 0u);

    auto server = start();
    // A second start on a running server succeeds and reports the port already in use by it.
    auto again = server->start();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->port, port);

    ProxyConfig same;
    // Takes the port that server still holds, so the bind has to fail; server must stay alive
    // until clash has tried.
    same.listen_port = static_cast<std::uint16_t>(port);
    ProxyServer clash(same, db);
    auto busy = clash.start();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().rfind("bind proxy listener failed: ", 0), 0u);
    EXPECT_FALSE(clash.is_running());
}

TEST_F(ServerTest, CountersFollowRequests) {
    auto server = start();
    auto a = proxytest::request(port, post("/v1/responses", "{}"));
    EXPECT_EQ(a.status, 503);
    auto st = server->get_status();
    // The request that found no provider counts both in the total and as failed, and is no longer
    // under way once its answer has arrived.
    EXPECT_EQ(st.total_requests, 1u);
    EXPECT_EQ(st.failed_requests, 1u);
    EXPECT_EQ(st.requests_under_way, 0u);
    EXPECT_EQ(st.last_error, "no providers configured");
}
