/*
 * Times how long the model popup and the media popup take to open in a complete app window on a
 * virtual display. The app is built once per popup, under a temporary home, and is pumped until
 * its window is revealed. Each iteration then opens the popup, runs Tk's idle work and closes it
 * again, with only the opening counted.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/media_selector/selector.h"
#include "pavo_app/main_window/startup.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::main_window::install_extensions;
using pavo_app::main_window::ui_patches;
namespace sel = pavo_app::media_selector;
using Clock = std::chrono::steady_clock;

namespace {

testing_support::XvfbDisplay& display() {
    static testing_support::XvfbDisplay d(true);
    return d;
}

// Runs the event loop in steps of 1 ms until the condition holds, for at most 20,000 steps, so a
// window that never appears cannot hang the run. It returns without saying which of the two
// happened.
void pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) tk::pump(1);
}

// Opening one popup until it is laid out, placed, shaped and armed.
void BM_SelectorPopupOpens(benchmark::State& state) {
    display();
    testing_support::TempHome home;
    // Comes after the temporary home is in place, so that the data paths are worked out again for
    // it.
    billing_client::reload_data_paths();
    tk::Interp interp;
    App::Options options;
    options.app_dir = home.home() / "program";
    options.log = [](const std::string&) {};
    App app(options);
    install_extensions(app.faces(), ui_patches());
    // The component is added only if install_extensions() has not already brought it, and before
    // build(), so that the window is built with it.
    if (!app.extensions().component(sel::COMPONENT)) sel::install(app.faces());
    auto& selector = *dynamic_cast<sel::Selector*>(app.extensions().component(sel::COMPONENT));
    app.build();
    pump_until([&] { return app.chrome().revealed(); });
    tk::settle();
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (which == 0) selector.show_model_popup();
        else selector.show_media_popup();
        tk::update_idletasks();
        // The benchmark uses manual time, so this value alone is reported; closing the popup and
        // the 50 ms of pumping below are left out.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        state.PauseTiming();
        selector.popups().close_all();
        tk::pump(50);
        state.ResumeTiming();
    }
    state.SetLabel(which == 0 ? "model popup" : "media popup");
    state.counters["target_ms"] = 50;
    // Ends the app explicitly while the interpreter, declared before it, is still alive.
    app.destroy();
}
BENCHMARK(BM_SelectorPopupOpens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
