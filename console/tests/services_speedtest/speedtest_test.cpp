// Endpoint latency against real loopback servers.
#include <gtest/gtest.h>

#include "services/speedtest/speedtest.h"
#include "testing/http_server.h"

namespace {

using brindle::services::speedtest::effective_timeout;
using brindle::services::speedtest::test_endpoints;
using testing_support::HttpServer;
using testing_support::RefusedPort;
using testing_support::ScriptedResponse;

TEST(SpeedtestTimeout, AbsentIsEightAndGivenIsClampedToTwoThroughThirty) {
    struct Case {
        std::optional<std::uint64_t> given;
        std::uint64_t expected;
    } cases[] = {{std::nullopt, 8}, {0, 2}, {1, 2}, {2, 2}, {15, 15}, {30, 30}, {45, 30}};
    for (const auto& c : cases) EXPECT_EQ(effective_timeout(c.given), c.expected);
}

TEST(Speedtest, AnErrorStatusIsStillAMeasurementAfterOneWarmUpRequest) {
    HttpServer server;
    server.on("GET", "/v1", ScriptedResponse::json(404, R"({"error":"nope"})"));
    auto results = test_endpoints({"  " + server.url("/v1") + "  "}, std::nullopt);
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 1u);
    const auto& r = results->front();
    EXPECT_EQ(r.url, server.url("/v1")); // reported trimmed
    ASSERT_TRUE(r.latency.has_value());
    EXPECT_EQ(r.status, 404);
    EXPECT_FALSE(r.error.has_value());
    // Warm-up plus the timed request, both GET with the speed test's agent.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].connection, requests[1].connection); // the warm connection is reused
    for (const auto& req : requests) {
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.header("User-Agent"), "brindle-speedtest/1.0");
    }
}

TEST(Speedtest, UnmeasurableUrlsCarryTheirOwnErrorAndKeepTheInputOrder) {
    HttpServer slow, fast;
    slow.on("GET", "/", ScriptedResponse::text(200, "ok").after(std::chrono::milliseconds(300)));
    fast.on("GET", "/", ScriptedResponse::text(200, "ok"));
    RefusedPort refused;
    auto results = test_endpoints({slow.url("/"), "   ", "not a url", refused.base_url() + "/", fast.url("/")}, 2);
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 5u);
    EXPECT_EQ((*results)[0].url, slow.url("/"));
    EXPECT_EQ((*results)[0].status, 200);
    using brindle::services::speedtest::Failure;
    EXPECT_EQ((*results)[0].failure, Failure::None);
    EXPECT_EQ((*results)[1].error, "URL 不能为空");
    EXPECT_EQ((*results)[1].failure, Failure::EmptyUrl);
    ASSERT_TRUE((*results)[2].error.has_value());
    EXPECT_EQ((*results)[2].error->rfind("URL 无效: ", 0), 0u) << *(*results)[2].error;
    EXPECT_EQ((*results)[2].failure, Failure::InvalidUrl);
    EXPECT_EQ(*(*results)[2].error, "URL 无效: " + (*results)[2].detail) << "the parser's reason, once";
    EXPECT_FALSE((*results)[2].latency.has_value());
    EXPECT_EQ((*results)[3].error, "连接失败");
    EXPECT_EQ((*results)[3].failure, Failure::Connect);
    EXPECT_FALSE((*results)[3].status.has_value());
    EXPECT_EQ((*results)[4].url, fast.url("/"));
    EXPECT_TRUE((*results)[4].latency.has_value());
}

TEST(Speedtest, AnAnswerSlowerThanTheTimeoutIsReportedAsATimeout) {
    HttpServer server;
    server.on("GET", "/", ScriptedResponse::stall());
    auto results = test_endpoints({server.url("/")}, 2);
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ(results->front().error, "请求超时");
    EXPECT_EQ(results->front().failure, brindle::services::speedtest::Failure::Timeout);
    EXPECT_FALSE(results->front().latency.has_value());
}

TEST(Speedtest, AnAnswerWhoseBodyNeverEndsIsMeasuredAtItsHead) {
    HttpServer server;
    server.on("GET", "/", ScriptedResponse::chunked(200, {{"first piece"}}).then(ScriptedResponse::Ending::stall));
    auto results = test_endpoints({server.url("/")}, 2);
    ASSERT_TRUE(results.has_value());
    const auto& r = results->front();
    EXPECT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.failure, brindle::services::speedtest::Failure::None);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.latency.has_value());
}

TEST(Speedtest, AnEmptyListGivesAnEmptyResult) {
    auto results = test_endpoints({}, std::nullopt);
    ASSERT_TRUE(results.has_value());
    EXPECT_TRUE(results->empty());
}

} // namespace
