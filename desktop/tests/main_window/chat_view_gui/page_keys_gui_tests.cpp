// Where the keyboard goes after a press on the widget conversation view, on
// a real Tk under Xvfb, on a bare server and under openbox: a press on the
// page outside its texts (the live panel's rows of a running Codex answer,
// the margin beside an answer) gives the page the keyboard as a press on a
// text does, so Page Up, End and Home move the conversation; the end of a
// running answer the reader went back to with End stays on the screen
// through the panel's hand-over to the answer and the answer's finish.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat_view_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "tests/support/long_answers.h"
#include "tk/clipboard.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using pavo_base::Dict, pavo_base::List;
using pavo_state::Message, pavo_state::MessageRef;
using namespace test_support::gui;
using namespace test_support::long_answers;

namespace {

class PageKeys : public testing_chat::ChatPageGui {
protected:
    // A Codex turn "a" that runs, the page at its end as after a send, its
    // rows `rows` so far.
    static MessageRef codex_turn(App& app, const List& rows) {
        MessageRef answer =
            add_running(app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", ""}, {"ts", 2.0}}, "r1");
        app.chat_page().schedule_scroll_bottom(true);
        codex_rows(app, answer, rows);
        return answer;
    }
    // The agent's rows are now `rows`.
    static void codex_rows(App& app, MessageRef& answer, const List& rows) {
        answer.set_rows(&Message::codex_events, rows);
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
    }

    void a_press_on_the_live_panel_gives_the_page_the_keys();
    void a_press_beside_an_answer_gives_the_page_the_keys();
    void the_keyboard_stays_with_an_answer_whose_view_gives_way();
};

class PageKeysUnderOpenbox : public test_support::UnderOpenbox<PageKeys> {};

void press(const std::string& keys) {
    xdotool({"key", keys});
}

// The keyboard is in the composer, as after the user typed the question.
void keyboard_in_composer(App& app) {
    focus(app.composer().input()->textbox_path());
}

// The label of `row` that shows `text`.
std::string label_showing(const std::string& row, const std::string& text) {
    for (const std::string& w : widget_paths(row))
        if (tk::call({"winfo", "class", w}).str() == "Label" && tk::call({w, "cget", "-text"}).str() == text) return w;
    return {};
}

} // namespace

void PageKeys::a_press_on_the_live_panel_gives_the_page_the_keys() {
    seed_question("写长一点");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    // A Codex turn: the agent runs a command, the live panel lists it.
    const Dict command{{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"status", "completed"}};
    MessageRef answer = codex_turn(app, List{command});
    const std::string row = chat.row_path("a");
    std::string panel_row;
    ASSERT_TRUE(wait_until([&] { return !(panel_row = label_showing(row, "正在运行命令：ls")).empty(); }))
        << tk_label_texts(row);
    tk::settle();
    keyboard_in_composer(app);
    // The reader clicks on the panel's row.
    click(panel_row);
    // The agent writes its answer into its row, piece by piece; each text
    // shown so far ends with the marked line.
    const std::string whole = long_answer(std::size_t{600} << 10);
    std::size_t written = 0;
    auto stream_to = [&](std::size_t upto) {
        written = std::min(upto, whole.size());
        std::string text = whole.substr(0, written);
        if (written < whole.size()) text += fmt::format("\n\n最后一行 {}\n", kLastLine);
        codex_rows(
            app, answer,
            List{command, Dict{{"id", "m1"}, {"type", "agentMessage"}, {"text", text}, {"status", "inProgress"}}});
        tk::pump(40);
    };
    auto end_shown = [&] { return line_on_screen(app, chat.message_end_text_path("a"), kLastLine); };
    for (std::size_t at = 32 << 10; at <= (std::size_t{320} << 10); at += 32 << 10) stream_to(at);
    // The panel has given way to the answer; the answer growing did not move
    // the page.
    ASSERT_TRUE(wait_until([&] { return label_showing(row, "正在运行命令：ls").empty(); }))
        << "the answer in the panel's place";
    save_screenshot("page_keys_panel_handed_over.png");
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == canvas; }))
        << "the press on the panel gave the page the keys (focus: " << tk::call({"focus"}).str() << ")";
    // End: the newest line.
    stream_to(written);
    press("End");
    ASSERT_TRUE(wait_until(end_shown)) << "End: the newest line";
    // Page Up: the conversation goes back a page.
    press("Prior");
    ASSERT_TRUE(wait_until([&] { return !end_shown(); }, std::chrono::seconds(10))) << "Page Up moved the conversation";
    // The answer grows below the reader, who keeps their place.
    for (std::size_t at = written + (32 << 10); at <= (std::size_t{480} << 10); at += 32 << 10) stream_to(at);
    tk::settle();
    EXPECT_FALSE(end_shown()) << "the reader's place is kept while the answer grows";
    // End again: the newest line; the answer goes on and finishes, and End
    // shows its end.
    press("End");
    ASSERT_TRUE(wait_until(end_shown)) << "End: the newest line";
    for (std::size_t at = written + (32 << 10); at < whole.size(); at += 32 << 10) stream_to(at);
    answer.set(&Message::content, whole);
    answer.set(&Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    tk::settle();
    press("End");
    // The finished text ends with its last section, which no text shown
    // before held.
    const std::size_t last_heading = whole.rfind("Section ");
    const std::string last_section = whole.substr(last_heading, whole.find('\n', last_heading) - last_heading);
    ASSERT_TRUE(wait_until([&] {
        const std::string end = chat.message_end_text_path("a");
        return !end.empty() && tk::call({end, "get", "end-12l", "end"}).str().find(last_section) != std::string::npos &&
               end_shown();
    })) << "the finished answer's end on the screen";
    tk::settle();
    EXPECT_TRUE(end_shown()) << "the end stays";
    save_screenshot("page_keys_finished_end.png");
    app.destroy();
}

TEST_F(PageKeys, APressOnTheLivePanelGivesThePageTheKeysThroughItsHandOverToTheAnswer) {
    a_press_on_the_live_panel_gives_the_page_the_keys();
}

TEST_F(PageKeysUnderOpenbox, APressOnTheLivePanelGivesThePageTheKeysThroughItsHandOverToTheAnswer) {
    a_press_on_the_live_panel_gives_the_page_the_keys();
}

void PageKeys::a_press_beside_an_answer_gives_the_page_the_keys() {
    seed_question("写长一点", long_answer(std::size_t{200} << 10));
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    const std::string text = chat.message_text_path("a");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(wait_until([&] { return line_on_screen(app, text, kLastLine); })) << "opened at its end";
    tk::settle();
    keyboard_in_composer(app);
    // The reader clicks in the margin left of the answer's text.
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const int x = (root_x(chat.row_path("a")) + root_x(text)) / 2;
    const int y = root_y(canvas) + height(canvas) / 2;
    ASSERT_LT(root_x(chat.row_path("a")) + 4, root_x(text)) << "a margin beside the text";
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == canvas; }))
        << "the press beside the text gave the page the keys (focus: " << tk::call({"focus"}).str() << ")";
    press("Home");
    ASSERT_TRUE(wait_until([&] { return line_on_screen(app, text, kFirstLine); }, std::chrono::seconds(10)))
        << "Home: the first line";
    press("End");
    ASSERT_TRUE(wait_until([&] { return line_on_screen(app, text, kLastLine); }, std::chrono::seconds(10)))
        << "End: the last line";
    // What types still goes to the composer.
    press("x");
    EXPECT_TRUE(wait_until([&] { return app.composer().input()->get("1.0", "end-1c") == "x"; }))
        << "typed into the composer";
    app.destroy();
}

TEST_F(PageKeys, APressBesideAnAnswerGivesThePageTheKeysAndTypingStillReachesTheComposer) {
    a_press_beside_an_answer_gives_the_page_the_keys();
}

TEST_F(PageKeysUnderOpenbox, APressBesideAnAnswerGivesThePageTheKeysAndTypingStillReachesTheComposer) {
    a_press_beside_an_answer_gives_the_page_the_keys();
}

// The reader clicked into a running answer's live view; the finished answer
// is a plain text, drawn by a box of its own in the view's place: the
// keyboard stays with the answer, so Ctrl+A and Ctrl+C copy it and what the
// reader types reaches the composer.
void PageKeys::the_keyboard_stays_with_an_answer_whose_view_gives_way() {
    seed_question("说一句");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    MessageRef answer = codex_turn(
        app,
        List{Dict{
            {"id", "m1"}, {"type", "agentMessage"}, {"text", "一句普通的回答，还在写"}, {"status", "inProgress"}}});
    auto shown = [&] {
        const std::string text = chat.message_text_path("a");
        return text.empty() ? std::string() : tk::call({text, "get", "1.0", "end-1c"}).str();
    };
    // The answer on the screen in the live panel's place, where the reader
    // clicks into it.
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    ASSERT_TRUE(wait_until([&] {
        tk::call({"update", "idletasks"});
        const std::string text = chat.message_text_path("a");
        return shown().find("还在写") != std::string::npos && label_showing(chat.row_path("a"), "正在处理").empty() &&
               root_y(text) >= root_y(canvas) && root_y(text) < root_y(canvas) + height(canvas);
    })) << shown();
    tk::settle();
    keyboard_in_composer(app);
    const std::string live = chat.message_text_path("a");
    click(live, -width(live) / 2 + 20, -height(live) / 2 + 12);
    ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == live; })) << "the click gave the answer the keys";
    answer.set(&Message::content, "一句普通的回答。");
    answer.set(&Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    ASSERT_TRUE(wait_until([&] { return shown() == "一句普通的回答。"; })) << shown();
    ASSERT_NE(chat.message_text_path("a"), live) << "the finished text has a box of its own";
    tk::settle();
    tk::clipboard_set("");
    press("ctrl+a");
    press("ctrl+c");
    EXPECT_TRUE(
        wait_until([&] { return tk::clipboard_get().value_or("") == "一句普通的回答。"; }, std::chrono::seconds(10)))
        << "Ctrl+A and Ctrl+C copied the answer (focus: " << tk::call({"focus"}).str() << ")";
    press("x");
    EXPECT_TRUE(
        wait_until([&] { return app.composer().input()->get("1.0", "end-1c") == "x"; }, std::chrono::seconds(10)))
        << "the key typed after the finish reached the composer (focus: " << tk::call({"focus"}).str() << ")";
    app.destroy();
}

TEST_F(PageKeys, TheKeyboardStaysWithAnAnswerWhoseLiveViewGivesWayToItsFinishedText) {
    the_keyboard_stays_with_an_answer_whose_view_gives_way();
}

TEST_F(PageKeysUnderOpenbox, TheKeyboardStaysWithAnAnswerWhoseLiveViewGivesWayToItsFinishedText) {
    the_keyboard_stays_with_an_answer_whose_view_gives_way();
}
