// The media MCP side as the agents meet it: the real `pavo` started as the
// server (start to the initialize reply, a "tools/list" round trip, a
// generate call that records its task and starts its worker), a worker's
// start until it marks its task running, and the task store at 10,000 tasks,
// under 8 writing processes and collecting a 50-task turn.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/paths.h"
#include "pavo_runtime/media/mcp/integration.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/task_store.h"

// Times the media server and its task store from outside, and reports medians as counters.
// work_dir() comes first in each benchmark: it creates one folder and sets environment variables,
// which child processes then inherit through environ. ServerProcess starts the program with pipes
// and exchanges one JSON line for one JSON line, so requests must strictly alternate with answers.
// The store benchmarks skip that pipe and call MediaTaskStore in this process or in forked
// children. Samples are gathered per iteration with ms_since() and reduced by median() after the
// loop.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pavo_base::Dict;
using pavo_base::Value;
using namespace pavo_runtime::media::mcp;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: 20 samples yield index 10, the eleventh smallest. No samples
// give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A fresh data folder for the whole run.
fs::path work_dir() {
    // The static initialiser runs once, on the first call, so all benchmarks share one folder and
    // one set of variables. The process id in the name keeps two runs at the same time apart.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("bench-media-mcp-" + std::to_string(::getpid()));
        fs::create_directories(d);
        setenv("PAVO_MEDIA_MCP_ROOT", (d / "root").c_str(), 1);
        setenv("PAVO_MEDIA_CONTEXT_FILE", (d / "turn.json").c_str(), 1);
        setenv("PAVO_MEDIA_TASK_DB", (d / "tasks.sqlite3").c_str(), 1);
        // No gateway answers: the workers fail at once and end.
        setenv("PAVO_MEDIA_GATEWAY_OVERRIDE", "http://127.0.0.1:9/v1", 1);
        setenv("PAVO_MEDIA_KEY_OVERRIDE", "bench", 1);
        // atexit takes a plain function pointer, so the lambda cannot capture d and builds the
        // same path again from the process id. The error_code form keeps a failed removal from
        // throwing during exit.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("bench-media-mcp-" + std::to_string(::getpid())), ec);
        });
        return d;
    }();
    return dir;
}

// The server as a child with pipes on its standard streams.
struct ServerProcess {
    pid_t pid = 0;
    // Write end of the pipe that feeds the child's standard input.
    int in = -1;
    // Buffered reader over the child's standard output; it owns the descriptor, which fclose
    // releases.
    FILE* out = nullptr;
    ServerProcess() {
        int to[2], from[2];
        // Close-on-exec keeps the original pipe ends out of the child. Otherwise the child would
        // hold a copy of its own input's write end and never see end of file when the parent
        // closes it.
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps exactly
        // these ends, as descriptors 0 and 1.
        posix_spawn_file_actions_adddup2(&a, to[0], 0);
        posix_spawn_file_actions_adddup2(&a, from[1], 1);
        // Kept in a named string because argv[0] points into it until posix_spawn has returned.
        const std::string program = (fs::path(PAVO_BIN_DIR) / "pavo").string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("pavo_media_mcp_server.py"), nullptr};
        if (posix_spawn(&pid, argv[0], &a, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&a);
        ::close(to[0]);
        ::close(from[1]);
        in = to[1];
        // The parent's copy of from[1] is already closed here, so it cannot itself hold off the
        // end of file that getline should see when the server is gone.
        out = ::fdopen(from[0], "r");
    }
    // The order matters: closing the input gives the server its end of file, and only then can
    // waitpid expect it to finish. Waiting first would leave both sides waiting for each other.
    ~ServerProcess() {
        ::close(in);
        ::waitpid(pid, nullptr, 0);
        std::fclose(out);
    }
    // Sends one line and blocks until one line comes back. The answer keeps its newline; a failed
    // write or an ended stream gives an empty string.
    std::string request(const std::string& line) {
        const std::string framed = line + "\n";
        if (::write(in, framed.data(), framed.size()) < 0) return "";
        // A null buffer makes getline allocate one, which must be freed even when it returns -1.
        char* buffer = nullptr;
        size_t cap = 0;
        const ssize_t n = ::getline(&buffer, &cap, out);
        std::string answer = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
        std::free(buffer);
        return answer;
    }
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

void BM_ServerStartToInitializeReply(benchmark::State& st) {
    work_dir();
    std::vector<double> samples;
    for (auto _ : st) {
        // The clock starts before the constructor, so pipes and spawning count. The destructor
        // runs after the sample is stored, so the server's shutdown is left out of p50_ms.
        const auto t0 = Clock::now();
        ServerProcess server;
        benchmark::DoNotOptimize(server.request(kInitialize));
        samples.push_back(ms_since(t0));
    }
    st.counters["p50_ms"] = median(samples);
    // Printed beside the measured value for comparison; nothing here fails when it is exceeded.
    st.counters["target_ms"] = 100;
}
BENCHMARK(BM_ServerStartToInitializeReply)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ToolsListRoundTrip(benchmark::State& st) {
    work_dir();
    ServerProcess server;
    // The handshake is done before the loop, so the samples hold only list requests to a server
    // that is already up.
    server.request(kInitialize);
    std::vector<double> samples;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(server.request(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
        samples.push_back(ms_since(t0));
    }
    st.counters["p50_ms"] = median(samples);
    st.counters["target_ms"] = 2;
}
BENCHMARK(BM_ToolsListRoundTrip)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_GenerateCallAnswers(benchmark::State& st) {
    work_dir();
    // The turn's context file is written before the server starts and before any generate call.
    prepare_media_turn_context(pavo_runtime::media::mcp::context_file(), pavo_state::StateRef::make(),
                               pavo_state::ConversationRef::make(),
                               {.prompt = "bench", .turn_id = "bench-turn", .conversation_id = "c"});
    ServerProcess server;
    server.request(kInitialize);
    std::vector<double> samples;
    int n = 0;
    for (auto _ : st) {
        // The counter makes each prompt different, "cat 1", "cat 2" and so on, so no call repeats
        // an earlier one. The string is built before the clock starts.
        const std::string call =
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"pavo_generate_image","arguments":{"prompt":"cat )" +
            std::to_string(++n) + R"("}}})";
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(server.request(call));
        samples.push_back(ms_since(t0));
    }
    st.counters["p50_ms"] = median(samples);
    st.counters["target_ms"] = 50;
}
BENCHMARK(BM_GenerateCallAnswers)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_WorkerStartToRunning(benchmark::State& st) {
    work_dir();
    MediaTaskStore store;
    std::vector<double> samples;
    int n = 0;
    for (auto _ : st) {
        // A new key per round, "w1", "w2", gives each worker a task of its own.
        const std::string id = pavo_base::to_str(
            store.create_or_get("w" + std::to_string(++n), "worker-turn", "c", "image", "m", Dict{{"prompt", "x"}})
                .task.get("task_id"));
        const auto t0 = Clock::now();
        spawn_worker(id);
        // Any status other than "queued" ends the wait, a failure included. Polling every 500
        // microseconds can make a sample late by about that much, and a worker that never starts
        // is given up after 10 seconds.
        while (store.get(id)->get("status") == Value("queued") && ms_since(t0) < 10000)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        samples.push_back(ms_since(t0));
    }
    st.counters["p50_ms"] = median(samples);
    st.counters["target_ms"] = 150;
}
BENCHMARK(BM_WorkerStartToRunning)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_StoreOperationsAt10000Tasks(benchmark::State& st) {
    const fs::path db = work_dir() / "big.sqlite3";
    MediaTaskStore store(db);
    // Spreads the tasks evenly over 500 turns, 20 each: turn-7 gets tasks 7, 507, up to 9507.
    for (int i = 0; i < 10000; ++i)
        store.create_or_get("b" + std::to_string(i), "turn-" + std::to_string(i % 500), "c", "image", "m", Dict());
    const std::string id = pavo_base::to_str(store.list_turn("turn-7").front().get("task_id"));
    std::vector<double> get, update, create;
    int n = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(store.get(id));
        get.push_back(ms_since(t0));
        t0 = Clock::now();
        // The text changes each time, so no update writes the value already stored. The raised n
        // also names the task created below.
        store.update(id, {{"progress_text", "p" + std::to_string(++n)}});
        update.push_back(ms_since(t0));
        t0 = Clock::now();
        store.create_or_get("extra" + std::to_string(n), "turn-extra", "c", "image", "m", Dict());
        create.push_back(ms_since(t0));
    }
    st.counters["get_p50_ms"] = median(get);
    st.counters["update_p50_ms"] = median(update);
    st.counters["create_p50_ms"] = median(create);
    st.counters["target_ms"] = 3;
}
BENCHMARK(BM_StoreOperationsAt10000Tasks)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_EightProcessesWriting(benchmark::State& st) {
    const fs::path db = work_dir() / "race.sqlite3";
    // Opened before the forks, so the children do not race to open a file that is not there yet.
    MediaTaskStore init(db);
    double failures = 0;
    for (auto _ : st) {
        std::vector<pid_t> children;
        for (int p = 0; p < 8; ++p) {
            const pid_t pid = fork();
            if (pid == 0) {
                int code = 0;
                try {
                    // Each child opens its own store, since an SQLite connection must not be
                    // carried across a fork.
                    MediaTaskStore store(db);
                    for (int i = 0; i < 200; ++i)
                        store.create_or_get(std::to_string(p) + "-" + std::to_string(i) + "-" +
                                                std::to_string(::getpid()),
                                            "race", "c", "image", "m", Dict{{"i", i}});
                } catch (...) {
                    code = 1;
                }
                // _exit skips the exit handlers and does not flush output buffers copied from the
                // parent, which would print their content twice.
                _exit(code);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Adds 1 for a child that caught an exception or was ended by a signal.
            failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    st.counters["failed_processes"] = failures;
}
BENCHMARK(BM_EightProcessesWriting)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CollectAFiftyTaskTurn(benchmark::State& st) {
    work_dir();
    MediaTaskStore store;
    for (int i = 0; i < 50; ++i) {
        const std::string id =
            pavo_base::to_str(store.create_or_get("c" + std::to_string(i), "collect-turn", "c", "image", "m", Dict())
                                  .task.get("task_id"));
        // Marks the task completed with a result path under a folder that is not expected to
        // exist, so no image is prepared.
        store.update(id, {{"status", "completed"}, {"result", Dict{{"local_path", "/nonexistent/x.png"}}}});
    }
    std::vector<double> samples;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(collect_completed_media_records("collect-turn"));
        samples.push_back(ms_since(t0));
    }
    st.counters["p50_ms"] = median(samples);
    st.counters["target_ms"] = 20;
}
BENCHMARK(BM_CollectAFiftyTaskTurn)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
