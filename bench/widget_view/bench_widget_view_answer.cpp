// A finished answer arriving in the widget conversation view, in the whole
// window as the program builds it (its extensions installed, the web view
// unable to start) on its own Xvfb: the reader sent a question, the view went
// to the end, the running answer was shown; then the turn ends and the
// finished answer of 1 MB or 5 MB reaches the view. Timed from that hand-over
// to the answer's first screen of text and to its last line on the screen,
// the median of three runs, quiet and with a busy loop on every core beside
// it (named), each against its target.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pavo_app/main_window/startup.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/child_process.h"
#include "tests/main_window/chat_view_gui/chat_view_fixture.h"
#include "tests/support/gui_driver.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"

using pavo_base::Dict;
using pavo_base::List;
using Clock = std::chrono::steady_clock;
namespace la = test_support::long_answers;

namespace {

constexpr int kRuns = 3;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Arrival {
    double first_ms = 0, end_ms = 0, copy_ms = 0;
};

// Select all and copy in the answer's text, as the keys do, until another
// program has read the whole of it from the clipboard.
double copy_to_another_program(const std::string& text, std::size_t& bytes) {
    const auto began = Clock::now();
    tk::call({"focus", "-force", text});
    tk::call({"event", "generate", text, "<Control-a>"});
    tk::call({"event", "generate", text, "<Control-c>"});
    testing_support::ChildProcess xclip({.argv = {"xclip", "-selection", "clipboard", "-o"}});
    test_support::gui::wait_until([&] { return !xclip.running(); }, std::chrono::seconds(60), 1);
    xclip.wait(std::chrono::seconds(10));
    bytes = xclip.stdout_text().size();
    return ms_since(began);
}

class WidgetViewBench : public pavo_app::testing_chat::ChatPageGui {
protected:
    Arrival one_arrival(std::size_t bytes) {
        // The question sent, the view at the end, the running answer shown.
        Dict question{{"role", "user"}, {"message_id", "q"}, {"content", "写长一点"}, {"ts", 1.0}};
        Dict state{{"active_session_id", "c"},
                   {"sessions",
                    List{Dict{{"id", "c"}, {"title", "长回答"}, {"updated_at", 2}, {"messages", List{question}}}}}};
        testing_support::write_file(state_file(), pavo_app::window_state::serialize_state(state));
        test_support::ShownWindow on_screen(
            options(), [](pavo_app::main_window::App& app) { pavo_app::main_window::install_extensions(app.faces()); });
        pavo_app::main_window::App& app = on_screen.app;
        Dict answer{{"role", "assistant"}, {"message_id", "a"}, {"content", "## 开始\n\n正在写"}, {"ts", 2.0}};
        add_running(app, answer, "r1");
        app.chat_page().schedule_scroll_bottom(true);
        tk::settle();
        const std::string text = la::long_answer(bytes);
        const auto began = Clock::now();
        {
            answer.set("content", text);
            answer.set("_running", false);
        }
        app.conversation().view().message_changed(pavo_state::MessageRef(answer),
                                                  pavo_runtime::core::MessageChange::content);
        Arrival out;
        auto shown_text = [&] {
            const std::string box = app.chat_page().message_text_path("a");
            if (box.empty() || !tk::call({"winfo", "ismapped", box}).to_bool()) return false;
            return !tk::call({box, "search", "Section", "1.0"}).str().empty();
        };
        test_support::gui::wait_until(shown_text, std::chrono::seconds(120), 1);
        out.first_ms = ms_since(began);
        test_support::gui::wait_until(
            [&] { return la::line_on_screen(app, app.chat_page().message_text_path("a"), la::kLastLine); },
            std::chrono::seconds(120), 1);
        out.end_ms = ms_since(began);
        std::size_t copied = 0;
        out.copy_ms = copy_to_another_program(app.chat_page().message_text_path("a"), copied);
        if (copied < bytes / 2) out.copy_ms = -1; // not the whole answer
        app.destroy();
        return out;
    }

    // `kRuns` arrivals of an answer of `bytes`; one line with both medians and the targets.
    void row(const char* what, std::size_t bytes, const char* load, double end_target_ms) {
        std::vector<double> first, end, copy;
        for (int i = 0; i < kRuns; ++i) {
            Arrival a = one_arrival(bytes);
            first.push_back(a.first_ms);
            end.push_back(a.end_ms);
            copy.push_back(a.copy_ms);
        }
        const double f = median(first), e = median(end), c = median(copy);
        std::printf("widget view, finished %s answer, %s: first screen %.0f ms (target < 300: %s), last line on "
                    "screen %.0f ms",
                    what, load, f, f < 300 ? "met" : "missed", e);
        if (end_target_ms > 0) std::printf(" (target < %.0f: %s)", end_target_ms, e < end_target_ms ? "met" : "missed");
        if (c < 0) std::printf("; select all + copy: another program did not get the whole answer\n");
        else if (bytes <= (1u << 20))
            std::printf("; select all + copy read by another program %.0f ms (target < 1000: %s)\n", c,
                        c < 1000 ? "met" : "missed");
        else std::printf("; select all + copy read by another program %.0f ms\n", c);
        std::fflush(stdout);
    }
};

// A busy loop on every core for the object's lifetime.
struct Burners {
    std::vector<std::unique_ptr<testing_support::ChildProcess>> loops;
    Burners() {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < cores; ++i)
            loops.push_back(std::make_unique<testing_support::ChildProcess>(
                testing_support::ChildOptions{.argv = {"sh", "-c", "while :; do :; done"}}));
    }
    ~Burners() {
        for (auto& loop : loops) loop->kill_and_wait();
    }
    std::string name() const { return std::to_string(loops.size()) + " busy shell loops beside it (one per core)"; }
};

} // namespace

TEST_F(WidgetViewBench, FinishedAnswerToItsLastLineOnTheScreen) {
    row("1 MB", 1 << 20, "quiet", 2000);
    row("5 MB", 5 << 20, "quiet", 8000);
    Burners burners;
    const std::string busy = burners.name();
    row("1 MB", 1 << 20, busy.c_str(), 6000);
    row("5 MB", 5 << 20, busy.c_str(), 0);
}
