// Benchmarks of the assistant message renderer on a real Tk (a private Xvfb when
// no display is set), at default settings. Targets: a 20 KB reply builds and fits
// in < 60 ms; a streamed 8 KB reply re-renders in < 8 ms per update; kind + merge +
// collapse of 200 KB < 2 ms; a 200 x 8 table builds and draws in < 150 ms; one
// selection update < 2 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "ctk/ctk.h"
#include "pavo_ui/markdown_message.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace {

using namespace pavo_ui::markdown_message;

// The member order matters: the display has to exist before the interpreter connects to it, and
// destruction runs in reverse, so the display goes last.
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

// Built by the first benchmark that asks for it and shared by the later ones, so the cost of
// starting Tk falls outside their timed loops. Each benchmark must therefore destroy its own
// widgets.
Session& session() {
    static Session s;
    return s;
}

// Each step adds two lines of code, so code_block(30) gives a 60-line block.
std::string code_block(int lines) {
    std::string s = "```python\n";
    for (int i = 0; i < lines; ++i)
        s += "def f" + std::to_string(i) + "(x):  # step\n    return x * " + std::to_string(i) + "\n";
    return s.substr(0, s.size()) + "```\n";
}

// About 20 KB: headings, lists, three 60-line code blocks, a 30 x 6 table.
std::string reply_20k() {
    std::string s;
    for (int sec = 0; sec < 3; ++sec) {
        s += "## Section " + std::to_string(sec) + "\n\nSome **bold** and `code` text in a paragraph that wraps.\n\n";
        for (int i = 0; i < 15; ++i)
            s += "- item " + std::to_string(i) + " with *emphasis* and a [link](https://x.test)\n";
        s += "\n" + code_block(30) + "\n";
    }
    s += "| a | b | c | d | e | f |\n|---|---|---|---|---|---|\n";
    for (int r = 0; r < 30; ++r) {
        s += "|";
        for (int c = 0; c < 6; ++c) s += " cell " + std::to_string(r) + "." + std::to_string(c) + " |";
        s += "\n";
    }
    while (s.size() < 20000) s += "Closing words of the reply, plain text.\n";
    return s;
}

void BM_Reply20kBuildAndFit(benchmark::State& state) {
    auto& s = session();
    std::string text = reply_20k();
    for (auto _ : state) {
        auto view = create_markdown_message(s.root, text);
        view->pack({{"fill", "x"}});
        tk::update_idletasks();
        // Called directly with the current layout version, so that fitting the height falls within
        // the timed part.
        view->markdown->_measure_and_apply_height(view->markdown->_layout_version);
        state.PauseTiming();
        view->destroy();
        // Works off the events of the destruction while the clock is stopped. Otherwise the next
        // iteration would pay for them.
        tk::update();
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
// Wall time is used because the X server draws in another process, whose work does not appear in
// this one's CPU time.
BENCHMARK(BM_Reply20kBuildAndFit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Streamed8kRerender(benchmark::State& state) {
    auto& s = session();
    // The text is plain ASCII, so cutting at a byte count cannot split a character.
    std::string text = reply_20k().substr(0, 8000);
    auto view = create_streaming_markdown_message(s.root, text);
    view->pack({{"fill", "x"}});
    tk::update();
    int n = 0;
    for (auto _ : state) {
        // The counter makes each text differ from the one before. It is added to the same base,
        // not to the last text, so the size hardly grows: update 12 has 8002 bytes.
        view->set_markdown(text + std::to_string(n++)); // one streamed update
        tk::update_idletasks();
    }
    view->destroy();
    tk::update();
}
BENCHMARK(BM_Streamed8kRerender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Kind_Merge_Collapse200k(benchmark::State& state) {
    // Each reply has at least 20,000 bytes, so ten at most reach the size. The functions timed
    // here take strings, and no Tk session is needed.
    std::string text;
    while (text.size() < 200000) text += reply_20k();
    for (auto _ : state) {
        benchmark::DoNotOptimize(markdown_render_kind(text));
        benchmark::DoNotOptimize(_collapse_soft_paragraph_breaks(_merge_repeated_table_sections(text)));
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Kind_Merge_Collapse200k)->Unit(benchmark::kMillisecond);

void BM_Table200x8BuildAndDraw(benchmark::State& state) {
    auto& s = session();
    std::vector<std::string> headers;
    for (int c = 0; c < 8; ++c) headers.push_back("Column " + std::to_string(c));
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 200; ++r) {
        std::vector<std::string> row;
        // The Chinese characters put text beyond ASCII into each of the 1600 cells.
        for (int c = 0; c < 8; ++c) row.push_back("value " + std::to_string(r) + "/" + std::to_string(c) + " 数据");
        rows.push_back(row);
    }
    for (auto _ : state) {
        auto table = RoundedMarkdownTable::create(s.root, headers, rows, 900);
        table->pack();
        tk::update_idletasks();
        state.PauseTiming();
        table->destroy();
        tk::update();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Table200x8BuildAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TableSelectionUpdate(benchmark::State& state) {
    auto& s = session();
    std::vector<std::string> headers{"a", "b", "c", "d"};
    std::vector<std::vector<std::string>> rows(40, {"alpha beta", "gamma", "delta epsilon", "zeta"});
    auto table = RoundedMarkdownTable::create(s.root, headers, rows, 900);
    table->pack();
    tk::update();
    // The anchor stays at the start and the loop moves the other end.
    table->_selection_anchor = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        // Steps of 7 change the selection on each update, and the remainder keeps the index inside
        // the text. For a length of 100 it runs 0, 7, up to 98, then 5.
        table->_selection_current = (n++ * 7) % table->_plain_text.size();
        table->_redraw_selection();
    }
    table->destroy();
    tk::update();
}
BENCHMARK(BM_TableSelectionUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
