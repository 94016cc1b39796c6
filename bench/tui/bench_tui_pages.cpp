#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/tui/navigation/app.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/loop/table.h"
#include "cli/tui/frame/views.h"
#include "database/database.h"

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
using brindle::cli::tui::terminal::KeyCode;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The Usage page with a 30-bucket chart at 120x40, the snapshot's usage
// loaded, so a frame only draws.
void BM_UsagePageFrame(benchmark::State& state) {
    navigation::App a(core::AppType::Claude, held_table());
    a.visible_apps = {core::AppType::Claude, core::AppType::Codex};
    a.navigate({navigation::RouteKind::Usage});
    data::UsageData u;
    u.range = data::UsageRangeKind::Last30Days;
    u.totals.requests = 12345;
    u.totals.successes = 12000;
    u.totals.input_tokens = 9876543;
    u.totals.output_tokens = 123456;
    u.totals.cost_usd = 321.5;
    u.totals.avg_latency_ms = 850;
    for (int i = 0; i < 30; ++i)
        u.trend.push_back({"k" + std::to_string(i), "12/" + std::to_string(i + 1),
                           static_cast<std::uint64_t>(i * 7 % 13), static_cast<std::uint64_t>(i * 1000), 0,
                           0.5 * (i % 9)});
    test_part<data::UsagePageState>(a).range = data::UsageRangeKind::Last30Days;
    data::UiData ui;
    ui.usage.loaded = true;
    ui.usage.fixed[2] = u;
    Buffer b(120, 40);
    for (auto _ : state) {
        frame::draw(b, a, ui);
        benchmark::DoNotOptimize(b.at(60, 20));
    }
}
BENCHMARK(BM_UsagePageFrame)->Unit(benchmark::kMicrosecond);

// 5,000 listed sessions and the 10,000 messages of the first, open.
void install_sessions(navigation::App& a) {
    auto& ss = test_part<data::SessionsState>(a);
    const auto now = now_ms();
    for (int i = 0; i < 5000; ++i) {
        services::session_manager::SessionMeta m;
        m.provider_id = "claude";
        m.session_id = "s" + std::to_string(i);
        m.title = (i % 4 == 0 ? "修复构建脚本 " : "Explain the module ") + std::to_string(i);
        m.project_dir = "/work/project" + std::to_string(i % 50);
        m.last_active_at = now - i * 60000LL;
        m.source_path = "/tmp/s" + std::to_string(i) + ".jsonl";
        m.resume_command = "claude --resume s" + std::to_string(i);
        ss.sessions.push_back(std::move(m));
    }
    ss.listed_app = "claude";
    ss.list_finished = true;
    for (int i = 0; i < 10000; ++i)
        ss.messages.push_back({i % 2 ? "assistant" : "user",
                               "Message " + std::to_string(i) + " about the build and its tests, line one\nline two",
                               now - (10000 - i) * 1000LL});
    ss.messages_finished = true;
    ss.messages_key = pages::sessions::session_key(ss.sessions.front());
    test_part<data::SessionsState>(a).open_session = *ss.messages_key;
}

// The Sessions page with 5,000 sessions and a 10,000-message session open,
// the message cursor moving one row each frame.
void BM_SessionsPageFrame(benchmark::State& state) {
    navigation::App a(core::AppType::Claude, held_table());
    a.navigate({navigation::RouteKind::Sessions});
    install_sessions(a);
    auto& s = test_part<data::SessionsState>(a);
    s.focus_messages = true;
    data::UiData ui;
    Buffer b(120, 40);
    std::size_t i = 0;
    for (auto _ : state) {
        s.message_selected = i++ % 10000;
        frame::draw(b, a, ui);
        benchmark::DoNotOptimize(b.at(60, 20));
    }
}
BENCHMARK(BM_SessionsPageFrame)->Unit(benchmark::kMicrosecond);

// One key typed into the search (the filter) and the frame after it.
void BM_SessionsSearchKey(benchmark::State& state) {
    navigation::App a(core::AppType::Claude, held_table());
    a.navigate({navigation::RouteKind::Sessions});
    install_sessions(a);
    data::UiData ui;
    Buffer b(120, 40);
    a.filter_editing = true;
    const char32_t keys[] = {U'b', U'u', U'i', U'l', U'd'};
    std::size_t i = 0;
    for (auto _ : state) {
        if (i % 6 == 5) a.filter.clear();
        else a.handle_key(ui, {KeyCode::Char, keys[i % 6]});
        ++i;
        frame::draw(b, a, ui);
        benchmark::DoNotOptimize(b.at(60, 20));
    }
}
BENCHMARK(BM_SessionsSearchKey)->Unit(benchmark::kMicrosecond);

// The folder of the million-row database, removed when the bench ends,
// however it ends (a failed seeding, a signal, a normal exit).
std::string& usage_dir() {
    static std::string dir;
    return dir;
}

void remove_usage_dir() {
    if (usage_dir().empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(usage_dir(), ec);
    usage_dir().clear();
}

void remove_usage_dir_on_signal(int sig) {
    remove_usage_dir();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The machine's load average over the last minute, shown beside the figures.
double load1() {
    std::ifstream in("/proc/loadavg");
    double v = -1;
    in >> v;
    return v;
}

// A brindle.db of 1,000,000 request-log rows over the last 28 days, made
// once; then opened again as the next start of the program does.
const char* million_row_config() {
    static const std::string dir = []() -> std::string {
        char tmpl[] = "/tmp/bench-tui-usage-XXXXXX";
        if (!mkdtemp(tmpl)) return "/nonexistent";
        usage_dir() = tmpl;
        std::atexit(remove_usage_dir);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV}) std::signal(sig, remove_usage_dir_on_signal);
        setenv("BRINDLE_CONFIG_DIR", tmpl, 1);
        {
            auto db = database::Database::init();
            if (!db) return tmpl;
            auto guard = (*db)->lock();
            auto& c = guard->conn();
            (void)c.exec("BEGIN");
            auto st = c.prepare(
                "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                "output_tokens, total_cost_usd, latency_ms, status_code, created_at) VALUES (?1, 'p', 'claude', ?2, "
                "?3, ?4, '0.01', 700, ?5, ?6)");
            const std::int64_t now = now_ms() / 1000;
            for (int i = 0; i < 1000000; ++i) {
                (void)st->bind_all("r" + std::to_string(i), std::string(i % 3 ? "claude-sonnet-4" : "claude-opus-4"),
                                   std::int64_t{1000 + i % 500}, std::int64_t{200}, std::int64_t{i % 50 ? 200 : 502},
                                   now - (i % (28 * 86400)));
                (void)st->run();
                st->reset();
            }
            (void)c.exec("COMMIT");
        }
        (void)database::Database::init();
        return tmpl;
    }();
    return dir.c_str();
}

// A custom range over all 1M rows is asked for, then the page goes back to
// today: the time from that request until the fixed ranges are shown (the
// custom load reads on beside it).
void BM_UsageRangeReplaced(benchmark::State& state) {
    million_row_config();
    for (auto _ : state) {
        data::UiData ui;
        work::Jobs jobs;
        navigation::App a(core::AppType::Claude, held_table(), &jobs);
        a.navigate({navigation::RouteKind::Usage});
        auto& s = test_part<data::UsagePageState>(a);
        pages::usage::set_custom_range(a, now_ms() / 1000 - 40 * 86400, now_ms() / 1000);
        pages::prepare(a, ui);
        // Let the wide load get into its statements.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto t0 = std::chrono::steady_clock::now();
        s.range = data::UsageRangeKind::Today;
        pages::prepare(a, ui);
        while (!ui.usage.loaded) {
            jobs.drain(a);
            pages::take_usage_answers(a, ui);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        jobs.wait();
    }
}
// A load of a custom range over all 1M rows, cancelled while it reads: the
// time from the cancel until its worker has stopped.
void BM_UsageWideLoadInterrupted(benchmark::State& state) {
    million_row_config();
    for (auto _ : state) {
        data::PageLoadTicket ticket;
        const std::int64_t now = now_ms() / 1000;
        std::thread worker([&] {
            auto u =
                data::load_usage(core::AppType::Claude, data::UsageRangeKind::Custom, now - 40 * 86400, now, &ticket);
            benchmark::DoNotOptimize(u);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto t0 = std::chrono::steady_clock::now();
        ticket.cancel();
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_UsageWideLoadInterrupted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same newer load alone, with nothing to interrupt.
void BM_UsageTodayLoad(benchmark::State& state) {
    million_row_config();
    for (auto _ : state) {
        auto u = data::load_usage(core::AppType::Claude, data::UsageRangeKind::Today, 0, 0);
        if (!u) state.SkipWithError("the load failed");
        benchmark::DoNotOptimize(u);
    }
    state.counters["load1"] = load1();
}
BENCHMARK(BM_UsageTodayLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// The last 30 days, which hold all 1M rows: summary, trend, providers,
// models and the recent rows of one page load.
void BM_UsageLast30DaysLoad(benchmark::State& state) {
    million_row_config();
    for (auto _ : state) {
        auto u = data::load_usage(core::AppType::Claude, data::UsageRangeKind::Last30Days, 0, 0);
        if (!u || u->totals.requests < 900000) state.SkipWithError("the load failed or missed rows");
        benchmark::DoNotOptimize(u);
    }
    state.counters["load1"] = load1();
}
BENCHMARK(BM_UsageLast30DaysLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// The one load of the snapshot's usage part over all 1M rows: the prices, the
// three fixed ranges and the newest rows and row count of all time.
void BM_UsageFixedPartLoad(benchmark::State& state) {
    million_row_config();
    for (auto _ : state) {
        auto u = data::load_usage_part(core::AppType::Claude, data::UsageRangeKind::Today);
        if (!u || u->fixed[2].totals.requests < 900000) state.SkipWithError("the load failed or missed rows");
        benchmark::DoNotOptimize(u);
    }
    state.counters["load1"] = load1();
}
BENCHMARK(BM_UsageFixedPartLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_UsageRangeReplaced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_usage_dir();
    return 0;
}
