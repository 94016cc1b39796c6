/*
 * Times whole launches of the command-line binary as child processes, once for a bare version
 * query and once for listing fifty stored providers. Both benchmarks share one lazily seeded
 * temporary home, so the gap between their results approximates the cost of the listing itself
 * beyond process startup.
 */
#include <benchmark/benchmark.h>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace {

struct Home {
    testing_support::TempDir dir;
    std::filesystem::path home() const { return dir.path(); }
    std::filesystem::path config() const { return dir.path() / ".brindle"; }

    testing_support::ProcessResult run(std::vector<std::string> args) const {
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        // Home and config both point into the temporary directory, which keeps runs off the user's
        // own settings.
        o.env = {{"HOME", home().string()}, {"BRINDLE_CONFIG_DIR", config().string()}, {"NO_COLOR", "1"}};
        return testing_support::run_process(std::move(o));
    }
};

const Home& fifty_providers() {
    static Home* h = [] {
        auto* home = new Home;
        // Launching once before seeding keeps any first-run work out of the timed loops.
        home->run({"provider", "list"});
        auto db = brindle::database::Database::init_at(home->config() / "brindle.db");
        for (int i = 0; i < 50; ++i) {
            brindle::core::Provider p;
            p.id = "provider-" + std::to_string(i);
            p.name = "供应商 " + std::to_string(i);
            // The index varies the host, so i = 7 yields one starting with api7.
            p.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"https://api)" +
                                                      std::to_string(i) + R"(.example/v1"}})");
            p.sort_index = static_cast<std::size_t>(i);
            (void)brindle::database::dao::providers::save_provider(**db, "claude", p);
        }
        return home;
    }();
    return *h;
}

void BM_VersionLaunchBaseline(benchmark::State& state) {
    // Fetched before the loop so that seeding is not timed.
    const Home& home = fifty_providers();
    for (auto _ : state) benchmark::DoNotOptimize(home.run({"--version"}).status.code);
}
// Wall time is needed because the work happens in a child process, outside this process's CPU
// time.
BENCHMARK(BM_VersionLaunchBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProviderListFiftyProviders(benchmark::State& state) {
    const Home& home = fifty_providers();
    for (auto _ : state) benchmark::DoNotOptimize(home.run({"provider", "list"}).out.size());
}
BENCHMARK(BM_ProviderListFiftyProviders)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
