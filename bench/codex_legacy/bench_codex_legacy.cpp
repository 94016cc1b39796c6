// The one-shot Codex path's hot spots, with their budgets:
//   * parse_codex_output of a 50,000-line transcript: 50 ms;
//   * the JSON-lines parser over 10 MB of events: 100 ms;
//   * one completion check among 1,000 session logs, the newest eight 50 MB
//     each: 20 ms (only the last 300 lines of a log are read, from its end);
//   * a whole run of the scripted agent printing 100,000 lines: the CPU time
//     of this process (readers, live publications, evaluation, and the window
//     thread applying the published logs to the running message): 1 s.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/codex/exec/codex_exec_legacy.h"
#include "pavo_runtime/codex/exec/codex_exec_output.h"
#include "pavo_runtime/codex/exec/codex_session_logs.h"
#include "pavo_runtime/core/conversation_state.h"
#include "tests/support/quiet_conversation_app.h"
#include "../support/window_thread.h"

namespace {

namespace fs = std::filesystem;
namespace ca = pavo_runtime::codex;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

// A folder under /tmp, unique per object, that is deleted with its contents when the benchmark
// function returns. Declare it before whatever uses it: locals are destroyed in reverse order, so
// the folder then goes last.
struct TempFolder {
    fs::path path;
    TempFolder() {
        char tmpl[] = "/tmp/bench-legacy-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempFolder() {
        // The error_code overload keeps remove_all from throwing out of the destructor, which
        // would end the process.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_ParsePlainTranscript(benchmark::State& state) {
    std::string out = "OpenAI Codex v0.177.3\n--------\nworkdir: /w\n--------\nuser\nDo the work\n";
    for (int i = 0; i < 50000; ++i) {
        // Adds a "codex" line at i = 0, 5000, ... 45000, so the transcript has ten such sections
        // of 5,000 log lines.
        if (i % 5000 == 0) out += "codex\n";
        out += "2026-12-19T10:00:00Z INFO codex_core::x: step " + std::to_string(i) + " of the agent's work\n";
    }
    out += "tokens used\n12,345\n";
    for (auto _ : state) benchmark::DoNotOptimize(ca::exec::parse_codex_output(out, "", "Do the work"));
    state.counters["budget_ms"] = 50;
}
BENCHMARK(BM_ParsePlainTranscript)->Unit(benchmark::kMillisecond);

void BM_ParseJsonLines10MB(benchmark::State& state) {
    std::string text;
    // The size is tested once per round of three lines, so the text ends slightly above 10 MiB.
    // The id and the answer number change from round to round: i = 7 gives "id":"i7".
    for (int i = 0; text.size() < 10u * 1024 * 1024; ++i) {
        text += R"({"type":"item.completed","item":{"id":"i)" + std::to_string(i) +
                R"(","type":"agent_message","text":"answer piece number )" + std::to_string(i) +
                R"("}})"
                "\n";
        text += R"({"type":"response.output_text.delta","delta":"x"})"
                "\n";
        text += R"({"type":"turn.completed","usage":{"input_tokens":120,"output_tokens":45}})"
                "\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(ca::exec::parse_codex_jsonl_output(text));
    state.counters["budget_ms"] = 100;
}
BENCHMARK(BM_ParseJsonLines10MB)->Unit(benchmark::kMillisecond);

// Builds 1,008 logs before the timed loop: a thousand of 20 lines each, then eight large ones. The
// check is handed the same CODEX_HOME the tree was written under.
void BM_CompletionCheck(benchmark::State& state) {
    TempFolder dir;
    auto runtime = pavo_runtime::core::make_state(dir.path / "conv");
    const fs::path codex_home = runtime->values().CODEX_HOME;
    const fs::path sessions = codex_home / "sessions";
    // Taken before any log is written, so the cut-off now - 60 lies before every file's
    // modification time and no log drops out for its age.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string small;
    for (int i = 0; i < 20; ++i)
        small += R"({"type":"event_msg","payload":{"type":"token_count"}})"
                 "\n";
    for (int i = 0; i < 1000; ++i) {
        // A hundred logs per folder: i = 250 becomes 2/rollout-250.jsonl.
        const fs::path p = sessions / std::to_string(i / 100) / ("rollout-" + std::to_string(i) + ".jsonl");
        fs::create_directories(p.parent_path());
        std::ofstream(p) << small;
    }
    // The newest eight: 50 MB each (a sparse start, then real lines), no
    // completion record in their tails, so every one of them is examined.
    std::string tail;
    // 2,000 lines are well above the 300 read from a log's end, so a check stays within real lines
    // and does not reach the empty stretch before them.
    for (int i = 0; i < 2000; ++i)
        tail += R"({"type":"event_msg","payload":{"type":"agent_message","message":"line )" + std::to_string(i) +
                R"("}})"
                "\n";
    // Written after the small logs, which is what makes these eight the newest.
    for (int i = 0; i < 8; ++i) {
        const fs::path p = sessions / "new" / ("rollout-big-" + std::to_string(i) + ".jsonl");
        fs::create_directories(p.parent_path());
        {
            std::ofstream f(p);
            f << "\n";
        }
        // Growing the file leaves a gap that reads as zero bytes and takes little disk where
        // sparse files are supported. Appending the tail then brings the file to exactly 50 MiB,
        // 52,428,800 bytes.
        fs::resize_file(p, 50u * 1024 * 1024 - tail.size());
        std::ofstream(p, std::ios::app) << tail;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ca::exec::latest_codex_task_complete(codex_home, now - 60));
    state.counters["budget_ms"] = 20;
}
// With a fixed count the library does not call the function again to find one, so the log tree is
// built once.
BENCHMARK(BM_CompletionCheck)->Unit(benchmark::kMillisecond)->Iterations(20);

// Hands the runner the runtime state that the benchmark stores here; the pointer is null until
// then, so set it before the run.
struct Host : test_support::QuietConversationApp {
    pavo_runtime::core::RuntimeStatePtr runtime;
    pavo_runtime::core::RuntimeStatePtr conversation_runtime_state() const override { return runtime; }
};

// User plus system time of all threads in this process, so reader and window threads count.
// RUSAGE_SELF leaves child processes out, so the agent's own printing does not. For example 2 s
// and 300,000 µs user with 1 s and 200,000 µs system give 3.5.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_RunPrinting100kLines(benchmark::State& state) {
    TempFolder dir;
    ::setenv("FAKE_CODEX_MODE", "flood", 1);
    const ca::CodexOptions options{.codex_exe = FAKE_CODEX_EXEC};
    Host host;
    host.runtime = pavo_runtime::core::make_state(dir.path / "conv");
    fs::create_directories(dir.path / "work");
    host.state = Dict{{"workspace_path", (dir.path / "work").string()},
                      {"sessions", List{Dict{{"id", "c1"}, {"messages", List()}}}}};
    // The runner's events reach the message on a window thread, as in the program.
    bench_support::ThreadedRoad window(host);
    double cpu = 0;
    for (auto _ : state) {
        // Each run gets a new running message, so the log check below cannot be satisfied by what
        // an earlier run left behind.
        const pavo_state::MessageRef running = host.messages().append(pavo_state::MessageRef::adopt(
            Dict{{"role", "assistant"}, {"conversation_id", "c1"}, {"run_id", "r"}, {"_running", true}}));
        const double before = cpu_seconds();
        ca::CodexTurn turn{pavo_runtime::core::turn_request_of_message("c1", "flood", running), window.to(running)};
        turn.request.context = pavo_runtime::core::turn_context_of(host, "c1", running);
        auto result = ca::exec::run_codex_exec_legacy(host, "flood", "deepseek-v4-pro", turn, options);
        // Must come before the second CPU reading, so that the window thread's work is in the
        // figure, and before raw_output is read below.
        window.settle();
        cpu += cpu_seconds() - before;
        // The first element of the result is the success flag; on failure the second one is the
        // text reported.
        if (!std::get<0>(result)) {
            state.SkipWithError(std::get<1>(result).c_str());
            return;
        }
        if (running.text(&pavo_state::Message::raw_output).empty()) {
            state.SkipWithError("the running message got no log");
            return;
        }
    }
    // Kept as a counter of its own because the library's CPU column covers only the benchmark's
    // thread by default, not the whole process.
    state.counters["cpu_s_per_run"] = cpu / static_cast<double>(state.iterations());
    state.counters["budget_cpu_s"] = 1;
}
BENCHMARK(BM_RunPrinting100kLines)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
