// JSON read and write of an application-state-sized document: ours against
// nlohmann's ordered_json as the baseline measured in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "pavo_base/json.h"

namespace pb = pavo_base;

namespace {

// About 1 MB: 200 sessions of 20 messages, as the desktop program's state file holds.
const std::string& state_text() {
    // The static is initialised on the first call and the same string is returned from then on, so
    // both libraries parse identical bytes.
    static const std::string text = [] {
        pb::List sessions;
        for (int s = 0; s < 200; ++s) {
            pb::List messages;
            for (int m = 0; m < 20; ++m)
                messages.push_back(pb::Dict{
                    {"id", "msg-" + std::to_string(s) + "-" + std::to_string(m)},
                    {"role", m % 2 ? "assistant" : "user"},
                    {"content", "你好，这是一条消息 with some English text and numbers " + std::to_string(m * 12345)},
                    {"created_at", 1700000000.5 + m},
                    {"attachments", pb::List{}},
                    {"done", true}});
            sessions.push_back(pb::Dict{{"id", "s" + std::to_string(s)}, {"title", "会话"}, {"messages", messages}});
        }
        return pb::to_json(pb::Dict{{"sessions", sessions}}, pb::kJsonIndent2);
    }();
    return text;
}

void BM_ParseState_Pavo(benchmark::State& st) {
    // The parsed result is a temporary that dies at the end of the statement, so an iteration
    // times its destruction as well as the parse. The baseline loop does the same.
    for (auto _ : st) benchmark::DoNotOptimize(pb::parse_json(state_text()));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * state_text().size()));
}
BENCHMARK(BM_ParseState_Pavo);

void BM_ParseState_NlohmannBaseline(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(state_text()));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * state_text().size()));
}
BENCHMARK(BM_ParseState_NlohmannBaseline);

void BM_DumpIndent2_Pavo(benchmark::State& st) {
    // Parsed ahead of the loop so that only writing is timed. The dereference relies on parse_json
    // accepting what to_json wrote.
    const pb::Value v = *pb::parse_json(state_text());
    for (auto _ : st) benchmark::DoNotOptimize(pb::to_json(v, pb::kJsonIndent2));
    // Counts the size of state_text(), not of the string just written, so both dump benchmarks
    // divide by the same number of bytes.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * state_text().size()));
}
BENCHMARK(BM_DumpIndent2_Pavo);

void BM_DumpIndent2_NlohmannBaseline(benchmark::State& st) {
    const auto v = nlohmann::ordered_json::parse(state_text());
    for (auto _ : st) benchmark::DoNotOptimize(v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * state_text().size()));
}
BENCHMARK(BM_DumpIndent2_NlohmannBaseline);

} // namespace
