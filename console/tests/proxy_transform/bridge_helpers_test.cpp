// The small pieces the proxy calls around the Gemini and Codex chat bridges:
// schema checks, shadow snapshots that stay unchanged, stream event helpers,
// tool-call item tests and the history lookups.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/codex_chat_common.h"
#include "proxy_transform/codex_chat_history.h"
#include "proxy_transform/gemini_schema.h"
#include "proxy_transform/gemini_shadow.h"
#include "proxy_transform/streaming_gemini.h"
#include "console/tests/common/json_text.h"

namespace {

using brindle::json::Value;
using namespace brindle::proxy_transform;

} // namespace

TEST(GeminiSchemaChecks, IdentifiersGoAndOnlyTheDialectIsCompatible) {
    using namespace gemini_schema;
    EXPECT_EQ(
        S(strip_schema_identifiers(J(
            R"({"$schema":"x","type":"object","properties":{"a":{"$id":"x","type":"string"}},"additionalProperties":false})"))),
        // a removed member's place goes to the last member, as map removal does everywhere
        R"({"additionalProperties":false,"type":"object","properties":{"a":{"type":"string"}}})");
    struct Case {
        const char* schema;
        bool unsupported;
    } cases[] = {{R"({"type":["string","null"]})", true},
                 {R"({"type":"string","nullable":true})", false},
                 {R"({"type":"object","additionalProperties":false})", true},
                 {R"({"items":[{"type":"string"}]})", true},
                 {R"({"anyOf":[{"type":"string"},{"const":1}]})", true},
                 {R"({})", false},
                 {R"([{"type":"string"},{"Type":"string"}])", true}};
    for (const auto& c : cases) EXPECT_EQ(has_unsupported_keywords(J(c.schema)), c.unsupported) << c.schema;
}

TEST(GeminiShadowSnapshot, IsACopyThatLaterRecordsNeverChange) {
    gemini_shadow::GeminiShadow store(4, 1);
    gemini_shadow::GeminiShadowToolCall bare{std::nullopt, "f", J(R"({"n":1,"x":1.0})"), std::nullopt};
    auto first = store.record_assistant_turn(
        "p", "s", J(R"({"parts":[{"functionCall":{"name":"f","args":{"n":1,"x":1.0}}}]})"), {bare});
    EXPECT_FALSE(store.lookup("p", "never"));
    auto looked = store.lookup("p", "s");
    ASSERT_TRUE(looked);
    store.record_assistant_turn("p", "s", J(R"({"parts":[{"text":"next"}]})"), {}); // pushes the first turn out
    ASSERT_EQ(looked->turns.size(), 1u);
    const auto& call = looked->turns[0].tool_calls.at(0);
    EXPECT_FALSE(call.id);
    EXPECT_FALSE(call.thought_signature);
    EXPECT_EQ(S(call.args), R"({"n":1,"x":1.0})");
    EXPECT_EQ(S(looked->turns[0].content), R"({"parts":[{"functionCall":{"name":"f","args":{"n":1,"x":1.0}}}]})");
    EXPECT_EQ(S(first.turns[0].content), S(looked->turns[0].content));
    EXPECT_EQ(S(store.lookup("p", "s")->turns[0].content), R"({"parts":[{"text":"next"}]})");
    auto key = gemini_shadow::shadow_key("a", "b");
    EXPECT_EQ(key.first, "a");
    EXPECT_EQ(key.second, "b");
}

TEST(GeminiStreamHelpers, StopReasonsEventsAndFunctionCalls) {
    using streaming_gemini::map_finish_reason;
    EXPECT_EQ(map_finish_reason("MAX_TOKENS", true, false), "max_tokens");
    EXPECT_EQ(map_finish_reason("STOP", true, false), "tool_use");
    EXPECT_EQ(map_finish_reason("STOP", false, true), "refusal");
    EXPECT_EQ(map_finish_reason("SAFETY", false, false), "refusal");
    EXPECT_EQ(map_finish_reason(std::nullopt, false, false), "end_turn");
    EXPECT_EQ(streaming_gemini::format_sse_event("ping", J(R"({"type":"ping"})")),
              "event: ping\ndata: {\"type\":\"ping\"}\n\n");

    transform_gemini::DeclaredToolParams declared;
    declared["lookup"] = transform_gemini::DeclaredParams{{"q"}, {"q"}};
    auto parts = J(
        R"([{"text":"a"},{"functionCall":{"id":"c1","name":"lookup","args":{"parameters":{"q":"x"}}},"thoughtSignature":"s"}])");
    auto calls = streaming_gemini::extract_function_calls(parts.as_array(), &declared);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, "c1");
    EXPECT_EQ(calls[0].thought_signature, "s");
    EXPECT_EQ(S(calls[0].args), R"({"q":"x"})");
    EXPECT_TRUE(streaming_gemini::extract_function_calls(J(R"([{"text":"only"}])").as_array(), &declared).empty());
}

TEST(CodexToolCallItems, TypeTestsEntriesAndHistoryLookups) {
    using namespace codex_chat_common;
    EXPECT_TRUE(is_tool_call_type("custom_tool_call"));
    EXPECT_FALSE(is_tool_call_type("Function_call"));
    EXPECT_FALSE(is_tool_call_type("function_call "));
    EXPECT_TRUE(is_tool_output_type("tool_search_output"));
    EXPECT_FALSE(is_tool_output_type("tool_search_call_output"));
    EXPECT_FALSE(tool_call_entry(J(R"({"type":"function_call","call_id":"  "})")));
    EXPECT_FALSE(tool_call_entry(J(R"({"type":"function_call","call_id":" ","id":"x"})")));
    EXPECT_FALSE(tool_call_entry(J(R"({"type":"message","id":"x"})")));
    auto entry = tool_call_entry(J(R"({"type":"function_call","call_id":" c1 ","name":"f"})"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->first, "c1");

    codex_chat_history::CodexChatResponseCalls first, second;
    for (const char* id : {"a", "b", "c"}) {
        first.order.push_back(id);
        first.calls[id] = J(std::string(R"({"type":"function_call","call_id":")") + id + R"(","from":"first"})");
    }
    second.order.push_back("b");
    second.calls["b"] = J(R"({"type":"function_call","call_id":"b","from":"second"})");
    codex_chat_history::StoredHistory history{first, &second};
    auto missing = codex_chat_history::collect_missing_tool_calls(history, {"a", "b", "c", "zz"}, {"c"});
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].first, "b");
    EXPECT_EQ(S(*missing[0].second.find("from")), R"("second")");
    EXPECT_EQ(missing[1].first, "a");
    EXPECT_EQ(S(*codex_chat_history::find_tool_call(history, "b")->find("from")), R"("second")");
    EXPECT_EQ(S(*codex_chat_history::find_tool_call(history, "a")->find("from")), R"("first")");
    EXPECT_FALSE(codex_chat_history::find_tool_call(history, "zz"));
}
