// Benchmarks of the themed widget layer on a real Tk (a private Xvfb when no
// display is set). Baselines: the same work with plain Tk widgets.
#include <benchmark/benchmark.h>

#include <memory>

#include "ctk/ctk.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace {

// The member order matters: the display is up before the interpreter connects to it, and goes away
// after it. The final update shows the window at its starting size before anything is timed.
struct Session {
    testing_support::XvfbDisplay display;
    tk::Interp interp;
    std::shared_ptr<ctk::CTk> root;
    Session() {
        root = ctk::CTk::create();
        root->geometry("1000x800+0+0");
        tk::update();
    }
};

// Built on the first call and shared by all benchmarks here, so each has to destroy its page
// before it returns.
Session& session() {
    static Session s;
    return s;
}

// Tk gives every window an X input context when input methods are on (needed for
// Chinese input) and filters each event through all of them, so window-heavy
// pages are measured both ways (argument IM = 1: on, as in the program).
void use_input_methods(benchmark::State& state) {
    // The setting stays in the shared interpreter after the benchmark ends, so it is set again
    // before the widgets of each run are created.
    tk::call({"tk", "useinputmethods", state.range(0) != 0});
}

void BM_Create1000RoundedButtons(benchmark::State& state) {
    auto& s = session();
    use_input_methods(state);
    for (auto _ : state) {
        auto page = ctk::CTkFrame::create(s.root, {{"corner_radius", 0}});
        page->place({{"x", 0}, {"y", 0}, {"relwidth", 1.0}, {"relheight", 1.0}});
        for (int i = 0; i < 1000; ++i) {
            // Ten columns by a hundred rows: button 237 lands in row 23, column 7.
            auto b = ctk::CTkButton::create(
                page, {{"text", "Button " + std::to_string(i)}, {"width", 90}, {"corner_radius", 10}});
            b->grid({{"row", i / 10}, {"column", i % 10}, {"padx", 2}, {"pady", 2}});
        }
        tk::update(); // laid out and drawn
        state.PauseTiming();
        // Removal is kept out of the figure, and the update after it handles the pending destroy
        // work so that the next round starts from an empty window.
        page->destroy();
        tk::update();
        state.ResumeTiming();
    }
    state.counters["buttons"] = 1000;
}
BENCHMARK(BM_Create1000RoundedButtons)->ArgName("IM")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Baseline_Create1000PlainTkButtons(benchmark::State& state) {
    // Called only for its effect: the interpreter must exist before the first tk::call.
    session();
    use_input_methods(state);
    for (auto _ : state) {
        // The path is fixed, and Tk refuses to create a window whose name is in use, so the
        // destroy below is needed before the next round.
        tk::call({"frame", ".plain"});
        tk::call({"place", ".plain", "-x", 0, "-y", 0, "-relwidth", 1.0, "-relheight", 1.0});
        for (int i = 0; i < 1000; ++i) {
            std::string path = ".plain.b" + std::to_string(i);
            tk::call({"button", path, "-text", "Button " + std::to_string(i)});
            tk::call({"grid", path, "-row", i / 10, "-column", i % 10, "-padx", 2, "-pady", 2});
        }
        tk::update();
        state.PauseTiming();
        tk::call({"destroy", ".plain"});
        tk::update();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Baseline_Create1000PlainTkButtons)
    ->ArgName("IM")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One redraw of a page of 200 rounded, bordered frames after the window width changed.
void BM_Resize200RoundedFrames(benchmark::State& state) {
    auto& s = session();
    tk::call({"tk", "useinputmethods", true});
    auto page = ctk::CTkFrame::create(s.root, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    page->place({{"x", 0}, {"y", 0}, {"relwidth", 1.0}, {"relheight", 1.0}});
    // Equal weights share the extra space, so a width change reaches every frame: going from 1000
    // to 1100 pixels gives each of the four columns 25 more.
    for (int c = 0; c < 4; ++c) page->grid_columnconfigure(c, {{"weight", 1}});
    for (int i = 0; i < 200; ++i) {
        page->grid_rowconfigure(i / 4, {{"weight", 1}});
        auto f =
            ctk::CTkFrame::create(page, {{"corner_radius", 12}, {"border_width", 1}, {"width", 50}, {"height", 10}});
        f->grid({{"row", i / 4}, {"column", i % 4}, {"sticky", "nsew"}, {"padx", 2}, {"pady", 1}});
    }
    tk::update();
    int width = 1000;
    for (auto _ : state) {
        // Alternates between two widths, because asking for the current size again would resize
        // nothing and leave nothing to redraw.
        width = width == 1000 ? 1100 : 1000;
        s.root->geometry(std::to_string(width) + "x800");
        tk::update();
    }
    page->destroy();
    tk::update();
    state.counters["frames"] = 200;
}
// Without a fixed count the library may call the function several times while it looks for one, so
// the page is built and destroyed within each call.
BENCHMARK(BM_Resize200RoundedFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Baseline_Resize200PlainFrames(benchmark::State& state) {
    auto& s = session();
    tk::call({"frame", ".plainpage"});
    tk::call({"place", ".plainpage", "-x", 0, "-y", 0, "-relwidth", 1.0, "-relheight", 1.0});
    for (int c = 0; c < 4; ++c) tk::call({"grid", "columnconfigure", ".plainpage", c, "-weight", 1});
    for (int i = 0; i < 200; ++i) {
        std::string path = ".plainpage.f" + std::to_string(i);
        tk::call({"grid", "rowconfigure", ".plainpage", i / 4, "-weight", 1});
        // The one-pixel highlight ring plays the part of the themed frame's border; Tk draws it in
        // the highlightbackground colour while the frame has no focus.
        tk::call({"frame", path, "-background", "#2B2B2B", "-highlightthickness", 1, "-highlightbackground", "#565B5E",
                  "-width", 50, "-height", 10});
        tk::call({"grid", path, "-row", i / 4, "-column", i % 4, "-sticky", "nsew", "-padx", 2, "-pady", 1});
    }
    tk::update();
    int width = 1000;
    for (auto _ : state) {
        width = width == 1000 ? 1100 : 1000;
        s.root->geometry(std::to_string(width) + "x800");
        tk::update();
    }
    // Frees the fixed name .plainpage, which a repeated call of this function creates again.
    tk::call({"destroy", ".plainpage"});
    tk::update();
}
BENCHMARK(BM_Baseline_Resize200PlainFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
