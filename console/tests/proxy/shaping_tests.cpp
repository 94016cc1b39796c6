// Request shaping as pure functions: model mapping, Gemini URLs, the private
// member filter and key sorting, cache breakpoints, the thinking optimizer and
// rectifier, the Copilot optimizer and model map, endpoint and header rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../common/log_capture.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy/wire/body_filter.h"
#include "proxy/wire/body_layout.h"
#include "proxy/wire/body_text.h"
#include "proxy/request/cache_injector.h"
#include "proxy/request/copilot_model_map.h"
#include "proxy/request/copilot_optimizer.h"
#include "proxy/wire/gemini_url.h"
#include "proxy/request/model_mapper.h"
#include "proxy/request/request_builder.h"
#include "proxy/wire/session_id.h"
#include "proxy/request/thinking_optimizer.h"
#include "proxy/request/thinking_rectifier.h"
#include "proxy_transform/json_canonical.h"
#include "console/tests/common/json_text.h"

using namespace brindle;
using namespace brindle::proxy::wire;
using namespace brindle::proxy::request;
namespace request = brindle::proxy::request;
namespace wire = brindle::proxy::wire;

namespace {

// A text given and the text it becomes.
struct InOut {
    const char* in;
    const char* out;
};

core::Provider provider_with_env(std::string_view env) {
    core::Provider p;
    p.id = "p";
    p.name = "P";
    p.settings_config = J(std::string(R"({"env":)") + std::string(env) + "}");
    return p;
}

} // namespace

TEST(ModelMapping, PicksTheFamilyKeyThenTheDefaultModel) {
    struct Case {
        const char* env;
        const char* requested;
        const char* expected; // nullptr: unchanged
    } cases[] = {
        {R"({"ANTHROPIC_MODEL":"m-default"})", "claude-3-5-haiku", "m-default"},
        {R"({"ANTHROPIC_MODEL":"m-default"})", "claude-opus-4-1", "m-default"},
        {R"({"ANTHROPIC_DEFAULT_SONNET_MODEL":"s"})", "claude-haiku-4-5", nullptr},
        {R"({"ANTHROPIC_DEFAULT_SONNET_MODEL":"s"})", "claude-opus-4", nullptr},
        {R"({"ANTHROPIC_DEFAULT_SONNET_MODEL":"s"})", "claude-sonnet-4-5", "s"},
        {R"({"ANTHROPIC_DEFAULT_HAIKU_MODEL":"h","ANTHROPIC_MODEL":"d"})", "Claude-3-5-HAIKU-latest", "h"},
        {R"({"ANTHROPIC_DEFAULT_HAIKU_MODEL":"","ANTHROPIC_MODEL":"d"})", "claude-haiku", "d"},
        {R"({"ANTHROPIC_DEFAULT_OPUS_MODEL":"o","ANTHROPIC_DEFAULT_SONNET_MODEL":"s"})", "opus-sonnet-mix", "o"},
        {R"({"ANTHROPIC_MODEL":"same"})", "same", nullptr},
        {R"({"ANTHROPIC_MODEL":7})", "claude-sonnet", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env) + " " + c.requested);
        auto out = model_mapper::apply_model_mapping(J(std::string(R"({"model":")") + c.requested + R"(","x":1})"),
                                                     provider_with_env(c.env));
        EXPECT_EQ(out.requested_model, std::optional<std::string>(c.requested));
        if (c.expected) {
            EXPECT_EQ(out.mapped_model, std::optional<std::string>(c.expected));
            EXPECT_EQ(S(out.body), std::string(R"({"model":")") + c.expected + R"(","x":1})"); // keeps its place
        } else {
            EXPECT_FALSE(out.mapped_model);
            EXPECT_EQ(S(out.body), std::string(R"({"model":")") + c.requested + R"(","x":1})");
        }
    }
    auto no_model =
        model_mapper::apply_model_mapping(J(R"({"model":5})"), provider_with_env(R"({"ANTHROPIC_MODEL":"d"})"));
    EXPECT_FALSE(no_model.requested_model);
    EXPECT_EQ(S(no_model.body), R"({"model":5})");
}

TEST(ModelMapping, ContextWindowSuffixAndFamilies) {
    const InOut cases[] = {{"claude-sonnet-4-5[1m]", "claude-sonnet-4-5"},
                           {"claude-opus-4-6 [1M] ", "claude-opus-4-6"},
                           {"claude-haiku-4-5 ", "claude-haiku-4-5 "},
                           {"claude-x[1m]-beta", "claude-x[1m]-beta"},
                           {"[1m]", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(S(model_mapper::strip_context_window_suffix(json::Value::object({{"model", json::Value(c.in)}}))),
                  S(json::Value::object({{"model", json::Value(c.out)}})))
            << c.in;
    EXPECT_EQ(model_mapper::claude_model_family("Claude-OPUS-sonnet"), "sonnet");
    EXPECT_EQ(model_mapper::claude_model_family("claude-haiku-opus"), "haiku");
    EXPECT_FALSE(model_mapper::claude_model_family("gpt-5"));
    auto long_opus = model_mapper::matches_family_variant("opus", true);
    EXPECT_TRUE(long_opus("Claude-Opus-4.6-1M"));
    EXPECT_FALSE(long_opus("claude-opus-4.6"));
    EXPECT_FALSE(model_mapper::matches_family_variant("opus", false)("claude-opus-4.6-1m"));
}

TEST(GeminiUrl, BuildsTheMethodUrlFromEveryBaseShape) {
    const std::string o = "https://relay.example";
    const std::string g = "https://generativelanguage.googleapis.com";
    const std::string ep = "/v1beta/models/gemini-2.5-pro:generateContent";
    struct Case {
        std::string base, endpoint;
        bool full;
        std::string expected;
    } cases[] = {
        {o, ep, false, o + ep},
        {o + "/v1beta/", ep, false, o + ep},
        {o + "/api/v1", ep, false, o + "/api" + ep},
        {o + "/relay/v1beta/openai/chat/completions", ep, false, o + "/relay" + ep},
        {o + "/relay/v1beta/models/gemini-pro:generateContent", ep, false, o + "/relay" + ep},
        {o + "/relay/v1beta/models/gemini-pro:generateContent", ep, true, o + "/relay" + ep},
        {o + "/gemini?tenant=a", "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse", false,
         o + "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent?tenant=a&alt=sse"},
        {o + "/v1/projects/p1/locations/us-central1/publishers/google/models/gemini-2.5-pro:generateContent",
         ep + "?alt=sse", true,
         o + "/v1/projects/p1/locations/us-central1/publishers/google/models/gemini-2.5-pro:generateContent?alt=sse"},
        {o + "/custom/generate", ep, true, o + "/custom/generate"},
        {g + "/v1beta", ep, true, g + ep},
        {o + "/x/openai/responses", ep, true, o + "/x" + ep},
        {o + "/v1beta#frag", ep, false, o + ep},
        {"relay.local", ep, false, "relay.local" + ep},
        {o + "?a=1&&b=2", ep + "?&c=3", false, o + ep + "?a=1&b=2&c=3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gemini_url::build_generate_content_url(c.base, c.endpoint, c.full), c.expected) << c.base;
    EXPECT_EQ(gemini_url::normalize_model_name("/models/gemini-2.5-pro"), "gemini-2.5-pro");
    EXPECT_EQ(gemini_url::normalize_model_name("models/gemini-2.5-pro"), "gemini-2.5-pro");
    EXPECT_EQ(gemini_url::normalize_model_name("//models/x"), "/models/x");
}

TEST(GeminiUrl, MergesQueries) {
    namespace g = gemini_url;
    EXPECT_EQ(g::merge_query_strings(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(g::merge_query_strings(std::string_view(""), std::nullopt), std::nullopt);
    EXPECT_EQ(g::merge_query_strings(std::string_view("&&"), std::string_view("&")), std::nullopt);
    EXPECT_EQ(g::merge_query_strings(std::string_view("key=1&"), std::string_view("alt=sse")), "key=1&alt=sse");
    EXPECT_EQ(g::merge_query_strings(std::string_view("alt=sse"), std::string_view("alt=sse")), "alt=sse&alt=sse");
    EXPECT_EQ(g::merge_query_strings(std::string_view("a%26b&&c"), std::nullopt), "a%26b&c");
}

TEST(BodyFilter, DropsPrivateMembersButKeepsSchemaPropertyNames) {
    auto in = J(R"({"_top":1,"model":"m","metadata":{"_inner":2,"user_id":"u"},
    "messages":[{"role":"user","_note":"x","content":"hi"}],
    "tools":[{"name":"t","input_schema":{"type":"object","properties":{"_private_arg":{"type":"string"}},
      "$defs":{"_def":{"type":"string"}},"_extra":true}}]})");
    EXPECT_EQ(S(body_filter::filter_private_params(std::move(in))),
              R"({"model":"m","metadata":{"user_id":"u"},"messages":[{"role":"user","content":"hi"}],)"
              R"("tools":[{"name":"t","input_schema":{"type":"object","properties":{"_private_arg":{"type":"string"}},)"
              R"("$defs":{"_def":{"type":"string"}}}}]})");
}

TEST(CanonicalJson, SortsKeysAtEveryDepthWithoutReorderingArrays) {
    auto v = J(R"({"b":[{"z":1,"a":2},3],"ab":null,"a":{"y":true,"x":1.5}})");
    std::string once = S(proxy_transform::json_canonical::sort_keys_recursively(v));
    EXPECT_EQ(once, R"({"a":{"x":1.5,"y":true},"ab":null,"b":[{"a":2,"z":1},3]})");
    EXPECT_EQ(S(proxy_transform::json_canonical::sort_keys_recursively(J(once))), once);
    EXPECT_EQ(request::finalize_body(J(R"({"_x":1,"b":1,"a":{"_y":2,"c":3}})")).is_object(), true);
    EXPECT_EQ(S(request::finalize_body(J(R"({"_x":1,"b":1,"a":{"_y":2,"c":3}})"))), R"({"a":{"c":3},"b":1})");
    struct Case {
        std::optional<std::string> in; // nullopt: absent value
        std::string out;
    } args[] = {{std::nullopt, "{}"},
                {"   ", "{}"},
                {R"( { "b" : 1 , "a" : [ 2 ] } )", R"({"a":[2],"b":1})"},
                {"not json ", "not json "}};
    for (const auto& c : args) {
        if (!c.in) {
            EXPECT_EQ(proxy_transform::json_canonical::canonical_arguments(nullptr), c.out);
            continue;
        }
        json::Value text(*c.in);
        EXPECT_EQ(proxy_transform::json_canonical::canonical_arguments(&text), c.out) << *c.in;
    }
}

TEST(CacheInjector, AddsOneBreakpointPerPlaceUpToFour) {
    core::OptimizerConfig cfg;
    cfg.enabled = true;
    auto body = J(R"({"tools":[{"name":"a"},{"name":"b"}],"system":"be brief",
    "messages":[{"role":"user","content":[{"type":"text","text":"q"}]},
                {"role":"assistant","content":[{"type":"text","text":"a"},{"type":"thinking","thinking":"t"}]}]})");
    cache_injector::inject_cache_control(body, cfg);
    EXPECT_EQ(
        S(body),
        R"({"tools":[{"name":"a"},{"name":"b","cache_control":{"type":"ephemeral","ttl":"1h"}}],)"
        R"("system":[{"type":"text","text":"be brief","cache_control":{"type":"ephemeral","ttl":"1h"}}],)"
        R"("messages":[{"role":"user","content":[{"type":"text","text":"q"}]},)"
        R"({"role":"assistant","content":[{"type":"text","text":"a","cache_control":{"type":"ephemeral","ttl":"1h"}},)"
        R"({"type":"thinking","thinking":"t"}]}]})");

    // Four existing breakpoints: only their TTL is aligned; "5m" means no ttl member.
    cfg.cache_ttl = "5m";
    auto full = J(R"({"tools":[{"name":"a","cache_control":{"type":"ephemeral","ttl":"1h"}},{"name":"b"}],
    "system":[{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}],
    "messages":[{"role":"user","content":[{"type":"text","text":"1","cache_control":{"type":"ephemeral"}},
                                          {"type":"text","text":"2","cache_control":{"type":"ephemeral","ttl":"1h"}}]}]})");
    cache_injector::inject_cache_control(full, cfg);
    EXPECT_EQ(S(full).find("\"ttl\""), std::string::npos);
    EXPECT_EQ(S(full).find(R"({"name":"b","cache_control")"), std::string::npos);

    // Three existing: exactly one more, at the first place that qualifies (the last tool).
    cfg.cache_ttl = "1h";
    auto three = J(R"({"tools":[{"name":"b"}],"system":"s",
    "messages":[{"role":"user","content":[{"type":"text","text":"1","cache_control":{"type":"ephemeral"}},
      {"type":"text","text":"2","cache_control":{"type":"ephemeral"}},{"type":"text","text":"3","cache_control":{"type":"ephemeral"}}]}]})");
    cache_injector::inject_cache_control(three, cfg);
    std::string t = S(three);
    EXPECT_NE(t.find(R"({"name":"b","cache_control":{"type":"ephemeral","ttl":"1h"}})"), std::string::npos);
    EXPECT_NE(t.find(R"("system":"s")"), std::string::npos);
    EXPECT_EQ(S(cache_injector::cache_control_marker("5m")), R"({"type":"ephemeral"})");
}

TEST(ThinkingOptimizer, AdaptiveForNewestModelsBudgetForOthersNothingForHaiku) {
    core::OptimizerConfig cfg;
    cfg.enabled = true;
    const InOut cases[] = {
        {R"({"model":"claude-opus-4-6","thinking":{"type":"enabled","budget_tokens":5000}})",
         R"({"model":"claude-opus-4-6","thinking":{"type":"adaptive"},"output_config":{"effort":"max"},"anthropic_beta":["context-1m-2025-08-07"]})"},
        {R"({"model":"claude-haiku-4-5","max_tokens":10})", R"({"model":"claude-haiku-4-5","max_tokens":10})"},
        {R"({"model":"claude-sonnet-4-5","max_tokens":8192})",
         R"({"model":"claude-sonnet-4-5","max_tokens":8192,"thinking":{"type":"enabled","budget_tokens":8191},"anthropic_beta":["interleaved-thinking-2025-05-14"]})"},
        {R"({"model":"claude-sonnet-4-5"})",
         R"({"model":"claude-sonnet-4-5","thinking":{"type":"enabled","budget_tokens":16383},"anthropic_beta":["interleaved-thinking-2025-05-14"]})"},
        {R"({"model":"claude-sonnet-4-5","max_tokens":100,"thinking":{"type":"enabled","budget_tokens":500},"anthropic_beta":"x"})",
         R"({"model":"claude-sonnet-4-5","max_tokens":100,"thinking":{"type":"enabled","budget_tokens":500},"anthropic_beta":["interleaved-thinking-2025-05-14"]})"},
        {R"({"model":"claude-sonnet-4-5","thinking":{"type":"adaptive"},"anthropic_beta":["interleaved-thinking-2025-05-14"]})",
         R"({"model":"claude-sonnet-4-5","thinking":{"type":"adaptive"},"anthropic_beta":["interleaved-thinking-2025-05-14"]})"},
    };
    for (const auto& c : cases) {
        auto body = J(c.in);
        thinking_optimizer::optimize_thinking(body, cfg);
        EXPECT_EQ(S(body), c.out) << c.in;
    }
}

TEST(ThinkingRectifier, RepairsSignatureAndBudgetErrorsOnlyFor400And422) {
    core::RectifierConfig cfg;
    auto body = J(R"({"model":"m","thinking":{"type":"enabled","budget_tokens":2000},"messages":[
    {"role":"user","content":"q"},
    {"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"text","text":"a","signature":"x"}]}]})");
    std::string sig =
        R"({"error":{"message":"messages.1: The first assistant message must start with a thinking block"}})";
    auto fixed = thinking_rectifier::rectify_request(core::AppType::Claude, 400, sig, body, cfg);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(S(*fixed),
              R"({"model":"m","thinking":{"type":"enabled","budget_tokens":2000},"messages":[)"
              R"({"role":"user","content":"q"},{"role":"assistant","content":[{"type":"text","text":"a"}]}]})");
    EXPECT_FALSE(thinking_rectifier::rectify_request(core::AppType::Claude, 500, sig, body, cfg));
    EXPECT_FALSE(thinking_rectifier::rectify_request(core::AppType::Codex, 400, sig, body, cfg));
    cfg.request_thinking_signature = false;
    EXPECT_FALSE(thinking_rectifier::rectify_request(core::AppType::Claude, 400, sig, body, cfg));
    cfg = core::RectifierConfig{};

    // A tool-calling assistant turn without a thinking block: thinking is switched off.
    auto tool_turn = J(R"({"thinking":{"type":"enabled"},"messages":[
    {"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"x","input":{}}]}]})");
    auto off = thinking_rectifier::rectify_request(core::AppType::Claude, 400, "Illegal Request", tool_turn, cfg);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->find("thinking"));

    std::string budget = R"({"detail":"thinking.budget_tokens: Input should be greater than or equal to 1024"})";
    auto raised = thinking_rectifier::rectify_request(
        core::AppType::Claude, 422, budget,
        J(R"({"max_tokens":1000,"thinking":{"type":"enabled","budget_tokens":100}})"), cfg);
    ASSERT_TRUE(raised);
    EXPECT_EQ(S(*raised), R"({"max_tokens":64000,"thinking":{"type":"enabled","budget_tokens":32000}})");
    auto kept =
        thinking_rectifier::rectify_request(core::AppType::Claude, 422, budget, J(R"({"max_tokens":40000})"), cfg);
    ASSERT_TRUE(kept);
    EXPECT_EQ(S(*kept), R"({"max_tokens":40000,"thinking":{"type":"enabled","budget_tokens":32000}})");
    EXPECT_FALSE(thinking_rectifier::rectify_request(core::AppType::Claude, 422, budget,
                                                     J(R"({"thinking":{"type":"adaptive"}})"), cfg));
    EXPECT_FALSE(thinking_rectifier::rectify_request(
        core::AppType::Claude, 422, R"({"message":"budget_tokens must be >= 1024"})", J(R"({"max_tokens":1})"), cfg));
    // Already at the repaired values: nothing to change.
    EXPECT_FALSE(thinking_rectifier::rectify_request(
        core::AppType::Claude, 400, budget,
        J(R"({"max_tokens":64000,"thinking":{"type":"enabled","budget_tokens":32000}})"), cfg));
    EXPECT_FALSE(thinking_rectifier::error_text("\xff\xfe bad"));
    EXPECT_FALSE(thinking_rectifier::error_text("  "));
    EXPECT_EQ(thinking_rectifier::error_text(R"({"error":"plain"})"), "plain");
}

TEST(CopilotOptimizer, ClassifiesTurns) {
    using copilot_optimizer::classify_request;
    struct Case {
        const char* body;
        bool beta;
        const char* initiator;
        bool warmup, compact, subagent;
    } cases[] = {
        {R"({"messages":[{"role":"user","content":"hi"}]})", true, "user", true, false, false},
        {R"({"messages":[{"role":"user","content":"hi"}],"tools":[{"name":"x"}]})", true, "user", false, false, false},
        {R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a"}]}]})", false, "agent",
         false, false, false},
        {R"({"system":"You are a helpful AI assistant tasked with summarizing conversations.","messages":[{"role":"user","content":"x"}]})",
         true, "agent", false, true, false},
        {R"({"messages":[{"role":"user","content":"Pending Tasks: a Current Work: b"}]})", false, "agent", false, true,
         false},
        {R"({"metadata":{"user_id":"u_agent_1"},"messages":[{"role":"assistant","content":"x"}]})", false, "agent",
         false, false, true},
        {R"({"messages":[]})", true, "user", true, false, false},
    };
    for (const auto& c : cases) {
        auto r = classify_request(J(c.body), c.beta, true, true);
        EXPECT_EQ(r.initiator, c.initiator) << c.body;
        EXPECT_EQ(r.is_warmup, c.warmup) << c.body;
        EXPECT_EQ(r.is_compact, c.compact) << c.body;
        EXPECT_EQ(r.is_subagent, c.subagent) << c.body;
    }
}

TEST(CopilotOptimizer, RepairsToolResultsAndDerivesStableIds) {
    auto fixed = copilot_optimizer::fix_orphan_tool_results(J(R"({"messages":[
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"first"}]},
    {"role":"assistant","content":[{"type":"tool_use","id":"t1"}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"},
                              {"type":"tool_result","tool_use_id":"t9","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"again"}]}]})"));
    EXPECT_EQ(S(fixed), R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"first"}]},)"
                        R"({"role":"assistant","content":[{"type":"tool_use","id":"t1"}]},)"
                        R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"},)"
                        R"({"type":"text","text":"[Tool result for t9]: a\nb"}]},)"
                        R"({"role":"user","content":[{"type":"text","text":"[Tool result for t1]: again"}]}]})");

    auto merged = copilot_optimizer::merge_tool_results(J(R"({"messages":[
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"A"},{"type":"tool_result","tool_use_id":"b","content":[]},
                              {"type":"text","text":"one"},{"type":"text","text":"  "}]},
    {"role":"user","cache":1,"content":[{"type":"tool_result","tool_use_id":"c"}]},
    {"role":"assistant","content":"x"}]})"));
    EXPECT_EQ(S(merged),
              R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"A\none"},)"
              R"({"type":"tool_result","tool_use_id":"b","content":[]},{"type":"tool_result","tool_use_id":"c"}]},)"
              R"({"role":"assistant","content":"x"}]})");

    auto a = J(
        R"({"messages":[{"role":"user","content":"old"},{"role":"user","content":[{"type":"text","text":"now","cache_control":{"type":"ephemeral"}}]}]})");
    auto b = J(
        R"({"messages":[{"role":"user","content":"different history"},{"role":"user","content":[{"type":"text","text":"now"}]}]})");
    std::string id = copilot_optimizer::deterministic_request_id(a, "sess");
    EXPECT_EQ(id, copilot_optimizer::deterministic_request_id(b, "sess"));
    EXPECT_NE(id, copilot_optimizer::deterministic_request_id(b, "other"));
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    EXPECT_FALSE(copilot_optimizer::interaction_id(""));
    EXPECT_EQ(copilot_optimizer::interaction_id("k"), copilot_optimizer::interaction_id("k"));
    EXPECT_EQ(copilot_optimizer::session_key(J(R"({"metadata":{"user_id":"user_x_session_abc"}})"), std::nullopt),
              "abc");
    EXPECT_EQ(copilot_optimizer::session_key(J(R"({"metadata":{"user_id":"u_session_"}})"), std::nullopt),
              "u_session_");
    EXPECT_EQ(copilot_optimizer::session_key(J(R"({})"), "hdr"), "hdr");
    EXPECT_EQ(copilot_optimizer::session_key(J(R"({})"), "h\xc3\xa9"), "");

    core::CopilotOptimizerConfig cfg;
    auto warm = J(R"({"model":"claude-sonnet-4.5","messages":[{"role":"user","content":"hi"},
    {"role":"assistant","content":[{"type":"thinking","thinking":"x"},{"type":"text","text":"y"}]},{"role":"user","content":"go"}]})");
    auto client = warm;
    auto meta = copilot_optimizer::optimize(warm, client, true, std::nullopt, cfg);
    EXPECT_TRUE(meta.is_warmup);
    EXPECT_EQ(S(*warm.find("model")), R"("gpt-5-mini")");
    EXPECT_EQ(S(warm).find("thinking"), std::string::npos);
    EXPECT_TRUE(meta.request_id);
    EXPECT_FALSE(meta.interaction_id);
}

TEST(CopilotModelMap, NormalisesAndResolvesAgainstTheAccountsModels) {
    using namespace copilot_model_map;
    // `out` nullptr: none.
    const InOut names[] = {{"claude-sonnet-4-5-20250929", "claude-sonnet-4.5"},
                           {"claude-opus-4-1-20250805", "claude-opus-4.1"},
                           {"claude-haiku-4-5", "claude-haiku-4.5"},
                           {"claude-sonnet-4-5[1m]", "claude-sonnet-4.5-1m"},
                           {"claude-sonnet-4.5[1m]", "claude-sonnet-4.5-1m"},
                           {"Claude-Sonnet-4-5", "Claude-Sonnet-4.5"},
                           {"claude-sonnet-4.5", nullptr},
                           {"claude-sonnet-4-20250514", nullptr},
                           {"claude-3-5-sonnet-20241022", nullptr},
                           {"gpt-5", nullptr}};
    for (const auto& c : names) {
        auto got = normalize_claude_model_name(c.in);
        if (c.out) EXPECT_EQ(got, std::optional<std::string>(c.out)) << c.in;
        else EXPECT_FALSE(got) << c.in << " -> " << got.value_or("");
    }
    std::vector<CopilotModel> list;
    for (const char* id :
         {"claude-sonnet-4", "claude-sonnet-4.5", "claude-opus-4.1", "claude-haiku-4.5", "claude-opus-4.6-1m", "gpt-5"})
        list.push_back(CopilotModel{id, id, "anthropic", true});
    const InOut resolves[] = {{"claude-sonnet-4-5-20250929", "claude-sonnet-4.5"},
                              {"claude-sonnet-4-20250514", "claude-sonnet-4.5"},
                              {"claude-3-5-haiku-20241022", "claude-haiku-4.5"},
                              {"claude-opus-4-20250514", "claude-opus-4.1"},
                              {"claude-opus-4-6[1m]", "claude-opus-4.6-1m"},
                              {"claude-sonnet-4-5[1m]", "claude-sonnet-4.5"},
                              {"claude-sonnet-4.5", nullptr},
                              {"gpt-4o", nullptr}};
    for (const auto& c : resolves) {
        auto got = resolve_available_model(c.in, list);
        if (c.out) EXPECT_EQ(got, std::optional<std::string>(c.out)) << c.in;
        else EXPECT_FALSE(got) << c.in;
    }
    EXPECT_FALSE(model_family_version("claude-3.5-sonnet"));
    list.push_back(CopilotModel{"claude-sonnet-4.5-preview", "", "", true});
    EXPECT_EQ(resolve_available_model("claude-sonnet-4", std::vector<CopilotModel>{list[1], list.back()}),
              "claude-sonnet-4.5-preview"); // same version: the later entry
    {
        // The rewrite is logged at debug level under the model map's target.
        testsupport::LogCapture log("%l: %v");
        EXPECT_EQ(S(normalize_request_model(J(R"({"model":"claude-haiku-4-5"})"))), R"({"model":"claude-haiku-4.5"})");
        EXPECT_EQ(S(normalize_request_model(J(R"({"model":"claude-haiku-4.5"})"))), R"({"model":"claude-haiku-4.5"})");
        EXPECT_EQ(log.text(), "debug: [brindle_lib::proxy::providers::copilot_model_map] [CopilotNormalizer] "
                              "claude-haiku-4-5 → claude-haiku-4.5\n");
    }
    EXPECT_EQ(S(normalize_request_model(J(R"(["claude-haiku-4-5"])"))), R"(["claude-haiku-4-5"])");
}

TEST(RequestBuilder, EndpointsUrlsAndHeaders) {
    auto body = J(R"({"model":"models/gemini-2.5-pro","stream":true})");
    struct Case {
        const char* client;
        const char* format;
        bool copilot;
        const char* expected;
    } cases[] = {
        {"/claude/v1/messages?beta=true&foo=1", "openai_chat", false, "/v1/chat/completions?foo=1"},
        {"/v1/messages?beta=true&foo=1", "openai_chat", true, "/chat/completions?foo=1"},
        {"/v1/messages?beta=true", "openai_responses", false, "/v1/responses"},
        {"/v1/messages", "gemini_native", false, "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse"},
        {"/v1/messages?alt=json", "gemini_native", false,
         "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=json"},
        {"/v1/messages?ALT=json", "gemini_native", false,
         "/v1beta/models/gemini-2.5-pro:streamGenerateContent?ALT=json&alt=sse"},
        {"/v1/other", "openai_chat", false, "/v1/other"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request::resolve_claude_endpoint(c.client, c.format, c.copilot, body), c.expected) << c.client;
    EXPECT_EQ(request::resolve_claude_endpoint("/v1/messages", "gemini_native", false, J(R"({})")),
              "/v1beta/models/unknown:generateContent");

    EXPECT_EQ(request::join_full_url("https://h/x", std::nullopt), "https://h/x");
    EXPECT_EQ(request::join_full_url("https://h/x", "a=1"), "https://h/x?a=1");
    EXPECT_EQ(request::join_full_url("https://h/x?k=v", "a=1"), "https://h/x?k=v&a=1");
    EXPECT_EQ(request::join_full_url("https://h/x?", "a=1"), "https://h/x?a=1");
    EXPECT_EQ(request::chat_completions_endpoint("/responses?x=1"), "/chat/completions?x=1");
    EXPECT_EQ(request::chat_completions_endpoint("/responses?"), "/chat/completions");

    auto session = request::codex_session_headers(" abc ");
    ASSERT_EQ(session.size(), 3u);
    EXPECT_EQ(session[0], (std::pair<std::string, std::string>{"session_id", "abc"}));
    EXPECT_EQ(session[2], (std::pair<std::string, std::string>{"x-codex-window-id", "abc:0"}));
    EXPECT_TRUE(request::codex_session_headers("   ").empty());

    HeaderList placeholder{{"Authorization", "Bearer PROXY_MANAGED"}};
    EXPECT_TRUE(request::check_managed_placeholder("https://api.githubcopilot.com/chat/completions", placeholder));
    EXPECT_TRUE(request::check_managed_placeholder("https://chatgpt.com/backend-api/codex/responses", placeholder));
    EXPECT_FALSE(request::check_managed_placeholder("https://chatgpt.com/other", placeholder));
    // The guarded hosts in any case, with a port or credentials; hosts that only look like them pass.
    for (const auto& [url, guarded] :
         std::vector<std::pair<std::string, bool>>{{"https://API.GitHubCopilot.COM/chat/completions", true},
                                                   {"https://githubcopilot.com/x", true},
                                                   {"https://u:p@api.githubcopilot.com:443/x", true},
                                                   {"https://ChatGPT.com/backend-api/codex/responses", true},
                                                   {"https://xgithubcopilot.com/x", false},
                                                   {"https://githubcopilot.com.example/x", false},
                                                   {"https://.githubcopilot.co/x", false},
                                                   {"https://chatgpt.co/backend-api/codex", false},
                                                   {"https://[::1]:8080/backend-api/codex", false}})
        EXPECT_EQ(request::check_managed_placeholder(url, placeholder).has_value(), guarded) << url;
    EXPECT_FALSE(
        request::check_managed_placeholder("https://api.githubcopilot.com/x", {{"Authorization", "Bearer t"}}));

    EXPECT_TRUE(request::is_dropped_client_header("X-Amzn-Trace-Id"));
    EXPECT_TRUE(request::is_copilot_header_name("Editor-Version"));
    EXPECT_FALSE(request::is_dropped_client_header("x-custom"));
}

TEST(SessionId, HeadersThenMetadataThenGenerated) {
    using wire::extract_session_id;
    using wire::SessionIdSource;
    HeaderList claude{{"x-claude-code-session-id", "b\xc3\xa9"}, {"claude-code-session-id", "plain"}};
    EXPECT_EQ(extract_session_id(claude, J("{}"), "claude").id, "plain");
    std::string twenty(20, 'x');
    auto codex20 = extract_session_id({{"session_id", twenty}}, J("{}"), "codex");
    EXPECT_EQ(codex20.source, SessionIdSource::Generated);
    EXPECT_EQ(extract_session_id({{"session_id", twenty + "y"}}, J("{}"), "codex").id, "codex_" + twenty + "y");
    EXPECT_EQ(extract_session_id({}, J(R"({"metadata":{"session_id":"abcde"}})"), "codex").id, "abcde");
    EXPECT_EQ(extract_session_id({}, J(R"({"metadata":{"session_id":"abcdefghijk"}})"), "codex").id,
              "codex_abcdefghijk");
    EXPECT_EQ(extract_session_id({}, J(R"({"metadata":{"user_id":"u_session_","session_id":"s"}})"), "gemini").id, "s");
    EXPECT_FALSE(extract_session_id({}, J("{}"), "claude").provided_by_client());
}

TEST(BodyTextTest, WritesWhatTheJsonWriterWritesAndCountsItsCharacters) {
    // A long text whose multi-byte characters and escapes straddle the pieces it is measured in.
    std::string long_text;
    while (long_text.size() < 200'000) long_text += "ab\"\xc3\xa9\n\x01\xe6\xbc\xa2\xf0\x9f\x98\x80/";
    const std::string cases[] = {
        "{}",
        "[]",
        "null",
        R"({"a":[1,-2,3.5,1e300,true,false,null,{},[]],"b":{"c":"d"}})",
        R"({"t":"quote \" backslash \\ tab \t nl \n bell \u0007 del \u007f","u":"中文 é 😀"})",
        R"({"e":"\b\f\r\u0000\u001f\"\"\\","\n":"\u0001"})",
        R"({"中":"键","":""})",
        R"([[[["deep"]]],"x",0])",
    };
    auto check = [](json::Value v) {
        std::string expected = json::to_string(v);
        std::uint64_t chars = 0;
        for (char c : expected) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_EQ(text_chars(v), chars) << expected.substr(0, 200);
        EXPECT_EQ(consume_to_text(std::move(v)), expected) << expected.substr(0, 200);
    };
    for (const auto& text : cases) check(J(text));
    check(json::Value::object({{"model", json::Value("m")}, {"content", json::Value(long_text)}}));
    // Nothing but continuing bytes between the starts, for longer than a count of them can grow unchecked.
    std::string emoji;
    while (emoji.size() < 20'000) emoji += "ð";
    check(json::Value(emoji));
}

// The text sent upstream is written in one walk; it must be exactly what filtering,
// sorting and writing one after the other give, for bodies in order and out of it.
TEST(ShapedTextTest, IsTheFilteredSortedBodyWrittenOnce) {
    std::string many = "{";
    for (int i = 40; i > 0; --i) many += (i == 40 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
    many += ",\"_hidden\":0}";
    std::string long_text(300'000, 'x'); // measured rather than sized from the hint
    struct Case {
        std::string in, out;
    } cases[] = {
        {R"({"a":1,"b":[1,2],"c":{"d":"x"}})", R"({"a":1,"b":[1,2],"c":{"d":"x"}})"},
        {R"({"z":1,"a":{"y":2,"b":3}})", R"({"a":{"b":3,"y":2},"z":1})"},
        {R"({"_p":1,"m":[{"_q":2,"k":"v"},[{"_r":3}]],"a":0})", R"({"a":0,"m":[{"k":"v"},[{}]]})"},
        {R"({"tools":[{"input_schema":{"properties":{"_id":{"type":"string","_x":1},"b":{}},"_y":1}}]})",
         R"({"tools":[{"input_schema":{"properties":{"_id":{"type":"string"},"b":{}}}}]})"},
        {R"({"$defs":{"_d":{"_e":1}},"definitions":{"_f":[]},"patternProperties":{"_g":0}})",
         R"({"$defs":{"_d":{}},"definitions":{"_f":[]},"patternProperties":{"_g":0}})"},
        {"{ \"b\" : 1 ,\n \"a\" : [ 2 , { \"d\" : null , \"c\" : true } ] }", R"({"a":[2,{"c":true,"d":null}],"b":1})"},
        {R"({"t":"nl \n quote \" \u0001 \u00e9 \ud83d\ude00","e":"","B":"upper before lower"})",
         "{\"B\":\"upper before lower\",\"e\":\"\",\"t\":\"nl \\n quote \\\" \\u0001 \xc3\xa9 \xf0\x9f\x98\x80\"}"},
        {R"({"i":-5,"u":18446744073709551615,"f":1.5,"g":1e2,"z":0})",
         R"({"f":1.5,"g":100.0,"i":-5,"u":18446744073709551615,"z":0})"},
        {R"({"o":{},"a":[],"_":{}})", R"({"a":[],"o":{}})"},
        {"{\"\xe4\xb8\xad\":1,\"a\":2,\"\":3}", "{\"\":3,\"a\":2,\"\xe4\xb8\xad\":1}"},
        {many, ""},
        {R"({"b":")" + long_text + R"(","a":1})", R"({"a":1,"b":")" + long_text + R"("})"},
    };
    for (const auto& c : cases) {
        std::string expected = c.out;
        if (expected.empty()) { // too long to spell out: the members in byte order, the private one gone
            std::vector<std::string> keys;
            for (int i = 1; i <= 40; ++i) keys.push_back("k" + std::to_string(i));
            std::sort(keys.begin(), keys.end());
            expected = "{";
            for (const auto& k : keys) expected += (expected.size() > 1 ? ",\"" : "\"") + k + "\":" + k.substr(1);
            expected += "}";
        }
        EXPECT_EQ(shaped_text(J(c.in), c.in.size()), expected) << c.in.substr(0, 200);
        EXPECT_EQ(shaped_text(J(c.in)), expected) << c.in.substr(0, 200); // no hint: measured
        EXPECT_EQ(consume_to_text(request::finalize_body(J(c.in))), expected) << c.in.substr(0, 200);
        const json::Value kept = J(c.in);
        EXPECT_EQ(shaped_text_of(kept, nullptr), expected) << c.in.substr(0, 200);
        EXPECT_EQ(kept, J(c.in)); // written from, left as it was
    }
    // Only the top-level model is written as given.
    const json::Value kept = J(R"({"x":{"model":"inner"},"model":"client","_p":1})");
    const json::Value mapped("mapped");
    EXPECT_EQ(shaped_text_of(kept, &mapped), R"({"model":"mapped","x":{"model":"inner"}})");
}

// A body written as the JSON writer writes is laid out and its upstream text put
// together from its bytes; it must be exactly what the value's road writes. Any
// other body is not laid out (it goes the value's road).
TEST(BodyLayoutTest, PutsTogetherWhatTheValuesRoadWritesAndLaysOutOnlyTheWritersForm) {
    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "{\"a\":";
    deep += "1";
    for (int i = 0; i < 70; ++i) deep += "}";
    std::string long_text(100'000, 'x');
    long_text += "\xc3\xa9";
    // What stops a long text, past the first steps of its walk.
    auto far_in = [](std::string_view what) {
        return R"({"a":")" + std::string(150, 'x') + std::string(what) + R"(yz"})";
    };
    struct Case {
        const char* what;
        std::string text;
        bool laid_out;
    } cases[] = {
        {"in order", R"({"a":1,"b":[1,2],"c":{"d":"x"}})", true},
        {"out of order at depth", R"({"z":1,"a":{"y":2,"b":[{"d":0,"c":{"f":1,"e":2}}]}})", true},
        {"the bench's body", R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"hi"}],"pad":"xx"})",
         true},
        {"private members at depth", R"({"_p":1,"m":[{"_q":2,"k":"v"},[{"_r":3}]],"a":0})", true},
        {"private members in order", R"({"_a":1,"b":{"_c":{"d":1}}})", true},
        {"schema maps keep theirs",
         R"({"tools":[{"input_schema":{"properties":{"_id":{"type":"string","_x":1},"b":{}},"_y":1}}]})", true},
        {"the other schema maps", R"({"$defs":{"_d":{"_e":1}},"definitions":{"_f":[]},"patternProperties":{"_g":0}})",
         true},
        {"the writer's escapes",
         R"({"t":"nl \n tab \t quote \" back \\ bell \u0007 us \u001f nul \u0000 del )"
         "\x7f"
         R"(","b":"\b\f\r"})",
         true},
        {"unicode keys and texts", "{\"\xe4\xb8\xad\":\"\xf0\x9f\x98\x80\",\"a\":\"\xc3\xa9\",\"\":3}", true},
        {"numbers as written", R"({"i":-5,"z":0,"f":1.5,"g":0.7,"h":-0.0,"k":1.0,"l":1.5e-7,"m":123456789012345678})",
         true},
        {"a long text", R"({"b":")" + long_text + R"(","a":1})", true},
        {"empty containers", R"({"o":{},"a":[],"_":{},"n":[[],{}]})", true},
        {"literals", R"({"t":true,"f":false,"n":null})", true},
        {"a head of every kind",
         "{\"model\":\"a\\\"b\\u0001\xc3\xa9\",\"stream\":true,\"metadata\":{\"user_id\":\"u\"},\"tools\":[],"
         "\"prompt_cache_key\":\"\"}",
         true},
        {"a character far in a long text", far_in("\xe4\xb8\xad"), true},
        {"an escape far in a long text", far_in("\\n"), true},
        {"bad UTF-8 far in a long text", far_in("\xe4\xb8"), false},
        {"a raw control character far in a long text", far_in("\x1f"), false},
        {"a repeated key", R"({"a":1,"a":2})", false},
        {"a repeated key out of order", R"({"b":1,"a":2,"b":3})", false},
        {"a repeated key at depth", R"({"x":{"k":1,"k":2}})", false},
        {"white space", R"({"a": 1})", false},
        {"a line break between members", "{\"a\":1,\n\"b\":2}", false},
        {"an escaped slash", R"({"a":"\/"})", false},
        {"a letter escaped", R"({"a":"\u0041"})", false},
        {"an escape the writer names", R"({"a":"\u000a"})", false},
        {"an upper-case escape", R"({"a":"\u001F"})", false},
        {"a surrogate pair", R"({"a":"\ud83d\ude00"})", false},
        {"an escaped key", R"({"a\n":1})", false},
        {"an exponent the writer leaves out", R"({"g":1e2})", false},
        {"minus zero", R"({"z":-0})", false},
        {"a whole number too long", R"({"u":18446744073709551615})", false},
        {"a float written longer", R"({"f":1.50})", false},
        {"nesting past the layout's depth", deep, false},
        {"not an object", R"([1,2])", false},
        {"text after the object", R"({"a":1}x)", false},
        {"cut off", R"({"a":1)", false},
        {"bad UTF-8", "{\"a\":\"\xc3\"}", false},
        {"a raw control character", "{\"a\":\"\x01\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto layout = BodyLayout::of(c.text);
        EXPECT_EQ(layout.has_value(), c.laid_out);
        if (!layout) continue;
        const json::Value parsed = J(c.text);
        EXPECT_EQ(layout->shaped(c.text, nullptr), shaped_text_of(parsed, nullptr));
        EXPECT_EQ(layout->chars(), text_chars(parsed));
        const json::Value mapped("mapped");
        EXPECT_EQ(layout->shaped(c.text, &mapped), shaped_text_of(parsed, &mapped));
        // The members the request's context reads, as the value holds them.
        const json::Value head = layout->head_members(c.text);
        for (const char* key : {"model", "stream", "metadata", "tools", "prompt_cache_key"}) {
            const json::Value* want = parsed.find(key);
            const json::Value* got = head.find(key);
            ASSERT_EQ(want != nullptr, got != nullptr) << key;
            if (want) {
                EXPECT_EQ(*got, *want) << key;
            }
        }
    }
    // A model the mapping changed is written in its place, at the top level alone.
    const std::string body = R"({"x":{"model":"inner"},"model":"client","_p":1})";
    const json::Value mapped("mapped");
    EXPECT_EQ(BodyLayout::of(body)->shaped(body, &mapped), R"({"model":"mapped","x":{"model":"inner"}})");
    const std::string head_body = R"({"stream":true,"model":"m","metadata":{"user_id":"u"},"other":[1]})";
    EXPECT_EQ(S(BodyLayout::of(head_body)->head_members(head_body)), // in the members' upstream order
              R"({"metadata":{"user_id":"u"},"model":"m","stream":true})");
}
