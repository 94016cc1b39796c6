// Redaction cost per byte on ordinary log text and on inputs built to make a
// backtracking matcher quadratic. The baseline is a plain copy of the same
// text; the complexity fit over 16 KiB .. 1 MiB shows whether the cost grows
// linearly with the length.
#include <benchmark/benchmark.h>

#include <string>

#include "pavo_security/redaction.h"

namespace {

std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

const char* const kPieces[] = {
    "2026-12-17 upstream 401: {\"error\": \"bad key\", \"api_key\": \"sk-live-1234567890\"} "
    "Authorization: Bearer abcdefghijklmnop GET https://media.example.com/v1/file?sig=abc&exp=1 ok\n",
    "http://a",
    "token:\"",
    "authorization   ",
    "https://x/y#",
};

void BM_Copy(benchmark::State& state) {
    const std::string text = repeat(kPieces[state.range(1)], static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

void BM_Redact(benchmark::State& state) {
    const std::string text = repeat(kPieces[state.range(1)], static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string out = pavo_security::redact_sensitive_text(text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

void sizes(benchmark::internal::Benchmark* b, int piece) {
    for (int bytes = 16 << 10; bytes <= 1 << 20; bytes *= 4) b->Args({bytes, piece});
    b->Complexity();
}

} // namespace

BENCHMARK(BM_Copy)->Apply([](auto* b) { sizes(b, 0); });
BENCHMARK(BM_Redact)->Name("BM_Redact/log")->Apply([](auto* b) { sizes(b, 0); });
BENCHMARK(BM_Redact)->Name("BM_Redact/unclosed_urls")->Apply([](auto* b) { sizes(b, 1); });
BENCHMARK(BM_Redact)->Name("BM_Redact/quoted_tokens")->Apply([](auto* b) { sizes(b, 2); });
BENCHMARK(BM_Redact)->Name("BM_Redact/names_without_values")->Apply([](auto* b) { sizes(b, 3); });
BENCHMARK(BM_Redact)->Name("BM_Redact/fragment_urls")->Apply([](auto* b) { sizes(b, 4); });
