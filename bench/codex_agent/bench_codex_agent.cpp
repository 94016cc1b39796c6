// The Codex agent's hot paths, each as far as the running message the window
// draws: the client's reader turns the app-server's notifications into events,
// the event road hands them to a window thread of the bench's own, which
// applies them to the message and asks for the redraw (bench/support).
//   * first token: from the moment the app-server writes the first answer delta
//     to the moment the window thread's redraw request for it runs (the
//     drawing itself is the chat page's cost and is left out); budget 50 ms;
//   * notification throughput: 10,000 answer deltas read, delivered and
//     applied to the running message (the clock stops once the window thread
//     has applied the last one), notifications per second; budget 1,000/s
//     without backlog;
//   * live log update: one more line on a 10,000-line log: the runner's event
//     (the compaction of the new line, the raw text) delivered and applied to
//     the message by the window; budget 1 ms;
//   * turn start: a client's child start and handshake, beside a bare
//     `codex app-server` handshake measured in the same run (the real Codex
//     CLI when installed, else the scripted app-server for both).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/codex/app_server/codex_app_server.h"
#include "pavo_runtime/codex/codex_live_log.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/support/window_road.h"
#include "../support/window_thread.h"

extern char** environ;

namespace {

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_runtime::codex::app_server::CodexAppServerClient;
using pavo_state::ActivityRow;
using pavo_state::Message;
using pavo_state::MessageRef;
namespace fs = std::filesystem;

std::vector<std::string> own_env() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

std::string real_codex() {
    const char* home = std::getenv("HOME");
    const fs::path cli = fs::path(home ? home : "/root") / ".cache/pavo-brindle/npm/node_modules/.bin/codex";
    return fs::exists(cli) ? cli.string() : std::string();
}

// The window's host: its redraw requests are watched; work for the UI thread
// goes to the window thread as well.
struct UiHost : test_support::QuietConversationApp {
    std::function<void(const MessageRef&)> on_refresh;
    bench_support::ThreadedRoad window{*this};
    void post_to_ui(std::function<void()> fn) override { window.window.post(std::move(fn)); }
    void message_changed(const pavo_state::MessageRef& m, pavo_runtime::core::MessageChange change) override {
        if (change == pavo_runtime::core::MessageChange::stream && on_refresh) on_refresh(m);
    }
};

CodexAppServerClient::Options options(UiHost& host, const MessageRef& message) {
    CodexAppServerClient::Options o;
    o.executable = FAKE_CODEX_APP_SERVER;
    o.cwd = fs::temp_directory_path();
    o.env = own_env();
    o.emit = host.window.to(message);
    o.approval = [](const Dict&) { return std::string("decline"); };
    return o;
}

void run(CodexAppServerClient& c, const std::string& prompt) {
    c.initialize();
    c.start_turn({.prompt = prompt, .model = "m", .model_provider = "custom", .workspace = "/"});
    c.wait([] { return false; }, 600);
}

void BM_FirstTokenOnScreen(benchmark::State& state) {
    UiHost host;
    std::vector<double> latencies;
    for (auto _ : state) {
        const MessageRef message = MessageRef::adopt(
            Dict{{"role", "assistant"}, {"run_id", "r"}, {"conversation_id", "c"}, {"_running", true}});
        std::mutex m;
        std::condition_variable cv;
        double latency = -1;
        host.on_refresh = [&](const MessageRef& msg) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::string text;
            for (const pavo_state::ActivityRowRef row : msg.rows(&Message::codex_events))
                if (row.get(&ActivityRow::type) == "agentMessage") text = row.text(&ActivityRow::text);
            if (text.empty()) return;
            std::lock_guard lock(m);
            if (latency < 0)
                latency = (std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - std::stoll(text)) / 1e6;
            cv.notify_all();
        };
        CodexAppServerClient client(options(host, message));
        run(client, "STAMP");
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return latency >= 0; });
        }
        client.close();
        host.window.settle();
        host.on_refresh = nullptr;
        latencies.push_back(latency);
        state.SetIterationTime(latency / 1000.0);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["max_ms"] = latencies.back();
    state.counters["budget_ms"] = 50;
}
BENCHMARK(BM_FirstTokenOnScreen)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_NotificationThroughput(benchmark::State& state) {
    UiHost host;
    const int n = 10000;
    for (auto _ : state) {
        const MessageRef message = MessageRef::adopt(
            Dict{{"role", "assistant"}, {"run_id", "r"}, {"conversation_id", "c"}, {"_running", true}});
        CodexAppServerClient client(options(host, message));
        client.initialize();
        const auto began = std::chrono::steady_clock::now();
        client.start_turn(
            {.prompt = "FLOOD:" + std::to_string(n), .model = "m", .model_provider = "custom", .workspace = "/"});
        client.wait([] { return false; }, 600);
        // The turn is over for the client; the user sees it once the window
        // applied it all (the paced redraws that follow are not counted).
        host.window.window.drain();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        host.window.settle();
        const std::size_t shown = message.text(&Message::content).size();
        client.close();
        if (shown != static_cast<std::size_t>(n)) {
            state.SkipWithError(("the message shows " + std::to_string(shown) + " of the answer's characters").c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["notifications_per_s"] = n / seconds;
    }
    state.counters["budget_per_s"] = 1000;
}
BENCHMARK(BM_NotificationThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LiveLogUpdateOn10000Lines(benchmark::State& state) {
    test_support::QuietConversationApp app;
    app.state = Dict{
        {"sessions",
         List{Dict{
             {"id", "c"},
             {"messages",
              List{Dict{{"role", "assistant"}, {"run_id", "r"}, {"conversation_id", "c"}, {"_running", true}}}}}}}};
    const MessageRef message = app.messages().at(0);
    std::string raw;
    for (int i = 0; i < 10000; ++i) raw += "exec output line " + std::to_string(i) + " with some words in it\n";
    // The bench's thread is both the runner's (it delivers) and the window's
    // (it pumps the posted apply right away).
    test_support::WindowRoad window(app);
    const auto deliver = window.to(message);
    const RunningMessage running = running_message_of(message);
    deliver(codex::live_log_event(running, raw));
    window.window.pump();
    int i = 0;
    for (auto _ : state) {
        raw += "one more line " + std::to_string(i++) + "\n";
        deliver(codex::live_log_event(running, raw));
        window.window.pump();
    }
    window.settle();
    if (message.text(&Message::raw_output).size() != raw.size())
        state.SkipWithError("the message does not hold the whole log");
    state.counters["budget_ms"] = 1;
}
BENCHMARK(BM_LiveLogUpdateOn10000Lines)->Unit(benchmark::kMicrosecond);

void BM_LiveLogWholeCompaction10000Lines(benchmark::State& state) {
    std::string raw;
    for (int i = 0; i < 10000; ++i) raw += "exec output line " + std::to_string(i) + " with some words in it\n";
    for (auto _ : state) benchmark::DoNotOptimize(codex::compact_execution_log(raw, 1200));
}
BENCHMARK(BM_LiveLogWholeCompaction10000Lines)->Unit(benchmark::kMicrosecond);

// The bare handshake: start `codex app-server`, "initialize", answer, stop.
void BM_BareAppServerHandshake(benchmark::State& state) {
    const std::string exe = real_codex().empty() ? std::string(FAKE_CODEX_APP_SERVER) : real_codex();
    state.SetLabel(real_codex().empty() ? "scripted app-server" : "codex CLI");
    for (auto _ : state) {
        StdioPipes pipes;
        auto child = OwnedProcess::spawn({.argv = {exe, "app-server", "--stdio"}, .pipes = &pipes});
        const std::string line =
            R"({"id": 1, "method": "initialize", "params": {"clientInfo": {"name": "b", "title": "b", "version": "1"}, "capabilities": {"experimentalApi": true}}})"
            "\n";
        (void)!::write(pipes.stdin_fd, line.data(), line.size());
        std::string got;
        char buf[4096];
        while (got.find('\n') == std::string::npos) {
            const ssize_t n = ::read(pipes.stdout_fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        ::close(pipes.stdin_fd);
        terminate_owned_process(child);
        ::close(pipes.stdout_fd);
        ::close(pipes.stderr_fd);
    }
}
BENCHMARK(BM_BareAppServerHandshake)->Iterations(5)->Unit(benchmark::kMillisecond);

// What a turn adds: the client's child start, readers and handshake, and close.
void BM_ClientTurnStart(benchmark::State& state) {
    UiHost host;
    const std::string exe = real_codex().empty() ? std::string(FAKE_CODEX_APP_SERVER) : real_codex();
    state.SetLabel(real_codex().empty() ? "scripted app-server" : "codex CLI");
    for (auto _ : state) {
        auto o = options(host, MessageRef::make());
        o.executable = exe;
        CodexAppServerClient client(std::move(o));
        client.initialize();
        client.close();
    }
}
BENCHMARK(BM_ClientTurnStart)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
