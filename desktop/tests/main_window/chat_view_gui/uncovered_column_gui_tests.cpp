// What the widget conversation view shows in the moment after a move that
// uncovers most of its column, before the program has drawn what the move
// uncovered, on a real Tk under Xvfb, on a bare server and under openbox:
// the screen still shows what it showed (the answer's text), never the
// column's bare background; once drawn, the new place shows. The screen is
// read from a connection of the test's own, as a screen grab or a compositor
// reads it.
#include <gtest/gtest.h>

#include <fmt/format.h>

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
};

class UncoveredColumnUnderOpenbox : public test_support::UnderOpenbox<UncoveredColumn> {};

// The screen as another client reads it.
class ScreenReader {
public:
    explicit ScreenReader(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~ScreenReader() {
        if (d_) XCloseDisplay(d_);
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;
    bool open() const { return d_ != nullptr; }

    // The light pixels (the answer's text on the dark page) inside the
    // window `path`'s area of the screen: what the X server holds there now,
    // once it has carried out all the program has sent it.
    int light_pixels(const std::string& path) {
        // Tk's `update idletasks` ends with a round trip to the server.
        tk::call({"update", "idletasks"});
        const int x = root_x(path), y = root_y(path), w = width(path), h = height(path);
        XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                  AllPlanes, ZPixmap);
        if (!image) return -1;
        int light = 0;
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
                const unsigned long p = XGetPixel(image, col, row);
                light += ((p >> 16) & 0xFF) >= 0x90 && ((p >> 8) & 0xFF) >= 0x90 && (p & 0xFF) >= 0x90;
            }
        XDestroyImage(image);
        return light;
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
