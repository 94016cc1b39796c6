// Every worked body conversion has a golden input and output: the output must
// match member for member, in order.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "golden_support.h"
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

} // namespace
