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
#include "screen_reader.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using pavo_app::window_state::serialize_state;
using pavo_base::Dict, pavo_base::List;
using namespace test_support::gui;
using namespace test_support::long_answers;
using testing_chat::kTextShown;
using testing_chat::Picture;
using testing_chat::ScreenReader;

namespace {

class UncoveredColumn : public testing_chat::ChatPageGui {
protected:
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
    pavo_state::MessageRef answer = start_answer(app);
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const std::string full = with_bar(long_answer(std::size_t{1} << 20));
    // The model writes its answer in a thousand pieces: the redraws come
    // faster than the live end's box settles its height, which it takes at
    // the pace its fits keep.
    stream_agent_message(app, answer, full, 1000);
    // The answer growing left the page where the send put it: the reader
    // goes to its end (End in the answer) before the turn ends.
    ASSERT_TRUE(stream_until_drawn(app, answer));
    focus(chat.message_end_text_path("a"));
    xdotool({"key", "End"});
    tk::settle();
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
            if (now.light >= 0 && now.light < testing_chat::kNoText) ++empty;
            bar = now.bar;
        }
    });
    write_agent_message(answer, full, "completed");
    answer.set(&pavo_state::Message::content, full);
    answer.set(&pavo_state::Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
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
