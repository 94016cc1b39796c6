/*
 * Times a message sent from the composer, an approval request raised by a worker thread, and a
 * search over many conversations. The first two run a whole App on a virtual display: a temporary
 * signed-in home with its state file is written first, then the interpreter, the App and its faces
 * are set up, and the window is built and pumped until revealed. The bench thread is also the UI
 * thread, so nothing moves on screen unless it pumps Tk. Both report hand-measured times, while
 * the search works on an in-memory document and needs no display.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/search/search.h"
#include "pavo_base/loopback.h"
#include "pavo_runtime/core/native_approval.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::search::search_rows;
using pavo_app::window_state::account_key;
using pavo_app::window_state::serialize_state;
using pavo_app::window_state::StatePaths;
using pavo_app::window_state::write_state_text;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Started on the first call and kept until the process ends, so the window benchmarks share it.
// Call it before creating a tk::Interp, which needs a display to connect to.
testing_support::XvfbDisplay& display() {
    static testing_support::XvfbDisplay d(true);
    return d;
}

// Roles alternate from "user" at index 0, so m3-7 is an assistant message in the fourth
// conversation. Each content ends in its own index, which the search benchmark relies on. Session
// s0 is the active one, so ask for at least one session.
Dict big_state(int sessions, int messages) {
    List list;
    for (int s = 0; s < sessions; ++s) {
        List msgs;
        for (int m = 0; m < messages; ++m)
            msgs.push_back(Dict{{"role", m % 2 ? "assistant" : "user"},
                                {"message_id", fmt::format("m{}-{}", s, m)},
                                {"content", fmt::format("第 {} 条消息，关于项目计划与会议纪要 message {}", m, m)}});
        list.push_back(Dict{{"id", fmt::format("s{}", s)}, {"title", fmt::format("会话 {}", s)}, {"messages", msgs}});
    }
    return Dict{{"active_session_id", "s0"}, {"sessions", list}};
}

// A temporary home holding a sign-in, a saved conversation state and billing settings. It has to
// exist before the App is constructed and outlive it.
struct SignedInHome {
    testing_support::TempHome home;
    explicit SignedInHome(const Dict& state) {
        // Runs once the temporary home is in place and before the sign-in is saved, so that the
        // paths used from here on follow the new home.
        billing_client::reload_data_paths();
        billing_client::save_auth(Dict{{"access_token", "token"}, {"user", Dict{{"id", 42}}}});
        auto paths = pavo_data::PavoDataPaths::defaults();
        StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
        // The key comes from the sign-in as read back, so the state is filed under the account
        // that a later load of the same sign-in yields.
        auto key = account_key(Value(billing_client::load_auth()));
        write_state_text(*account_state_file(sp, key), serialize_state(state));
        // The billing address is a loopback port that was just found free, so requests to it stay
        // on this machine. The doubled braces are fmt's escape for literal ones.
        testing_support::write_file(
            paths.settings / "billing_settings.json",
            fmt::format(R"({{"billing_api_url": "http://127.0.0.1:{}"}})", pavo_base::free_loopback_port()));
    }
    // app_dir must be the same "program" folder that the constructor used in its StatePaths.
    App::Options options() const {
        App::Options o;
        o.app_dir = home.home() / "program";
        o.log = [](const std::string&) {};
        return o;
    }
};

// Pumps the event loop until the condition holds, at most 5,000 times. The condition is tested
// before each pump, so nothing is pumped if it already holds. Running out of pumps is not reported
// to the caller.
void pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) tk::pump(1);
}

} // namespace

// Enter in the composer (after its 35 ms input-method check has passed) to the
// user bubble and the running answer drawn: the submission, the save request,
// the render of the two new rows and Tk's layout and drawing. The history of
// the conversation is short or long; the figure should not follow it.
static void BM_Composer_SendToBubbleOnScreen(benchmark::State& state) {
    display();
    SignedInHome home(big_state(1, static_cast<int>(state.range(0))));
    // Declared between home and app, so it is destroyed after the App and before the home folder.
    tk::Interp interp;
    App app(home.options());
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces()); // the composer the program shows
    app.build();
    pump_until([&] { return app.chrome().revealed(); });
    tk::settle();
    double total = 0;
    for (auto _ : state) {
        app.composer().set_text("帮我整理本周的会议纪要");
        // Flushes the idle work caused by set_text, which would otherwise be counted as part of
        // the submission.
        tk::update_idletasks();
        const auto t0 = Clock::now();
        app.turns().submit();
        tk::update_idletasks(); // the rows are laid out and drawn
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        total += ms;
        state.SetIterationTime(ms / 1000.0);
        state.PauseTiming();
        // The turn is finished and the button is back to "send" before the next round, so every
        // submission starts from an idle composer.
        app.wait_turns();
        pump_until([&] { return app.composer().action_state() == "send"; });
        state.ResumeTiming();
    }
    state.counters["history"] = static_cast<double>(state.range(0));
    state.counters["budget_ms"] = 50;
    // Judges the mean, not the slowest round: nine sends of 40 ms and one of 70 ms average 43 ms
    // and still count as met.
    state.counters["met"] = total / static_cast<double>(state.iterations()) < 50 ? 1 : 0;
    app.destroy();
}
BENCHMARK(BM_Composer_SendToBubbleOnScreen)
    ->Arg(10)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// A worker's approval request to the banner laid out above the composer.
static void BM_Composer_ApprovalToBannerOnScreen(benchmark::State& state) {
    display();
    SignedInHome home(big_state(1, 10));
    tk::Interp interp;
    App app(home.options());
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces()); // the composer the program shows
    app.build();
    pump_until([&] { return app.chrome().revealed(); });
    tk::settle();
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        // Written by the worker and read by this thread, hence atomic. It holds raw clock ticks,
        // which Clock::duration turns back into a time span below.
        std::atomic<long long> started{0};
        // The request has to come from another thread, because this one must keep pumping for the
        // banner to appear.
        std::thread worker([&] {
            started = Clock::now().time_since_epoch().count();
            pavo_runtime::core::request_native_approval(
                *app.conversation().agent_window(),
                Dict{{"id", fmt::format("req-{}", n)}, {"title", "运行命令"}, {"command", "make test"}});
        });
        pump_until([&] { return app.composer().banner_visible(); });
        tk::update_idletasks();
        const auto shown = Clock::now().time_since_epoch().count();
        const double ms = std::chrono::duration<double, std::milli>(Clock::duration(shown - started.load())).count();
        total += ms;
        state.SetIterationTime(ms / 1000.0);
        app.composer().banner_yes()->invoke();
        pump_until([&] { return !app.composer().banner_visible(); });
        for (int i = 0; i < 10; ++i) tk::pump(1);
        // Joined only after the banner was answered and pumped away: a worker still needing the
        // window would wait for a thread that no longer pumps.
        worker.join();
        // Gives the next request a new id. The worker reads n by reference, so it changes only
        // after the join.
        ++n;
    }
    state.counters["budget_ms"] = 30;
    state.counters["met"] = total / static_cast<double>(state.iterations()) < 30 ? 1 : 0;
    app.destroy();
}
BENCHMARK(BM_Composer_ApprovalToBannerOnScreen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The search page's query over 200 conversations of 50 messages and a skill
// list, as Return or the button runs it (rows only, without drawing them).
static void BM_Search_200Sessions50Messages(benchmark::State& state) {
    // With 50 messages per conversation the whole query string occurs only in the last message of
    // each, so 200 messages contain it.
    const Dict doc = big_state(200, 50);
    List skills;
    for (int i = 0; i < 60; ++i)
        skills.push_back(Dict{{"id", fmt::format("k{}", i)}, {"name", fmt::format("技能 {}", i)}, {"desc", "说明"}});
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = search_rows(pavo_state::StateRef(doc), skills, "会议纪要 message 49").size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["budget_ms"] = 50;
}
BENCHMARK(BM_Search_200Sessions50Messages)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
