// What a flat tool call adds to the MCP server's own answer: the same
// "tools/call" of an MCP server on the official SDK (node), once sent straight
// through the stdio client and once through FlatMcpTools (lookup, approval,
// reply). Reports the medians of both and their difference. Needs node and the
// peer npm folder of scripts/install-deps; skipped without them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pavo_runtime/agent_tools/flat_mcp_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace pavo_runtime;
using namespace pavo_runtime::agent_tools;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

fs::path npm_dir() {
    const char* dir = std::getenv("BRINDLE_PEER_NPM_DIR");
    const char* home = std::getenv("HOME");
    return dir ? fs::path(dir) : fs::path(home ? home : "/root") / ".cache/pavo-brindle/npm";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_FlatToolCall(benchmark::State& st) {
    const fs::path sdk = npm_dir() / "node_modules/@modelcontextprotocol/sdk";
    const fs::path server = fs::path(PROJECT_SOURCE_DIR_VALUE) /
                            "desktop/tests/pavo_runtime/agent_tools/flat_mcp/fixtures/fixture_server.mjs";
    if (!fs::exists(sdk)) {
        st.SkipWithError("the MCP SDK is not installed (scripts/install-deps)");
        return;
    }
    FlatMcpTools::Environment env;
    for (const char* name : {"PATH", "HOME"})
        if (const char* v = std::getenv(name)) env.emplace_back(name, v);
    env.emplace_back("MCP_SDK_DIR", sdk.string());
    const fs::path config = fs::temp_directory_path() / ("bench-flat-" + std::to_string(::getpid()) + ".toml");
    std::ofstream(config) << "[mcp_servers.fixture]\ncommand = \"node\"\nargs = [\"" << server.string() << "\"]\n";
    FlatMcpTools flat(config, env, [](const Dict&) { return std::string("accept"); });
    flat.start();
    StdioMcp direct(Dict{{"command", "node"}, {"args", List{server.string()}}}, env);
    direct.tools();
    const Dict flat_params{{"tool", "pavo_fixture_alpha"}, {"arguments", Dict{{"x", 1}}}};
    const Value direct_params(Dict{{"name", "alpha"}, {"arguments", Dict{{"x", 1}}}});
    std::vector<double> through_flat, straight;
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(flat.call(flat_params));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(direct.request("tools/call", direct_params, 60));
        auto t2 = std::chrono::steady_clock::now();
        through_flat.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        straight.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    st.counters["flat_median_us"] = median(through_flat);
    st.counters["direct_median_us"] = median(straight);
    st.counters["added_us"] = median(through_flat) - median(straight);
    flat.close();
    direct.close();
    fs::remove(config);
}
BENCHMARK(BM_FlatToolCall)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace

BENCHMARK_MAIN();
