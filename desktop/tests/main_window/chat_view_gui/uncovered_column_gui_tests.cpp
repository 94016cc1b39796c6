// What the widget conversation view shows in the moment after a change that
// uncovers most of its column, before the program has drawn what it
// uncovered, on a real Tk under Xvfb, on a bare server and under openbox: a
// move to the top shows what stood there until the top is drawn, never the
// column's bare background; a long streamed answer that finishes at the end
// (its short live box growing to its fitted height) never leaves the column
// empty, and its last line ends on the screen. The screen is read from a
// connection of the test's own, as a screen grab or a compositor reads it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "chat_view_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace pavo_app;
using pavo_base::Dict;
using pavo_base::List;
using namespace test_support::gui;
using namespace test_support::long_answers;

namespace {

class UncoveredColumn : public testing_chat::ChatPageGui {
protected:
    // The window as the program builds it, the web view unable to start (no
    // helper beside this program): the widget view shows the conversation.
    static void with_extensions(App& app) { install_extensions(app.faces()); }

    // One conversation "c" of `turns` questions, each answered with a few
    // paragraphs; the last answer "a" ends with the marked last line.
    void seed_turns(int turns) {
        List messages;
        for (int t = 0; t < turns; ++t) {
            std::string answer = fmt::format("## 第 {} 个回答 {}\n\n", t, t == 0 ? kFirstLine : "");
            for (int p = 0; p < 4; ++p)
                answer += fmt::format("第 {} 段，有一些 **加粗** 的字和 `code` 以及普通的文字 plain words to fill "
                                      "the line and wrap it once or twice in the view.\n\n",
                                      p);
            if (t + 1 == turns) answer += fmt::format("最后一行 {}\n", kLastLine);
            const std::string id = t + 1 == turns ? "a" : fmt::format("a{}", t);
            messages.push_back(Dict{{"role", "user"},
                                    {"message_id", fmt::format("q{}", t)},
                                    {"content", fmt::format("第 {} 个问题", t)},
                                    {"ts", 1.0 + 2 * t}});
            messages.push_back(
                Dict{{"role", "assistant"}, {"message_id", id}, {"content", answer}, {"ts", 2.0 + 2 * t}});
        }
        Dict state{{"active_session_id", "c"},
                   {"sessions", List{Dict{{"id", "c"}, {"title", "回答"}, {"updated_at", 2}, {"messages", messages}}}}};
        testing_support::write_file(state_file(), serialize_state(state));
    }

    void opens_at_the_end_and_goes_to_the_top();
    void a_long_codex_answer_finishes_at_the_end();
};

class UncoveredColumnUnderOpenbox : public test_support::UnderOpenbox<UncoveredColumn> {};

// A part of the screen as another client reads it: its light pixels (the
// answer's text on the dark page) and whether a row of it holds a light run
// of 220 pixels or more (the bar that ends an answer).
struct Picture {
    int light = -1;
    bool bar = false;
};

class ScreenReader {
public:
    explicit ScreenReader(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~ScreenReader() {
        if (d_) XCloseDisplay(d_);
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;
    bool open() const { return d_ != nullptr; }

    // What the X server holds in `area` now.
    Picture read(XRectangle area) {
        Picture out;
        XImage* image =
            XGetImage(d_, DefaultRootWindow(d_), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
        if (!image) return out;
        out.light = 0;
        for (int row = 0; row < area.height; ++row) {
            int run = 0;
            for (int col = 0; col < area.width; ++col) {
                const unsigned long p = XGetPixel(image, col, row);
                auto at_least = [p](unsigned long v) {
                    return ((p >> 16) & 0xFF) >= v && ((p >> 8) & 0xFF) >= v && (p & 0xFF) >= v;
                };
                out.light += at_least(0x90);
                run = at_least(0xE0) ? run + 1 : 0;
                out.bar = out.bar || run >= 220;
            }
        }
        XDestroyImage(image);
        return out;
    }
    // The light pixels in the window `path`'s area, once the server has
    // carried out all the program has sent it.
    int light_pixels(const std::string& path) {
        // Tk's `update idletasks` ends with a round trip to the server.
        tk::call({"update", "idletasks"});
        return read(area_of(path)).light;
    }
    static XRectangle area_of(const std::string& path) {
        return {static_cast<short>(root_x(path)), static_cast<short>(root_y(path)),
                static_cast<unsigned short>(width(path)), static_cast<unsigned short>(height(path))};
    }

private:
    Display* d_;
};

// What a column of the answer's text holds at least (a line of it holds
// thousands of light pixels).
constexpr int kTextShown = 400;

} // namespace

void UncoveredColumn::opens_at_the_end_and_goes_to_the_top() {
    seed_turns(12);
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    ASSERT_TRUE(wait_until([&] { return line_on_screen(app, chat.message_end_text_path("a"), kLastLine); }));
    tk::settle();
    ScreenReader screen(display());
    ASSERT_TRUE(screen.open());
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    ASSERT_GE(screen.light_pixels(canvas), kTextShown) << "the answer's end on the screen";
    // The scrollbar dragged to the top: the conversation's first line, a
    // whole view away. What the move uncovered is drawn once the window has
    // read the server's word of it; until then the screen shows what stood
    // there.
    // (The press that starts the drag lets the end go.)
    chat.scroll().release_bottom();
    tk::call({canvas, "yview", "moveto", 0});
    const int while_drawing = screen.light_pixels(canvas);
    EXPECT_GE(while_drawing, kTextShown) << "the column while the top is being drawn";
    save_screenshot("uncovered_column_top_drawing.png");
    // The first message drawn stands at the top of the view.
    const std::string first_row = chat.row_path(chat.drawn_keys().front());
    ASSERT_TRUE(wait_until([&] {
        const int top = root_y(first_row) - root_y(canvas);
        return top >= 0 && top < height(canvas) / 4;
    })) << "the first message at the top";
    tk::settle();
    EXPECT_GE(screen.light_pixels(canvas), kTextShown) << "the top drawn";
    save_screenshot("uncovered_column_top.png");
    app.destroy();
}

TEST_F(UncoveredColumn, AMoveToTheTopShowsTheOldViewUntilTheTopIsDrawnNeverAnEmptyColumn) {
    opens_at_the_end_and_goes_to_the_top();
}

TEST_F(UncoveredColumnUnderOpenbox, AMoveToTheTopShowsTheOldViewUntilTheTopIsDrawnNeverAnEmptyColumn) {
    opens_at_the_end_and_goes_to_the_top();
}

// The answer with its last line: a heading of a bar that nothing else draws.
std::string with_bar(std::string text) {
    text += "\n\n# ";
    for (int i = 0; i < 24; ++i) text += "█";
    return text + "\n";
}

void UncoveredColumn::a_long_codex_answer_finishes_at_the_end() {
    seed_question("写长一点");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    // A Codex turn, the page at its end as after a send.
    pavo_state::MessageRef answer =
        add_running(app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", ""}, {"ts", 2.0}}, "r1");
    chat.schedule_scroll_bottom(true);
    tk::settle();
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const std::string full = with_bar(long_answer(std::size_t{1} << 20));
    const Dict command{{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"status", "completed"}};
    auto agent_message = [&](const std::string& text, const char* status) {
        answer.set_rows(
            &pavo_state::Message::codex_events,
            List{command, Dict{{"id", "m1"}, {"type", "agentMessage"}, {"text", text}, {"status", status}}});
    };
    // The model writes its answer in a thousand pieces as fast as a quick
    // service streams (9 ms apart): the redraws come faster than the live
    // end's box settles its height, which stays short.
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t piece = 1; piece < 1000; ++piece) {
        std::size_t cut = full.size() * piece / 1000;
        while ((static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) ++cut;
        agent_message(full.substr(0, cut), "inProgress");
        app.conversation().view().message_changed(answer, pavo_runtime::MessageChange::stream);
        for (const auto due = began + std::chrono::milliseconds(9 * piece); std::chrono::steady_clock::now() < due;)
            tk::pump(1);
    }
    // The turn ends: the answer's box grows to its fitted height and the
    // page follows its end. The screen is read all the while, from a thread
    // of the test's own, as a screen grab reads it.
    std::atomic<bool> done{false};
    std::atomic<int> frames{0}, empty{0};
    std::atomic<bool> bar{false};
    const XRectangle column = ScreenReader::area_of(canvas);
    std::thread grab([&] {
        ScreenReader screen(display());
        while (screen.open() && !done) {
            const Picture now = screen.read(column);
            ++frames;
            // No line of text: a line holds thousands of light pixels.
            if (now.light >= 0 && now.light < 50) ++empty;
            bar = now.bar;
        }
    });
    agent_message(full, "completed");
    answer.set(&pavo_state::Message::content, full);
    answer.set(&pavo_state::Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::MessageChange::content);
    // Until the answer's end has grown to its fitted height (the live box
    // was a few lines tall) with its last line on the screen, and the
    // window is done.
    EXPECT_TRUE(wait_until([&] {
        const std::string end = chat.message_end_text_path("a");
        return !end.empty() && height(end) > 1000 && bar.load();
    })) << "the answer's grown end, its last line on the screen";
    tk::settle();
    // A little longer, the window idle, for the last picture to be taken.
    for (const int seen = frames; frames < seen + 3;) tk::pump(5);
    done = true;
    grab.join();
    EXPECT_EQ(empty, 0) << "pictures of an empty column, of " << frames;
    EXPECT_TRUE(bar) << "the answer's last line on the screen";
    save_screenshot("uncovered_column_finished_end.png");
    app.destroy();
}

TEST_F(UncoveredColumn, ALongCodexAnswerThatFinishesAtTheEndNeverLeavesTheColumnEmpty) {
    a_long_codex_answer_finishes_at_the_end();
}

TEST_F(UncoveredColumnUnderOpenbox, ALongCodexAnswerThatFinishesAtTheEndNeverLeavesTheColumnEmpty) {
    a_long_codex_answer_finishes_at_the_end();
}
