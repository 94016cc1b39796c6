#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/settings/settings_page.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/frameless_restore/frameless_restore.h"
#include "platform_window/window.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/timers.h"
#include "tk/tk.h"

#include <tcl.h>

// Xlib's macros come after every header that names such words.
#include <X11/Xlib.h>

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::main_window::install_extensions;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

testing_support::XvfbDisplay& display() {
    static testing_support::XvfbDisplay d(true);
    static const bool pointed = ::setenv("DISPLAY", d.display().c_str(), 1) == 0;
    (void)pointed;
    return d;
}

// A revealed window of a fresh home, with every window extension installed.
struct ShownWindow {
    testing_support::TempHome home;
    tk::Interp interp;
    std::unique_ptr<App> app;
    ShownWindow() {
        display();
        billing_client::reload_data_paths();
        App::Options o;
        o.app_dir = home.home() / "program";
        o.log = [](const std::string&) {};
        app = std::make_unique<App>(o);
        install_extensions(app->faces());
        app->build();
        until([&] { return app->chrome().revealed(); });
        tk::settle();
    }
    ~ShownWindow() {
        app->destroy();
        app.reset();
    }
    template <class F>
    static void until(F done, std::chrono::milliseconds limit = 20s) {
        const auto deadline = Clock::now() + limit;
        while (!done() && Clock::now() < deadline) tk::pump(1);
    }
    settings::SettingsPage& page() { return *settings::settings_page(app->extensions()); }
    // The settings page shown and its cover gone. The wait is the event
    // loop's own, as when the program runs: it wakes when the cover's timer
    // is due, not at the next turn of a polling loop.
    void open_settings(const std::string& section = "pricing") {
        app->pages().show_settings(section);
        const auto deadline = Clock::now() + 20s;
        const tk::TimerId guard = tk::after(20000, [] {});
        while (page().transition().covered() && Clock::now() < deadline) Tcl_DoOneEvent(TCL_ALL_EVENTS);
        tk::after_cancel(guard);
        tk::settle();
    }
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// First, while this process has made no other window: the window manager is asked to activate the minimised window, as a taskbar
// click does; timed to the opaque window with its cover gone.
void BM_RestoreFromMinimised(benchmark::State& state) {
    display();
    testing_support::ChildProcess wm({.argv = {"openbox", "--sm-disable"}});
    // First, while this process has made no other window: the window manager is up once it names itself on the root window.
    for (auto until = Clock::now() + 20s; Clock::now() < until;) {
        auto seen = testing_support::run_process({.argv = {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}}, {}, 10s);
        if (seen.out.find("window id") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    ShownWindow w;
    const std::string root = w.app->chrome().root()->path();
    Display* x = XOpenDisplay(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        w.app->minimize();
        const std::string id = std::to_string(platform_window::managed_window(root));
        ShownWindow::until([&] {
            return testing_support::run_process({.argv = {"xprop", "-id", id, "WM_STATE"}}, {}, 10s)
                       .out.find("Iconic") != std::string::npos;
        });
        tk::pump(100);
        if (!frameless_restore::restore_state(w.app->faces()).pending) {
            state.SkipWithError(("the window did not stay minimised: " +
                                 testing_support::run_process({.argv = {"xprop", "-id", id, "WM_STATE"}}, {}, 10s).out)
                                    .c_str());
            break;
        }
        state.ResumeTiming();
        auto start = Clock::now();
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = platform_window::managed_window(root);
        e.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // from a pager or taskbar
        XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(x);
        ShownWindow::until([&] { return !frameless_restore::restore_state(w.app->faces()).pending; });
        state.SetIterationTime(ms_since(start) / 1000.0);
    }
    XCloseDisplay(x);
    state.counters["target_ms"] = 120;
}
BENCHMARK(BM_RestoreFromMinimised)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SettingsFirstBuild(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<ShownWindow>();
        state.ResumeTiming();
        auto start = Clock::now();
        w->open_settings();
        state.SetIterationTime(ms_since(start) / 1000.0);
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    state.counters["target_ms"] = 150;
}
BENCHMARK(BM_SettingsFirstBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CachedSwitchChatSettings(benchmark::State& state) {
    ShownWindow w;
    w.open_settings();
    for (auto _ : state) {
        w.app->pages().show_chat();
        tk::settle();
        auto start = Clock::now();
        w.open_settings();
        state.SetIterationTime(ms_since(start) / 1000.0);
    }
    state.counters["target_ms"] = 30;
}
BENCHMARK(BM_CachedSwitchChatSettings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SectionDrawnAgain(benchmark::State& state) {
    ShownWindow w;
    w.open_settings();
    bool flip = false;
    for (auto _ : state) {
        auto start = Clock::now();
        w.app->pages().show_settings(flip ? "pricing" : "account");
        tk::settle();
        state.SetIterationTime(ms_since(start) / 1000.0);
        flip = !flip;
    }
    state.counters["target_ms"] = 40;
}
BENCHMARK(BM_SectionDrawnAgain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    display(); // DISPLAY points at the private Xvfb before any window is made
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
