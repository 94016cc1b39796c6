// A Codex answer streamed fast past the length the widget conversation view
// shows whole, on a real Tk under Xvfb, on a bare server and under openbox:
// the moment the live panel gives way to the answer, the moment the answer's
// one live view becomes its head, the note of what is left out and the live
// end, and each later step of the end's start, never leave the answer's
// column without its parts nor the page without the answer; and the live
// end, redrawn faster than it settles, still takes its fitted height while
// the answer streams. The screen and the server's word of what it maps are
// read all the while from a thread of the test's own, as a screen grab reads
// them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "chat_view_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "screen_reader.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using namespace test_support::gui;
using namespace test_support::long_answers;
using testing_chat::kNoText;
using testing_chat::kTextShown;
using testing_chat::Picture;
using testing_chat::ScreenReader;

namespace {

class LiveAnswerSplit : public testing_chat::ChatPageGui {
protected:
    void streams_past_the_whole_length();
};

class LiveAnswerSplitUnderOpenbox : public test_support::UnderOpenbox<LiveAnswerSplit> {};

// What the pictures taken while the answer streams held, and the moments
// the X server held none of the parts of the answer's column mapped.
struct Seen {
    std::atomic<int> frames{0}, without_answer{0}, column_bare{0};
    std::atomic<bool> shown{false};  // a picture of the panel or the answer was taken
    std::atomic<bool> answer{false}; // a picture of the answer's text was taken
};

// The parts of the answer's column (its panel, its text boxes, the note)
// as the X server maps and unmaps them, in the server's own order: once one
// stood, a moment with none mapped shows the column's bare background,
// however short it is.
class ColumnParts {
public:
    // `own` are the column's own drawing windows, not parts.
    ColumnParts(Display* display, Window column, std::vector<Window> own)
        : d_(display), column_(column), own_(std::move(own)) {
        XSelectInput(d_, column_, SubstructureNotifyMask);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d_, column_, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(d_, children[i], &attributes) && attributes.map_state != IsUnmapped)
                    mapped(children[i], true);
            }
            if (children) XFree(children);
        }
    }
    // Takes the server's word of every change so far; false once the
    // column, after a part stood, was left with none.
    void follow(std::atomic<int>& bare) {
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == MapNotify && e.xmap.event == column_) mapped(e.xmap.window, true);
            else if (e.type == UnmapNotify && e.xunmap.event == column_) mapped(e.xunmap.window, false);
            else if (e.type == DestroyNotify && e.xdestroywindow.event == column_)
                mapped(e.xdestroywindow.window, false);
            else continue;
            if (stood_ && parts_.empty()) ++bare;
        }
    }

private:
    void mapped(Window w, bool on) {
        if (std::find(own_.begin(), own_.end(), w) != own_.end()) return;
        if (on) {
            parts_.insert(w);
            stood_ = true;
        } else {
            parts_.erase(w);
        }
    }
    Display* d_;
    Window column_;
    std::vector<Window> own_;
    std::set<Window> parts_;
    bool stood_ = false;
};

// The X window of Tk's `path`.
Window window_of(const std::string& path) {
    return static_cast<Window>(std::stoul(tk::call({"winfo", "id", path}).str(), nullptr, 0));
}

} // namespace

void LiveAnswerSplit::streams_past_the_whole_length() {
    seed_question("写长一点");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    // A Codex turn, the page at its end as after a send.
    pavo_state::MessageRef answer = start_answer(app);
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    // Well past the whole length, and many steps of the end's start beyond it.
    const std::string full = long_answer(std::size_t{1} << 20);
    // The answer's column: the last of its row's windows (the line that
    // sets it off from the question stands before it).
    const std::string row = chat.row_path(chat.drawn_keys().back());
    std::string column_path;
    std::vector<Window> own;
    for (const std::string& child : tk::call({"winfo", "children", row}).str_list()) {
        if (child.substr(child.rfind('.') + 1).starts_with('_')) continue;
        column_path = child;
    }
    ASSERT_FALSE(column_path.empty());
    for (const std::string& child : tk::call({"winfo", "children", column_path}).str_list())
        if (child.substr(child.rfind('.') + 1).starts_with('_')) own.push_back(window_of(child));
    const Window column_window = window_of(column_path);
    std::atomic<bool> watching{false};
    Seen seen;
    // The page below the question: the answer's place, whatever the page
    // shows above it.
    XRectangle column = ScreenReader::area_of(canvas);
    const int below_question = root_y(row) - column.y;
    column.y = static_cast<short>(column.y + below_question);
    column.height = static_cast<unsigned short>(column.height - below_question);
    // The pictures stop with the test, whichever way it ends: the thread is
    // asked to stop and joined when it goes.
    std::jthread grab([&](const std::stop_token& stop) {
        ScreenReader screen(display());
        if (!screen.open()) return;
        ColumnParts parts(screen.display(), column_window, own);
        watching = true;
        while (!stop.stop_requested()) {
            parts.follow(seen.column_bare);
            const Picture now = screen.read(column);
            if (now.light < 0) continue;
            ++seen.frames;
            // Once the panel or the answer has shown, a picture with no line
            // of text is a page without the answer.
            seen.answer = seen.answer || now.light >= kTextShown;
            if (now.light >= kNoText) seen.shown = true;
            else if (seen.shown) ++seen.without_answer;
        }
    });
    ASSERT_TRUE(wait_until([&] { return watching.load(); }));
    // The model writes its answer in pieces of 5 KiB (a 5 MB answer in a
    // thousand): the page redraws it at its own pace, faster than the live
    // boxes settle their heights, each redraw a long way on.
    bool split = false;
    int tallest_end = 0; // of the live end, once the answer is split
    stream_agent_message(app, answer, full, 200, [&] {
        const std::string end = chat.message_end_text_path("a");
        if (!end.empty() && end != chat.message_text_path("a")) {
            split = true;
            tallest_end = std::max(tallest_end, height(end));
        }
    });
    write_agent_message(answer, full, "inProgress");
    ASSERT_TRUE(stream_until_drawn(app, answer));
    // The window idle a moment, for the last pictures of the stream.
    tk::settle();
    for (const int taken = seen.frames; seen.frames < taken + 3;) tk::pump(5);
    grab.request_stop();
    grab.join();
    save_screenshot("live_answer_split_streamed.png");
    EXPECT_TRUE(split) << "the answer shown as its head, the note and its end";
    EXPECT_TRUE(seen.answer) << "the answer on the screen";
    EXPECT_EQ(seen.column_bare, 0) << "moments the answer's column held none of its parts";
    EXPECT_EQ(seen.without_answer, 0) << "pictures of the page without the answer, of " << seen.frames;
    // The end's box was a few lines tall when it was made; fitted, it takes
    // the tallest view its text fills.
    EXPECT_GT(tallest_end, 1000) << "the live end fitted while the answer streamed";
    // The answer growing left the page where the send put it; End brings
    // the newest line.
    focus(chat.message_end_text_path("a"));
    xdotool({"key", "End"});
    EXPECT_TRUE(wait_until([&] { return line_on_screen(app, chat.message_end_text_path("a"), kLastLine); }))
        << "End: the newest line on the screen once the stream pauses";
    app.destroy();
}

TEST_F(LiveAnswerSplit, AnAnswerStreamedPastTheWholeLengthNeverLeavesThePageWithoutItAndItsEndIsFitted) {
    streams_past_the_whole_length();
}

TEST_F(LiveAnswerSplitUnderOpenbox, AnAnswerStreamedPastTheWholeLengthNeverLeavesThePageWithoutItAndItsEndIsFitted) {
    streams_past_the_whole_length();
}
