// A Codex answer of many tables streamed fast into the widget conversation
// view, on a real Tk under Xvfb, on a bare server and under openbox: its
// live Markdown views draw it in steps, and while a box is not yet fitted to
// its text (a few lines tall, no taller than a table) the answer stays on
// the screen, a step that ends on a new table among them. The screen is
// read all the while from a thread of the test's own, as a screen grab
// reads it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "chat_view_fixture.h"
#include "ctk/widget.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_ui/markdown_message.h"
#include "screen_reader.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"

// Last: Xlib's macros clash with the headers above.
#include <tcl.h>

using namespace pavo_app;
using namespace test_support::gui;
using pavo_ui::markdown_message::PavoMarkdown;
using test_support::long_answers::kLastLine;
using test_support::long_answers::line_on_screen;
using testing_chat::kNoText;
using testing_chat::kTextShown;
using testing_chat::Picture;
using testing_chat::ScreenReader;

namespace {

class LiveAnswerTables : public testing_chat::ChatPageGui {
protected:
    void streams_tables();
};

class LiveAnswerTablesUnderOpenbox : public test_support::UnderOpenbox<LiveAnswerTables> {};

// About `bytes` of sections of a line of text and a two-row table each (a
// table takes the view longer to make than its lines of text: most steps of
// a render end on one), its last line marked.
std::string tables_answer(std::size_t bytes) {
    std::string out;
    for (int section = 1; out.size() < bytes; ++section)
        out += fmt::format("第 {} 节的说明文字。\n\n| 名称 | 数值 |\n|---|---|\n| 甲 | {} |\n| 乙 | {} |\n\n", section,
                           section, 2 * section);
    return out + fmt::format("最后一行 {}\n", kLastLine);
}

// The live Markdown view of the Tk text `text`, while it still draws its
// document in steps.
std::shared_ptr<PavoMarkdown> rendering_view(const std::string& text) {
    if (text.empty() || !tk::call({"winfo", "exists", text}).to_bool()) return nullptr;
    auto view = std::dynamic_pointer_cast<PavoMarkdown>(ctk::Widget::find(text.substr(0, text.rfind('.'))));
    return view && view->rendering() ? view : nullptr;
}

// Counts the turns of the window's event loop that wait for events (each
// comes once the work queued before it is done) while it lives.
class EventLoopTurns {
public:
    EventLoopTurns() { Tcl_CreateEventSource(&EventLoopTurns::setup, nullptr, this); }
    ~EventLoopTurns() { Tcl_DeleteEventSource(&EventLoopTurns::setup, nullptr, this); }
    EventLoopTurns(const EventLoopTurns&) = delete;
    EventLoopTurns& operator=(const EventLoopTurns&) = delete;
    long now() const { return turns_; }

private:
    static void setup(ClientData self, int) { ++static_cast<EventLoopTurns*>(self)->turns_; }
    std::atomic<long> turns_{0};
};

} // namespace

void LiveAnswerTables::streams_tables() {
    seed_question("列几张表");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    pavo_state::MessageRef answer = start_answer(app);
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const std::string row = chat.row_path(chat.drawn_keys().back());
    // The page below the question: the answer's place.
    XRectangle column = ScreenReader::area_of(canvas);
    const int below_question = root_y(row) - column.y;
    column.y = static_cast<short>(column.y + below_question);
    column.height = static_cast<unsigned short>(column.height - below_question);
    // Whether the answer's newest live box is still a few lines tall (not
    // yet fitted to its text) and drawing it in steps: set by the window's
    // thread whenever a live box takes another height, read by the thread
    // that takes the pictures.
    std::atomic<bool> short_box{false};
    std::set<std::string> followed;
    const auto newest_box_short = [&] {
        const std::string end = chat.message_end_text_path("a");
        const std::string text = end.empty() ? chat.message_text_path("a") : end;
        short_box = rendering_view(text) && height(text) < 400;
    };
    const auto follow_boxes = [&] {
        for (const std::string& text : {chat.message_text_path("a"), chat.message_end_text_path("a")})
            if (!text.empty() && followed.insert(text).second)
                tk::bind(
                    text, "<Configure>", [&](const tk::Event&) { newest_box_short(); }, true);
        newest_box_short();
    };
    const EventLoopTurns turns;
    std::atomic<bool> done{false}, watching{false}, answer_seen{false};
    std::atomic<int> judged{0}, without_answer{0};
    std::thread grab([&] {
        ScreenReader screen(display());
        if (!screen.open()) return;
        watching = true;
        while (!done) {
            const bool short_before = short_box;
            const long turn = turns.now();
            const Picture now = screen.read(column);
            if (now.light < 0) continue;
            if (now.light >= kTextShown) answer_seen = true;
            // Once the answer's text has shown, a picture of a box not yet
            // fitted with no line of text is a page without the answer, and
            // one it still shows once the window's thread has done the work
            // it was at and turns to what comes next is the page it leaves
            // (the drawing of what it maps, done within that work, is not).
            if (!short_before || !short_box || !answer_seen) continue;
            ++judged;
            if (now.light >= kNoText) continue;
            while (!done && turns.now() == turn) std::this_thread::yield();
            if (screen.read(column).light < kNoText) ++without_answer;
        }
    });
    // The pictures stop with the test, whichever way it ends.
    struct Stop {
        std::atomic<bool>& done;
        std::thread& grab;
        ~Stop() {
            done = true;
            if (grab.joinable()) grab.join();
        }
    } stop{done, grab};
    ASSERT_TRUE(wait_until([&] { return watching.load(); }));
    // A box not yet fitted may last for less than a picture takes on a loaded
    // machine: the first time the window's thread leaves one on the screen
    // with the answer shown, it waits until a picture has judged it.
    const auto look = [&] {
        follow_boxes();
        if (judged > 0 || !short_box || !answer_seen) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (judged == 0 && !done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    const std::string full = tables_answer(std::size_t{1} << 20);
    stream_agent_message(app, answer, full, 200, look);
    write_agent_message(answer, full, "inProgress");
    ASSERT_TRUE(stream_until_drawn(app, answer));
    // The answer growing left the page where the send put it: the reader
    // goes to its end.
    focus(chat.message_end_text_path("a"));
    xdotool({"key", "End"});
    EXPECT_TRUE(wait_until([&] {
        look();
        return line_on_screen(app, chat.message_end_text_path("a"), kLastLine);
    })) << "the answer's last line on the screen";
    done = true;
    grab.join();
    save_screenshot("live_answer_tables_streamed.png");
    EXPECT_TRUE(answer_seen) << "the answer on the screen";
    EXPECT_GT(judged, 0) << "pictures of a box not yet fitted";
    EXPECT_EQ(without_answer, 0) << "pictures of a box not yet fitted without the answer, of " << judged;
    app.destroy();
}

TEST_F(LiveAnswerTables, AnAnswerOfTablesStaysOnTheScreenWhileItsBoxIsNotYetFitted) {
    streams_tables();
}

TEST_F(LiveAnswerTablesUnderOpenbox, AnAnswerOfTablesStaysOnTheScreenWhileItsBoxIsNotYetFitted) {
    streams_tables();
}
