// The small operations the converters are built from, case by case.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/codex_chat_common.h"
#include "proxy_transform/ids.h"
#include "proxy_transform/gemini_schema.h"
#include "proxy_transform/json_canonical.h"
#include "proxy_transform/sse.h"
#include "proxy_transform/streaming_responses.h"
#include "proxy_transform/transform.h"
#include "proxy_transform/transform_codex_chat.h"
#include "proxy_transform/transform_responses.h"
#include "console/tests/common/json_text.h"

namespace {

using brindle::json::Value;
namespace sse = brindle::proxy_transform::sse;
namespace providers = brindle::proxy_transform;

// Generated ids (sessions, calls, log rows) are version-4 UUIDs in their usual text form.
TEST(Ids, HyphenatedUuidsAreLowerHexVersion4) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = providers::ids::uuid_v4_hyphenated();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at = 0; at < id.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23) EXPECT_EQ(id[at], '-') << id;
            else EXPECT_TRUE((id[at] >= '0' && id[at] <= '9') || (id[at] >= 'a' && id[at] <= 'f')) << id;
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    }
}

TEST(Utf8Chunks, MultiByteCharactersSplitAnywhereDecodeWhole) {
    const std::string text = "a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80z"; // a é 你 😀 z
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        std::string buffer, remainder;
        sse::push_utf8_chunk(buffer, remainder, std::string_view(text).substr(0, cut));
        sse::push_utf8_chunk(buffer, remainder, std::string_view(text).substr(cut));
        EXPECT_EQ(buffer, text) << "cut at " << cut;
        EXPECT_TRUE(remainder.empty());
    }
}

TEST(Utf8Chunks, InvalidBytesBecomeReplacementCharactersWhereverTheSplitFalls) {
    const std::string text = "x\xFF\xE4\xBDy\xC3"; // stray byte, truncated sequence, unfinished tail
    std::string whole, rem;
    sse::push_utf8_chunk(whole, rem, text);
    EXPECT_EQ(whole, "x\xEF\xBF\xBD\xEF\xBF\xBDy");
    EXPECT_EQ(rem, "\xC3");
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        std::string buffer, remainder;
        sse::push_utf8_chunk(buffer, remainder, std::string_view(text).substr(0, cut));
        sse::push_utf8_chunk(buffer, remainder, std::string_view(text).substr(cut));
        EXPECT_EQ(buffer, whole) << "cut at " << cut;
    }
}

TEST(SseText, EventsAreCutAtTheEarliestDelimiterAndFieldsRead) {
    const std::string_view buf = "data: a\r\n\r\ndata: b\n\nrest";
    std::size_t start = 0;
    EXPECT_EQ(sse::next_sse_event(buf, start), "data: a");
    EXPECT_EQ(sse::next_sse_event(buf, start), "data: b");
    EXPECT_EQ(sse::next_sse_event(buf, start), std::nullopt);
    EXPECT_EQ(buf.substr(start), "rest");
    EXPECT_EQ(sse::strip_sse_field("data: x", "data"), "x");
    EXPECT_EQ(sse::strip_sse_field("data:x", "data"), "x");
    EXPECT_EQ(sse::strip_sse_field("data:  x", "data"), " x");
    EXPECT_EQ(sse::strip_sse_field("datax", "data"), std::nullopt);
    EXPECT_EQ(sse::strip_sse_field("DATA: x", "data"), std::nullopt);
}

TEST(ReasoningEffort, ModelsAndBudgetsMapAsDocumented) {
    using providers::transform::resolve_reasoning_effort;
    using providers::transform::supports_reasoning_effort;
    for (const auto& [model, ok] : std::vector<std::pair<const char*, bool>>{{"o1", true},
                                                                             {"o3-mini", true},
                                                                             {"O3", false},
                                                                             {"gpt-5", true},
                                                                             {"GPT-5.1", true},
                                                                             {"gpt-4o", false},
                                                                             {"gpt-", false},
                                                                             {"o", false},
                                                                             {"gpt-9x", true}})
        EXPECT_EQ(supports_reasoning_effort(model), ok) << model;
    auto effort = [](const char* body) { return resolve_reasoning_effort(J(body)).value_or("none"); };
    EXPECT_EQ(effort(R"({"thinking":{"type":"enabled","budget_tokens":3999}})"), "low");
    EXPECT_EQ(effort(R"({"thinking":{"type":"enabled","budget_tokens":4000}})"), "medium");
    EXPECT_EQ(effort(R"({"thinking":{"type":"enabled","budget_tokens":16000}})"), "high");
    EXPECT_EQ(effort(R"({"thinking":{"type":"enabled","budget_tokens":-1}})"), "high");
    EXPECT_EQ(effort(R"({"thinking":{"type":"adaptive"}})"), "xhigh");
    EXPECT_EQ(effort(R"({"output_config":{"effort":"max"}})"), "xhigh");
    EXPECT_EQ(effort(R"({"output_config":{"effort":"xhigh"},"thinking":{"type":"adaptive"}})"), "none");
    EXPECT_EQ(effort(R"({"output_config":{"effort":5},"thinking":{"type":"adaptive"}})"), "xhigh");
}

TEST(BillingHeader, OnlyALeadingBillingLineAndOneBlankLineGo) {
    using providers::transform::strip_billing_header;
    EXPECT_EQ(strip_billing_header("x-anthropic-billing-header: a"), "");
    EXPECT_EQ(strip_billing_header("x-anthropic-billing-header: a\nrest"), "rest");
    EXPECT_EQ(strip_billing_header("x-anthropic-billing-header: a\r\n\r\nrest\n"), "rest\n");
    EXPECT_EQ(strip_billing_header("x-anthropic-billing-header: a\n\n\nrest"), "\nrest");
    EXPECT_EQ(strip_billing_header("hello\nx-anthropic-billing-header: a"), "hello\nx-anthropic-billing-header: a");
}

TEST(CanonicalJson, ArgumentsGetSortedCompactText) {
    using namespace brindle::proxy_transform::json_canonical;
    EXPECT_EQ(canonical_arguments(nullptr), "{}");
    Value blanks("   ");
    EXPECT_EQ(canonical_arguments(&blanks), "{}");
    Value text(R"( { "b" : 1 , "a" : [ {"d":1,"c":2} ] } )");
    EXPECT_EQ(canonical_arguments(&text), R"({"a":[{"c":2,"d":1}],"b":1})");
    Value not_json(" not json ");
    EXPECT_EQ(canonical_arguments(&not_json), " not json ");
    EXPECT_EQ(canonical_json(J(R"({"é":1,"a":"\u0001"})")), "{\"a\":\"\\u0001\",\"é\":1}");
}

TEST(NamespacedToolNames, LongNamesAreHashedToAtMost64BytesOnCharacterBoundaries) {
    using providers::transform_codex_chat::namespaced_tool_name;
    EXPECT_EQ(namespaced_tool_name("ns", "tool"), "ns__tool");
    std::string ascii = namespaced_tool_name(std::string(40, 'n'), std::string(40, 't'));
    EXPECT_EQ(ascii.size(), 64u);
    EXPECT_EQ(ascii.substr(0, 46), std::string(40, 'n') + "__tttt");
    EXPECT_EQ(ascii.substr(46, 2), "__");
    // 45 ASCII bytes then a 2-byte character: the character does not fit in 46.
    std::string cjk = namespaced_tool_name(std::string(45, 'n') + "é", "你好你好你好你好");
    EXPECT_EQ(cjk.substr(0, 45), std::string(45, 'n'));
    EXPECT_EQ(cjk.substr(45, 2), "__");
    EXPECT_EQ(cjk.size(), 63u);
}

TEST(ThinkTags, SplitNeedsBothTags) {
    using providers::codex_chat_common::split_think_tags;
    auto s = split_think_tags("  <think> a </think>\n\nb");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->first, "a");
    EXPECT_EQ(s->second, "b");
    EXPECT_FALSE(split_think_tags("<think>open only"));
    EXPECT_FALSE(split_think_tags("x<think>a</think>"));
}

TEST(CodexChatCommon, CallIdsAndReasoningAppending) {
    using namespace providers::codex_chat_common;
    EXPECT_EQ(item_call_id(J(R"({"call_id":5,"id":"x"})")), std::nullopt);
    EXPECT_EQ(item_call_id(J(R"({"id":" x "})")), "x");
    Value msg = J(R"({"reasoning_content":"a"})");
    append_reasoning_content(msg, "  b ");
    EXPECT_EQ(S(msg), R"({"reasoning_content":"a\n\nb"})");
    EXPECT_EQ(reasoning_text(J(R"({"reasoning_details":[{"text":"x"},{"parts":[{"content":"y"},{"summary":"z"}]}]})")),
              "x\n\ny\n\nz");
}

TEST(ResponsesStreamHelpers, ToolArgumentsPreferAWholeObject) {
    using providers::streaming_responses::best_tool_arguments;
    EXPECT_EQ(best_tool_arguments({"{\"a\":", "1}"}), "{\"a\":1}");
    EXPECT_EQ(best_tool_arguments({"{\"a\":1}", "{\"a\":1}"}), "{\"a\":1}");
    EXPECT_EQ(best_tool_arguments({"{\"a\":", "x"}), "{\"a\":x");
    EXPECT_EQ(best_tool_arguments({}), "");
}

TEST(GeminiSchema, ReductionKeepsOnlyTheDialect) {
    using namespace providers::gemini_schema;
    EXPECT_EQ(S(sanitize_schema(J(R"({"type":"string","examples":["a"],"format":"date"})"))),
              R"({"type":"string","format":"date"})");
    EXPECT_EQ(S(sanitize_schema(J(R"({"items":[1]})"))), "{}");
    EXPECT_TRUE(needs_json_schema(J(R"({"properties":{"a":{"type":["string","null"]}}})")));
    EXPECT_TRUE(needs_json_schema(J(R"({"anyOf":{}})")));
    EXPECT_FALSE(needs_json_schema(J(R"({"type":"object","properties":{"a":{"anyOf":[{"type":"string"}]}}})")));
}

} // namespace

// "Read" call arguments that parse are written back compact, an empty "pages"
// dropped; other tools' and unreadable arguments are kept as sent.
TEST(ReadToolArguments, ParsedOnesAreWrittenBackCompact) {
    namespace tr = brindle::proxy_transform::transform_responses;
    struct Case {
        const char* tool;
        std::string in, out;
    } cases[] = {
        {"Read", R"({ "file_path": "/a",  "offset": 1 })", R"({"file_path":"/a","offset":1})"},
        {"Read", R"({"file_path":"/a","pages":""})", R"({"file_path":"/a"})"},
        {"Read", R"({"file_path":"/a","pages":"1-2"})", R"({"file_path":"/a","pages":"1-2"})"},
        {"Read", "[ 1, 2 ]", "[1,2]"},
        {"Read", "{ \"unfinished\": ", "{ \"unfinished\": "},
        {"Read", "", ""},
        {"Write", R"({ "file_path": "/a" })", R"({ "file_path": "/a" })"},
    };
    for (const auto& c : cases) EXPECT_EQ(tr::normalize_tool_arguments(c.tool, c.in), c.out) << c.tool << " " << c.in;
}
