#include <benchmark/benchmark.h>

#include <chrono>

#include "cli/tui/app.h"
#include "cli/tui/buffer.h"
#include "cli/tui/pages.h"
#include "cli/tui/views.h"

using namespace brindle;
using namespace brindle::cli::tui;

namespace {

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The page's data is set as loaded, so a frame only draws.
void install(app::App& a, app::RouteKind route, std::shared_ptr<pages::PageData> d) {
    auto& s = pages::state(a);
    s.data = std::move(d);
    s.loaded_route = static_cast<int>(route);
    s.loaded_app = static_cast<int>(a.app_type);
    s.stale = false;
}

// The Usage page with a 30-bucket chart at 120x40.
void BM_UsagePageFrame(benchmark::State& state) {
    app::App a(AppType::Claude);
    a.visible_apps = {AppType::Claude, AppType::Codex};
    a.navigate({app::RouteKind::Usage});
    auto d = std::make_shared<pages::PageData>();
    pages::UsageData u;
    u.range = pages::UsageRangeKind::Last30Days;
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
    d->usage = u;
    pages::state(a).usage_range = pages::UsageRangeKind::Last30Days;
    install(a, app::RouteKind::Usage, d);
    data::UiData ui;
    Buffer b(120, 40);
    for (auto _ : state) {
        ui::draw(b, a, ui);
        benchmark::DoNotOptimize(b.at(60, 20));
    }
}
BENCHMARK(BM_UsagePageFrame)->Unit(benchmark::kMicrosecond);

std::shared_ptr<pages::PageData> sessions_data() {
    auto d = std::make_shared<pages::PageData>();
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
        d->sessions.push_back(std::move(m));
    }
    for (int i = 0; i < 10000; ++i)
        d->messages.push_back({i % 2 ? "assistant" : "user",
                               "Message " + std::to_string(i) + " about the build and its tests, line one\nline two",
                               now - (10000 - i) * 1000LL});
    return d;
}

// The Sessions page with 5,000 sessions and a 10,000-message session open,
// the message cursor moving one row each frame.
void BM_SessionsPageFrame(benchmark::State& state) {
    app::App a(AppType::Claude);
    a.navigate({app::RouteKind::Sessions});
    install(a, app::RouteKind::Sessions, sessions_data());
    auto& s = pages::state(a);
    s.open_session = "claude/s0";
    s.focus_messages = true;
    data::UiData ui;
    Buffer b(120, 40);
    std::size_t i = 0;
    for (auto _ : state) {
        s.message_selected = i++ % 10000;
        ui::draw(b, a, ui);
        benchmark::DoNotOptimize(b.at(60, 20));
    }
}
BENCHMARK(BM_SessionsPageFrame)->Unit(benchmark::kMicrosecond);

// One key typed into the search (the filter) and the frame after it.
void BM_SessionsSearchKey(benchmark::State& state) {
    app::App a(AppType::Claude);
    a.navigate({app::RouteKind::Sessions});
    install(a, app::RouteKind::Sessions, sessions_data());
    pages::state(a).open_session = "claude/s0";
    data::UiData ui;
    Buffer b(120, 40);
    a.filter_editing = true;
    const char32_t keys[] = {U'b', U'u', U'i', U'l', U'd'};
    std::size_t i = 0;
    for (auto _ : state) {
        if (i % 6 == 5) a.filter.clear();
        else a.handle_key(ui, {KeyCode::Char, keys[i % 6]});
        ++i;
        ui::draw(b, a, ui);
        benchmark::DoNotOptimize(b.at(60, 20));
    }
}
BENCHMARK(BM_SessionsSearchKey)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
