#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "cli/tui/navigation/app.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/loop/table.h"
#include "cli/tui/pages/pages_data.h"
#include "database/readers.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/data/data.h"
#include "cli/tui/frame/views.h"
#include "cli/tui/terminal/writer.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "testing/temp_env.h"

#include "seed_providers.h"

namespace {

// The table the App's keys and the frames read, built once as the run loop
// builds and holds it.
const brindle::cli::tui::navigation::Modules& held_table() {
    static const brindle::cli::tui::loop::HeldTable table;
    return table.table();
}

} // namespace

using namespace brindle;
using namespace brindle::cli::tui;

namespace {

using brindle::cli::tui::terminal::Buffer;
using brindle::cli::tui::terminal::diff_frames;
using brindle::cli::tui::terminal::KeyCode;

data::UiData providers(int n) {
    data::UiData d;
    for (int i = 0; i < n; ++i) {
        data::ProviderRow r;
        r.id = "p" + std::to_string(i);
        r.name = (i % 3 == 0 ? "中转站 " : "Relay ") + std::to_string(i);
        r.base_url = "https://relay" + std::to_string(i) + ".example/v1";
        r.is_current = i == 7;
        d.providers.push_back(r);
    }
    return d;
}

// Draw, diff against the frame on screen and write, with the selection
// moving one row each frame (as holding Down does).
void BM_ProviderListFrame(benchmark::State& state) {
    auto d = providers(500);
    navigation::App a(core::AppType::Claude, held_table());
    a.visible_apps = {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini};
    a.navigate({navigation::RouteKind::Providers});
    Buffer shown(120, 40), next(120, 40);
    std::string out;
    int sink = open("/dev/null", O_WRONLY);
    std::size_t bytes = 0;
    bool down = true;
    for (auto _ : state) {
        a.handle_key(d, {down ? KeyCode::Down : KeyCode::Up});
        if (test_part<data::ProviderListState>(a).selected == 499 ||
            test_part<data::ProviderListState>(a).selected == 0)
            down = !down;
        frame::draw(next, a, d);
        out.clear();
        diff_frames(shown, next, out);
        bytes += static_cast<std::size_t>(write(sink, out.data(), out.size()));
        std::swap(shown, next);
    }
    close(sink);
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProviderListFrame)->Unit(benchmark::kMicrosecond);

// A tick that changes nothing on screen writes nothing.
void BM_UnchangedTick(benchmark::State& state) {
    auto d = providers(500);
    navigation::App a(core::AppType::Claude, held_table());
    a.navigate({navigation::RouteKind::Providers});
    Buffer shown(120, 40), next(120, 40);
    std::string out;
    frame::draw(shown, a, d);
    std::size_t bytes = 0;
    for (auto _ : state) {
        a.on_tick();
        frame::draw(next, a, d);
        out.clear();
        diff_frames(shown, next, out);
        bytes += out.size();
        std::swap(shown, next);
    }
    state.counters["bytes_written"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UnchangedTick)->Unit(benchmark::kMicrosecond);

// The snapshot of one app read from a real brindle.db with 500 providers.
void BM_UiDataLoad(benchmark::State& state) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    env.set("HOME", dir.path().string());
    env.set("BRINDLE_CONFIG_DIR", (dir.path() / ".brindle").string());
    std::filesystem::create_directories(dir.path() / ".brindle");
    {
        auto db = database::Database::init_at(dir.path() / ".brindle" / "brindle.db");
        seed_relay_providers(**db, 500);
    }
    {
        // 100k request log rows of the last day beside the providers.
        auto db = database::Database::init_at(dir.path() / ".brindle" / "brindle.db");
        if (auto g = (*db)->lock())
            (void)g->conn().exec(
                "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                "output_tokens, latency_ms, status_code, created_at) "
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                "SELECT 'r' || i, 'p' || (i % 500), 'claude', 'm', 10, 20, 100, 200, unixepoch() - i FROM n");
    }
    for (auto _ : state) {
        auto loaded = data::UiData::load(core::AppType::Claude);
        if (!loaded || loaded->providers.size() < 500) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_UiDataLoad)->Unit(benchmark::kMillisecond);

// Home with the routed proxy's dashboard and a full wave: one frame drawn,
// diffed and written while the traffic moves.
void BM_HomeDashboardFrame(benchmark::State& state) {
    auto d = providers(500);
    d.proxy.running = true;
    d.proxy.takeover = {true, false, false};
    d.proxy.address = "127.0.0.1:15721";
    d.proxy.uptime_seconds = 3661;
    navigation::App a(core::AppType::Claude, held_table());
    a.visible_apps = {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini};
    Buffer shown(120, 40), next(120, 40);
    std::string out;
    int sink = open("/dev/null", O_WRONLY);
    std::uint64_t up = 0, down = 0, i = 0;
    data::reset_traffic(test_part<data::HomeState>(a), d.proxy);
    for (auto _ : state) {
        up += (++i * 7919) % 5000;
        down += (i * 104729) % 3000;
        d.proxy.output_tokens = up;
        d.proxy.input_tokens = down;
        data::add_traffic_sample(test_part<data::HomeState>(a), d.proxy);
        frame::draw(next, a, d);
        out.clear();
        diff_frames(shown, next, out);
        benchmark::DoNotOptimize(write(sink, out.data(), out.size()));
        std::swap(shown, next);
    }
    close(sink);
}
BENCHMARK(BM_HomeDashboardFrame)->Unit(benchmark::kMicrosecond);

// The usage part of a custom range over one million request rows, loaded as
// the Usage page loads it (its own read-only connection, stoppable inside SQLite).
void BM_CustomRangeOverAMillionRows(benchmark::State& state) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    env.set("HOME", dir.path().string());
    env.set("BRINDLE_CONFIG_DIR", (dir.path() / ".brindle").string());
    std::filesystem::create_directories(dir.path() / ".brindle");
    {
        auto db = database::Database::init_at(dir.path() / ".brindle" / "brindle.db");
        if (auto g = (*db)->lock())
            (void)g->conn().exec(
                "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                "output_tokens, latency_ms, status_code, created_at) "
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                "SELECT 'r' || i, 'p' || (i % 7), 'claude', 'm' || (i % 13), 10, 20, 100, 200, 1700000000 + i FROM n");
    }
    for (auto _ : state) {
        data::PageLoadTicket ticket;
        auto usage = data::load_usage(core::AppType::Claude, data::UsageRangeKind::Custom, 1700000000,
                                      1700000000 + 2000000, &ticket);
        if (!usage || usage->totals.requests != 1000000) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(usage);
    }
}
BENCHMARK(BM_CustomRangeOverAMillionRows)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
