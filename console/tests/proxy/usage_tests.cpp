#include <gtest/gtest.h>

#include <future>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "json/reader.h"
#include "proxy/usage/logger.h"

using namespace brindle::proxy::usage;

namespace {
Decimal dec(const char* t) {
    return *Decimal::parse(t);
}

// A request for `model` of `app`, answered by `provider`, started now.
UsageLogContext request_of(const brindle::core::Provider& provider, const std::string& model, const std::string& app) {
    return {.provider = &provider, .request_model = model, .start = std::chrono::steady_clock::now(), .app_type = app};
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
    UsageLogContext ctx = request_of(provider, "unknown", "claude");
    std::string same_id = R"({"id":"msg_1","model":"m","usage":{"input_tokens":1,"output_tokens":1}})";
    std::string no_id = R"({"model":"m","usage":{"input_tokens":1,"output_tokens":1}})";
    brindle::database::BatchWriter writer(db);
    log_buffered_response(writer, true, ctx, same_id, 200);
    log_buffered_response(writer, true, ctx, same_id, 200);
    log_buffered_response(writer, true, ctx, no_id, 200);
    log_buffered_response(writer, true, ctx, no_id, 200);
    log_failed_request(writer, false, ctx, 502, "x");
    writer.flush();
    // The id taken in an earlier batch: this batch finds it taken in the file.
    log_buffered_response(writer, true, ctx, same_id, 200);
    writer.flush();
    auto guard = db->lock();
    EXPECT_EQ(*guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs"), 5);
    EXPECT_EQ(
        *guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id LIKE 'session:msg_1%'"), 3);
    EXPECT_EQ(*guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id = 'session:msg_1'"),
              1);
}

// An answer's row reads only some of its members: it is the row a whole read of the
// answer gives, whatever else the answer holds and however it is written.
TEST_F(UsageLogTest, AnAnswersRowIsTheRowOfItsWholeRead) {
    const std::string pad(4000, 'x');
    struct Case {
        const char* app;
        std::string body;
        std::uint16_t status;
        // A member passed over that a whole read refuses (nested too deep) leaves the usage readable.
        bool read_past = false;
    };
    const std::vector<Case> cases = {
        {"claude",
         R"({"id":"msg_a","type":"message","model":"m","content":[{"type":"text","text":"ok"}],)"
         R"("usage":{"input_tokens":3,"output_tokens":4,"cache_read_input_tokens":5},"pad":")" +
             pad + "\"}",
         200},
        {"claude",
         R"({"usage":{"input_tokens":1,"output_tokens":2},"model":"first","n":[-1.5e3,true,null,{}],)"
         R"("mo\u0064el":"last","text":"\u00e9\n\"\\"})",
         200},
        {"claude", R"({"type":"error","error":{"type":"overloaded","message":"busy \u2014 later"}})", 529},
        {"claude", R"({"detail":"not found","message":{"x":1}})", 404},
        {"codex",
         R"({"model":"gpt","usage":{"prompt_tokens":5,"completion_tokens":2,)"
         R"("prompt_tokens_details":{"cached_tokens":1}},"choices":[{"message":{"content":"hi"}}]})",
         200},
        {"gemini",
         R"({"candidates":[{"content":{"parts":[{"text":"t"}]}}],"modelVersion":"g",)"
         R"("usageMetadata":{"promptTokenCount":10,"totalTokenCount":15}})",
         200},
        {"claude", R"([{"usage":{"input_tokens":1,"output_tokens":1}}])", 200},
        {"claude", R"({"usage":{"input_tokens":1,"output_tokens":1}} trailing)", 200},
        {"claude", R"({"usage":{"input_tokens":1,"output_tokens":1},})", 502},
        {"claude", "<html>bad gateway</html>", 502},
        // Passed-over texts longer than a scan's step, with an escaped quote or a raw control character past it.
        {"claude",
         R"({"pad":")" + std::string(40, 'y') + R"(\"q\" \\ )" + std::string(40, 'z') +
             R"(","usage":{"input_tokens":2,"output_tokens":3},"model":"after"})",
         200},
        {"claude", R"({"pad":")" + std::string(40, 'y') + "\x01" + R"(","usage":{"input_tokens":2,"output_tokens":3}})",
         200},
        // Members written twice (the last counts), of other kinds than a text, or missing.
        {"claude",
         R"({"usage":{"input_tokens":9,"output_tokens":9},"id":"first","usage":{"input_tokens":1,)"
         R"("output_tokens":2,"cache_creation_input_tokens":7,"input_tokens":4},"id":"last"})",
         200},
        {"claude", R"({"model":null,"modelVersion":"v","usage":{"input_tokens":1,"output_tokens":2},"id":7})", 200},
        {"claude", R"({"model":["m"],"usage":{"input_tokens":1.0,"output_tokens":2}})", 200},
        {"claude", R"({"usage":[1,2],"model":"m"})", 200},
        {"claude", R"({"usage":{"input_tokens":4294967301,"output_tokens":-2},"model":"m"})", 200},
        {"claude", R"({"modelVersion":"only","usage":{"input_tokens":1,"output_tokens":1}})", 200},
        {"gemini",
         R"({"model":"not-read","usageMetadata":{"promptTokenCount":3,"totalTokenCount":2,)"
         R"("cachedContentTokenCount":1},"modelVersion":"g2"})",
         200},
        {"codex",
         R"({"usage":{"input_tokens":6,"output_tokens":1,"input_tokens_details":{"cached_tokens":2},)"
         R"("cache_creation_input_tokens":3},"model":"resp"})",
         200},
        {"codex", R"({"usage":{"prompt_tokens":null,"input_tokens":1,"output_tokens":1}})", 200},
        {"codex", R"({"usage":{"total":1}, "model" : "spaced" })", 200},
        // Escaped keys and texts, and an error member in a successful answer.
        {"claude", R"({"u\u0073age":{"input_tokens":5,"output_tokens":6},"model":"\u006d\n","error":{"message":"x"}})",
         200},
        // Nesting past what a whole read allows, in an error member and in a passed-over one.
        {"claude",
         R"({"usage":{"input_tokens":1,"output_tokens":1},"error":)" + std::string(200, '[') + std::string(200, ']') +
             "}",
         200},
        {"claude",
         R"({"usage":{"input_tokens":1,"output_tokens":1},"deep":)" + std::string(200, '[') + std::string(200, ']') +
             "}",
         200, true},
        {"claude",
         R"({"usage":{"input_tokens":1,"output_tokens":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}}",
         200},
        // Broken after the members a row reads.
        {"claude", R"({"usage":{"input_tokens":1,"output_tokens":1},"model":"m","pad":"\q"})", 200},
        {"claude", R"({"usage":{"input_tokens":1,"output_tokens":1},"model":"m","n":01})", 200},
        {"claude", R"({"usage":{"input_tokens":1,"output_tokens":1},"model":"m")", 200},
        {"claude", "{\"model\":\"\xff\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}", 200},
    };
    brindle::core::Provider provider;
    provider.id = "p";
    brindle::database::BatchWriter writer(db);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        UsageLogContext ctx = request_of(provider, "asked", cases[i].app);
        ctx.session_id = "answer-" + std::to_string(i);
        log_buffered_response(writer, true, ctx, cases[i].body, cases[i].status);
        ctx.session_id = "whole-" + std::to_string(i);
        if (auto whole = brindle::json::parse(cases[i].body))
            log_buffered_response(writer, true, ctx, *whole, cases[i].body, cases[i].status);
    }
    writer.flush();
    auto guard = db->lock();
    auto row = [&](const std::string& session) {
        auto st = guard->conn().prepare(
            "SELECT model || '|' || input_tokens || '|' || output_tokens || '|' || cache_read_tokens || '|' || "
            "COALESCE(error_message, '-') || '|' || cache_creation_tokens || '|' || "
            "(CASE WHEN request_id LIKE 'session:%' THEN 'upstream id' ELSE 'own id' END) || '|' || status_code FROM "
            "proxy_request_logs WHERE session_id = ?1");
        EXPECT_TRUE(st && st->bind_all(session) && st->step().value_or(false)) << session;
        auto t = st->text(0);
        return t ? std::string(*t) : std::string("<none>");
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string got = row("answer-" + std::to_string(i));
        // Text that is not one JSON document: no usage, the model asked for.
        if (brindle::json::parse(cases[i].body)) {
            EXPECT_EQ(got, row("whole-" + std::to_string(i))) << cases[i].body;
        } else if (!cases[i].read_past) {
            EXPECT_EQ(got.substr(0, 12), "asked|0|0|0|") << cases[i].body;
        }
    }
    // (the row's head: model, input, output, cache read, error)
    auto head = [&](std::size_t i) {
        const std::string r = row("answer-" + std::to_string(i));
        std::size_t cut = 0;
        for (int bars = 0; bars < 5 && cut != std::string::npos; ++bars) cut = r.find('|', cut + 1);
        return r.substr(0, cut);
    };
    EXPECT_EQ(head(0), "m|3|4|5|-");
    EXPECT_EQ(head(1), "last|1|2|0|-");
    EXPECT_EQ(head(2), "asked|0|0|0|busy \xe2\x80\x94 later");
    EXPECT_EQ(head(5), "g|10|5|0|-");
    EXPECT_EQ(head(10), "after|2|3|0|-");
    EXPECT_EQ(head(11), "asked|0|0|0|-");
    EXPECT_EQ(row("answer-12"), "asked|4|2|0|-|7|upstream id|200");
    EXPECT_EQ(head(13), "asked|1|2|0|-");
    EXPECT_EQ(row("answer-13"), "asked|1|2|0|-|0|own id|200");
    EXPECT_EQ(head(18), "g2|3|0|1|-");
    EXPECT_EQ(row("answer-19"), "resp|6|1|2|-|3|own id|200");
    EXPECT_EQ(head(22), "m\n|5|6|0|-");
    EXPECT_EQ(head(23), "asked|0|0|0|-");
    EXPECT_EQ(head(24), "asked|1|1|0|-");
}

TEST_F(UsageLogTest, PricedRowsCarryExactCosts) {
    {
        auto guard = db->lock();
        ASSERT_TRUE(guard->conn().exec(
            "INSERT OR REPLACE INTO model_pricing VALUES ('test-model', 'T', '1.25', '10', '0.125', '0')"));
    }
    brindle::core::Provider provider;
    provider.id = "p";
    UsageLogContext ctx = request_of(provider, "test-model", "codex");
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

namespace {

// A row for `model` with the given tokens, answered by provider "p" of `app`.
void log_row(brindle::database::BatchWriter& writer, const std::string& app, const std::string& model, int input,
             int output) {
    static brindle::core::Provider provider = [] {
        brindle::core::Provider p;
        p.id = "p";
        return p;
    }();
    UsageLogContext ctx = request_of(provider, model, app);
    log_buffered_response(writer, true, ctx,
                          R"({"model":")" + model + R"(","usage":{"input_tokens":)" + std::to_string(input) +
                              R"(,"output_tokens":)" + std::to_string(output) + "}}",
                          200);
}

// Rows stay queued until flush, so everything logged before it is one batch.
brindle::database::BatchWriter::Options one_batch() {
    return {.interval = std::chrono::hours(1), .max_batch = 100000};
}

} // namespace

// Prices, multipliers and the look for session-log rows are read once per batch:
// rows of one batch for several models and apps each get their own, and a change
// made between batches applies to the next batch.
TEST_F(UsageLogTest, EveryRowOfABatchIsPricedAndDeduplicatedAsItsOwn) {
    auto exec = [&](const std::string& sql) {
        auto guard = db->lock();
        ASSERT_TRUE(guard->conn().exec(sql)) << sql;
    };
    exec("INSERT OR REPLACE INTO model_pricing VALUES ('model-a', 'A', '1', '0', '0', '0')");
    exec("INSERT OR REPLACE INTO model_pricing VALUES ('model-b', 'B', '2', '0', '0', '0')");
    exec("UPDATE proxy_config SET default_cost_multiplier = '3' WHERE app_type = 'codex'");
    auto total = [&](const std::string& where) {
        auto guard = db->lock();
        auto st = guard->conn().prepare("SELECT group_concat(total_cost_usd, ' ') FROM (SELECT total_cost_usd FROM "
                                        "proxy_request_logs WHERE " +
                                        where + " ORDER BY input_tokens)");
        EXPECT_TRUE(st && st->step().value_or(false));
        auto t = st->text(0);
        return t ? std::string(*t) : std::string("<none>");
    };
    auto count = [&](const std::string& where) {
        auto guard = db->lock();
        return *guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs WHERE " + where);
    };
    // A session-log row the next claude row covers, one that none covers; codex has none yet.
    exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
         "latency_ms, status_code, created_at, data_source) VALUES ('s1', 'p', 'claude', 'model-a', 7000, 0, 0, "
         "200, strftime('%s','now'), 'session_log'), ('s2', 'p', 'claude', 'model-a', 9000, 0, 0, 200, "
         "strftime('%s','now'), 'session_log')");
    {
        brindle::database::BatchWriter writer(db, one_batch());
        log_row(writer, "claude", "model-a", 1000000, 0);
        log_row(writer, "claude", "model-b", 2000000, 0);
        log_row(writer, "codex", "model-a", 3000000, 0);
        log_row(writer, "claude", "model-a", 7000, 0);
        log_row(writer, "claude", "model-c", 4000000, 0);
        log_row(writer, "codex", "model-a", 8000, 0); // no session rows of codex yet
        writer.flush();
        EXPECT_EQ(total("app_type = 'claude' AND input_tokens >= 1000000"), "1 4 0");
        EXPECT_EQ(total("app_type = 'codex' AND input_tokens = 3000000"), "9");
        EXPECT_EQ(count("data_source = 'session_log'"), 1);

        // Changed between batches: the next batch reads them again.
        exec("UPDATE model_pricing SET input_cost_per_million = '5' WHERE model_id = 'model-a'");
        exec("UPDATE proxy_config SET default_cost_multiplier = '1' WHERE app_type = 'codex'");
        exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
             "output_tokens, latency_ms, status_code, created_at, data_source) VALUES ('s3', 'p', 'codex', "
             "'model-a', 8000, 0, 0, 200, strftime('%s','now'), 'codex_session')");
        log_row(writer, "claude", "model-a", 5000000, 0);
        log_row(writer, "codex", "model-a", 6000000, 0);
        log_row(writer, "codex", "model-a", 8000, 0);
        writer.flush();
    }
    EXPECT_EQ(total("input_tokens IN (5000000, 6000000)"), "25 30");
    EXPECT_EQ(count("data_source = 'session_log'"), 1);
    EXPECT_EQ(count("data_source = 'codex_session'"), 0);
    EXPECT_EQ(count("data_source = 'proxy'"), 9);
}

// A busy proxy's batch is written many rows to a statement: every row keeps its own
// values and id, a reused upstream id among them too, whatever the batch's size.
TEST_F(UsageLogTest, RowsOfABigBatchAreEachStoredWithTheirOwnValues) {
    brindle::core::Provider provider;
    provider.id = "p";
    UsageLogContext ctx{
        .provider = &provider, .request_model = "m", .start = std::chrono::steady_clock::now(), .app_type = "claude"};
    constexpr int kRows = 150;
    {
        brindle::database::BatchWriter writer(db, one_batch());
        for (int i = 1; i <= kRows; ++i) {
            ctx.session_id = "s" + std::to_string(i);
            const std::string id = i % 2 == 0 ? R"("id":"msg_big",)" : "";
            log_buffered_response(writer, true, ctx,
                                  "{" + id + R"("model":"m","usage":{"input_tokens":)" + std::to_string(i) +
                                      R"(,"output_tokens":1}})",
                                  200);
        }
        writer.flush();
    }
    auto guard = db->lock();
    auto q = [&](const char* sql) { return *guard->conn().query_int(sql); };
    EXPECT_EQ(q("SELECT COUNT(DISTINCT request_id) FROM proxy_request_logs"), kRows);
    EXPECT_EQ(q("SELECT SUM(input_tokens) FROM proxy_request_logs"), kRows * (kRows + 1) / 2);
    EXPECT_EQ(q("SELECT COUNT(*) FROM proxy_request_logs WHERE session_id = 's' || input_tokens"), kRows);
    // The columns every proxy row has the same: each lands in its own column.
    EXPECT_EQ(q("SELECT COUNT(*) FROM proxy_request_logs WHERE data_source = 'proxy' AND provider_type IS NULL AND "
                "is_streaming = 0 AND output_tokens = 1 AND status_code = 200 AND first_token_ms IS NULL AND "
                "error_message IS NULL AND created_at > 0 AND latency_ms >= 0 AND provider_id = 'p' AND "
                "app_type = 'claude' AND model = 'm' AND request_model = 'm'"),
              kRows);
    EXPECT_EQ(q("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id LIKE 'session:msg_big%'"), kRows / 2);
    EXPECT_EQ(q("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id = 'session:msg_big'"), 1);
    EXPECT_EQ(q("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id = 'session:msg_big' AND input_tokens = 2"),
              1);
}

// Answers wait for the writer, which reads their rows, only up to a bound on their
// bytes; past it the rows are read as they come. Either way each row is its answer's,
// and once the rows are written no answer is held any more.
TEST_F(UsageLogTest, RowsOfLargeAnswersWaitingPastTheirBoundAreEachTheirAnswers) {
    brindle::core::Provider provider;
    provider.id = "p";
    UsageLogContext ctx{
        .provider = &provider, .request_model = "m", .start = std::chrono::steady_clock::now(), .app_type = "claude"};
    constexpr int kRows = 40; // 2 MB each: half again the bound's 64 MB
    constexpr std::size_t kBound = std::size_t{64} << 20;
    const std::string content(2 << 20, 'x');
    {
        brindle::database::BatchWriter writer(db, {.interval = std::chrono::milliseconds(1), .max_batch = 100000});
        // The writer is held up in a job of its own until every answer came:
        // what it has not read by then waits.
        std::promise<void> started, release;
        std::shared_future<void> go = release.get_future().share();
        writer.submit([&started, go](brindle::database::sqlite::Connection&) {
            started.set_value();
            go.wait();
        });
        started.get_future().wait();
        for (int i = 1; i <= kRows; ++i) {
            ctx.session_id = "s" + std::to_string(i);
            log_buffered_response(writer, true, ctx,
                                  R"({"content":[{"type":"text","text":")" + content + R"("}],"model":"big-)" +
                                      std::to_string(i) + R"(","usage":{"input_tokens":)" + std::to_string(i) +
                                      R"(,"output_tokens":)" + std::to_string(2 * i) + "}}",
                                  i % 3 == 0 ? 500 : 200);
        }
        const std::size_t waiting = writer.held_bytes()->load();
        EXPECT_GT(waiting, std::size_t{0});
        EXPECT_LE(waiting, kBound);
        release.set_value();
        writer.flush();
        EXPECT_EQ(writer.held_bytes()->load(), 0u);
    }
    auto guard = db->lock();
    auto q = [&](const char* sql) { return *guard->conn().query_int(sql); };
    EXPECT_EQ(q("SELECT COUNT(*) FROM proxy_request_logs"), kRows);
    EXPECT_EQ(q("SELECT COUNT(*) FROM proxy_request_logs WHERE session_id = 's' || input_tokens AND "
                "model = 'big-' || input_tokens AND output_tokens = 2 * input_tokens AND "
                "status_code = CASE input_tokens % 3 WHEN 0 THEN 500 ELSE 200 END"),
              kRows);
}

// The request-log writer's commits change nothing the routing data holds, so
// they leave the change stamp alone; a commit by any other connection, before
// or after one of the writer's, still moves it.
TEST_F(UsageLogTest, OnlyCommitsOtherThanTheLogWritersMoveTheChangeStamp) {
    auto other = brindle::database::sqlite::Connection::open((home.home() / "brindle.db").string(),
                                                             brindle::database::sqlite::kReadWrite);
    ASSERT_TRUE(other);
    int n = 0;
    auto other_commit = [&] {
        ASSERT_TRUE(
            other->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('k', '" + std::to_string(++n) + "')"));
    };
    brindle::database::BatchWriter writer(db, one_batch());
    auto writer_commit = [&] {
        log_row(writer, "claude", "m", 1, 1);
        writer.flush();
    };
    // A running proxy takes the stamp on every request: the header watch is open and current.
    ASSERT_TRUE(db->change_stamp());
    ASSERT_TRUE(db->change_stamp());
    struct Case {
        const char* name;
        std::vector<std::function<void()>> steps;
        bool moves;
    };
    const std::vector<Case> cases = {
        {"one writer commit", {writer_commit}, false},
        {"several writer commits", {writer_commit, writer_commit, writer_commit}, false},
        {"another commit after the writer's", {writer_commit, other_commit}, true},
        {"another commit before the writer's", {other_commit, writer_commit}, true},
        {"another commit alone", {other_commit}, true},
    };
    for (const auto& c : cases) {
        auto before = db->change_stamp();
        ASSERT_TRUE(before) << c.name;
        for (const auto& step : c.steps) step();
        auto after = db->change_stamp();
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(*before != *after, c.moves) << c.name;
        // Once taken, the stamp stays until the next commit.
        EXPECT_EQ(*db->change_stamp(), *after) << c.name;
    }
    auto guard = db->lock();
    EXPECT_EQ(*guard->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs"), 6);
}
