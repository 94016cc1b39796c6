#include <gtest/gtest.h>

#include "fixture.h"
#include "json/reader.h"
#include "proxy/usage/logger.h"

using namespace brindle::proxy::usage;

namespace {
Decimal dec(const char* t) {
    return *Decimal::parse(t);
}
} // namespace

TEST(UsageCostTest, CostsAreExactAndOnlyTheTotalCarriesTheMultiplier) {
    TokenUsage u;
    u.input_tokens = 1000;
    u.cache_read_tokens = 800;
    u.output_tokens = 200;
    ModelPricing price{dec("1.25"), dec("10"), dec("0.125"), dec("0")};
    struct Case {
        bool net;
        const char* multiplier;
        const char *input, *total;
    } cases[] = {
        {true, "1", "0.00025", "0.00235"},
        {false, "1", "0.00125", "0.00335"},
        {true, "2", "0.00025", "0.0047"},
    };
    for (const auto& c : cases) {
        auto cost = compute_cost_breakdown(u, price, dec(c.multiplier), c.net);
        EXPECT_EQ(cost.input.to_string(), c.input);
        EXPECT_EQ(cost.output.to_string(), "0.002");
        EXPECT_EQ(cost.cache_read.to_string(), "0.0001");
        EXPECT_EQ(cost.total.to_string(), c.total);
    }
    EXPECT_EQ(dec("1.500").to_string(), "1.5");
    EXPECT_EQ(dec("0.000").to_string(), "0");
    for (const char* text : {"-0.05", "123.456", "-7", "0.0000001", "99999999999999999999.5"})
        EXPECT_EQ(dec(text).to_string(), text);
    EXPECT_FALSE(Decimal::parse("abc"));
    EXPECT_EQ(pricing_model_name("A", "B", "request"), "A");
    EXPECT_EQ(pricing_model_name("A", "  ", "response"), "A");
}

TEST(UsageParserTest, StreamsAndBodiesOfEachFormat) {
    StreamUsageCollector claude(std::chrono::steady_clock::now());
    claude.push_chunk("event: ping\n\n");
    claude.push_chunk("data: "
                      "{\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":\"c\",\"usage\":{\"input_"
                      "tokens\":0}}}\r\n\r\n");
    claude.push_chunk(
        "data: {\"type\":\"message_delta\",\"usage\":{\"input_tokens\":50,\"output_tokens\":7}}\n\ndata: [DONE]\n\n");
    ASSERT_EQ(claude.events().size(), 2u);
    EXPECT_TRUE(claude.first_token_ms().has_value());
    auto u = parse_anthropic_stream_usage(claude.events());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->input_tokens, 50u);
    EXPECT_EQ(u->output_tokens, 7u);
    EXPECT_EQ(u->response_id, "m1");

    std::vector<brindle::json::Value> chat{
        *brindle::json::parse(R"({"usage":{"prompt_tokens":3,"completion_tokens":2}})"),
        *brindle::json::parse(R"({"usage":null})")};
    auto c = parse_codex_stream_usage(chat);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->input_tokens, 3u);

    auto g =
        parse_gemini_usage(*brindle::json::parse(R"({"usageMetadata":{"promptTokenCount":100,"totalTokenCount":90}})"));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->output_tokens, 0u);
    EXPECT_FALSE(parse_anthropic_usage(*brindle::json::parse(R"({"usage":{"input_tokens":-1,"output_tokens":1}})")));
}

using UsageLogTest = proxytest::ProxyDbTest;

TEST_F(UsageLogTest, ReusedOrEmptyUpstreamIdsKeepEveryRowAndLoggingCanBeOff) {
    brindle::core::Provider provider;
    provider.id = "p";
    UsageLogContext ctx;
    ctx.provider = &provider;
    ctx.request_model = "unknown";
    ctx.app_type = "claude";
    ctx.start = std::chrono::steady_clock::now();
    std::string same_id = R"({"id":"msg_1","model":"m","usage":{"input_tokens":1,"output_tokens":1}})";
    std::string no_id = R"({"model":"m","usage":{"input_tokens":1,"output_tokens":1}})";
    brindle::database::BatchWriter writer(db);
    log_buffered_response(writer, true, ctx, same_id, 200);
    log_buffered_response(writer, true, ctx, same_id, 200);
    log_buffered_response(writer, true, ctx, no_id, 200);
    log_buffered_response(writer, true, ctx, no_id, 200);
    log_failed_request(writer, false, ctx, 502, "x");
    writer.flush();
    auto guard = db->lock();
    EXPECT_EQ(*guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs"), 4);
    EXPECT_EQ(
        *guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id LIKE 'session:msg_1%'"), 2);
}

TEST_F(UsageLogTest, PricedRowsCarryExactCosts) {
    {
        auto guard = db->lock();
        ASSERT_TRUE(guard->conn().exec(
            "INSERT OR REPLACE INTO model_pricing VALUES ('test-model', 'T', '1.25', '10', '0.125', '0')"));
    }
    brindle::core::Provider provider;
    provider.id = "p";
    UsageLogContext ctx;
    ctx.provider = &provider;
    ctx.request_model = "test-model";
    ctx.app_type = "codex";
    ctx.start = std::chrono::steady_clock::now();
    brindle::database::BatchWriter writer(db);
    log_buffered_response(
        writer, true, ctx,
        R"({"model":"vendor/test-model","usage":{"input_tokens":1000,"output_tokens":200,"input_tokens_details":{"cached_tokens":800}}})",
        200);
    writer.flush();
    auto guard = db->lock();
    auto st = guard->conn().prepare(
        "SELECT total_cost_usd, pricing_model, input_tokens, cost_multiplier FROM proxy_request_logs");
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(*st->text(0), "0.00235");
    EXPECT_EQ(*st->text(1), "vendor/test-model");
    EXPECT_EQ(*st->integer(2), 1000);
    EXPECT_EQ(*st->text(3), "1");
}
