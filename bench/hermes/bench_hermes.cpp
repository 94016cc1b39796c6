// The Hermes adapter's share of a turn, with default settings:
//  * BM_SseEventToEmit: the in-tree fake gateway, started as Hermes is (a real
//    process start through current.json), streams 2,000 answer deltas at 2,000
//    a second, each carrying its send time; reports the median and 99th
//    percentile from the gateway's write to the adapter's "agent.message.delta".
//  * BM_ConfigMerge2000: config.yaml rewritten for a user file of 2,000 lines
//    (providers, MCP servers and comments of the user's own).
//  * BM_BridgeCheckBridged: the reasoning-bridge check at start-up of an
//    install whose API server is already bridged (read, lock, marker test).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/hermes/hermes_adapter.h"
#include "pavo_runtime/hermes/hermes_runtime_compat.h"
#include "testing/temp_env.h"
#include "tests/support/quiet_conversation_app.h"

namespace {

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using namespace pavo_runtime::hermes;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

// The turn's request with its copy of the state, taken on the state's thread.
TurnRequest with_context(ConversationApp& app, const std::string& conversation_id, TurnRequest request) {
    request.context = turn_context_of(app, conversation_id);
    return request;
}

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class App : public test_support::QuietConversationApp {
public:
    explicit App(std::filesystem::path root) : root_(std::move(root)) {
        state = Dict{{"active_model", "glm-5.3"}, {"sessions", List{Dict{{"id", "conv-1"}, {"messages", List()}}}}};
    }
    std::optional<std::filesystem::path> conversation_root() const override { return root_; }

private:
    std::filesystem::path root_;
};

// One per-user data folder for the process, with the fake gateway installed.
const testing_support::TempDir& data_dir() {
    static testing_support::TempDir dir;
    static const bool ready = [] {
        ::setenv("LOCALAPPDATA", (dir.path() / "Local").string().c_str(), 1);
        ::setenv("PAVO_API_KEY", "sk-bench", 1);
        ::setenv("PAVO_MODEL_BASE_URL", "http://127.0.0.1:9/v1", 1);
        ::setenv("PAVO_MEDIA_MCP_ROOT", (dir.path() / "media-mcp").string().c_str(), 1);
        account_access().load_auth = [] { return Dict(); };
        const auto install = agents_root() / "hermes" / "bench";
        std::filesystem::create_directories(install / "gateway" / "platforms");
        std::filesystem::create_directories(install / "venv" / "bin");
        std::filesystem::create_symlink("/usr/bin/python3", install / "venv" / "bin" / "python");
        testing_support::write_file(
            install / "gateway" / "platforms" / "api_server.py",
            testing_support::read_file(std::filesystem::path(HERMES_GOLDEN_DIR) / "api_server.py"));
        testing_support::write_file(agents_root() / "hermes" / "current.json",
                                    pavo_base::to_json(Value(Dict{{"install_dir", install.string()},
                                                                  {"executable", std::string(FAKE_HERMES_GATEWAY)},
                                                                  {"version", "bench"}})));
        return true;
    }();
    (void)ready;
    return dir;
}

void BM_SseEventToEmit(benchmark::State& state) {
    const auto& dir = data_dir();
    App app(dir.path() / "conversation");
    HermesAgentAdapter adapter(app);
    const auto [ok, detail] = adapter.start(*pavo_runtime::core::turn_context_of(app, ""));
    if (!ok) {
        state.SkipWithError(detail.c_str());
        return;
    }
    std::vector<double> latencies;
    latencies.reserve(2000);
    for (auto _ : state) {
        latencies.clear();
        const AgentResult result = adapter.send_message(
            "conv-1", "[bench:2000]",
            with_context(
                app, "conv-1",
                turn_request_of_message("conv-1", "", pavo_state::MessageRef(Dict{{"access_mode", "完全控制"}}))),
            [&](AgentEvent event) {
                if (event.kind != AgentEventKind::message_delta) return;
                const long long received = now_ns();
                const long long sent = std::atoll(event.delta.c_str());
                latencies.push_back(static_cast<double>(received - sent) / 1e6);
            });
        if (!result.ok) state.SkipWithError(result.content.c_str());
    }
    adapter.stop();
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["events"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}
BENCHMARK(BM_SseEventToEmit)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string user_file(int lines) {
    std::string text = "# my Hermes\nproviders:\n";
    int n = 2;
    for (int i = 0; n < lines / 2; ++i, n += 4)
        text +=
            "  mine" + std::to_string(i) + ":\n    name: mine\n    # note\n    key_env: K" + std::to_string(i) + "\n";
    text += "mcp_servers:\n";
    for (int i = 0; n < lines; ++i, n += 3)
        text += "  srv" + std::to_string(i) + ":\n    command: npx\n    args: [\"-y\", \"x\"]\n";
    return text;
}

void BM_ConfigMerge2000(benchmark::State& state) {
    const auto& dir = data_dir();
    App app(dir.path() / "merge");
    HermesAgentAdapter adapter(app);
    adapter.assign_model("glm-5.3");
    const std::string text = user_file(2000);
    const pavo_runtime::core::ModelCredentials credentials{.api_key = "k", .base_url = "http://gw/v1"};
    for (auto _ : state) benchmark::DoNotOptimize(adapter.model_config_text(text, credentials));
}
BENCHMARK(BM_ConfigMerge2000)->Unit(benchmark::kMillisecond);

void BM_BridgeCheckBridged(benchmark::State& state) {
    data_dir();
    const auto manifest = read_installed_manifest("hermes");
    if (!manifest) {
        state.SkipWithError("no install");
        return;
    }
    ensure_hermes_reasoning_bridge(*manifest); // bridged once; every call after it only checks
    for (auto _ : state) benchmark::DoNotOptimize(ensure_hermes_reasoning_bridge(*manifest));
}
BENCHMARK(BM_BridgeCheckBridged)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
