// Listing 40 Claude transcripts of about 2 MB each against reading the same
// files whole (the cost a listing would have without the head/tail reader).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "services/session_manager/providers/providers.h"
#include "testing/temp_env.h"

namespace {

namespace fs = std::filesystem;

// Members are destroyed in reverse order, so env goes before the home directory its variables
// point into.
struct Transcripts {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    std::vector<fs::path> files;
    Transcripts() {
        // Cleared so that the scan looks in .claude under the temporary home, where the files
        // below are written.
        env.set("CLAUDE_CONFIG_DIR", std::nullopt);
        env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
        const std::string filler(400, 'x');
        for (int i = 0; i < 40; ++i) {
            const fs::path file = home.home() / ".claude/projects/p" / ("s" + std::to_string(i) + ".jsonl");
            fs::create_directories(file.parent_path());
            std::ofstream out(file);
            out << R"({"type":"user","sessionId":"s)" << i
                << R"(","cwd":"/w","timestamp":"2025-01-01T00:00:00Z","message":{"role":"user","content":"start"}})"
                << "\n";
            // Each line is 500 bytes: 400 of filler, 96 before it and 4 after. 4,500 lines make
            // 2.25 MB a file, about 90 MB for all 40.
            for (int k = 0; k < 4500; ++k)
                out << R"({"type":"assistant","timestamp":"2025-01-01T00:00:01Z","message":{"role":"assistant","content":")"
                    << filler << R"("}})"
                    << "\n";
            files.push_back(file);
        }
    }
};

// Built on the first call and shared by both benchmarks, so the files are written once and stay
// until exit.
Transcripts& transcripts() {
    static Transcripts t;
    return t;
}

void BM_ListLargeTranscripts(benchmark::State& state) {
    // Called ahead of the loop for its effect: files and environment must be in place before the
    // scan, and writing them must not be timed.
    transcripts();
    for (auto _ : state) {
        auto list = brindle::services::session_manager::providers::claude::scan_sessions();
        benchmark::DoNotOptimize(list);
        if (list.size() != 40) state.SkipWithError("listing lost transcripts");
    }
}
BENCHMARK(BM_ListLargeTranscripts)->Unit(benchmark::kMillisecond);

void BM_BaselineReadWholeTranscripts(benchmark::State& state) {
    const auto& files = transcripts().files;
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            // str() copies the buffer, so that copy counts towards the baseline as well.
            bytes += s.str().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_BaselineReadWholeTranscripts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
