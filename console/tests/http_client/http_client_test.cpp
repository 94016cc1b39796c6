// The console program's one HTTP client against real loopback servers: the
// rules every caller relies on (deadlines, caps, redirects, the address rule,
// cancellation, streaming) each end an exchange the way they say.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "http_client/http_client.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

using namespace std::chrono_literals;
namespace hc = brindle::http_client;
using testing_support::BodyChunk;
using testing_support::HttpServer;
using testing_support::RefusedPort;
using testing_support::ScriptedResponse;

ScriptedResponse redirect_to(const std::string& location) {
    return ScriptedResponse::text(302, "").with_header("Location", location);
}

// A server with a chain of redirects /r1 -> /r2 -> ... -> /rN -> /end.
void chain(HttpServer& server, int hops) {
    for (int i = 1; i <= hops; ++i)
        server.on("GET", "/r" + std::to_string(i),
                  redirect_to(i == hops ? server.url("/end") : server.url("/r" + std::to_string(i + 1))));
    server.on("GET", "/end", ScriptedResponse::text(200, "arrived"));
}

TEST(HttpClient, EachRuleEndsTheExchangeWithItsOwnFailure) {
    HttpServer server;
    server.on("GET", "/stall", ScriptedResponse::stall());
    // A head, one piece, then nothing more: only the low-speed rule ends it.
    server.on("GET", "/trickle", ScriptedResponse::chunked(200, {{"x"}}).then(ScriptedResponse::Ending::stall));
    server.on("GET", "/endless",
              ScriptedResponse::chunked(200, {{std::string(4096, 'a')}}).then(ScriptedResponse::Ending::repeat));
    server.on("GET", "/small", ScriptedResponse::text(200, std::string(100, 'b')));
    chain(server, 3);
    RefusedPort refused;

    // Each case: the address asked for and what it sets of the request.
    using F = hc::Failure;
    using R = hc::Request;
    struct Case {
        const char* name;
        std::string url;
        void (*set)(R&);
        F failure;
        std::uint16_t status;
    };
    const std::string small = server.url("/small"), redirects = server.url("/r1");
    const Case cases[] = {
        {"total deadline", server.url("/stall"), [](R& r) { r.total_timeout = 300ms; }, F::Timeout, 0},
        {"low speed", server.url("/trickle"), [](R& r) { r.low_speed.emplace(1024, 1); }, F::Timeout, 200},
        {"endless body over the cap", server.url("/endless"), [](R& r) { r.max_body = 64 * 1024; }, F::TooLarge, 200},
        {"body exactly at the cap", small, [](R& r) { r.max_body = 100; }, F::None, 200},
        {"body one byte over the cap", small, [](R& r) { r.max_body = 99; }, F::TooLarge, 200},
        {"redirects not followed", redirects, nullptr, F::None, 302},
        {"redirects within the limit", redirects, [](R& r) { r.max_redirects = 3; }, F::None, 200},
        {"redirects over the limit", redirects, [](R& r) { r.max_redirects = 2; }, F::Other, 0},
        {"loopback target refused", small, [](R& r) { r.targets = hc::Targets::PublicOnly; }, F::Refused, 0},
        {"loopback by name refused", "http://localhost:" + std::to_string(server.port()) + "/small",
         [](R& r) { r.targets = hc::Targets::PublicOnly; }, F::Refused, 0},
        {"nothing listens", refused.base_url() + "/", nullptr, F::Connect, 0},
        {"a scheme other than the web's", "file:///etc/passwd", nullptr, F::Other, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hc::Request request;
        request.url = c.url;
        request.total_timeout = 20s; // a safety net: each case ends by its own rule first
        if (c.set) c.set(request);
        auto response = hc::perform(request);
        EXPECT_EQ(response.failure, c.failure) << response.error;
        EXPECT_EQ(response.status, c.status);
        if (c.failure != hc::Failure::None) {
            EXPECT_FALSE(response.error.empty());
        }
    }
}

TEST(HttpClient, AFollowedRedirectReportsTheFinalAnswerAndWhereItCameFrom) {
    HttpServer server;
    chain(server, 2);
    hc::Request r;
    r.url = server.url("/r1");
    r.max_redirects = 5;
    r.user_agent = "brindle-test/1";
    std::optional<hc::Head> head;
    r.on_head = [&](const hc::Head& h) {
        head = h;
        return true;
    };
    auto response = hc::perform(r);
    ASSERT_TRUE(response.ok()) << response.error;
    EXPECT_EQ(response.body, "arrived");
    EXPECT_EQ(response.final_url, server.url("/end"));
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 200); // only the final head, never a redirect's
    EXPECT_EQ(head->final_url, server.url("/end"));
    EXPECT_EQ(head->content_length, 7u);
    for (const auto& seen : server.requests()) EXPECT_EQ(seen.header("User-Agent"), "brindle-test/1");
}

TEST(HttpClient, StreamedPiecesArriveInOrderAndACallbackCanStopTheExchange) {
    HttpServer server;
    server.on("GET", "/s", ScriptedResponse::chunked(200, {{"one "}, {"two "}, {"three", 50ms}}));
    std::string seen;
    hc::Request r;
    r.url = server.url("/s");
    r.on_body = [&](std::string_view piece) {
        seen += piece;
        return true;
    };
    auto whole = hc::perform(r);
    ASSERT_TRUE(whole.ok()) << whole.error;
    EXPECT_EQ(seen, "one two three");
    EXPECT_TRUE(whole.body.empty()); // streamed, not collected

    r.on_body = [](std::string_view) { return false; };
    EXPECT_EQ(hc::perform(r).failure, hc::Failure::Stopped);
    r.on_body = nullptr;
    r.on_head = [](const hc::Head&) { return false; };
    auto stopped = hc::perform(r);
    EXPECT_EQ(stopped.failure, hc::Failure::Stopped);
    EXPECT_EQ(stopped.status, 200);
}

TEST(HttpClient, CancellingFromAnotherThreadEndsAStalledExchange) {
    HttpServer server;
    server.on("GET", "/stall", ScriptedResponse::stall());
    std::atomic<bool> cancel{false};
    hc::Request r;
    r.url = server.url("/stall");
    r.total_timeout = 60s;
    r.cancel = &cancel;
    std::thread canceller([&] {
        server.wait_for_requests(1);
        cancel = true;
    });
    auto response = hc::perform(r);
    canceller.join();
    EXPECT_EQ(response.failure, hc::Failure::Cancelled) << response.error;
}

TEST(HttpClient, DirectRequestsIgnoreTheEnvironmentsProxyAndGivenOnesUseTheirs) {
    HttpServer target, proxy;
    target.on("GET", "/x", ScriptedResponse::text(200, "from the target"));
    proxy.enqueue(ScriptedResponse::text(200, "from the proxy"));
    RefusedPort dead;
    testing_support::ScopedEnv env;
    env.set("http_proxy", dead.base_url());
    for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) env.set(name, std::nullopt);

    hc::Request r;
    r.url = target.url("/x");
    EXPECT_EQ(hc::perform(r).failure, hc::Failure::Connect); // through the dead environment proxy
    r.direct = true;
    EXPECT_EQ(hc::perform(r).body, "from the target");
    r.direct = false;
    r.proxy = hc::Proxy{proxy.base_url(), std::nullopt, std::nullopt};
    EXPECT_EQ(hc::perform(r).body, "from the proxy");
    ASSERT_EQ(proxy.request_count(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, target.url("/x")); // absolute form: a proxy request
}

// A system proxy naming this program's own proxy port on a loopback host would
// send the request back into it: such a request goes direct.
TEST(HttpClient, AnEnvironmentProxyPointingAtTheOwnProxyIsBypassed) {
    HttpServer target, own;
    target.on("GET", "/x", ScriptedResponse::text(200, "from the target"));
    own.enqueue(ScriptedResponse::text(403, "request host is not this proxy"));
    testing_support::ScopedEnv env;
    for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY"})
        env.set(name, std::nullopt);
    const std::string port = own.base_url().substr(own.base_url().rfind(':') + 1);
    hc::set_own_proxy_port(static_cast<std::uint16_t>(std::stoi(port)));
    hc::Request r;
    r.url = target.url("/x");
    for (const std::string& value :
         {"127.0.0.1:" + port, "http://localhost:" + port, " http://127.0.0.1:" + port + " "}) {
        SCOPED_TRACE(value);
        env.set("http_proxy", value);
        EXPECT_TRUE(hc::system_proxy_points_to(hc::own_proxy_port()));
        EXPECT_EQ(hc::perform(r).body, "from the target");
    }
    EXPECT_EQ(own.request_count(), 0u);
    // Another port is a proxy like any other.
    hc::set_own_proxy_port(hc::kDefaultOwnProxyPort);
    env.set("http_proxy", "127.0.0.1:" + port);
    EXPECT_FALSE(hc::system_proxy_points_to(hc::own_proxy_port()));
    EXPECT_EQ(hc::perform(r).status, 403);
    EXPECT_EQ(own.request_count(), 1u);
}

TEST(HttpClient, ASessionReusesItsConnectionAndBasicAuthAndBodiesAreSent) {
    HttpServer server;
    server.enqueue(ScriptedResponse::text(201, "made"));
    hc::Session session;
    hc::Request r;
    r.method = "PUT";
    r.url = server.url("/file");
    std::string payload = "payload bytes";
    r.body = payload;
    r.basic_auth = hc::Credentials{"ann", "secret"};
    r.headers = {{"Content-Type", "text/plain"}};
    EXPECT_EQ(session.perform(r).status, 201);
    EXPECT_EQ(session.perform(r).status, 201);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].connection, seen[1].connection);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body, payload);
    EXPECT_EQ(seen[0].header("Authorization"), "Basic YW5uOnNlY3JldA==");
    EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
}

TEST(HttpClientAddress, NonPublicRangesInEverySpelling) {
    struct Case {
        const char* address;
        bool non_public;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.9.8.7", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"169.254.169.254", true},
        {"100.64.0.1", true},
        {"100.128.0.1", false},
        {"0.0.0.0", true},
        {"224.0.0.1", true},
        {"8.8.8.8", false},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"fd00::1", true},
        {"fc12::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.1", true},
        {"64:ff9b::a00:1", true},
        {"::ffff:8.8.8.8", false},
        {"2606:4700::1111", false},
        {"not an address", true},
    };
    for (const auto& c : cases) EXPECT_EQ(hc::is_non_public_address(c.address), c.non_public) << c.address;
}

} // namespace
