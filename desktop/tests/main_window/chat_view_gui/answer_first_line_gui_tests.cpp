// The first line of a Markdown answer in the widget conversation view (the
// view a user gets when the web view cannot start), on a real Tk under Xvfb,
// on a bare server and under openbox: a short line before a table or a
// picture is drawn whole at the top of its answer, with the picture one
// blank line below it and the table two, when the conversation opens, after the
// reader's End and while the answer streams and once it finished.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "chat_view_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_ui/markdown_message.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"
#include "tests/support/message_names.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using pavo_app::window_state::serialize_state;
using pavo_base::Dict, pavo_base::List;
using namespace test_support::gui;

namespace {

const std::string kTable = "下面是表格：\n\n| 列一 | 列二 |\n|---|---|\n| a | 1 |\n| b | 2 |\n";

class AnswerFirstLine : public testing_chat::ChatPageGui {
protected:
    // One conversation: the question and, unless empty, its answer "a".
    void seed(const std::string& answer) {
        List messages{Dict{{"role", "user"}, {"message_id", "q"}, {"content", "给我看看"}, {"ts", 1.0}}};
        if (!answer.empty())
            messages.push_back(Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", answer}, {"ts", 2.0}});
        Dict state{{"active_session_id", "c"},
                   {"sessions", List{Dict{{"id", "c"}, {"title", "答案"}, {"updated_at", 2}, {"messages", messages}}}}};
        testing_support::write_file(state_file(), serialize_state(state));
    }
    std::string picture_answer() {
        const fs::path picture = home.home() / "picture.png";
        EXPECT_EQ(std::system(("convert -size 320x120 xc:#C85028 " + picture.string()).c_str()), 0);
        return "这是图片：\n\n![图](" + picture.string() + ")\n";
    }

    void first_line_whole_after_end(const std::string& answer, const std::string& first);
    void first_line_whole_while_streaming();
};

class AnswerFirstLineUnderOpenbox : public test_support::UnderOpenbox<AnswerFirstLine> {};

// The answer's Markdown view has drawn and fitted its box.
bool settled(App& app) {
    const std::string text = app.chat_page().message_text_path("a");
    if (text.empty()) return false;
    auto view = std::dynamic_pointer_cast<pavo_ui::markdown_message::PavoMarkdown>(
        ctk::Widget::find(text.substr(0, text.rfind('.'))));
    return view && !view->rendering() && view->_fit_job == 0 && view->measurements() > 0;
}

// Where the user sees the answer's first line and what follows it: the line
// drawn whole inside its text and inside the page's view, and the table or
// picture (the text's first embedded window) at most one blank line below.
void expect_first_line_whole(App& app, const std::string& first) {
    const std::string text = app.chat_page().message_text_path("a");
    ASSERT_FALSE(text.empty());
    const std::string at = tk::call({text, "search", "--", first, "1.0", "end"}).str();
    ASSERT_EQ(at, "1.0") << "the answer begins with its first line";
    const auto line = tk::call({text, "dlineinfo", "1.0"}).list();
    ASSERT_EQ(line.size(), 5u) << "the first line is drawn; yview " << tk::call({text, "yview"}).str() << " height "
                               << height(text) << " text " << text << " ["
                               << tk::call({text, "get", "1.0", "end"}).str() << "]";
    const long line_top = line[1].to_int(), line_height = line[3].to_int();
    EXPECT_GE(line_top, 0) << "the first line is cut at the top of its text";
    EXPECT_EQ(tk::call({text, "yview"}).list().at(0).to_double(), 0.0);
    const std::string canvas = app.chat_page().messages_frame()->parent_canvas_path();
    const long on_screen = root_y(text) + line_top;
    EXPECT_GE(on_screen, root_y(canvas)) << "the first line is above the page's view";
    EXPECT_LE(on_screen + line_height, root_y(canvas) + height(canvas));
    const auto windows = tk::call({text, "dump", "-window", "1.0", "end"}).str_list();
    ASSERT_GE(windows.size(), 3u) << "a table or a picture in the answer";
    const auto below = tk::call({text, "dlineinfo", windows.at(2)}).list();
    ASSERT_EQ(below.size(), 5u);
    // A picture follows the answer's blank line; a table stands on a line of
    // its own below a line feed of its own, so one blank line more.
    const bool table = std::dynamic_pointer_cast<pavo_ui::markdown_message::RoundedMarkdownTable>(
                           ctk::Widget::find(windows.at(1))) != nullptr;
    const long blank_lines = table ? 2 : 1;
    EXPECT_LT(below[1].to_int() - (line_top + line_height), (blank_lines + 1) * line_height)
        << "no more than " << blank_lines << " blank line(s) between the first line and what follows it";
}

void press_end_in_answer(App& app) {
    const std::string text = app.chat_page().message_text_path("a");
    focus(text);
    xdotool({"key", "End"});
    tk::settle();
}

void AnswerFirstLine::first_line_whole_after_end(const std::string& answer, const std::string& first) {
    seed(answer);
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ASSERT_TRUE(wait_until([&] { return settled(app); }));
    expect_first_line_whole(app, first);
    // The reader's End moves every text to its end: a fitted answer shows
    // its first line as before.
    press_end_in_answer(app);
    ASSERT_TRUE(wait_until([&] { return settled(app); }));
    expect_first_line_whole(app, first);
    save_screenshot(fmt::format("answer_first_line_{}.png", first == "这是图片：" ? "picture" : "table"));
    app.destroy();
}

void AnswerFirstLine::first_line_whole_while_streaming() {
    seed("");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    MessageRef answer = add_running(
        app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", std::string("下面是")}, {"ts", 2.0}}, "r1");
    chat.schedule_scroll_bottom(); // as a send does
    for (const std::string& so_far : {kTable.substr(0, kTable.find('|')), kTable}) {
        answer.set(&Message::content, so_far);
        ASSERT_TRUE(stream_until_drawn(app, answer));
    }
    ASSERT_TRUE(wait_until([&] {
        const std::string text = chat.message_text_path("a");
        return !text.empty() && tk::call({text, "dump", "-window", "1.0", "end"}).str_list().size() >= 3;
    }));
    tk::settle();
    expect_first_line_whole(app, "下面是表格：");
    save_screenshot("answer_first_line_streaming.png");
    // The answer finishes; the reader at the end then presses End.
    answer.set(&Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    ASSERT_TRUE(wait_until([&] { return settled(app); }));
    expect_first_line_whole(app, "下面是表格：");
    press_end_in_answer(app);
    ASSERT_TRUE(wait_until([&] { return settled(app); }));
    expect_first_line_whole(app, "下面是表格：");
    save_screenshot("answer_first_line_finished.png");
    app.destroy();
}

} // namespace

TEST_F(AnswerFirstLine, AFirstLineBeforeATableShowsWholeAfterTheReadersEnd) {
    first_line_whole_after_end(kTable, "下面是表格：");
}

TEST_F(AnswerFirstLine, AFirstLineBeforeAPictureShowsWholeAfterTheReadersEnd) {
    first_line_whole_after_end(picture_answer(), "这是图片：");
}

TEST_F(AnswerFirstLineUnderOpenbox, AFirstLineBeforeATableShowsWholeAfterTheReadersEnd) {
    first_line_whole_after_end(kTable, "下面是表格：");
}

TEST_F(AnswerFirstLine, AStreamedAnswersFirstLineShowsWholeWhileItRunsAndOnceItFinished) {
    first_line_whole_while_streaming();
}

TEST_F(AnswerFirstLineUnderOpenbox, AStreamedAnswersFirstLineShowsWholeWhileItRunsAndOnceItFinished) {
    first_line_whole_while_streaming();
}
