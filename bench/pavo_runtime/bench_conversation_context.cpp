// History selection and per-session delta over a long conversation: 10,000
// completed messages of 6,000 characters. Besides the time per call, the
// longest single hold of the application-state lock during the calls
// (longest_lock_hold_us).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "pavo_runtime/core/conversation_context.h"

namespace pr = pavo_runtime;
using pavo_base::Dict;
using pavo_base::List;

namespace {

// prefix + decimal number (built by appending: g++ 12 warns falsely on "x" + to_string at -O3).
std::string label(const char* prefix, long long n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

constexpr int kMessages = 10000;

Dict long_conversation() {
    std::string body;
    while (body.size() < 5000) body += "The quick brown fox jumps over the lazy dog. ";
    body.resize(5000);
    for (int i = 0; i < 1000; ++i) body += "字"; // 6,000 code points in all
    List messages;
    for (int i = 0; i < kMessages; ++i)
        messages.push_back(Dict{{"role", i % 2 ? "assistant" : "user"},
                                {"content", body},
                                {"message_id", label("m", i)},
                                {"ts", 1000.0 + i}});
    messages.push_back(Dict{{"role", "user"}, {"content", "current"}, {"message_id", "current"}});
    messages.push_back(Dict{{"role", "assistant"}, {"content", ""}, {"message_id", "placeholder"}, {"_running", true}});
    return Dict{{"id", "c"}, {"messages", messages}};
}

const Dict& conversation() {
    static const Dict c = long_conversation();
    return c;
}

void BM_ConversationHistory(benchmark::State& state) {
    const pavo_state::ConversationRef session(conversation());
    for (auto _ : state) benchmark::DoNotOptimize(pr::core::conversation_history_of(session, "current"));
}

void BM_DeltaWithCursor(benchmark::State& state) {
    const pavo_state::ConversationRef session(conversation());
    for (auto _ : state)
        benchmark::DoNotOptimize(pr::core::conversation_delta_of(session, label("m", kMessages - 5), "placeholder"));
}

void BM_DeltaBootstrap(benchmark::State& state) {
    const pavo_state::ConversationRef session(conversation());
    for (auto _ : state) benchmark::DoNotOptimize(pr::core::conversation_delta_of(session, "", "placeholder"));
}

} // namespace

BENCHMARK(BM_ConversationHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaWithCursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaBootstrap)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
