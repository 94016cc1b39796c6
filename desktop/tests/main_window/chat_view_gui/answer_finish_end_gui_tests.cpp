// A long Codex answer with tables finishing while the reader reads its end,
// on a real Tk under Xvfb, on a bare server and under openbox: the answer's
// last line (a bar of heavy blocks) stays on the screen through the finish,
// while the finished answer takes the live view over, its box is fitted
// again and the turn's token line comes below it. The screen is read all the
// while from a thread of the test's own, as a screen grab reads it: a line
// pushed out of view for one redraw shows there.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <stop_token>
#include <thread>

#include "chat_view_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_ui/markdown_message.h"
#include "screen_reader.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using namespace test_support::gui;
using pavo_state::Message;
using testing_chat::Picture;
using testing_chat::ScreenReader;

namespace {

class AnswerFinishEnd : public testing_chat::ChatPageGui {
protected:
    void the_end_stays_through_the_finish();
};

class AnswerFinishEndUnderOpenbox : public test_support::UnderOpenbox<AnswerFinishEnd> {};

// The bar the answer ends with: a heading of heavy blocks, a light run far
// wider than any line of text draws.
const std::string kBar = "# " + [] {
    std::string bar;
    for (int i = 0; i < 24; ++i) bar += "█";
    return bar;
}();

// About `bytes` of sections as a model writes them (a heading, a paragraph,
// a list, a table and a piece of code each), then the last line and the bar.
std::string answer_with_tables(std::size_t bytes) {
    std::string out;
    for (int n = 1; out.size() < bytes; ++n)
        out += fmt::format("## 第 {0} 节\n\n这是第 {0} 节的 **粗体** 文字，带有 `code_span()`，后面还有一句说明。\n\n"
                           "- 列表第一项\n- 列表第二项，稍长一些的文字\n\n"
                           "| 名称 | 数值 |\n|---|---|\n| 甲 | {0} |\n| 乙 | {1} |\n\n"
                           "```python\ndef section_{0}(x):\n    return x + {0}\n```\n\n",
                           n, 2 * n);
    return out + fmt::format("最后一行 {}\n\n{}\n", test_support::long_answers::kLastLine, kBar);
}

} // namespace

void AnswerFinishEnd::the_end_stays_through_the_finish() {
    seed_question("写长一点");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    // A Codex turn, the page at its end as after a send.
    pavo_state::MessageRef answer = start_answer(app);
    const std::string full = answer_with_tables(std::size_t{256} << 10);
    stream_agent_message(app, answer, full, 100);
    // The agent has written all of it, and the page has drawn it; the
    // answer growing did not move the page: the reader goes to its end (End
    // in the answer) and sees the bar.
    write_agent_message(answer, full, "inProgress");
    ASSERT_TRUE(stream_until_drawn(app, answer));
    focus(chat.message_end_text_path("a"));
    xdotool({"key", "End"});
    ScreenReader screen(display());
    ASSERT_TRUE(screen.open());
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    auto bar_shown = [&] {
        tk::call({"update", "idletasks"});
        return screen.read(ScreenReader::area_of(canvas)).bar;
    };
    ASSERT_TRUE(wait_until(bar_shown)) << "the answer's end on the screen for the reader at the end";
    tk::settle();
    ASSERT_TRUE(bar_shown()) << "the end holds while the stream pauses";
    const std::string end_text = chat.message_end_text_path("a");
    ASSERT_GT(height(end_text), 2000) << "the end's box is a tall one its text scrolls in";

    // How often the end's box has been fitted to its text so far.
    auto fits = [&] {
        const std::string text = chat.message_end_text_path("a");
        auto view = std::dynamic_pointer_cast<pavo_ui::markdown_message::PavoMarkdown>(
            ctk::Widget::find(text.substr(0, text.rfind('.'))));
        return view ? view->measurements() : -1;
    };
    const int fits_before = fits();
    ASSERT_GE(fits_before, 0) << "the end is drawn by the Markdown view";

    // From now on pictures of the page are taken one after the other, from
    // a thread of the test's own, as a screen grab takes them (which keeps
    // the X server as busy as a recording does).
    const XRectangle area = ScreenReader::area_of(canvas);
    std::atomic<bool> watching{false};
    std::atomic<int> pictures{0}, lost{0};
    // Stopped and joined when it goes, whichever way the test ends.
    std::jthread grab([&](const std::stop_token& stop) {
        ScreenReader reader(display());
        if (!reader.open()) return;
        watching = true;
        while (!stop.stop_requested())
            if (const Picture now = reader.read(area); now.light >= 0) {
                ++pictures;
                lost += now.bar ? 0 : 1;
            }
    });
    ASSERT_TRUE(wait_until([&] { return watching.load(); }));
    ASSERT_TRUE(wait_until([&, taken = pictures.load()] { return pictures >= taken + 3; }));
    ASSERT_EQ(lost.load(), 0) << "pictures without the end before the finish";

    // The turn ends: its final text, its token count, the answer no longer
    // running.
    write_agent_message(answer, full, "completed");
    answer.set(&Message::content, full);
    answer.set(&Message::token_usage, pavo_state::TokenCount{std::string("12,345")});
    answer.set(&Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    // The window at work until the finished answer's box has been fitted to
    // its text, and a few pictures after.
    ASSERT_TRUE(wait_until([&] { return fits() > fits_before; })) << "the finished answer's box fitted to its text";
    tk::settle();
    ASSERT_TRUE(wait_until([&, taken = pictures.load()] { return pictures >= taken + 5; }));
    grab.request_stop();
    grab.join();
    save_screenshot("answer_finish_end.png");
    EXPECT_EQ(lost.load(), 0) << "pictures of the page without the answer's last line, of " << pictures;
    EXPECT_FALSE(chat.message_end_text_path("a").empty());
    EXPECT_TRUE(bar_shown()) << "the end on the screen once the finished answer is settled";
    app.destroy();
}

TEST_F(AnswerFinishEnd, TheLastLineOfAFinishingAnswerStaysOnTheScreenForAReaderAtItsEnd) {
    the_end_stays_through_the_finish();
}

TEST_F(AnswerFinishEndUnderOpenbox, TheLastLineOfAFinishingAnswerStaysOnTheScreenForAReaderAtItsEnd) {
    the_end_stays_through_the_finish();
}
