// Request shaping end to end: a real proxy in front of scripted upstreams,
// checking what reaches the provider and what comes back to the client.
#include <gtest/gtest.h>

#include <functional>

#include "database/dao/settings.h"
#include "fixture.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy/server/server.h"
#include "proxy/request/sign_in_hooks.h"
#include "raw_client.h"
#include "testing/http_server.h"

using namespace brindle;
using namespace brindle::proxy::request;
using namespace brindle::proxy::server;
using namespace std::chrono_literals;
using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

namespace {

class ShapingForwardTest : public proxytest::RunningProxyTest {
protected:
    void TearDown() override {
        server.reset();
        proxytest::RunningProxyTest::TearDown();
    }
    // A provider with these settings (JSON text), made current; `tweak` adjusts the record.
    void save(const std::string& app, const std::string& id, const std::string& settings,
              const std::function<void(core::Provider&)>& tweak = {}, bool current = true) {
        core::Provider p;
        p.id = id;
        p.name = "Provider " + id;
        auto parsed = json::parse(settings);
        ASSERT_TRUE(parsed) << settings;
        p.settings_config = *parsed;
        if (tweak) tweak(p);
        ASSERT_TRUE(database::dao::providers::save_provider(*db, app, p));
        if (current) make_current(app, id);
    }
    // A Claude-app provider that speaks Gemini natively.
    void save_gemini_native(const std::string& base) {
        save("claude", "g", claude_env(base), [](core::Provider& p) {
            p.meta.emplace();
            p.meta->api_format = "gemini_native";
        });
    }
    // A Codex provider that only speaks Chat Completions.
    void save_chat_codex(const std::string& base) {
        save(
            "codex", "x",
            R"({"auth":{"OPENAI_API_KEY":"key-x"},"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = \")" +
                base + R"(/v1\"\n"})",
            [](core::Provider& p) {
                p.meta.emplace();
                p.meta->api_format = "openai_chat";
            });
    }
    // Claude providers a (current, `a_extra` in its env) and b, in that failover order, failover on.
    void failover_pair(const HttpServer& a, const HttpServer& b, const std::string& a_extra = "") {
        save("claude", "a", claude_env(a.base_url(), a_extra), [](core::Provider& p) { p.sort_index = 1; });
        save(
            "claude", "b", claude_env(b.base_url()), [](core::Provider& p) { p.sort_index = 2; }, false);
        ASSERT_TRUE(database::dao::failover::add_to_failover_queue(*db, "claude", "a"));
        ASSERT_TRUE(database::dao::failover::add_to_failover_queue(*db, "claude", "b"));
        set_failover("claude", true);
    }
    static std::string claude_env(const std::string& base, const std::string& extra = "") {
        return R"({"env":{"ANTHROPIC_BASE_URL":")" + base + R"(","ANTHROPIC_AUTH_TOKEN":"key-1")" + extra + "}}";
    }
    static json::Value body_of(const RecordedRequest& r) {
        auto v = json::parse(r.body);
        EXPECT_TRUE(v) << r.body;
        return v ? *v : json::Value();
    }
};

const char* kChatAnswer =
    R"({"id":"c1","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1}})";

} // namespace

TEST_P(ShapingForwardTest, ClaudeBodyIsMappedFilteredAndSortedWithClaudeCodeHeaders) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message"})"));
    save("claude", "c", claude_env(upstream.base_url(), R"(,"ANTHROPIC_DEFAULT_SONNET_MODEL":"mapped-sonnet")"));
    start_proxy();

    auto a = post("/claude/v1/messages",
                  R"({"model":"claude-sonnet-4-5","_private":1,"messages":[{"role":"user","content":"q","_n":2}]})",
                  "anthropic-beta: tools-x\r\nx-request-id: client-id\r\nx-forwarded-for: 10.0.0.1\r\n");
    EXPECT_EQ(a.status, 200) << a.body;
    auto b = post("/v1/messages", R"({"model":"claude-haiku-4-5[1m]","messages":[]})");
    EXPECT_EQ(b.status, 200) << b.body;

    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"messages":[{"content":"q","role":"user"}],"model":"mapped-sonnet"})");
    EXPECT_EQ(seen[0].header("anthropic-beta"), "claude-code-20250219,tools-x");
    EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(seen[0].header("x-forwarded-for"), "10.0.0.1");
    EXPECT_FALSE(seen[0].header("x-request-id"));
    EXPECT_EQ(seen[1].body, R"({"messages":[],"model":"claude-haiku-4-5"})"); // only the sonnet key is set
    EXPECT_EQ(seen[1].header("anthropic-beta"), "claude-code-20250219");
}

// What the provider receives is the client's body mapped, filtered, sorted and
// written once, byte for byte, whatever order and spacing the client used.
TEST_P(ShapingForwardTest, UpstreamReceivesExactlyTheShapedBody) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message"})"));
    save("claude", "c", claude_env(upstream.base_url(), R"(,"ANTHROPIC_DEFAULT_SONNET_MODEL":"mapped-sonnet")"));
    start_proxy();
    struct Case {
        std::string body, upstream;
    } cases[] = {
        {R"({"max_tokens":1,"messages":[],"model":"m"})", R"({"max_tokens":1,"messages":[],"model":"m"})"},
        {R"({"model":"claude-sonnet-4-5","messages":[{"role":"user","content":"q"}],"max_tokens":8})",
         R"({"max_tokens":8,"messages":[{"content":"q","role":"user"}],"model":"mapped-sonnet"})"},
        {"{\n  \"messages\" : [ ],\n  \"_trace\" : { \"id\" : 1 },\n  \"model\" : \"m\"\n}",
         R"({"messages":[],"model":"m"})"},
        {R"({"model":"m","tools":[{"name":"t","input_schema":{"type":"object","properties":{"_arg":{"type":"string","_note":1}}}}],"messages":[]})",
         R"({"messages":[],"model":"m","tools":[{"input_schema":{"properties":{"_arg":{"type":"string"}},"type":"object"},"name":"t"}]})"},
        {R"({"model":"m","messages":[{"role":"user","content":"\u00e9 \ud83d\ude00 \"q\" \u0001"}],"temperature":1e0})",
         "{\"messages\":[{\"content\":\"\xc3\xa9 \xf0\x9f\x98\x80 \\\"q\\\" "
         "\\u0001\",\"role\":\"user\"}],\"model\":\"m\","
         "\"temperature\":1.0}"},
    };
    for (const auto& c : cases) {
        auto a = post("/v1/messages", c.body);
        EXPECT_EQ(a.status, 200) << a.body;
        auto seen = upstream.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().body, c.upstream) << c.body;
    }
    EXPECT_EQ(upstream.requests().size(), std::size(cases));

    // A body large enough to be kept parsed only is written from it the same way.
    const std::string text(17u << 20, 't');
    auto a = post("/v1/messages", R"({"model":"claude-sonnet-4-5","_p":1,"messages":[{"role":"user","content":")" +
                                      text + R"("}],"max_tokens":8})");
    EXPECT_EQ(a.status, 200) << a.body;
    const std::string expected =
        R"({"max_tokens":8,"messages":[{"content":")" + text + R"(","role":"user"}],"model":"mapped-sonnet"})";
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), std::size(cases) + 1);
    EXPECT_EQ(seen.back().body.size(), expected.size());
    EXPECT_TRUE(seen.back().body == expected) << seen.back().body.substr(0, 200);
}

// A body large enough to be kept parsed only still goes to a provider that
// speaks another format converted: a Chat Completions provider gets the system
// text as its first message and the user's text whole.
TEST_P(ShapingForwardTest, ALargeBodyToAProviderThatNeedsConversionIsConverted) {
    HttpServer upstream;
    upstream.on("POST", "/v1/chat/completions", ScriptedResponse::json(200, kChatAnswer));
    save("claude", "c", claude_env(upstream.base_url()), [](core::Provider& p) {
        p.meta.emplace();
        p.meta->api_format = "openai_chat";
    });
    start_proxy();
    const std::string text(17u << 20, 't');
    const std::string whole =
        R"({"model":"m","system":"be brief","max_tokens":8,"messages":[{"role":"user","content":")" + text + R"("}]})";
    // Laid out as it is read, and kept only as its value (a body that
    // begins with white space): either way it is converted.
    for (const std::string& sent : {whole, "  \n" + whole}) {
        SCOPED_TRACE(sent.substr(0, 12));
        const std::size_t before = upstream.request_count();
        auto a = post("/v1/messages", sent);
        EXPECT_EQ(a.status, 200) << a.body.substr(0, 200);
        auto answer = json::parse(a.body);
        ASSERT_TRUE(answer) << a.body.substr(0, 200);
        const json::Value* type = answer->find("type");
        EXPECT_TRUE(type && type->is_string() && type->as_string() == "message") << a.body.substr(0, 200);
        auto seen = upstream.requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().path(), "/v1/chat/completions");
        const json::Value body = body_of(seen.back());
        EXPECT_FALSE(body.find("system")) << "an Anthropic body reached a Chat provider";
        const json::Value* messages = body.find("messages");
        ASSERT_TRUE(messages && messages->is_array() && messages->as_array().size() == 2u);
        EXPECT_EQ(json::to_string(*messages->as_array()[0].find("role")), R"("system")");
        EXPECT_NE(json::to_string(messages->as_array()[0]).find("be brief"), std::string::npos);
        EXPECT_EQ(json::to_string(*messages->as_array()[1].find("role")), R"("user")");
        const json::Value* content = messages->as_array()[1].find("content");
        ASSERT_TRUE(content);
        EXPECT_NE(json::to_string(*content).find(text), std::string::npos);
    }
}

// An attempt shapes the body in place; the provider failed over to still starts
// from the client's own body, not from the first provider's mapping.
TEST_P(ShapingForwardTest, EachProviderOfAFailoverShapesTheClientsOwnBody) {
    HttpServer a, b;
    a.enqueue(ScriptedResponse::json(503, R"({"error":{"message":"overloaded"}})"));
    b.enqueue(ScriptedResponse::json(200, R"({"type":"message","id":"from-b"})"));
    failover_pair(a, b, R"(,"ANTHROPIC_DEFAULT_SONNET_MODEL":"mapped-a")");
    start_proxy();

    auto answer = post("/v1/messages", R"({"model":"claude-sonnet-4-5","_private":1,"messages":[]})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(a.request_count(), 1u);
    ASSERT_EQ(b.request_count(), 1u);
    EXPECT_EQ(a.requests()[0].body, R"({"messages":[],"model":"mapped-a"})");
    EXPECT_EQ(b.requests()[0].body, R"({"messages":[],"model":"claude-sonnet-4-5"})");
}

// A provider whose attempt converted the request and failed leaves the client's
// body as it came: the next one gets it as the client sent it, whether the
// listener kept it as its text or read it into a value.
TEST_P(ShapingForwardTest, TheProviderAfterAConvertedAttemptGetsTheClientsBodyAsItCame) {
    struct Form {
        const char* name;
        std::string body;
    };
    const std::vector<Form> forms = {
        {"written as the writer writes",
         R"({"model":"claude-sonnet-4-5","_private":1,"messages":[{"role":"user","content":"hi"}]})"},
        {"laid out by the client", "{\n  \"model\": \"claude-sonnet-4-5\", \"_private\": 1,\n  \"messages\": "
                                   "[{\"role\": \"user\", \"content\": \"hi\"}]\n}\n"},
    };
    int round = 0;
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        db = *database::Database::init_at(home.home() / ("f" + std::to_string(round++) + ".db"));
        HttpServer a, b;
        a.enqueue(ScriptedResponse::json(503, R"({"error":{"message":"overloaded"}})"));
        b.enqueue(ScriptedResponse::json(200, R"({"type":"message","id":"from-b"})"));
        save("claude", "a", claude_env(a.base_url()), [](core::Provider& p) {
            p.sort_index = 1;
            p.meta.emplace();
            p.meta->api_format = "openai_chat";
        });
        save(
            "claude", "b", claude_env(b.base_url()), [](core::Provider& p) { p.sort_index = 2; }, false);
        ASSERT_TRUE(database::dao::failover::add_to_failover_queue(*db, "claude", "a"));
        ASSERT_TRUE(database::dao::failover::add_to_failover_queue(*db, "claude", "b"));
        set_failover("claude", true);
        start_proxy();

        auto answer = post("/v1/messages", form.body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        ASSERT_EQ(a.request_count(), 1u);
        ASSERT_EQ(b.request_count(), 1u);
        EXPECT_EQ(a.requests()[0].target, "/v1/chat/completions");
        EXPECT_NE(a.requests()[0].body.find(R"("role":"user")"), std::string::npos) << a.requests()[0].body;
        EXPECT_EQ(b.requests()[0].body, R"({"messages":[{"content":"hi","role":"user"}],"model":"claude-sonnet-4-5"})");
        server.reset();
    }
}

TEST_P(ShapingForwardTest, BedrockProvidersGetThinkingBudgetAndCacheBreakpointsWhenEnabled) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message"})"));
    save("claude", "b", claude_env(upstream.base_url(), R"(,"CLAUDE_CODE_USE_BEDROCK":"1")"));
    start_proxy();
    std::string request = R"({"model":"claude-sonnet-4-5","max_tokens":8192,"system":"s","messages":[]})";
    ASSERT_EQ(post("/v1/messages", request).status, 200); // optimizer off by default
    ASSERT_TRUE(database::dao::settings::set_setting(*db, "optimizer_config", R"({"enabled":true,"cacheTtl":"5m"})"));
    ASSERT_EQ(post("/v1/messages", request).status, 200);

    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"max_tokens":8192,"messages":[],"model":"claude-sonnet-4-5","system":"s"})");
    EXPECT_EQ(
        seen[1].body,
        R"({"anthropic_beta":["interleaved-thinking-2025-05-14"],"max_tokens":8192,"messages":[],)"
        R"("model":"claude-sonnet-4-5","system":[{"cache_control":{"type":"ephemeral"},"text":"s","type":"text"}],)"
        R"("thinking":{"budget_tokens":8191,"type":"enabled"}})");
}

TEST_P(ShapingForwardTest, ThinkingSignatureRefusalIsRepairedOnceOnTheSameProvider) {
    const std::string refusal =
        R"({"type":"error","error":{"type":"invalid_request_error","message":"messages.1.content.0: Invalid `signature` in `thinking` block"}})";
    const std::string request = R"({"model":"m","thinking":{"type":"enabled","budget_tokens":2000},"messages":[
      {"role":"user","content":"q"},
      {"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"bad"},{"type":"text","text":"a"}]},
      {"role":"user","content":"again"}]})";
    struct Case {
        const char* name;
        int second_status;
    } cases[] = {{"repaired answer accepted", 200}, {"repaired answer refused too", 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db = *database::Database::init_at(home.home() / (std::string(c.name) + ".db"));
        HttpServer a, b;
        a.enqueue(ScriptedResponse::json(400, refusal));
        a.enqueue(c.second_status == 200 ? ScriptedResponse::json(200, R"({"type":"message","id":"ok"})")
                                         : ScriptedResponse::json(400, refusal));
        b.enqueue(ScriptedResponse::json(200, R"({"type":"message","id":"from-b"})"));
        failover_pair(a, b);
        start_proxy();

        auto answer = post("/v1/messages", request);
        auto seen = a.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_NE(seen[0].body.find("signature"), std::string::npos);
        EXPECT_EQ(seen[1].body.find("signature"), std::string::npos);
        EXPECT_EQ(seen[1].body.find(R"("type":"thinking")"), std::string::npos);
        EXPECT_NE(seen[1].body.find(R"("text":"a")"), std::string::npos);
        EXPECT_EQ(b.request_count(), 0u); // a second refusal ends the request; no failover
        if (c.second_status == 200) {
            EXPECT_EQ(answer.status, 200);
            EXPECT_NE(answer.body.find("\"ok\""), std::string::npos);
        } else {
            EXPECT_EQ(answer.status, 400);
            EXPECT_NE(answer.body.find("Invalid `signature`"), std::string::npos) << answer.body;
        }
        server.reset();
    }
}

TEST_P(ShapingForwardTest, ClaudeToGeminiRoundTripReplaysTheThoughtSignature) {
    HttpServer upstream;
    const std::string path = "/v1beta/models/gemini-2.5-pro:generateContent";
    upstream.on("POST", path, ScriptedResponse::json(200, R"({"candidates":[{"content":{"role":"model","parts":[
                {"functionCall":{"name":"lookup","args":{"q":"x"}},"thoughtSignature":"sig-1"}]},
                "finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":5,"totalTokenCount":9}})"));
    upstream.on("POST", path,
                ScriptedResponse::json(200, R"({"candidates":[{"content":{"role":"model","parts":[{"text":"done"}]},
                "finishReason":"STOP"}]})"));
    save_gemini_native(upstream.base_url());
    start_proxy();

    const std::string tools =
        R"("tools":[{"name":"lookup","input_schema":{"type":"object","properties":{"q":{"type":"string"}}}}])";
    const std::string session = "x-claude-code-session-id: conv-1\r\n";
    auto first = post(
        "/v1/messages?beta=true",
        R"({"model":"models/gemini-2.5-pro","messages":[{"role":"user","content":"find x"}],)" + tools + "}", session);
    ASSERT_EQ(first.status, 200) << first.body;
    auto answer = json::parse(first.body);
    ASSERT_TRUE(answer) << first.body;
    const json::Value* block = answer->find("content") ? answer->find("content")->at(0) : nullptr;
    ASSERT_TRUE(block && block->find("id")) << first.body;
    std::string call_id = block->find("id")->as_string();
    EXPECT_TRUE(call_id.starts_with("gemini_synth_")) << call_id;
    EXPECT_EQ(json::to_string(*answer->find("stop_reason")), R"("tool_use")");

    std::string second_body = R"({"model":"models/gemini-2.5-pro","messages":[{"role":"user","content":"find x"},
      {"role":"assistant","content":[{"type":"tool_use","id":")" +
                              call_id + R"(","name":"lookup","input":{"q":"x"}}]},
      {"role":"user","content":[{"type":"tool_result","tool_use_id":")" +
                              call_id + R"(","content":"42"}]}],)" + tools + "}";
    auto second = post("/v1/messages", second_body, session);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_NE(second.body.find("done"), std::string::npos);

    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, path); // the client's beta=true is not passed on
    EXPECT_EQ(seen[0].header("x-goog-api-key"), "key-1");
    EXPECT_FALSE(seen[0].header("x-api-key"));
    EXPECT_NE(seen[0].body.find("functionDeclarations"), std::string::npos);
    EXPECT_NE(seen[1].body.find("sig-1"), std::string::npos) << seen[1].body; // the model turn goes back signed
    EXPECT_EQ(seen[1].body.find("gemini_synth_"), std::string::npos) << seen[1].body;
}

// The stages only read the stored turns; the request that replays a session
// marks it used once it is built, so a session whose answer failed is still the
// last one the store lets go.
TEST_P(ShapingForwardTest, AGeminiSessionARequestReplaysStaysTheMostRecentlyUsed) {
    HttpServer upstream;
    const std::string path = "/v1beta/models/gemini-2.5-pro:generateContent";
    upstream.on("POST", path, ScriptedResponse::json(200, R"({"candidates":[{"content":{"role":"model","parts":[
                {"functionCall":{"name":"lookup","args":{"q":"x"}},"thoughtSignature":"sig-1"}]},
                "finishReason":"STOP"}]})"));
    upstream.on("POST", path, ScriptedResponse::json(500, R"({"error":{"message":"down"}})"));
    save_gemini_native(upstream.base_url());
    start_proxy();
    const std::string session = "x-claude-code-session-id: conv-1\r\n";
    auto first =
        post("/v1/messages", R"({"model":"gemini-2.5-pro","messages":[{"role":"user","content":"x"}]})", session);
    ASSERT_EQ(first.status, 200) << first.body;
    auto& shadow = server->state()->stores.gemini_shadow;
    ASSERT_TRUE(shadow.find_session("g", "conv-1"));
    // The store full, conv-1 the session used least recently.
    const auto limit = proxy_transform::gemini_shadow::GeminiShadow::kMaxSessions;
    for (std::size_t i = 0; shadow.session_count() < limit; ++i)
        shadow.record_turn("g", "filler-" + std::to_string(i), json::Value(json::Object{}), {});

    auto second = post("/v1/messages", R"({"model":"gemini-2.5-pro","messages":[{"role":"user","content":"x"},
        {"role":"assistant","content":"y"},{"role":"user","content":"z"}]})",
                       session);
    EXPECT_EQ(second.status, 500) << second.body;
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].body.find("sig-1"), std::string::npos) << seen[1].body; // the stored turn was replayed

    shadow.record_turn("g", "one-more", json::Value(json::Object{}), {});
    EXPECT_TRUE(shadow.find_session("g", "conv-1"));
    EXPECT_FALSE(shadow.find_session("g", "filler-0"));
}

TEST_P(ShapingForwardTest, StreamedClaudeToGeminiComesBackAsAnthropicEvents) {
    HttpServer upstream;
    upstream.on(
        "POST", "/v1beta/models/gemini-2.5-pro:streamGenerateContent",
        ScriptedResponse::sse(
            {{R"(data: {"candidates":[{"content":{"role":"model","parts":[{"text":"Hel"}]}}]})"
              "\n\n",
              0ms},
             {R"(data: {"candidates":[{"content":{"role":"model","parts":[{"text":"lo"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"totalTokenCount":5}})"
              "\n\n",
              0ms}}));
    save_gemini_native(upstream.base_url());
    start_proxy();
    auto a =
        post("/v1/messages", R"({"model":"gemini-2.5-pro","stream":true,"messages":[{"role":"user","content":"hi"}]})");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("text/event-stream"), std::string::npos);
    EXPECT_NE(a.body.find("event: message_start"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(R"("text":"Hel")"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(R"("text":"lo")"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("event: message_stop"), std::string::npos) << a.body;
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query(), "alt=sse");
    EXPECT_EQ(seen[0].header("accept-encoding"), "identity");
}

TEST_P(ShapingForwardTest, CodexToolOutputsGetTheirRecordedCallsBack) {
    const std::string tool_answer =
        R"({"id":"chat-1","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":null,
        "tool_calls":[{"id":"call_1","type":"function","function":{"name":"shell","arguments":"{\"cmd\":\"ls\"}"}}]},
        "finish_reason":"tool_calls"}]})";
    const std::vector<testing_support::BodyChunk> tool_stream = {
        {R"(data: {"id":"chat-1","choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"shell","arguments":"{\"cmd\":\"ls\"}"}}]}}]})"
         "\n\n",
         0ms},
        {R"(data: {"id":"chat-1","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"
         "\n\n",
         0ms},
        {"data: [DONE]\n\n", 0ms}};
    // The ways a client names its conversation: the session header, the
    // body's metadata, or only the prompt cache key (a session header of 20
    // characters or fewer does not count as a session).
    struct Naming {
        const char* name;
        std::string mine_header, mine_body, other_header, other_body;
    };
    const std::vector<Naming> namings = {
        {"session header", "session_id: " + std::string(24, 's') + "\r\n", "",
         "session_id: " + std::string(24, 'o') + "\r\n", ""},
        {"metadata session id", "", R"("metadata":{"session_id":"meta-session-mine"},)", "",
         R"("metadata":{"session_id":"meta-session-other"},)"},
        {"prompt cache key only", "", R"("prompt_cache_key":"cache-mine",)", "",
         R"("prompt_cache_key":"cache-other",)"},
        {"short session header and prompt cache key", "session_id: short-mine\r\n",
         R"("prompt_cache_key":"cache-mine",)", "session_id: short-other\r\n", R"("prompt_cache_key":"cache-other",)"},
    };
    int round = 0;
    for (const auto& naming : namings) {
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(std::string(naming.name) + (streamed ? ", streamed first answer" : ", buffered first answer"));
            db = *database::Database::init_at(home.home() / ("r" + std::to_string(round++) + ".db"));
            HttpServer upstream;
            upstream.on("POST", "/v1/chat/completions",
                        streamed ? ScriptedResponse::sse(tool_stream) : ScriptedResponse::json(200, tool_answer));
            upstream.on("POST", "/v1/chat/completions", ScriptedResponse::json(200, kChatAnswer));
            save_chat_codex(upstream.base_url());
            start_proxy();
            const std::string tools = R"("tools":[{"type":"function","name":"shell","parameters":{"type":"object"}}])";
            auto first = post("/v1/responses",
                              std::string(R"({"model":"m","input":"list files",)") + naming.mine_body +
                                  (streamed ? R"("stream":true,)" : "") + tools + "}",
                              naming.mine_header);
            ASSERT_EQ(first.status, 200) << first.body;
            EXPECT_NE(first.body.find(R"("call_id":"call_1")"), std::string::npos) << first.body;

            // The next turn carries only the tool output; the call it answers is put back.
            const std::string output_only =
                R"("input":[{"type":"function_call_output","call_id":"call_1","output":"a.txt"}],)" + tools + "}";
            auto second =
                post("/v1/responses", R"({"model":"m",)" + naming.mine_body + output_only, naming.mine_header);
            ASSERT_EQ(second.status, 200) << second.body;
            // Another conversation never borrows that call.
            auto other =
                post("/v1/responses", R"({"model":"m",)" + naming.other_body + output_only, naming.other_header);
            ASSERT_EQ(other.status, 200) << other.body;

            auto seen = upstream.requests();
            ASSERT_EQ(seen.size(), 3u);
            std::string text = json::to_string(body_of(seen[1]));
            auto call_at = text.find(R"("tool_calls")");
            auto output_at = text.find(R"("role":"tool")");
            ASSERT_NE(call_at, std::string::npos) << text;
            ASSERT_NE(output_at, std::string::npos) << text;
            EXPECT_LT(call_at, output_at);
            EXPECT_EQ(json::to_string(body_of(seen[2])).find(R"("tool_calls")"), std::string::npos);
            server.reset();
        }
    }
}

TEST_P(ShapingForwardTest, CopilotRequestsUseTheSignedInAccountAndCopilotModelNames) {
    HttpServer upstream;
    upstream.on("POST", "/chat/completions", ScriptedResponse::json(200, kChatAnswer));
    save("claude", "cp", R"({"env":{"ANTHROPIC_BASE_URL":"https://api.githubcopilot.com"}})", [](core::Provider& p) {
        p.meta.emplace();
        p.meta->provider_type = "github_copilot";
    });
    start_proxy();
    const std::string request =
        R"({"model":"claude-sonnet-4-5-20250929","metadata":{"user_id":"u_session_s1"},"messages":[{"role":"user","content":"hi"}]})";

    // Not signed in: the attempt fails before anything is sent.
    auto refused = post("/v1/messages", request);
    EXPECT_NE(refused.status, 200);
    EXPECT_NE(refused.body.find("GitHub Copilot 认证失败"), std::string::npos) << refused.body;
    EXPECT_EQ(upstream.request_count(), 0u);

    std::string base = upstream.base_url();
    sign_in_hooks::CopilotAccounts accounts;
    accounts.acquire = [base](const std::optional<std::string>&,
                              sign_in_hooks::Done<sign_in_hooks::CopilotSession> done) {
        using copilot_model_map::CopilotModel;
        done(sign_in_hooks::CopilotSession{
            "acct", std::string("tok-acct"), base,
            std::make_shared<const std::vector<CopilotModel>>(std::vector<CopilotModel>{
                {"claude-sonnet-4.5", "Sonnet", "Anthropic", true}, {"gpt-5", "GPT", "OpenAI", true}})});
    };
    server.reset();
    options.copilot = std::make_shared<const sign_in_hooks::CopilotAccounts>(accounts);
    start_proxy();
    auto a = post("/v1/messages", request, "anthropic-beta: x\r\nx-request-id: client\r\neditor-version: old\r\n");
    auto b = post("/v1/messages", request, "anthropic-beta: x\r\n");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(b.status, 200) << b.body;

    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-acct");
    EXPECT_EQ(seen[0].header("editor-version"), "vscode/1.110.1");
    EXPECT_EQ(seen[0].header("x-initiator"), "user");
    auto id = seen[0].header("x-request-id");
    ASSERT_TRUE(id);
    EXPECT_NE(*id, "client");
    EXPECT_EQ(seen[0].header("x-agent-task-id"), id);
    EXPECT_EQ(seen[1].header("x-request-id"), id); // same user turn, same session: same id
    EXPECT_TRUE(seen[0].header("x-interaction-id"));
    EXPECT_FALSE(seen[0].header("anthropic-beta"));
    auto body = body_of(seen[0]);
    // A warm-up (beta header, no tools, one plain user turn) goes to the cheap model.
    EXPECT_EQ(json::to_string(*body.find("model")), R"("gpt-5-mini")");
}

TEST_P(ShapingForwardTest, ProviderIgnoringTheStreamRequestIsConvertedAsAWholeAnswer) {
    HttpServer upstream;
    upstream.on(
        "POST", "/v1beta/models/gemini-2.5-pro:streamGenerateContent",
        ScriptedResponse::json(
            200, R"({"candidates":[{"content":{"role":"model","parts":[{"text":"whole"}]},"finishReason":"STOP"}]})"));
    save_gemini_native(upstream.base_url());
    start_proxy();
    auto a =
        post("/v1/messages", R"({"model":"gemini-2.5-pro","stream":true,"messages":[{"role":"user","content":"hi"}]})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.head.find("text/event-stream"), std::string::npos) << a.head;
    auto body = json::parse(a.body);
    ASSERT_TRUE(body) << a.body;
    EXPECT_EQ(json::to_string(*body->find("type")), R"("message")");
    EXPECT_NE(a.body.find("whole"), std::string::npos);
}

TEST_P(ShapingForwardTest, ProviderWithoutACredentialIsAskedWithoutOne) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message"})"));
    save("claude", "local", R"({"env":{"ANTHROPIC_BASE_URL":")" + upstream.base_url() + R"("}})");
    start_proxy();
    auto a = post("/v1/messages", R"({"model":"m","messages":[]})", "x-api-key: PROXY_MANAGED\r\n");
    EXPECT_EQ(a.status, 200) << a.body;
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].header("x-api-key"));
    EXPECT_FALSE(seen[0].header("authorization"));
}

// What the stages read of a provider (its address, its key, its wire format) is
// worked out once per record and kept; a provider changed while the proxy runs
// is read afresh by the next request.
TEST_P(ShapingForwardTest, AProviderChangedWhileTheProxyRunsReachesTheNextRequest) {
    HttpServer first, second;
    first.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"type":"message"})"));
    second.on("POST", "/v1/chat/completions", ScriptedResponse::json(200, kChatAnswer));
    save("claude", "c", claude_env(first.base_url()));
    start_proxy();
    const std::string body = R"({"model":"m","messages":[{"role":"user","content":"q"}]})";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(post("/v1/messages", body).status, 200);
    // The same provider, now at another address, with another key, speaking Chat Completions.
    save("claude", "c",
         R"({"env":{"ANTHROPIC_BASE_URL":")" + second.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"key-2"}})",
         [](core::Provider& p) {
             p.meta.emplace();
             p.meta->api_format = "openai_chat";
         });
    auto a = post("/v1/messages", body);
    EXPECT_EQ(a.status, 200) << a.body;
    auto before = first.requests(), after = second.requests();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(before[1].header("x-api-key"), "key-1");
    EXPECT_EQ(before[1].body, R"({"messages":[{"content":"q","role":"user"}],"model":"m"})");
    EXPECT_EQ(after[0].header("authorization"), "Bearer key-2");
    EXPECT_NE(a.body.find(R"("type":"message")"), std::string::npos) << a.body;
}

TEST_P(ShapingForwardTest, FailedAnswersOfConvertedProvidersComeBackInTheClientsFormat) {
    HttpServer upstream;
    upstream.on("POST", "/v1/chat/completions",
                ScriptedResponse::json(429, R"({"error":{"message":"slow down","type":"rate_limit","code":"rl"}})"));
    upstream.on(
        "POST", "/v1beta/models/gemini-2.5-pro:generateContent",
        ScriptedResponse::json(503, R"({"error":{"code":503,"message":"model overloaded","status":"UNAVAILABLE"}})"));
    save_chat_codex(upstream.base_url());
    save_gemini_native(upstream.base_url());
    start_proxy();

    auto codex = post("/v1/responses", R"({"model":"m","input":"hi"})");
    EXPECT_EQ(codex.status, 429);
    auto codex_body = json::parse(codex.body);
    ASSERT_TRUE(codex_body) << codex.body;
    EXPECT_EQ(json::to_string(*codex_body->find("error")->find("message")), R"("slow down")");
    EXPECT_EQ(json::to_string(*codex_body->find("error")->find("code")), R"("rl")");

    auto claude = post("/v1/messages", R"({"model":"gemini-2.5-pro","messages":[{"role":"user","content":"hi"}]})");
    EXPECT_EQ(claude.status, 503);
    auto claude_body = json::parse(claude.body);
    ASSERT_TRUE(claude_body) << claude.body;
    EXPECT_EQ(json::to_string(*claude_body->find("type")), R"("error")") << claude.body;
    EXPECT_NE(claude.body.find("model overloaded"), std::string::npos);
}

TEST_P(ShapingForwardTest, ChatGptAccountProviderWithoutSignInFailsBeforeSending) {
    save("claude", "oa", R"({"env":{}})", [](core::Provider& p) {
        p.meta.emplace();
        p.meta->provider_type = "codex_oauth";
    });
    start_proxy();
    auto a = post("/v1/messages", R"({"model":"gpt-5","messages":[{"role":"user","content":"hi"}]})",
                  "authorization: Bearer PROXY_MANAGED\r\n");
    EXPECT_EQ(a.status, 401) << a.body;
    EXPECT_NE(a.body.find("Codex OAuth 认证失败: 无可用的 ChatGPT 账号"), std::string::npos) << a.body;
}

BOTH_UPSTREAM_CLIENTS(ShapingForwardTest);
