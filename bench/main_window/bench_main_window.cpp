#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "pavo_app/app.h"
#include "pavo_base/json.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

testing_support::XvfbDisplay& display() {
    static testing_support::XvfbDisplay d;
    return d;
}

Dict big_state(int sessions, int messages, size_t message_bytes) {
    List list;
    std::string body;
    while (body.size() < message_bytes) body += "这是一段用于测试的消息内容 with some ascii. ";
    for (int s = 0; s < sessions; ++s) {
        List msgs;
        for (int m = 0; m < messages; ++m)
            msgs.push_back(Dict{{"role", m % 2 ? "assistant" : "user"}, {"content", body}, {"ts", 1.0 * m}});
        list.push_back(Dict{{"id", fmt::format("s{}", s)},
                            {"title", fmt::format("会话 {}", s)},
                            {"updated_at", 1.0 * s},
                            {"messages", msgs}});
    }
    return Dict{{"active_session_id", "s0"}, {"sessions", list}};
}

struct SignedInHome {
    testing_support::TempHome home;
    SignedInHome(const Dict& state) {
        billing_client::save_auth(Dict{{"access_token", "token"}, {"user", Dict{{"id", 42}}}});
        auto paths = pavo_data::PavoDataPaths::defaults();
        StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
        auto key = account_key(Value(billing_client::load_auth()));
        write_state_text(*account_state_file(sp, key), serialize_state(state));
    }
    App::Options options() const {
        App::Options o;
        o.app_dir = home.home() / "program";
        o.log = [](const std::string&) {};
        return o;
    }
};

void pump_until_revealed(App& app) {
    for (int i = 0; i < 1000 && !app.revealed(); ++i) tk::pump(2);
}

} // namespace

static void BM_ColdStartToRevealed_200x50(benchmark::State& state) {
    display();
    SignedInHome home(big_state(200, 50, 200));
    for (auto _ : state) {
        tk::Interp interp;
        App app(home.options());
        app.build();
        pump_until_revealed(app);
        app.destroy();
    }
}
BENCHMARK(BM_ColdStartToRevealed_200x50)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_SessionListRebuild_200Rows(benchmark::State& state) {
    display();
    SignedInHome home(big_state(200, 1, 20));
    tk::Interp interp;
    App app(home.options());
    app.build();
    pump_until_revealed(app);
    for (auto _ : state) {
        app.render_sessions();
        tk::update_idletasks();
    }
    state.counters["rows"] = static_cast<double>(app.sidebar().row_count());
    app.destroy();
}
BENCHMARK(BM_SessionListRebuild_200Rows)->Unit(benchmark::kMillisecond)->Iterations(10);

// The window thread's share of a save: the snapshot taken under the state lock.
// Serialising and writing happen on the writer thread.
static void BM_SaveState10MB_WindowThreadBlocked(benchmark::State& state) {
    display();
    SignedInHome home(big_state(100, 20, 5000));
    tk::Interp interp;
    App app(home.options());
    app.build();
    state.counters["state_MB"] = static_cast<double>(serialize_state(Value(app.app_state())).size()) / 1e6;
    for (auto _ : state) {
        app.save_state();
        state.PauseTiming();
        app.flush_saves();
        state.ResumeTiming();
    }
    app.destroy();
}
BENCHMARK(BM_SaveState10MB_WindowThreadBlocked)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
