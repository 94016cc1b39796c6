// Targets: a 100,000-key TOML table read by the layout-keeping document within
// 3x of toml++ alone; a 64 MB SSE event refused in under 1 s; 8 MB of tool-call
// fragments without an index converted in under 1 s (Chat -> Anthropic, Chat ->
// Responses; Gemini -> Anthropic with 16 MB); 4 MB of white space before a
// <think> tag in under 1 s. Every figure is one whole run (iterations = 1).
#include <benchmark/benchmark.h>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include <string>

#include "proxy_transform/streaming.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "proxy_transform/streaming_gemini.h"
#include "toml_edit/document.h"

namespace {

using namespace brindle::proxy_transform;
using streaming::Frames;
using streaming::SseStreamConverter;

std::string many_keys(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "key_" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
    return s;
}

std::string many_tables(int n) {
    std::string s = "model = \"gpt-5\"\n";
    for (int i = 0; i < n; ++i)
        s += "\n[projects.\"/home/me/src/project-" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n";
    return s;
}

void BM_TomlPlusPlus100kKeys(benchmark::State& state) {
    std::string text = many_keys(100000);
    for (auto _ : state) benchmark::DoNotOptimize(toml::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_TomlPlusPlus100kKeys)->Unit(benchmark::kMillisecond);

// A text read for the first time: one read again in the same process is not
// parsed again, so each round reads a text of its own.
std::string unread(const std::string& text) {
    static int rounds = 0;
    return text + "# round " + std::to_string(++rounds) + "\n";
}

void BM_TomlEdit100kKeys(benchmark::State& state) {
    std::string text = many_keys(100000);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string fresh = unread(text);
        state.ResumeTiming();
        auto doc = brindle::toml_edit::Document::parse(fresh);
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_TomlEdit100kKeys)->Unit(benchmark::kMillisecond);

void BM_TomlPlusPlus40kTables(benchmark::State& state) {
    std::string text = many_tables(40000);
    for (auto _ : state) benchmark::DoNotOptimize(toml::parse(text));
}
BENCHMARK(BM_TomlPlusPlus40kTables)->Unit(benchmark::kMillisecond);

void BM_TomlEdit40kTables(benchmark::State& state) {
    std::string text = many_tables(40000);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string fresh = unread(text);
        state.ResumeTiming();
        auto doc = brindle::toml_edit::Document::parse(fresh);
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_TomlEdit40kTables)->Unit(benchmark::kMillisecond);

// Feeds `body` in 16 KiB reads, as the relay passes an upstream body on.
void feed_in_reads(SseStreamConverter& c, const std::string& body, Frames& out) {
    constexpr std::size_t kRead = 16 * 1024;
    for (std::size_t at = 0; at < body.size() && !c.finished(); at += kRead)
        c.feed(std::string_view(body).substr(at, kRead), out);
    c.end(out);
}

void BM_Sse64MbEventRefused(benchmark::State& state) {
    std::string body = "data: \"" + std::string(64u << 20, 'x');
    for (auto _ : state) {
        streaming::ChatToAnthropicStream c;
        Frames out;
        feed_in_reads(c, body, out);
        if (c.completion().state != streaming::StreamCompletion::State::Failed) state.SkipWithError("not refused");
    }
}
BENCHMARK(BM_Sse64MbEventRefused)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string chat_chunk(const std::string& delta) {
    return "data: {\"id\":\"c\",\"model\":\"m\",\"choices\":[{\"delta\":" + delta + "}]}\n\n";
}

// Fragments with a new id each and no index, about `bytes` long.
std::string indexless_fragments(std::size_t bytes) {
    std::string body;
    for (int i = 0; body.size() < bytes; ++i)
        body += chat_chunk("{\"tool_calls\":[{\"id\":\"call_" + std::to_string(i) +
                           "\",\"function\":{\"name\":\"f\",\"arguments\":\"{}\"}}]}");
    body += "data: [DONE]\n\n";
    return body;
}

template <class Make>
void run_stream(benchmark::State& state, const std::string& body, Make make) {
    for (auto _ : state) {
        auto c = make();
        Frames out;
        feed_in_reads(*c, body, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
}

void BM_IndexlessToolCalls8Mb_ChatToAnthropic(benchmark::State& state) {
    run_stream(state, indexless_fragments(8u << 20),
               [] { return std::make_unique<streaming::ChatToAnthropicStream>(); });
}
BENCHMARK(BM_IndexlessToolCalls8Mb_ChatToAnthropic)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IndexlessToolCalls8Mb_ChatToResponses(benchmark::State& state) {
    run_stream(state, indexless_fragments(8u << 20), [] {
        return std::make_unique<streaming_codex_chat::ChatToResponsesStream>(transform_codex_chat::ToolNameTable{});
    });
}
BENCHMARK(BM_IndexlessToolCalls8Mb_ChatToResponses)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GeminiCalls16Mb(benchmark::State& state) {
    std::string body;
    for (int i = 0; body.size() < (16u << 20); ++i)
        body += "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"id\":\"g" + std::to_string(i) +
                "\",\"name\":\"f\",\"args\":{}}}]}}]}\n\n";
    run_stream(state, body, [] { return std::make_unique<streaming_gemini::GeminiToAnthropicStream>(); });
}
BENCHMARK(BM_GeminiCalls16Mb)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WhitespaceBeforeThink4Mb(benchmark::State& state) {
    std::string body;
    while (body.size() < (4u << 20)) body += chat_chunk("{\"content\":\" \"}");
    body += chat_chunk("{\"content\":\"<think>x</think>y\"}") + "data: [DONE]\n\n";
    run_stream(state, body, [] {
        return std::make_unique<streaming_codex_chat::ChatToResponsesStream>(transform_codex_chat::ToolNameTable{});
    });
}
BENCHMARK(BM_WhitespaceBeforeThink4Mb)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
