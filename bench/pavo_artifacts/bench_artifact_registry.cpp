// The artifact registry: one register (open, two pragmas, upsert, commit,
// close), listing 5,000 records, and four processes registering 250 artifacts
// each at the same moment (all 1,000 rows stored, no busy error).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>
#include <random>

#include "pavo_artifacts/registry.h"
#include "pavo_artifacts/sqlite.h"

namespace pa = pavo_artifacts;
namespace fs = std::filesystem;

namespace {

// prefix + decimal number (built by appending: g++ 12 warns falsely on "x" + to_string at -O3).
std::string label(const char* prefix, long long n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Gives each benchmark its own empty folder. Callers delete the whole parent folder afterwards,
// which also takes away any side files SQLite puts next to the database. The returned file does
// not exist yet.
fs::path fresh_database(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("pavo-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder / "artifacts.db";
}

pa::Artifact sample(int i) {
    pa::Artifact a("audio", "audio/mpeg", "file:///music/track.mp3", "/music/track.mp3", "track.mp3", "Track");
    // Duration and task id vary with i; the other fields set here are the same for each sample.
    a.duration_ms = 1000 + i;
    a.provider = "fun-music";
    a.usage = pavo_base::Dict{{"credits", 3}, {"说明", "音乐"}};
    a.metadata = pavo_base::Dict{{"conversation_id", "c1"}, {"task_id", label("t", i)}};
    return a;
}

// Baseline in the same run: one small write forced to disk in the same folder.
// A register commits and checkpoints, so its time is a few of these.
double fsync_ms(const fs::path& folder) {
    const fs::path probe = folder / "fsync-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<double> runs;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // Overwrites the same byte each time, so the file does not grow. A failure, including a
        // file that could not be opened, ends the loop, and with no runs at all the result is 0.
        if (::pwrite(fd, "x", 1, 0) != 1 || ::fdatasync(fd) != 0) break;
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    ::close(fd);
    fs::remove(probe);
    std::sort(runs.begin(), runs.end());
    return runs.empty() ? 0.0 : runs[runs.size() / 2];
}

void BM_Register(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count; each
    // call starts from an empty database.
    const fs::path db = fresh_database("register");
    pa::ArtifactRegistry registry(db);
    int i = 0;
    std::vector<double> per_call_ms;
    for (auto _ : state) {
        pa::Artifact a = sample(i++);
        // Started after the sample is built, so the percentiles cover the register call alone.
        const auto t0 = std::chrono::steady_clock::now();
        registry.register_artifact(a);
        per_call_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(per_call_ms.begin(), per_call_ms.end());
    state.counters["p50_ms"] = per_call_ms[per_call_ms.size() / 2];
    // With 100 samples this is index 95; the integer division stays below the size for any count
    // above zero.
    state.counters["p95_ms"] = per_call_ms[per_call_ms.size() * 95 / 100];
    // Measured before the folder is removed, since the probe file is written there.
    state.counters["fsync_p50_ms"] = fsync_ms(db.parent_path());
    fs::remove_all(db.parent_path());
}

void BM_List5000(benchmark::State& state) {
    const fs::path db = fresh_database("list");
    pa::ArtifactRegistry registry(db);
    {
        // The inner scope closes this connection before the timed part. The table must already
        // exist, so the registry is opened first.
        pa::sqlite::Connection c(db, 15000);
        // One transaction for all the rows, so there is a single commit instead of 6,000.
        c.exec("BEGIN");
        // 1,000 rows more than are listed, so the limit has something to cut off.
        for (int i = 0; i < 6000; ++i) {
            pa::Artifact a = sample(i);
            // The values go in by position, so the 14 binds must follow the table's column order;
            // a changed schema needs a change here too.
            auto s = c.prepare("INSERT INTO artifacts VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            s.bind(1, a.artifact_id);
            s.bind(2, a.type);
            s.bind(3, a.mime_type);
            s.bind(4, a.uri);
            s.bind(5, a.local_path);
            s.bind(6, a.filename);
            s.bind(7, a.title);
            s.bind(8, a.duration_ms);
            s.bind(9, a.provider);
            s.bind(10, a.model);
            s.bind(11, std::string_view(R"({"credits": 3})"));
            s.bind(12, std::string_view(R"({"task_id": "t"})"));
            s.bind(13, a.created_at);
            s.bind(14, std::int64_t{1});
            s.step();
        }
        c.exec("COMMIT");
    }
    for (auto _ : state) benchmark::DoNotOptimize(registry.list(std::nullopt, 5000));
    // Baseline in the same run: the same query through SQLite alone, every
    // column read as text, on a fresh connection.
    const auto t0 = std::chrono::steady_clock::now();
    constexpr int kBaselineRuns = 5;
    // Opens a connection per run, so the averaged time includes opening and preparing.
    for (int run = 0; run < kBaselineRuns; ++run) {
        pa::sqlite::Connection c(db, 15000);
        auto s = c.prepare("SELECT * FROM artifacts ORDER BY created_at DESC LIMIT 5000");
        // Adding up the sizes makes the loop use each column's text, so the reads cannot be
        // optimised away.
        std::size_t bytes = 0;
        while (s.step())
            for (int i = 0; i < s.column_count(); ++i) bytes += s.text(i).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["sqlite_only_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kBaselineRuns;
    fs::remove_all(db.parent_path());
}

void BM_FourProcessesRegister250Each(benchmark::State& state) {
    std::int64_t rows = 0, failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path db = fresh_database("processes");
        state.ResumeTiming();
        std::vector<pid_t> children;
        for (int p = 0; p < 4; ++p) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Carried to _exit, so neither an exception nor a normal finish lets the child run
                // on into the parent's benchmark loop.
                int status = 0;
                try {
                    pa::ArtifactRegistry registry(db);
                    for (int i = 0; i < 250; ++i) {
                        // Steps of 1000 keep the processes' numbers apart: 0 to 249, 1000 to 1249
                        // and so on.
                        pa::Artifact a = sample(p * 1000 + i);
                        registry.register_artifact(a);
                    }
                } catch (...) {
                    status = 1;
                }
                ::_exit(status);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        }
        state.PauseTiming();
        // Counted once all the children have ended, on a database new to this iteration: 1,000
        // when each one stored its 250. rows keeps the last iteration's count, while failures adds
        // up over all of them.
        rows = pa::sqlite::Connection(db, 15000).query_int("SELECT COUNT(*) FROM artifacts");
        fs::remove_all(db.parent_path());
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["failed_processes"] = static_cast<double>(failures);
}

} // namespace

BENCHMARK(BM_Register)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List5000)->Unit(benchmark::kMillisecond);
// The work is done in child processes, whose processor time is not the parent's, so wall-clock
// time is what must be reported.
BENCHMARK(BM_FourProcessesRegister250Each)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
