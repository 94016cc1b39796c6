// The parts of an answer in the widget conversation view, on a real Tk under
// Xvfb, on a bare server and under openbox: a very long answer shows its
// head, the note of what it leaves out with 打开全文 (which opens the whole
// text) and its end, as the web view's page does; a running Codex answer
// shows its activity rows until it writes its answer, then that answer,
// formatted, in their place; Markdown
// and inline answers start where plain ones do; the token line stands under
// every finished answer, whatever its kind.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat_view_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/web_chat/web_chat.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_ui/text_window.h"
#include "testing/temp_env.h"
#include "tests/support/system_opener.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"
#include "tests/support/message_names.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using pavo_app::window_state::account_key, pavo_app::window_state::serialize_state;
using pavo_base::Dict, pavo_base::List;
using namespace test_support::gui;
using namespace test_support::long_answers;

namespace {

class AnswerParts : public testing_chat::ChatPageGui {
protected:
    // One conversation "c": the user's question "q", then `answers`.
    void seed(List answers) {
        List messages{Dict{{"role", "user"}, {"message_id", "q"}, {"content", "问一下"}, {"ts", 1.0}}};
        for (pavo_base::Value& a : answers) messages.push_back(std::move(a));
        Dict state{{"active_session_id", "c"},
                   {"sessions", List{Dict{{"id", "c"}, {"title", "回答"}, {"updated_at", 2}, {"messages", messages}}}}};
        testing_support::write_file(state_file(), serialize_state(state));
    }

    void a_very_long_answer_shows_its_head_the_note_and_its_end();
    void a_running_codex_answer_shows_its_rows_then_its_answer();
};

class AnswerPartsUnderOpenbox : public test_support::UnderOpenbox<AnswerParts> {};

using test_support::SystemOpener;

// The frame of the note that holds `button`.
std::string note_of(const std::string& button) {
    return tk::call({"winfo", "parent", button}).str();
}

std::string text_of(const std::string& text_path) {
    return tk::call({text_path, "get", "1.0", "end-1c"}).str();
}

} // namespace

void AnswerParts::a_very_long_answer_shows_its_head_the_note_and_its_end() {
    const std::string answer = long_answer(3 << 20);
    seed(List{Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", answer}, {"ts", 2.0}}});
    const SystemOpener opener;
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    const std::string end = chat.message_end_text_path("a");
    const std::string head = chat.message_text_path("a");
    ASSERT_FALSE(end.empty());
    ASSERT_NE(head, end) << "the head and the end are texts of their own";
    // The conversation opens at the answer's last line.
    ASSERT_TRUE(wait_until([&] { return line_on_screen(app, end, kLastLine); }));
    save_screenshot("long_answer_parts_end.png");
    const std::string head_text = text_of(head), end_text = text_of(end);
    EXPECT_NE(head_text.find(kFirstLine), std::string::npos);
    EXPECT_EQ(head_text.find(kLastLine), std::string::npos);
    EXPECT_NE(end_text.rfind(kLastLine), std::string::npos);
    EXPECT_EQ(end_text.find(kFirstLine), std::string::npos);
    EXPECT_LT(head_text.size() + end_text.size(), std::size_t{400} << 10) << "only the head and the end are drawn";
    // Between them the note of what is left out, as the web view's page words it.
    const auto window = pavo_ui::text_window::window_of(answer);
    ASSERT_TRUE(window);
    const std::string note = pavo_ui::text_window::omitted_note(window->omitted);
    EXPECT_NE(note.find("回答过长，中间 "), std::string::npos);
    const std::string row = chat.row_path("a");
    EXPECT_NE(tk_label_texts(row).find(note), std::string::npos) << tk_label_texts(row);
    auto open = find_text<ctk::CTkButton>(row, "打开全文");
    ASSERT_TRUE(open);
    EXPECT_GT(root_y(open->path()), root_y(head)) << "below the head";
    EXPECT_LT(root_y(open->path()), root_y(end)) << "above the end";
    // 打开全文 opens the whole text, written in the account's folder of the
    // conversation, where the web view writes it.
    const std::string key = account_key(pavo_base::Value(billing_client::load_auth()));
    // The page brought to the note, as the scrollbar does (the end's view
    // is taller than the screen).
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const std::string inner = chat.messages_frame()->inner_path();
    // Once the two views have their fitted heights (they fit after they are drawn).
    ASSERT_TRUE(wait_until([&] {
        const int before = height(inner);
        tk::pump(300);
        return height(head) >= 1000 && height(end) >= 1000 && height(inner) == before;
    })) << "the views fitted";
    chat.scroll().release_bottom();
    chat.scroll().restore_scroll_anchor(root_y(note_of(open->path())) - root_y(inner) - 40.0);
    ASSERT_TRUE(wait_until([&] {
        const int y = root_y(open->path());
        return y >= root_y(canvas) && y + height(open->path()) <= root_y(canvas) + height(canvas);
    })) << "the note on the screen";
    tk::settle();
    save_screenshot("long_answer_parts_note.png");
    click(open->path());
    ASSERT_TRUE(wait_until([&] { return fs::exists(opener.opened); })) << "the whole text was not opened";
    const fs::path file = testing_support::read_file(opener.opened);
    EXPECT_EQ(testing_support::read_file(file), answer);
    EXPECT_EQ(file.parent_path(), pavo_ui::text_window::whole_texts_folder(web_chat::account_texts_folder(key), "c"));
    app.destroy();
}

TEST_F(AnswerParts, AVeryLongAnswerShowsItsHeadTheNoteWithOpenWholeTextAndItsEnd) {
    a_very_long_answer_shows_its_head_the_note_and_its_end();
}

TEST_F(AnswerPartsUnderOpenbox, AVeryLongAnswerShowsItsHeadTheNoteWithOpenWholeTextAndItsEnd) {
    a_very_long_answer_shows_its_head_the_note_and_its_end();
}

void AnswerParts::a_running_codex_answer_shows_its_rows_then_its_answer() {
    seed(List{});
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    // As the Codex agent works: a command, then its answer streamed into an
    // agentMessage row, the message's own text still empty.
    MessageRef answer =
        add_running(app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", ""}, {"ts", 2.0}}, "r1");
    chat.schedule_scroll_bottom(true);
    tk::settle();
    const Dict command{{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"status", "completed"}};
    answer.set_rows(&Message::codex_events, List{command});
    // Handed over until drawn: a change within the pacing interval of the
    // row's first drawing is not drawn, as the agent's next report would be.
    ASSERT_TRUE(stream_until_drawn(app, answer));
    const std::string row = chat.row_path("a");
    ASSERT_TRUE(wait_until([&] { return tk_label_texts(row).find("正在运行命令：ls") != std::string::npos; }))
        << tk_label_texts(row);
    EXPECT_TRUE(chat.message_text_path("a").empty()) << "no answer text before the agent writes one";
    // The agent starts its answer: it takes the rows' place as Markdown,
    // never leaving the row with neither.
    std::string streamed = "## 结果\n\n正在整理结果，先看**第一部分**。\n\n";
    auto stream = [&] {
        answer.set_rows(
            &Message::codex_events,
            List{command, Dict{{"id", "m1"}, {"type", "agentMessage"}, {"text", streamed}, {"status", "inProgress"}}});
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
    };
    stream();
    bool never_empty = true;
    ASSERT_TRUE(wait_until([&] {
        const bool rows = tk_label_texts(row).find("正在运行命令：ls") != std::string::npos;
        const std::string text = chat.message_text_path("a");
        const bool shown =
            !text.empty() && root_y(text) >= root_y(row) && text_of(text).find("正在整理结果") != std::string::npos;
        never_empty = never_empty && (rows || shown);
        return !rows && shown;
    })) << tk_label_texts(row);
    EXPECT_TRUE(never_empty) << "a moment with neither the rows nor the answer";
    const std::string shown = text_of(chat.message_text_path("a"));
    EXPECT_EQ(shown.find("## "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("**"), std::string::npos) << shown;
    EXPECT_NE(shown.find("结果"), std::string::npos) << shown;
    save_screenshot("running_codex_answer.png");
    // An answer that grows to megabytes shows its head and its end.
    for (int i = 0; streamed.size() < (std::size_t{2} << 20); ++i)
        streamed += fmt::format("第 {} 段流式文字，一直写下去。\n", i);
    streamed += "ROW-END";
    stream();
    ASSERT_TRUE(wait_until([&] {
        const std::string end = chat.message_end_text_path("a");
        return !end.empty() && text_of(end).find("ROW-END") != std::string::npos;
    }));
    EXPECT_LT(text_of(chat.message_text_path("a")).size() + text_of(chat.message_end_text_path("a")).size(),
              std::size_t{400} << 10)
        << "only the head and the end are drawn";
    // The turn ends: its text, set from the row, stands in the same place.
    answer.set(&Message::content, "## 结果\n\n整理完毕。");
    answer.set(&Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    ASSERT_TRUE(wait_until([&] {
        const std::string text = chat.message_text_path("a");
        return !text.empty() && text_of(text).find("整理完毕。") != std::string::npos;
    })) << tk_label_texts(row);
    app.destroy();
}

TEST_F(AnswerParts, ARunningCodexAnswerShowsItsRowsThenItsAnswerFormattedInTheirPlace) {
    a_running_codex_answer_shows_its_rows_then_its_answer();
}

TEST_F(AnswerPartsUnderOpenbox, ARunningCodexAnswerShowsItsRowsThenItsAnswerFormattedInTheirPlace) {
    a_running_codex_answer_shows_its_rows_then_its_answer();
}

// Plain, inline and Markdown answers start at one x; the token line stands
// below the answer and its gallery-free text, whatever the answer's kind.
TEST_F(AnswerParts, EveryKindOfAnswerStartsAtTheColumnsEdgeWithItsTokenLineBelow) {
    const struct {
        const char* id;
        const char* text;
    } kinds[] = {
        {"plain", "一句普通的回答。"},
        {"inline", "只有 **粗体** 和 `代码` 的回答。"},
        {"failure", "执行失败：网关不可达"},
        {"markdown", "## 标题\n\n- 一项\n- 两项"},
        {"table", "| 列 A | 列 B |\n|---|---|\n| 1 | 2 |"},
    };
    List answers;
    for (const auto& k : kinds)
        answers.push_back(Dict{{"role", "assistant"}, {"message_id", k.id}, {"content", k.text}, {"token_usage", 321}});
    seed(std::move(answers));
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    ASSERT_TRUE(wait_until([&] { return chat.drawn_keys().size() == 6; }));
    tk::settle();
    save_screenshot("answer_kinds_tokens.png");
    const int plain_x = root_x(chat.message_text_path("plain"));
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.id);
        const std::string text = chat.message_text_path(k.id);
        ASSERT_FALSE(text.empty());
        // The text of each kind at its column's edge, no indent of its own.
        EXPECT_LE(std::abs(root_x(text) - plain_x), 2) << "starts where a plain answer starts";
        std::string token;
        for (const std::string& w : widget_paths(chat.row_path(k.id)))
            if (tk::call({"winfo", "class", w}).str() == "Label" &&
                tk::call({w, "cget", "-text"}).str() == "Tokens: 321")
                token = w;
        ASSERT_FALSE(token.empty()) << tk_label_texts(chat.row_path(k.id));
        EXPECT_GE(root_y(token), root_y(text) + height(text) - 1) << "the token line under the answer";
    }
    app.destroy();
}

// A turn the user steers: the part of it that ran keeps what it did (its
// rows) and the text it wrote (in the answer's place) on show, the agent
// going on in a new part below the user's guidance; when the turn ends its
// rows fold away and the text it wrote stays.
TEST_F(AnswerParts, ASteeredTurnsFirstPartKeepsItsRowsAndItsPartialText) {
    seed(List{});
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    MessageRef first =
        add_running(app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", ""}, {"ts", 2.0}}, "r1");
    tk::settle();
    const std::string partial = "你好，这是回答的前半。第二句：**粗体";
    first.set_rows(&Message::codex_events,
                   List{Dict{{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"status", "inProgress"}},
                        Dict{{"id", "m1"}, {"type", "agentMessage"}, {"text", partial}, {"status", "inProgress"}}});
    app.conversation().view().message_changed(first, pavo_runtime::core::MessageChange::stream);
    const std::string row = chat.row_path("a");
    auto text_shown = [&] {
        const std::string text = chat.message_text_path("a");
        return text.empty() ? std::string() : text_of(text);
    };
    ASSERT_TRUE(wait_until([&] { return text_shown().find("你好，这是回答的前半。") != std::string::npos; }));
    // The steer closes the first part and adds the guidance and the next part.
    first.set(&Message::_running, false);
    first.set_rows(&Message::codex_events,
                   List{Dict{{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"status", "completed"}},
                        Dict{{"id", "m1"}, {"type", "agentMessage"}, {"text", partial}, {"status", "completed"}}});
    first.set(&Message::event_collapsed, false);
    first.set(&Message::_preserve_run_segment, true);
    app.conversation().view().message_changed(first, pavo_runtime::core::MessageChange::content);
    app.conversation()
        .session()
        .ensure_rows(&pavo_state::Conversation::messages)
        .append(
            MessageRef::adopt(Dict{{"role", "user"}, {"message_id", "g"}, {"content", "steer widget"}, {"ts", 3.0}}));
    MessageRef second = add_running(app,
                                    Dict{{"role", "assistant"},
                                         {"message_id", "b"},
                                         {"content", ""},
                                         {"ts", 4.0},
                                         {"root_run_id", "r1"},
                                         {"_transient_run_segment", true}},
                                    "r2");
    ASSERT_TRUE(wait_until([&] { return !chat.row_path("b").empty() && !chat.row_path("g").empty(); }));
    tk::settle();
    save_screenshot("steered_turn.png");
    const std::string shown = tk_label_texts(row);
    EXPECT_NE(text_shown().find("你好，这是回答的前半。"), std::string::npos) << text_shown();
    EXPECT_EQ(shown.find(partial), std::string::npos) << "the text is not a row too: " << shown;
    EXPECT_NE(shown.find("正在运行命令：ls"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("◌"), std::string::npos) << "its rows are done";
    // The turn ends (its answer comes to the second part) and folds the
    // first part's rows: they go, the text it wrote stays.
    pavo_runtime::core::replace_running(app.conversation(), "第二段的回答", true, "c", "r1");
    auto second_shown = [&] {
        const std::string text = chat.message_text_path("b");
        return text.empty() ? std::string() : text_of(text);
    };
    ASSERT_TRUE(wait_until([&] { return second_shown().find("第二段的回答") != std::string::npos; })) << second_shown();
    EXPECT_TRUE(wait_until([&] { return tk_label_texts(row).find("正在运行命令：ls") == std::string::npos; }))
        << tk_label_texts(row);
    tk::settle();
    EXPECT_NE(text_shown().find("你好，这是回答的前半。第二句："), std::string::npos) << text_shown();
    EXPECT_GT(tk::call({"winfo", "height", row}).to_int(), 2) << "the first part stands above the guidance";
    EXPECT_LT(root_y(chat.row_path("a")), root_y(chat.row_path("g")));
    save_screenshot("steered_turn_closed.png");
    // Saved so: the conversation drawn again from the state shows it too.
    EXPECT_EQ(first.text(&Message::content), partial);
    pavo_runtime::core::tell_list_changed(app.conversation().view());
    ASSERT_TRUE(wait_until([&] { return text_shown().find("你好，这是回答的前半。") != std::string::npos; }))
        << text_shown();
    app.destroy();
}

// A turn steered twice at once leaves a part that never got anything: when
// the turn ends that part goes from the conversation and from the screen,
// the part before it and the answer stay.
TEST_F(AnswerParts, AnEmptyStepOfASteeredTurnLeavesTheScreenWhenTheTurnEnds) {
    seed(List{});
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    app.conversation()
        .session()
        .ensure_rows(&pavo_state::Conversation::messages)
        .append(MessageRef::adopt(Dict{
            {"role", "assistant"}, {"message_id", "a"}, {"content", "第一段的回答"}, {"ts", 2.0}, {"run_id", "r1"}}));
    for (const char* id : {"t", "u"})
        add_running(app,
                    Dict{{"role", "assistant"},
                         {"message_id", id},
                         {"content", ""},
                         {"ts", 3.0},
                         {"root_run_id", "r1"},
                         {"_transient_run_segment", true}},
                    std::string("r-") + id);
    ASSERT_TRUE(wait_until([&] { return !chat.row_path("t").empty() && !chat.row_path("u").empty(); }));
    tk::settle();
    const std::string empty_row = chat.row_path("t");
    pavo_runtime::core::replace_running(app.conversation(), "最后的回答", true, "c", "r1");
    ASSERT_TRUE(wait_until([&] {
        const std::string text = chat.message_text_path("u");
        return !text.empty() && text_of(text).find("最后的回答") != std::string::npos;
    }));
    tk::settle();
    EXPECT_EQ(chat.row_path("t"), "") << "the empty part has no row";
    EXPECT_FALSE(tk::call({"winfo", "exists", empty_row}).to_bool()) << "its row is gone from the screen";
    EXPECT_NE(text_of(chat.message_text_path("a")).find("第一段的回答"), std::string::npos);
    app.destroy();
}
