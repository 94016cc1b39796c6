// The Codex route of a conversation as the program prepares it: reuse of a
// prepared route (no child, < 5 ms), a direct rebuild (< 20 ms), a bridge
// rebuild to our brindle answering on its port (< 1.5 s) beside brindle's own
// bare start in the same run, and 8 conversations preparing bridges at once
// (each must end with its own key in its own database).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/bridge/current_provider.h"
#include "pavo_runtime/bridge/key_fingerprint.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "pavo_runtime/codex_route/operator_gateway.h"

namespace cr = pavo_runtime::codex_route;
namespace br = pavo_runtime::bridge;

namespace {

// The route of `request` with the build's brindle as the bridge.
cr::PreparedRoute prepare(pavo_runtime::core::ConversationRuntimeState& runtime, cr::RouteRequest request) {
    request.brindle_program = BRINDLE_EXE;
    return cr::prepare_codex_route(runtime, request);
}

struct World {
    World() {
        env.set("PAVO_MEDIA_MCP_ROOT", (home.home() / "media").string());
        env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1");
        env.set("PAVO_BRINDLE_SUB2API_BASE_URL", upstream.url("/v1"));
        // The group switch goes to the loopback gateway too (the operator's is not there).
        env.set("PAVO_SUB2API_SWITCH_URL", upstream.url("/switch-agent-group"));
        cr::load_operator_gateway(); // as a process started with these reads them
    }
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::HttpServer upstream;
};

World& world() {
    static World w;
    return w;
}

pavo_runtime::core::RuntimeStatePtr conversation(const std::string& name) {
    return pavo_runtime::core::make_state(world().home.home() / name);
}

void BM_ReusePreparedRoute(benchmark::State& state) {
    const auto runtime = conversation("reuse");
    const cr::RouteRequest request{
        .model = "deepseek-v4-pro", .key = "sk-bench", .base_url = "https://gw.example.com/v1"};
    prepare(*runtime, request);
    for (auto _ : state) {
        if (!prepare(*runtime, request).reused) state.SkipWithError("route was rebuilt");
    }
}
BENCHMARK(BM_ReusePreparedRoute)->Unit(benchmark::kMillisecond);

void BM_DirectRebuild(benchmark::State& state) {
    const auto runtime = conversation("direct");
    int n = 0;
    for (auto _ : state) {
        const auto r = prepare(*runtime, {.model = (n++ % 2) ? "glm-5" : "deepseek-v4-pro",
                                          .key = "sk-bench",
                                          .base_url = "https://gw.example.com/v1"});
        if (!r.ok || r.reused) state.SkipWithError("direct rebuild failed");
    }
}
BENCHMARK(BM_DirectRebuild)->Unit(benchmark::kMillisecond);

void BM_BridgeRebuildToPortReady(benchmark::State& state) {
    const auto runtime = conversation("bridge");
    int n = 0;
    for (auto _ : state) {
        const auto r = prepare(
            *runtime,
            {.model = (n++ % 2) ? "kimi-k2.6" : "kimi-k3", .key = "sk-bench", .base_url = "https://gw.example.com/v1"});
        if (!r.ok || r.reused) state.SkipWithError(r.detail.c_str());
    }
    cr::stop_codex_takeover(*runtime);
}
BENCHMARK(BM_BridgeRebuildToPortReady)->Unit(benchmark::kMillisecond)->Iterations(6);

// brindle's own start to its port answering, without anything of ours around it.
void BM_BrindleBareStart(benchmark::State& state) {
    const auto dir = world().home.home() / "bare";
    for (auto _ : state) {
        const int port = pavo_base::free_loopback_port();
        auto child =
            pavo_process::OwnedProcess::spawn({.argv = {BRINDLE_EXE, "proxy", "serve", "--listen-address", "127.0.0.1",
                                                        "--listen-port", std::to_string(port)},
                                               .env = std::vector<std::string>{"HOME=" + world().home.home().string(),
                                                                               "BRINDLE_CONFIG_DIR=" + dir.string()}});
        while (!cr::port_open(port) && !child->poll()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.PauseTiming();
        pavo_process::terminate_owned_process(child);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BrindleBareStart)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_EightConversationsInParallel(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                const auto runtime = conversation("par-" + std::to_string(round) + "-" + std::to_string(i));
                const std::string key = "sk-conv-" + std::to_string(i);
                const auto r =
                    prepare(*runtime, {.model = "kimi-k3", .key = key, .base_url = "https://gw.example.com/v1"});
                if (!r.ok ||
                    br::inspect_codex_provider(br::find_brindle_db(*runtime)).auth_key_fingerprint !=
                        br::key_fingerprint(key) ||
                    !cr::bridge_is_ours(*runtime))
                    ++wrong;
                cr::stop_codex_takeover(*runtime);
            });
        }
        for (auto& t : threads) t.join();
        ++round;
        state.counters["cross_talk_or_failures"] = wrong.load();
        if (wrong) state.SkipWithError("a conversation did not get its own bridge");
    }
}
BENCHMARK(BM_EightConversationsInParallel)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
