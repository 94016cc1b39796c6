// A long Codex answer of many tables that reaches the widget conversation
// view in one piece, on a real Tk under Xvfb, on a bare server and under
// openbox. Its live Markdown view draws it in steps while its box is not yet
// fitted to it (a few lines tall, no taller than a table), and the reader,
// at its end, sees each step's newest table there. After every step the
// screen, read from a connection of the test's own as a screen grab reads
// it, shows the answer in the box.
//
// The view's own fit of the box comes a fraction of a second after the
// answer, often before a loaded machine has run a second step: the test
// runs the window's events one at a time and takes back each fit the view
// asks for while it still draws, so that every run judges each step in a box
// as the answer found it. Each picture is taken as soon as the window is
// done with a step, before it handles anything else: the screen then shows
// what the step left there, as it stays until the window's next piece of
// work.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "chat_view_fixture.h"
#include "ctk/widget.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_ui/markdown_message.h"
#include "pavo_ui/text_window.h"
#include "screen_reader.h"
#include "testing/child_process.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"

// Last: Xlib's macros clash with the headers above.
#include <tcl.h>
#include <tk.h>

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using namespace test_support::gui;
using pavo_ui::markdown_message::PavoMarkdown;
using test_support::long_answers::kLastLine;
using test_support::long_answers::line_on_screen;
using testing_chat::kNoText;
using testing_chat::ScreenReader;

namespace {

class LiveAnswerTables : public testing_chat::ChatPageGui {
protected:
    void shows_each_step_of_tables();
};

class LiveAnswerTablesUnderOpenbox : public test_support::UnderOpenbox<LiveAnswerTables> {};

// About `bytes` of sections of a line of text and a table of 8 columns and
// 32 rows each, its last line marked. A table takes the view longer to make
// than its lines of text (most steps of a render end on one), and one of
// this size is a single line of the view's text: the first step, some
// hundredths of a second of work, holds far fewer lines than would give the
// box the tallest height at once, and the box keeps the height it was made
// with until it is fitted.
std::string tables_answer(std::size_t bytes) {
    constexpr int kColumns = 8, kRows = 32;
    std::string out;
    for (int section = 1; out.size() < bytes; ++section) {
        out += fmt::format("第 {} 节的说明文字。\n\n|", section);
        for (int column = 1; column <= kColumns; ++column) out += fmt::format(" 列{} |", column);
        out += "\n|";
        for (int column = 1; column <= kColumns; ++column) out += "---|";
        out += "\n";
        for (int row = 1; row <= kRows; ++row) {
            out += "|";
            for (int column = 1; column <= kColumns; ++column)
                out += fmt::format(" {} |", (section * row + column) % 10);
            out += "\n";
        }
        out += "\n";
    }
    return out + fmt::format("最后一行 {}\n", kLastLine);
}

// The live Markdown view of the Tk text `text`.
std::shared_ptr<PavoMarkdown> view_of(const std::string& text) {
    if (text.empty() || !tk::call({"winfo", "exists", text}).to_bool()) return nullptr;
    return std::dynamic_pointer_cast<PavoMarkdown>(ctk::Widget::find(text.substr(0, text.rfind('.'))));
}

// Where the Tk text `text`'s content ends now: it moves on with each step.
std::string content_end(const std::string& text) {
    return tk::call({text, "index", "end"}).str();
}

} // namespace

void LiveAnswerTables::shows_each_step_of_tables() {
    seed_question("列几张表");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    pavo_state::MessageRef answer = start_answer(app);
    ScreenReader screen(display());
    ASSERT_TRUE(screen.open());
    Display* window_display = Tk_Display(Tk_MainWindow(tk::interp()));

    // The reader presses End as the agent's whole message comes in one
    // piece, somewhat less than the view shows whole: the key waits for the
    // window while the answer's first words are drawn at once, the live view
    // taking a first step of them.
    focus(chat.message_text_path("q"));
    testing_support::ChildProcess key({.argv = {"xdotool", "key", "End"}});
    ASSERT_TRUE(key.wait(kStepLimit).has_value()) << "xdotool ended";
    XSync(window_display, False); // the key is in the window's queue
    write_agent_message(answer, tables_answer(pavo_ui::text_window::kShownTextMax - (16u << 10)), "inProgress");
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
    const std::string text = chat.message_text_path("a");
    const std::shared_ptr<PavoMarkdown> view = view_of(text);
    ASSERT_TRUE(view) << "the answer's live view";
    const auto hold_fit = [&] {
        if (view->rendering() && view->_fit_job) view->_cancel_fit_job();
    };
    hold_fit();
    ASSERT_TRUE(view->rendering()) << "the answer drawn in steps";

    // The window's events one at a time, the box's fit held while the view
    // draws; after each step the reader follows, the box on the screen as
    // the step left it.
    int judged = 0, without_answer = 0, least_light = -1;
    std::string drawn_to = content_end(text);
    const auto run_events_until = [&](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + kStepLimit;
        while (!done() && std::chrono::steady_clock::now() < until) {
            if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            hold_fit();
            if (content_end(text) == drawn_to) continue;
            drawn_to = content_end(text);
            if (!view->following_end() || height(text) >= 400) continue;
            // What the window has sent the X server is on the screen.
            XSync(window_display, False);
            const int light = screen.read(ScreenReader::area_of(text)).light;
            ++judged;
            least_light = least_light < 0 ? light : std::min(least_light, light);
            if (light < kNoText) ++without_answer;
        }
        return done();
    };
    ASSERT_TRUE(run_events_until([&] { return view->following_end(); })) << "End takes the reader to the answer's end";
    ASSERT_LT(height(text), 400) << "the box not yet fitted";
    ASSERT_TRUE(run_events_until([&] { return !view->rendering(); })) << "the answer drawn whole";
    EXPECT_GE(judged, 3) << "steps drawn while the box is not yet fitted";
    EXPECT_EQ(without_answer, 0) << "steps that left the box without the answer, of " << judged
                                 << " (the fewest light pixels " << least_light << ")";

    // The fit is the view's again: the box takes the answer's height, and
    // the reader at its end reads its last line.
    EXPECT_TRUE(wait_until([&] { return height(text) >= 400; })) << "the box fitted";
    xdotool({"key", "End"});
    EXPECT_TRUE(wait_until([&] { return line_on_screen(app, text, kLastLine); }))
        << "the answer's last line on the screen";
    save_screenshot("live_answer_tables_drawn.png");
    app.destroy();
}

TEST_F(LiveAnswerTables, AnAnswerOfTablesStaysOnTheScreenWhileItsBoxIsNotYetFitted) {
    shows_each_step_of_tables();
}

TEST_F(LiveAnswerTablesUnderOpenbox, AnAnswerOfTablesStaysOnTheScreenWhileItsBoxIsNotYetFitted) {
    shows_each_step_of_tables();
}
