// Every worked body conversion has a golden input and output: the output must
// match member for member, in order.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "golden_support.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/claude.h"
#include "proxy_transform/transform.h"
#include "proxy_transform/transform_codex_chat.h"
#include "proxy_transform/transform_gemini.h"
#include "proxy_transform/transform_responses.h"

namespace {

using brindle::json::Value;
using namespace brindle::proxy_transform;

const Value* opt(const Value& opts, const char* key) {
    return opts.find(key);
}
std::optional<std::string> opt_string(const Value& opts, const char* key) {
    const Value* v = opts.find(key);
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
}
bool opt_flag(const Value& opts, const char* key) {
    const Value* v = opts.find(key);
    return v && v->is_bool() && v->as_bool();
}

Value from_result(JsonResult r) {
    if (r) return std::move(*r);
    return Value::object({{"transform_error", r.error().message}});
}

std::optional<transform_codex_chat::CodexChatReasoningConfig> reasoning_config(const Value& opts) {
    const Value* c = opt(opts, "reasoning");
    if (!c) return std::nullopt;
    transform_codex_chat::CodexChatReasoningConfig cfg;
    if (auto s = opt_string(*c, "thinkingParam")) cfg.thinking_param = s;
    if (auto s = opt_string(*c, "effortParam")) cfg.effort_param = s;
    if (auto s = opt_string(*c, "effortValueMode")) cfg.effort_value_mode = s;
    if (const Value* b = c->find("supportsThinking")) cfg.supports_thinking = b->as_bool();
    if (const Value* b = c->find("supportsEffort")) cfg.supports_effort = b->as_bool();
    return cfg;
}

using Runner = std::function<Value(Value input, const Value& opts)>;

const std::map<std::string, Runner>& runners() {
    static const std::map<std::string, Runner> table = {
        {"anthropic_to_openai",
         [](Value in, const Value& o) {
             return transform::anthropic_to_openai(std::move(in), opt_string(o, "prompt_cache_key"),
                                                   opt_flag(o, "echo_reasoning"));
         }},
        {"openai_to_anthropic",
         [](Value in, const Value&) { return from_result(transform::openai_to_anthropic(std::move(in))); }},
        {"responses_to_chat",
         [](Value in, const Value& o) {
             return from_result(transform_codex_chat::responses_to_chat_request(std::move(in), reasoning_config(o)));
         }},
        {"chat_to_responses",
         [](Value in, const Value& o) {
             transform_codex_chat::ToolNameTable names;
             if (const Value* req = opt(o, "request")) names = transform_codex_chat::build_tool_context(*req).names;
             return from_result(transform_codex_chat::chat_to_responses_response(std::move(in), names));
         }},
        {"responses_error",
         [](Value in, const Value& o) {
             return transform_codex_chat::upstream_error_to_responses_error(opt_flag(o, "absent") ? nullptr : &in);
         }},
        {"anthropic_to_responses",
         [](Value in, const Value& o) {
             return transform_responses::anthropic_to_responses(std::move(in), opt_string(o, "prompt_cache_key"),
                                                                opt_flag(o, "chatgpt_account"),
                                                                opt_flag(o, "fast_mode"));
         }},
        {"upstream_to_anthropic",
         [](Value in, const Value&) { return from_result(claude::upstream_response_to_anthropic(std::move(in))); }},
        {"anthropic_to_gemini",
         [](Value in, const Value&) {
             return from_result(
                 transform_gemini::anthropic_to_gemini(std::move(in), nullptr, std::nullopt, std::nullopt));
         }},
        {"gemini_to_anthropic",
         [](Value in, const Value& o) {
             std::optional<transform_gemini::DeclaredToolParams> declared;
             if (const Value* req = opt(o, "request")) declared = transform_gemini::declared_tool_params(*req);
             return from_result(transform_gemini::gemini_to_anthropic(std::move(in), nullptr, std::nullopt,
                                                                      std::nullopt, declared ? &*declared : nullptr));
         }},
    };
    return table;
}

struct Case {
    std::string kind, name;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.kind << "/" << c.name;
}

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (const auto& [kind, runner] : runners())
        for (const auto& name : golden::cases(kind, ".in.json")) out.push_back({kind, name});
    return out;
}

class BodyGolden : public ::testing::TestWithParam<Case> {};

TEST_P(BodyGolden, ConvertsToTheGoldenBody) {
    const Case& c = GetParam();
    auto base = golden::dir(c.kind);
    Value input = golden::parse(golden::read(base / (c.name + ".in.json")));
    Value opts = Value::object({});
    if (golden::exists(base / (c.name + ".opts.json")))
        opts = golden::parse(golden::read(base / (c.name + ".opts.json")));
    Value got = runners().at(c.kind)(std::move(input), opts);
    std::string got_text = golden::normalize_ids(golden::pretty(got));
    auto expected_path = base / (c.name + ".out.json");
    if (golden::updating()) golden::write(expected_path, got_text);
    ASSERT_TRUE(golden::exists(expected_path)) << expected_path;
    // Compared as text of the parsed values, so member order counts.
    EXPECT_EQ(got_text, golden::pretty(golden::parse(golden::read(expected_path))));
}

INSTANTIATE_TEST_SUITE_P(Worked, BodyGolden, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& golden_case) {
                             return golden::test_name(golden_case.param.kind, golden_case.param.name);
                         });

// An answer read for the Claude client's conversion with only the members that
// conversion takes converts to the same golden body as the answer read whole;
// an answer in another format (Responses, Gemini) is left to the whole read.
class AnswerMembersGolden : public ::testing::TestWithParam<Case> {};

TEST_P(AnswerMembersGolden, ConvertToTheGoldenBody) {
    const Case& c = GetParam();
    auto base = golden::dir(c.kind);
    const std::string text = golden::read(base / (c.name + ".in.json"));
    auto members = claude::read_upstream_answer(text);
    const Value whole = golden::parse(text);
    const bool other_format =
        whole.is_object() && (whole.find("output") || whole.find("candidates") || whole.find("promptFeedback"));
    ASSERT_EQ(members.has_value(), whole.is_object() && !other_format) << text;
    if (!members) return;
    Value got = from_result(claude::upstream_response_to_anthropic(std::move(*members)));
    EXPECT_EQ(golden::normalize_ids(golden::pretty(got)),
              golden::pretty(golden::parse(golden::read(base / (c.name + ".out.json")))));
}

std::vector<Case> answer_cases() {
    std::vector<Case> out;
    for (const std::string kind : {"upstream_to_anthropic", "openai_to_anthropic"})
        for (const auto& name : golden::cases(kind, ".in.json")) out.push_back({kind, name});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Worked, AnswerMembersGolden, ::testing::ValuesIn(answer_cases()),
                         [](const ::testing::TestParamInfo<Case>& golden_case) {
                             return golden::test_name(golden_case.param.kind, golden_case.param.name);
                         });

// A plain Chat Completions answer converted as it is read gives the very text the
// tree's conversion writes; any other answer is left to the tree.
TEST_P(AnswerMembersGolden, ConvertAsReadToTheTreesText) {
    const Case& c = GetParam();
    const std::string text = golden::read(golden::dir(c.kind) / (c.name + ".in.json"));
    auto direct = claude::plain_chat_answer_to_anthropic(text);
    if (!direct) return;
    auto converted = claude::upstream_response_to_anthropic(golden::parse(text));
    ASSERT_TRUE(converted.has_value()) << text;
    EXPECT_EQ(*direct, brindle::json::to_string(*converted));
}

TEST(PlainChatAnswer, IsConvertedAsReadExactlyWhenItsShapeAllows) {
    const auto answer = [](std::string message, std::string rest = R"(,"finish_reason":"stop")",
                           std::string top = R"("usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7})") {
        return R"({"id":"c1","object":"chat.completion","model":"m","choices":[{"index":0,"message":)" + message +
               rest + "}]," + top + "}";
    };
    struct Row {
        std::string text;
        bool direct;
    } rows[] = {
        {answer(R"({"role":"assistant","content":"ok \"quoted\" \u00e9\n 你好"})"), true},
        {answer(R"({"role":"assistant","content":"","refusal":null,"tool_calls":null})"), true},
        {answer(R"({"role":"assistant","content":null,"reasoning_content":""})"), true},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"length")"), true},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":null)"), true},
        {answer(R"({"content":"ok"})", ""), true},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"weird"},{"message":{"content":"second"})"), true},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"stop")",
                R"("usage":{"prompt_tokens":18446744073709551615})"),
         true},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"stop")", R"("pad":")" + std::string(4000, 'x') + "\""),
         true},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"stop")", R"("usage":{"prompt_tokens":-1})"), false},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"stop")", R"("usage":{"prompt_tokens":1.5})"), false},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"stop")", R"("usage":null)"), false},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"stop")",
                R"("usage":{"prompt_tokens":1,"prompt_tokens_details":{"cached_tokens":1}})"),
         false},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"stop")", R"("error":{"message":"m"})"), false},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":"stop")", R"("model":"again")"), false},
        {answer(R"({"content":"ok"})", R"(,"finish_reason":7)"), false},
        {answer(R"({"content":"ok","content":"twice"})"), false},
        {answer(R"({"content":[{"type":"text","text":"part"}]})"), false},
        {answer(R"({"content":"ok","reasoning_content":"thought"})"), false},
        {answer(R"({"content":"","refusal":"no"})"), false},
        {answer(R"({"content":null,"tool_calls":[{"id":"t","function":{"name":"f","arguments":"{}"}}]})"), false},
        {answer(R"({"content":null,"tool_calls":[]})"), false},
        {answer(R"({"content":null,"function_call":{"name":"f"}})"), false},
        {answer(R"("not an object")"), false},
        {R"({"id":"c1","choices":[]})", false},
        {R"({"id":"c1","choices":[{"finish_reason":"stop"}]})", false},
        {R"({"id":7,"choices":[{"message":{"content":"ok"}}]})", false},
        {answer(R"({"content":"ok"})") + " trailing", false},
        {answer(R"({"content":"ok","extra":)" + std::string(130, '[') + std::string(130, ']') + "}"), false},
    };
    for (const Row& row : rows) {
        auto direct = claude::plain_chat_answer_to_anthropic(row.text);
        ASSERT_EQ(direct.has_value(), row.direct) << row.text;
        if (!direct) continue;
        auto whole = brindle::json::parse(row.text);
        ASSERT_TRUE(whole.has_value()) << row.text;
        auto converted = claude::upstream_response_to_anthropic(std::move(*whole));
        ASSERT_TRUE(converted.has_value()) << row.text;
        EXPECT_EQ(*direct, brindle::json::to_string(*converted)) << row.text;
    }
}

// The members passed over are checked as a whole read checks them: a text the
// whole read refuses is never taken, one it takes is.
TEST(AnswerMembers, AreTakenExactlyWhenTheWholeReadTakesTheText) {
    const std::string deep_ok = std::string(126, '[') + std::string(126, ']');
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    const std::string chat = R"("choices":[{"message":{"content":"ok"},"finish_reason":"stop"}])";
    // taken: read for the conversion; otherwise the whole read either refuses the text too or
    // the text is not a Chat Completions answer or an error.
    struct Row {
        std::string text;
        bool taken;
    } rows[] = {
        {"{" + chat + R"(,"pad":")" + std::string(5000, 'x') + R"(","object":"chat.completion"})", true},
        {"{" + chat + R"(,"extra":)" + deep_ok + "}", true},
        {"{" + chat + R"(,"extra":)" + too_deep + "}", false},
        {"{" + chat + R"(,"extra":{"a":[1,2,tru]}})", false},
        {"{" + chat + R"(,"extra":"bad \q escape"})", false},
        {"{" + chat + R"(,"extra":01})", false},
        {"{" + chat + "} trailing", false},
        {"{" + chat + ",}", false},
        {"[" + chat + "]", false},
        {"{" + chat + R"(,"output":[]})", false},
        {"{" + chat + R"(,"candidates":[]})", false},
        {R"({"promptFeedback":{}})", false},
        {R"({"error":{"message":"m","type":"t"},"extra":[null,false,-1.5e3]})", true},
    };
    for (const Row& row : rows) {
        auto members = claude::read_upstream_answer(row.text);
        ASSERT_EQ(members.has_value(), row.taken) << row.text;
        auto whole = brindle::json::parse(row.text);
        if (!row.taken) {
            const bool other = whole && (!whole->is_object() || whole->find("output") || whole->find("candidates") ||
                                         whole->find("promptFeedback"));
            EXPECT_TRUE(!whole || other) << row.text;
            continue;
        }
        ASSERT_TRUE(whole.has_value()) << row.text;
        EXPECT_EQ(brindle::json::to_string(from_result(claude::upstream_response_to_anthropic(std::move(*members)))),
                  brindle::json::to_string(from_result(claude::upstream_response_to_anthropic(std::move(*whole)))))
            << row.text;
    }
    // A repeated member keeps its first place and takes the last value, as a whole read does.
    auto repeated = claude::read_upstream_answer(R"({"model":"a",)" + chat + R"(,"model":"b"})");
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(brindle::json::to_string(*repeated->find("model")), R"("b")");
}

} // namespace
