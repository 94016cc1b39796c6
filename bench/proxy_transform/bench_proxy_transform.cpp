// Targets: a 1 MB Claude Code request converted in under 5 ms, a 2 MB Codex
// Responses request in under 20 ms, and at least 100,000 stream events a second
// per core for every stream converter. Each conversion is also measured with
// the JSON parse and write around it, which is what a request costs end to end.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "proxy/request/chat_request_text.h"
#include "proxy/wire/body_layout.h"
#include "proxy/wire/body_text.h"
#include "proxy_transform/streaming.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "proxy_transform/streaming_gemini.h"
#include "proxy_transform/streaming_responses.h"
#include "proxy_transform/transform.h"
#include "proxy_transform/transform_codex_chat.h"

namespace {

using brindle::json::Array;
using brindle::json::Object;
using brindle::json::Value;
using namespace brindle::proxy_transform;

// Builds at least n bytes of repeatable prose. The word is picked by (size / 7 + seed) % 8: with
// seed 0 the text starts "the the proxy converts ", as sizes 0 and 4 both give word 0, size 8
// gives word 1 and size 14 word 2. Whole words are appended, so the result can run up to 8 bytes
// past n and a Chinese character is never cut in half. The quoted word makes the JSON writer
// escape.
std::string filler(std::size_t n, int seed) {
    std::string s;
    s.reserve(n);
    const char* words[] = {"the ", "proxy ", "converts ", "tool ", "calls ", "quickly, ", "你好 ", "\"quoted\" "};
    while (s.size() < n) s += words[(s.size() / 7 + seed) % 8];
    return s;
}

// One tool in the Anthropic layout, with about 2,940 bytes of prose: 1,500 for the tool and 120
// for each of 12 parameters. Seeds count modulo 8, so tools i and i + 8 carry the same
// descriptions under different names.
Value tool_schema(int i) {
    Object props;
    // The keys run from param_0 to param_11, so none repeats within a schema.
    for (int p = 0; p < 12; ++p)
        props.push_back_unique(
            "param_" + std::to_string(p),
            Value::object({{"type", "string"}, {"description", filler(120, i + p)}, {"format", "uri"}}));
    return Value::object(
        {{"name", "Tool" + std::to_string(i)},
         {"description", filler(1500, i)},
         {"input_schema", Value::object({{"type", "object"}, {"properties", Value(std::move(props))}})}});
}

// About 1 MB: 60 tools with large schemas and a long tool-using history.
Value claude_code_request() {
    Array tools;
    for (int i = 0; i < 60; ++i) tools.push_back(tool_schema(i));
    Array messages;
    // The size is tested once per turn and a turn adds three messages. After 383 turns there are
    // 1,149, so one more turn runs and the history ends at 1,152. A turn holds about 1,580 bytes
    // of filler, roughly 607 KB over 384 turns; tools, system text and JSON structure bring the
    // rest.
    for (int turn = 0; messages.size() < 1150; ++turn) {
        messages.push_back(Value::object({{"role", "user"}, {"content", filler(600, turn)}}));
        // The tool_use id is built from the turn number and repeated by the tool_result below, so
        // every call in the history has its answer. Its input lists param_1 before param_0, which
        // leaves the keys out of sorted order.
        messages.push_back(Value::object(
            {{"role", "assistant"},
             {"content",
              Value::array(
                  {Value::object({{"type", "thinking"}, {"thinking", filler(200, turn)}, {"signature", "sig"}}),
                   Value::object({{"type", "text"}, {"text", filler(300, turn + 1)}}),
                   Value::object({{"type", "tool_use"},
                                  {"id", "toolu_" + std::to_string(turn)},
                                  {"name", "Tool3"},
                                  {"input", Value::object({{"param_1", filler(80, turn)}, {"param_0", 5}})}})})}}));
        messages.push_back(
            Value::object({{"role", "user"},
                           {"content", Value::array({Value::object({{"type", "tool_result"},
                                                                    {"tool_use_id", "toolu_" + std::to_string(turn)},
                                                                    {"content", filler(400, turn + 2)}})})}}));
    }
    return Value::object({{"model", "claude-sonnet-4"},
                          {"max_tokens", 32000},
                          {"system", Value::array({Value::object({{"type", "text"}, {"text", filler(12000, 3)}})})},
                          {"messages", Value(std::move(messages))},
                          {"tools", Value(std::move(tools))},
                          {"stream", true}});
}

// About 2 MB: instructions, namespaced MCP tools and a long item history.
Value codex_request() {
    Array tools;
    // The Responses layout keeps the schema under "parameters", so it is lifted out of the
    // Anthropic-shaped tool. What find returns is dereferenced within the same full expression
    // that created the temporary tool; holding on to it past this statement would outlive the
    // tool.
    for (int i = 0; i < 40; ++i)
        tools.push_back(Value::object(
            {{"type", "function"},
             {"name", "tool_" + std::to_string(i)},
             {"description", filler(800, i)},
             {"parameters", tool_schema(i).find("input_schema") ? *tool_schema(i).find("input_schema") : Value()}}));
    // These tools sit one level down, inside a namespace entry. The namespace name has 33
    // characters and the tool names 27 or 28, so joining the two gives at least 60.
    Array ns_tools;
    for (int i = 0; i < 20; ++i)
        ns_tools.push_back(Value::object({{"type", "function"},
                                          {"name", "mcp_tool_with_a_long_name_" + std::to_string(i)},
                                          {"parameters", Value::object({{"type", "object"}})}}));
    tools.push_back(Value::object(
        {{"type", "namespace"}, {"name", "mcp__some_server_with_a_long_name"}, {"tools", Value(std::move(ns_tools))}}));
    tools.push_back(Value::object({{"type", "custom"}, {"name", "apply_patch"}}));
    Array input;
    // Four items are added per turn, so the loop ends at exactly 3,700 after 925 turns. With about
    // 1,660 bytes of filler a turn, the history alone carries some 1.5 MB of text.
    for (int turn = 0; input.size() < 3700; ++turn) {
        // Shared by the function_call and the function_call_output of this turn; the two must stay
        // equal for the output to belong to its call.
        std::string id = "call_" + std::to_string(turn);
        input.push_back(Value::object(
            {{"type", "message"},
             {"role", "user"},
             {"content", Value::array({Value::object({{"type", "input_text"}, {"text", filler(500, turn)}})})}}));
        input.push_back(Value::object(
            {{"type", "reasoning"},
             {"summary", Value::array({Value::object({{"type", "summary_text"}, {"text", filler(200, turn)}})})}}));
        input.push_back(Value::object({{"type", "function_call"},
                                       {"call_id", id},
                                       {"name", "tool_3"},
                                       {"arguments", "{\"b\": 1, \"a\": \"" + filler(60, turn) + "\"}"}}));
        input.push_back(
            Value::object({{"type", "function_call_output"}, {"call_id", id}, {"output", filler(900, turn + 1)}}));
    }
    return Value::object({{"model", "deepseek-chat"},
                          {"instructions", filler(20000, 1)},
                          {"input", Value(std::move(input))},
                          {"tools", Value(std::move(tools))},
                          {"tool_choice", "auto"},
                          {"reasoning", Value::object({{"effort", "high"}})},
                          {"stream", true}});
}

void BM_ClaudeCodeRequestToChat(benchmark::State& state) {
    Value body = claude_code_request();
    // Written once, outside the loop, for the size counter alone; the conversion below works on
    // the value.
    std::string text = brindle::json::to_string(body);
    for (auto _ : state) {
        state.PauseTiming(); // the conversion consumes its input; copying it is not part of it
        Value copy = body;
        state.ResumeTiming();
        // The result and what remains of the copy are destroyed before the next pause, so
        // releasing them is part of the measured time.
        benchmark::DoNotOptimize(transform::anthropic_to_openai(std::move(copy), std::nullopt, false));
    }
    state.counters["request_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ClaudeCodeRequestToChat)->Unit(benchmark::kMillisecond);

void BM_ClaudeCodeRequestToChat_ParseConvertWrite(benchmark::State& state) {
    // The loop reads this text without changing it and each round parses a value of its own, so no
    // paused copy is needed here. The dereference below counts on the parse succeeding, as the
    // text is what the same library has just written.
    std::string text = brindle::json::to_string(claude_code_request());
    for (auto _ : state) {
        auto body = brindle::json::parse(text);
        benchmark::DoNotOptimize(
            brindle::json::to_string(transform::anthropic_to_openai(std::move(*body), std::nullopt, false)));
    }
    state.counters["request_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ClaudeCodeRequestToChat_ParseConvertWrite)->Unit(benchmark::kMillisecond);

// The same request as the proxy sends it upstream: read, converted, then filtered,
// sorted and written; and written from its laid-out text instead (the layout's walk,
// which the listener makes of every body, counted too).
void BM_ClaudeCodeRequestToChat_ParseConvertShape(benchmark::State& state) {
    std::string text = brindle::json::to_string(claude_code_request());
    for (auto _ : state) {
        auto body = brindle::json::parse(text);
        // Differs from the ParseConvertWrite case in the last call alone, so the gap between the
        // two results is the price of shaping over a plain write.
        benchmark::DoNotOptimize(
            brindle::proxy::wire::shaped_text(transform::anthropic_to_openai(std::move(*body), std::nullopt, false)));
    }
    state.counters["request_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ClaudeCodeRequestToChat_ParseConvertShape)->Unit(benchmark::kMillisecond);

void BM_ClaudeCodeRequestToChat_FromLaidOutText(benchmark::State& state) {
    std::string text = brindle::json::to_string(claude_code_request());
    // Named because the options take its address, so it has to live as long as the loop. It is
    // empty, matching the std::nullopt the other conversions are given.
    const std::optional<std::string> no_key;
    for (auto _ : state) {
        // Made anew each round so that its walk is timed. The layout is passed on together with
        // the text it was taken from, and the two have to match.
        auto layout = brindle::proxy::wire::BodyLayout::of(text);
        auto chat = brindle::proxy::request::chat_request_text(*layout, text, {.prompt_cache_key = &no_key});
        // An empty result means the text route declined the request. Reporting an error keeps the
        // short time of a refusal from passing for a fast conversion; the current round still runs
        // to its end, and no further round starts.
        if (!chat) state.SkipWithError("the request was left to the value's road");
        benchmark::DoNotOptimize(chat);
    }
    state.counters["request_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ClaudeCodeRequestToChat_FromLaidOutText)->Unit(benchmark::kMillisecond);

void BM_CodexResponsesRequestToChat(benchmark::State& state) {
    Value body = codex_request();
    std::string text = brindle::json::to_string(body);
    // Timed as in the Claude Code case: the copy is made while the clock stands still, because the
    // converter takes its input by move.
    for (auto _ : state) {
        state.PauseTiming();
        Value copy = body;
        state.ResumeTiming();
        benchmark::DoNotOptimize(transform_codex_chat::responses_to_chat_request(std::move(copy), std::nullopt));
    }
    state.counters["request_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_CodexResponsesRequestToChat)->Unit(benchmark::kMillisecond);

void BM_CodexResponsesRequestToChat_ParseConvertWrite(benchmark::State& state) {
    std::string text = brindle::json::to_string(codex_request());
    for (auto _ : state) {
        auto body = brindle::json::parse(text);
        // The result has to be dereferenced before it can be written, unlike that of
        // anthropic_to_openai, which goes straight to the writer. The bench relies on its fixed
        // request converting.
        auto chat = transform_codex_chat::responses_to_chat_request(std::move(*body), std::nullopt);
        benchmark::DoNotOptimize(brindle::json::to_string(*chat));
    }
    state.counters["request_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_CodexResponsesRequestToChat_ParseConvertWrite)->Unit(benchmark::kMillisecond);

// --- streams: a recorded-style upstream body of N events, fed in 1 KB chunks ---

constexpr int kEvents = 2000;

// Each event ends with a blank line, as server-sent events require. The token number varies the
// event length, and the Chinese text puts multi-byte characters in the way of the chunk borders.
std::string chat_stream() {
    std::string s;
    for (int i = 0; i < kEvents; ++i)
        s += "data: "
             "{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\",\"choices\":"
             "[{\"index\":0,\"delta\":{\"content\":\"token " +
             std::to_string(i) + " 你好\"},\"finish_reason\":null}]}\n\n";
    // The closing event and the [DONE] marker come on top of the kEvents deltas. The
    // completion_tokens figure is written out by hand and does not follow kEvents.
    s += "data: {\"id\":\"chatcmpl-1\",\"model\":\"m\",\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],"
         "\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":2000}}\n\ndata: [DONE]\n\n";
    return s;
}

// Here the event name stands both on its own line and in the data's type field. One created and
// one completed event frame the deltas, making 2,002 events in all.
std::string responses_stream() {
    std::string s = "event: response.created\ndata: "
                    "{\"type\":\"response.created\",\"response\":{\"id\":\"resp_1\",\"model\":\"m\"}}\n\n";
    for (int i = 0; i < kEvents; ++i)
        s += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_1\","
             "\"output_index\":0,\"content_index\":0,\"delta\":\"token " +
             std::to_string(i) + " 你好\"}\n\n";
    s += "event: response.completed\ndata: "
         "{\"type\":\"response.completed\",\"response\":{\"status\":\"completed\"}}\n\n";
    return s;
}

// Nothing closes this body: after the last candidate the converter learns of the end from the call
// to end() alone.
std::string gemini_stream() {
    std::string s;
    for (int i = 0; i < kEvents; ++i)
        s += "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"token " +
             std::to_string(i) + " 你好\"}]}}],\"modelVersion\":\"gemini\"}\n\n";
    return s;
}

// Make returns an owning pointer to a new converter. One is built per round because a converter
// that has seen the end of a stream cannot stand in for one at its start; building it is timed
// too.
template <class Make>
void run_stream(benchmark::State& state, const std::string& body, Make make) {
    std::size_t frames_out = 0;
    for (auto _ : state) {
        auto conv = make();
        streaming::Frames frames;
        // Cuts fall anywhere, inside an event or even inside a character, so a converter has to
        // keep the unfinished tail for the next feed. substr shortens the last piece: 2,500 bytes
        // would go in as 1,024, 1,024 and 452.
        for (std::size_t pos = 0; pos < body.size(); pos += 1024)
            conv->feed(std::string_view(body).substr(pos, 1024), frames);
        conv->end(frames);
        frames_out = frames.size();
        benchmark::DoNotOptimize(frames);
    }
    // Counts input deltas, not frames produced or the opening and closing events. The target of
    // 100,000 a second therefore means one round of 2,000 in at most 20 ms.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["frames"] = static_cast<double>(frames_out);
}

void BM_Stream_ChatToAnthropic(benchmark::State& state) {
    run_stream(state, chat_stream(), [] { return std::make_unique<streaming::ChatToAnthropicStream>(); });
}
BENCHMARK(BM_Stream_ChatToAnthropic);

void BM_Stream_ChatToResponses(benchmark::State& state) {
    // The tool name table is empty because chat_stream holds text deltas and no tool calls.
    run_stream(state, chat_stream(), [] {
        return std::make_unique<streaming_codex_chat::ChatToResponsesStream>(transform_codex_chat::ToolNameTable{});
    });
}
BENCHMARK(BM_Stream_ChatToResponses);

void BM_Stream_ResponsesToAnthropic(benchmark::State& state) {
    run_stream(state, responses_stream(),
               [] { return std::make_unique<streaming_responses::ResponsesToAnthropicStream>(); });
}
BENCHMARK(BM_Stream_ResponsesToAnthropic);

void BM_Stream_GeminiToAnthropic(benchmark::State& state) {
    run_stream(state, gemini_stream(), [] { return std::make_unique<streaming_gemini::GeminiToAnthropicStream>(); });
}
BENCHMARK(BM_Stream_GeminiToAnthropic);

} // namespace
