#include <gtest/gtest.h>

#include "proxy/wire/error.h"

using brindle::proxy::wire::ProxyError;
using K = ProxyError::Kind;

TEST(ProxyErrorTest, UpstreamDisplayPicksTheFirstStringDetailAndFoldsWhiteSpace) {
    struct Case {
        std::optional<std::string> body;
        std::string display;
    } cases[] = {
        {R"({"error":{"message":"slow\n  down   now"}})", "upstream returned 429: slow down now"},
        {R"({"error":{"message":5},"message":"outer"})", "upstream returned 429: outer"},
        {R"({"other":1})", R"(upstream returned 429: {"other":1})"},
        {"   ", "upstream returned 429"},
        {std::nullopt, "upstream returned 429"},
        {std::string(300, 'a'), "upstream returned 429: " + std::string(180, 'a') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(ProxyError::upstream(429, c.body).display(), c.display);
}

TEST(ProxyErrorTest, ResponsesCarryStatusAndErrorObject) {
    auto json_body = ProxyError::upstream(429, R"({"error":{"message":"x"}})");
    EXPECT_EQ(json_body.status_code(), 429);
    EXPECT_EQ(json_body.response_body(), R"({"error":{"message":"x"}})");

    auto no_body = ProxyError::upstream(1000, std::nullopt);
    EXPECT_EQ(no_body.status_code(), 502);
    EXPECT_EQ(no_body.response_body(),
              R"x({"error":{"message":"Upstream error (status 1000)","type":"upstream_error"}})x");

    auto blank = ProxyError::upstream(500, std::string("  "));
    EXPECT_EQ(blank.response_body(), R"({"error":{"message":"  ","type":"upstream_error"}})");

    auto config = ProxyError::with_text(K::ConfigError, "bad url");
    EXPECT_EQ(config.display(), "proxy config error: bad url");
    EXPECT_EQ(config.status_code(), 400);
    EXPECT_EQ(config.response_body(), R"({"error":{"message":"bad url","type":"proxy_error"}})");

    auto none = ProxyError::of(K::NoProvidersConfigured);
    EXPECT_EQ(none.status_code(), 503);
    EXPECT_EQ(none.code(), "brindle_no_providers_configured");
    EXPECT_EQ(none.response_body(), R"({"error":{"message":"no providers configured","type":"proxy_error"}})");

    auto idle = ProxyError::stream_idle_timeout(120);
    EXPECT_EQ(idle.display(), "stream idle timeout after 120 seconds");
    EXPECT_EQ(idle.status_code(), 504);
}

TEST(ProxyErrorTest, SummaryCountsCharactersNotBytes) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "é";
    std::string expected;
    for (int i = 0; i < 180; ++i) expected += "é";
    EXPECT_EQ(brindle::proxy::wire::summarize_body_text(text), expected + "...");
    EXPECT_EQ(brindle::proxy::wire::summarize_body_text(""), "");
}
