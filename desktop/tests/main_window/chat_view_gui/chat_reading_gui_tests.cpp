// Reading a conversation as a user does, on a real Tk under Xvfb: typing
// lands in the composer without a click, the activity rows of a running
// answer say what the agent does and give way to its answer, the reader's
// place survives a streamed answer once they dragged the scrollbar, the
// scrollbar's top loads older messages, and a conversation read back from
// its file shows whole user bubbles with their time and copy button, token
// lines only where a count exists, and read-only message boxes.
#include <chrono>

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/main_window/app.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/message_model.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "chat_view_fixture.h"
#include "tk/clipboard.h"
#include "tk/tk.h"
#include "tests/support/message_names.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage, pavo_app::chat_page::ChatScroll;
using pavo_app::main_window::App;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;
using namespace test_support::gui;

namespace {

class ChatReading : public testing_chat::ChatPageGui {
protected:
    // One conversation "c" holding the given messages (a JSON list's items).
    void seed_messages(const std::string& messages) {
        testing_support::write_file(state_file(), fmt::format(R"({{"active_session_id": "c", "sessions": [
                {{"id": "c", "title": "对话", "updated_at": 2, "messages": [{}]}}]}})",
                                                              messages));
    }

    // `count` short messages m0… taking turns between the user and the agent.
    void seed(std::size_t count) {
        std::string messages;
        for (std::size_t i = 0; i < count; ++i) {
            if (i) messages += ",";
            messages += fmt::format(R"({{"role": "{}", "message_id": "m{}", "content": "第 {} 条消息 message {}"}})",
                                    i % 2 ? "assistant" : "user", i, i, i);
        }
        seed_messages(messages);
    }

    // The button (a ctk one) under `path` whose caption is `text`.
    static std::shared_ptr<ctk::CTkButton> button_under(const std::string& path, const std::string& text) {
        return find_text<ctk::CTkButton>(path, text);
    }

    static void click(const std::string& path, int dx = 8, int dy = 8) {
        xdotool({"mousemove", std::to_string(root_x(path) + dx), std::to_string(root_y(path) + dy), "click", "1"});
    }

    // Streams `lines` lines more (made by `line`) into the running `answer`,
    // as an agent's deltas come, and waits until the page has drawn them.
    static void stream_lines(App& app, MessageRef answer, std::string& text, int lines,
                             const std::function<std::string(int)>& line) {
        for (int i = 0; i < lines; ++i) {
            text += line(i);
            answer.set(&Message::content, text);
            app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
            tk::pump(15);
        }
        wait_until([&] { return app.chat_page().pending_timers() == 0; });
        tk::settle();
    }

    // Drags the scrollbar's thumb by `dy` pixels (to the bar's top with
    // `to_top`), pressing, moving and releasing as a hand does.
    static void drag_thumb(ChatPage& chat, int dy, bool to_top = false) {
        const std::string bar = chat.scroll().scrollbar_path();
        ASSERT_FALSE(bar.empty());
        auto [first, last] = chat.messages_frame()->yview();
        const int h = height(bar);
        const int x = root_x(bar) + width(bar) / 2;
        const int y = root_y(bar) + static_cast<int>((first + last) / 2 * h);
        const int target = to_top ? root_y(bar) - 40 : y + dy;
        xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
        for (int step = 1; step <= 5; ++step)
            xdotool({"mousemove", std::to_string(x), std::to_string(y + (target - y) * step / 5)});
        xdotool({"mouseup", "1"});
    }
};

} // namespace

TEST_F(ChatReading, TypingRightAfterStartLandsInTheComposerWithoutAClick) {
    seed(4);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    // What a window manager does for a new window: it gets the keyboard.
    const std::string frame = tk::call({"wm", "frame", app.chrome().root()->path()}).str();
    xdotool({"windowfocus", "--sync", std::to_string(std::stoul(frame, nullptr, 16))});
    xdotool({"type", "--delay", "20", "hello pavo"});
    wait_until([&] { return app.composer().text() == "hello pavo"; });
    EXPECT_EQ(app.composer().text(), "hello pavo");
    app.destroy();
}

TEST_F(ChatReading, ActivityRowsSayWhatTheAgentDoesAndGiveWayToTheAnswer) {
    seed(2);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    Dict fresh = pavo_runtime::core::message_model::new_message("assistant", "", "c").tree();
    List events;
    // Older steps first: only the last 30 are listed.
    for (int i = 0; i < 30; ++i)
        events.push_back(Dict{{"id", fmt::format("old{}", i)},
                              {"type", "activity"},
                              {"text", fmt::format("旧步骤 {}", i)},
                              {"status", "completed"}});
    events.push_back(
        Dict{{"id", "c1"}, {"type", "commandExecution"}, {"command", List{"git", "status"}}, {"status", "inProgress"}});
    events.push_back(Dict{{"id", "t1"}, {"type", "mcpToolCall"}, {"tool", "search_docs"}, {"status", "completed"}});
    events.push_back(Dict{{"id", "w1"}, {"type", "webSearch"}, {"query", "上海天气"}, {"status", "declined"}});
    events.push_back(Dict{{"id", "f1"}, {"type", "fileChange"}, {"status", "cancelled"}});
    events.push_back(Dict{{"id", "e1"}, {"type", "commandExecution"}, {"command", "make"}, {"status", "failed"}});
    // The agent's reasoning in parts, with its own words: one row "正在思考".
    for (int i = 0; i < 25; ++i)
        events.push_back(Dict{{"id", fmt::format("r{}", i)},
                              {"type", "reasoning"},
                              {"text", fmt::format("**Thinking** about part {}", i)},
                              {"status", "completed"}});
    fresh.set("codex_events", List());
    MessageRef answer = add_running(app, std::move(fresh), "run-1");
    tk::settle();
    const std::string key = answer.text(&Message::message_id);
    const std::string row = chat.row_path(key);
    ASSERT_FALSE(row.empty());
    EXPECT_NE(tk_label_texts(row).find("正在处理"), std::string::npos) << "a running answer without steps yet";
    answer.set_rows(&Message::codex_events, events);
    // Handed over until drawn: a change within the pacing interval of the
    // row's first drawing is not drawn, as the agent's next report would be.
    ASSERT_TRUE(stream_until_drawn(app, answer));
    wait_until([&] { return chat.pending_timers() == 0 && tk_label_texts(row).find("正在调用") != std::string::npos; });
    std::string shown;
    shown = tk_label_texts(row);
    // 36 rows to list (the reasoning one of them): the first six are not.
    EXPECT_EQ(shown.find("旧步骤 5\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("旧步骤 6\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Thinking"), std::string::npos) << "the reasoning's own words are not shown";
    EXPECT_EQ(shown.find("正在思考"), shown.rfind("正在思考")) << "one reasoning row";
    for (const char* text : {"正在运行命令：git status", "正在调用 search_docs", "正在搜索网络：上海天气",
                             "正在修改文件", "正在运行命令：make", "正在思考"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    for (const char* protocol : {"commandExecution", "mcpToolCall", "webSearch", "fileChange"})
        EXPECT_EQ(shown.find(protocol), std::string::npos) << protocol;
    // The marks: declined and cancelled steps ended as asked, only the failed one failed.
    std::size_t rows = 0, failed = 0, done = 0;
    for (const std::string& w : widget_paths(row))
        if (tk::call({"winfo", "class", w}).str() == "Label") {
            const std::string t = tk::call({w, "cget", "-text"}).str();
            if (t == "!") ++failed;
            if (t == "✓") ++done;
            if (t == "!" || t == "✓" || t == "◌" || t == "◜" || t == "◝" || t == "◞" || t == "◟") ++rows;
        }
    EXPECT_EQ(rows, 30u) << shown;
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(done, 28u) << "completed, declined and cancelled steps show done";
    testing_support::take_screenshot(fs::path(::testing::TempDir()) / "chat_activity_rows.png",
                                     app.chrome().root()->winfo_id());
    // The answer begins: the rows give way to it.
    answer.set(&Message::content, "检查完成，工作区是干净的。");
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
    // The rows stay until the answer is drawn in their place.
    wait_until([&] {
        return !chat.answer_box_path(key).empty() && tk_label_texts(row).find("正在调用") == std::string::npos;
    });
    tk::settle();
    shown = tk_label_texts(row);
    EXPECT_EQ(shown.find("正在调用"), std::string::npos) << shown;
    EXPECT_EQ(tk::call({chat.answer_box_path(key), "get", "1.0", "end-1c"}).str(), "检查完成，工作区是干净的。");
    app.destroy();
}

TEST_F(ChatReading, DraggingTheScrollbarUpDuringAStreamedAnswerKeepsTheReadersPlace) {
    seed(30);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    // What a send does: the new rows, then one jump to the end.
    MessageRef answer =
        add_running(app, pavo_runtime::core::message_model::new_message("assistant", "", "c").tree(), "run-2");
    chat.schedule_scroll_bottom(true);
    tk::settle();
    EXPECT_DOUBLE_EQ(chat.messages_frame()->yview().second, 1.0);
    // The jump was made once; the answer growing does not pull the view along.
    const std::string canvas_path = chat.messages_frame()->parent_canvas_path();
    const double top_before = tk::call({canvas_path, "canvasy", 0}).to_double();
    std::string text;
    stream_lines(app, answer, text, 12, [](int i) { return fmt::format("开头第 {} 行。\n", i); });
    EXPECT_EQ(tk::call({canvas_path, "canvasy", 0}).to_double(), top_before);
    EXPECT_LT(chat.messages_frame()->yview().second, 1.0) << "the new lines stand below the view";
    EXPECT_FALSE(chat.scroll().following_bottom());
    chat.messages_frame()->yview_moveto(1.0);
    tk::settle();
    drag_thumb(chat, -150);
    auto [first, last] = chat.messages_frame()->yview();
    ASSERT_LT(last, 0.99) << "the drag moved the view up";
    EXPECT_FALSE(chat.scroll().following_bottom());
    // A message in the middle of the view, and where it stands.
    std::string reading;
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const int view_mid = root_y(canvas) + height(canvas) / 2;
    for (const std::string& k : chat.drawn_keys())
        if (root_y(chat.row_path(k)) <= view_mid && root_y(chat.row_path(k)) + height(chat.row_path(k)) > view_mid)
            reading = k;
    ASSERT_FALSE(reading.empty());
    const int before = root_y(chat.row_path(reading));
    // The answer streams many lines.
    stream_lines(app, answer, text, 40, [](int i) { return fmt::format("第 {} 行回答。\n", i); });
    EXPECT_EQ(root_y(chat.row_path(reading)), before) << "the message read stays where it was";
    EXPECT_LT(chat.messages_frame()->yview().second, 0.99);
    answer.set(&Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    tk::settle();
    EXPECT_EQ(root_y(chat.row_path(reading)), before) << "and when it finishes";
    app.destroy();
}

TEST_F(ChatReading, TheScrollbarsTopLoadsOlderMessages) {
    seed(200);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    wait_until([&] { return chat.drawn_keys().size() == 20; });
    const std::string first = chat.drawn_keys().front();
    EXPECT_EQ(first, "m180");
    drag_thumb(chat, 0, true);
    wait_until([&] { return chat.drawn_keys().front() != first; });
    tk::settle();
    EXPECT_EQ(chat.drawn_keys().front(), "m160");
    EXPECT_EQ(chat.hint_text(), "上滑到顶部自动加载更早消息（还有 160 条）");
    // The message that was at the top is still on the screen, below the new ones.
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    EXPECT_GE(root_y(chat.row_path(first)), root_y(canvas));
    EXPECT_LT(root_y(chat.row_path(first)), root_y(canvas) + height(canvas));
    // One load per interaction: resting at the top loads nothing more.
    for (int i = 0; i < 30; ++i) tk::pump(10);
    EXPECT_EQ(chat.drawn_keys().front(), "m160");
    app.destroy();
}

TEST_F(ChatReading, AConversationReadBackShowsWholeBubblesTheirTimeAndCopyAndTokenLinesOnlyWhereCounted) {
    const std::string ask =
        "APPROVE-ME run the command you find in the notes, then tell me line by line what it printed "
        "and whether anything failed along the way, including warnings that scrolled past quickly.";
    // Saved before messages carried identities.
    seed_messages(fmt::format(R"(
        {{"role": "user", "content": "{}", "ts": 1700000000}},
        {{"role": "assistant", "content": "好的，命令已运行，没有报错。"}},
        {{"role": "assistant", "content": "执行失败：网关不可达"}},
        {{"role": "assistant", "content": "已停止", "token_usage": 5}},
        {{"role": "assistant", "content": "这是带用量的回答。", "token_usage": "1,234"}})",
                              ask));
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    wait_until([&] { return chat.drawn_keys().size() == 5; });
    tk::settle();
    const auto keys = chat.drawn_keys();
    ASSERT_EQ(keys.size(), 5u);
    for (const std::string& k : keys) EXPECT_TRUE(k.starts_with("msg-") && k.size() == 36) << k;
    // The identities are stored with the conversation.
    wait_until([&] { return testing_support::read_file(state_file()).find(keys[4]) != std::string::npos; });
    EXPECT_NE(testing_support::read_file(state_file()).find(keys[4]), std::string::npos);

    // The user's bubble: its whole text in view, wrapped, in a bordered bubble.
    const std::string box = chat.answer_box_path(keys[0]);
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(tk::call({box, "get", "1.0", "end-1c"}).str(), ask);
    EXPECT_GT(tk::call({box, "count", "-displaylines", "1.0", "end"}).to_int(), 1) << "wrapped, not cut";
    EXPECT_EQ(tk::call({box, "yview"}).str(), "0.0 1.0") << "every line in view";
    const std::string bubble = tk::call({"winfo", "parent", tk::call({"winfo", "parent", box}).str()}).str();
    auto bubble_frame = std::dynamic_pointer_cast<ctk::CTkFrame>(ctk::Widget::find(bubble));
    ASSERT_TRUE(bubble_frame) << bubble;
    EXPECT_EQ(std::get<int>(bubble_frame->cget("corner_radius")), 18);
    EXPECT_EQ(std::get<int>(bubble_frame->cget("border_width")), 1);
    // Under the bubble: its time and the copy button, right-aligned with it.
    const std::string row = chat.row_path(keys[0]);
    std::time_t t = 1700000000;
    std::tm local{};
    localtime_r(&t, &local);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", &local);
    EXPECT_NE(tk_label_texts(row).find(std::string(hhmm) + "\n"), std::string::npos) << tk_label_texts(row);
    auto copy = button_under(row, "⧉");
    ASSERT_TRUE(copy);
    EXPECT_GE(root_y(copy->path()), root_y(bubble) + height(bubble)) << "under the bubble";
    EXPECT_LE(root_x(copy->path()) + width(copy->path()), root_x(bubble) + width(bubble)) << "not out in the column";
    EXPECT_GT(root_x(copy->path()), root_x(bubble) + width(bubble) / 2) << "at the bubble's right";

    // Token lines only where the message has a count and the answer ran to its end.
    std::string all;
    for (const std::string& k : keys) all += tk_label_texts(chat.row_path(k));
    EXPECT_EQ(all.find("tokens used"), std::string::npos) << all;
    EXPECT_NE(tk_label_texts(chat.row_path(keys[4])).find("Tokens: 1,234\n"), std::string::npos);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(tk_label_texts(chat.row_path(keys[i])).find("Tokens"), std::string::npos) << i;
    // The answer after the user's message is set off by a hairline; the next ones are not.
    auto hairlines = [&](const std::string& r) {
        int n = 0;
        for (const std::string& c : tk::call({"winfo", "children", r}).str_list()) n += height(c) == 1;
        return n;
    };
    EXPECT_EQ(hairlines(chat.row_path(keys[1])), 1);
    EXPECT_EQ(hairlines(chat.row_path(keys[2])), 0);
    testing_support::take_screenshot(fs::path(::testing::TempDir()) / "chat_read_back.png",
                                     app.chrome().root()->winfo_id());

    // Copying acknowledges with a check mark, then the button reads as before.
    click(copy->path());
    wait_until([&] { return tk::clipboard_get().value_or("") == ask; });
    EXPECT_EQ(tk::clipboard_get().value_or(""), ask);
    EXPECT_EQ(std::get<std::string>(copy->cget("text")), "✓");
    wait_until([&] { return std::get<std::string>(copy->cget("text")) == "⧉"; });
    EXPECT_EQ(std::get<std::string>(copy->cget("text")), "⧉");

    // The message box takes no edit (text typed there goes on in the composer,
    // a paste does nothing); Ctrl+A selects it all and Ctrl+C copies that.
    tk::clipboard_set("");
    click(box, 20, 10);
    wait_until([&] { return tk::call({"focus"}).str() == box; });
    xdotool({"key", "ctrl+v"});
    EXPECT_EQ(tk::call({box, "get", "1.0", "end-1c"}).str(), ask);
    xdotool({"key", "ctrl+a"});
    EXPECT_EQ(tk::call({box, "get", "sel.first", "sel.last"}).str(), ask);
    xdotool({"key", "ctrl+c"});
    wait_until([&] { return tk::clipboard_get().value_or("") == ask; });
    EXPECT_EQ(tk::clipboard_get().value_or(""), ask);
    // Words typed while the message box has the keyboard are not lost: they
    // land in the composer, and the message stays as it was.
    xdotool({"type", "--delay", "20", "next step"});
    wait_until([&] { return app.composer().text() == "next step"; });
    EXPECT_EQ(app.composer().text(), "next step");
    EXPECT_EQ(tk::call({box, "get", "1.0", "end-1c"}).str(), ask);
    app.destroy();
}

// A plain answer's box grows with its text up to 1500 pixels; a longer
// answer stops there and scrolls inside its box.
TEST_F(ChatReading, APlainAnswerLongerThanItsBoxStopsAtFifteenHundredPixelsAndScrollsInside) {
    std::string lines;
    for (int i = 1; i <= 120; ++i) lines += fmt::format("第 {} 行普通文字\\n", i);
    seed_messages(fmt::format(R"(
        {{"role": "user", "content": "列出一百二十行", "ts": 1700000000}},
        {{"role": "assistant", "content": "{}"}})",
                              lines));
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    wait_until([&] { return chat.drawn_keys().size() == 2; });
    const std::string inner = chat.answer_box_path(chat.drawn_keys().at(1));
    ASSERT_FALSE(inner.empty()) << "drawn as plain text";
    auto box = std::dynamic_pointer_cast<ctk::CTkTextbox>(ctk::Widget::find(inner.substr(0, inner.rfind('.'))));
    ASSERT_TRUE(box);
    wait_until([&] { return std::get<int>(box->cget("height")) == 1500; });
    EXPECT_EQ(std::get<int>(box->cget("height")), 1500);
    EXPECT_NE(tk::call({inner, "yview"}).str(), "0.0 1.0") << "the rest scrolls inside the box";
    app.destroy();
}

// The view moves to the end only when asked with force: an unforced scheduled
// jump asks for nothing, an unforced jump leaves a reader away from the end,
// a burst of layout refreshes costs one pass that ends at the bottom when any
// of them asked, and a jump asked for the next drawing wins over the place.
TEST_F(ChatReading, TheViewMovesToTheEndOnlyWhenAskedWithForce) {
    seed(40);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    ChatScroll& scroll = chat.scroll();
    auto at_top = [&] {
        scroll.scroll_to_top();
        tk::settle();
        return chat.messages_frame()->yview().first == 0.0;
    };
    auto shows_end = [&] { return chat.messages_frame()->yview().second >= 0.999; };
    ASSERT_TRUE(at_top());
    EXPECT_FALSE(scroll.is_near_bottom());
    EXPECT_TRUE(scroll.is_near_bottom(0.0));

    chat.schedule_scroll_bottom(false);
    scroll.scroll_to_bottom(false);
    tk::settle();
    EXPECT_EQ(chat.messages_frame()->yview().first, 0.0) << "nothing forced, nothing moved";

    // Ten requests within the settle time: one pass, at the bottom.
    std::vector<tk::TimerId> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(scroll.schedule_layout_refresh(i == 6));
    EXPECT_NE(ids.front(), 0u);
    for (tk::TimerId id : ids) EXPECT_EQ(id, ids.front());
    ASSERT_TRUE(wait_until([&] { return !tk::timer_pending(ids.front()); }));
    tk::settle();
    EXPECT_TRUE(shows_end());
    EXPECT_TRUE(scroll.is_near_bottom());

    // A refresh that nobody asked to end at the bottom leaves the reader.
    ASSERT_TRUE(at_top());
    const tk::TimerId quiet = scroll.schedule_layout_refresh();
    ASSERT_TRUE(wait_until([&] { return !tk::timer_pending(quiet); }));
    tk::settle();
    EXPECT_EQ(chat.messages_frame()->yview().first, 0.0);

    // A jump asked for the next drawing of the conversation: the drawing
    // ends at the end instead of where the reader was, once.
    ASSERT_TRUE(at_top());
    scroll.request_scroll_once();
    chat.render_messages();
    tk::settle();
    EXPECT_TRUE(shows_end());
    ASSERT_TRUE(at_top());
    chat.render_messages();
    tk::settle();
    EXPECT_EQ(chat.messages_frame()->yview().first, 0.0) << "the request was read once";

    // Forced, the jump comes at the next idle point.
    chat.schedule_scroll_bottom(true);
    chat.schedule_scroll_bottom(true);
    tk::settle();
    EXPECT_TRUE(shows_end());
    app.destroy();
}

// A user's bubble shows its whole text: as wide as the estimate of its
// longest line, wrapped by character, as tall as its wrapped lines.
TEST_F(ChatReading, AUserBubbleIsFittedToItsWrappedLines) {
    struct Case {
        std::string key, text;
        int lines; // display lines the bubble shows; 0: more than one
    };
    std::string long_line;
    for (int i = 0; i < 150; ++i) long_line += "长";
    const std::vector<Case> cases = {
        {"short", "好的", 1},
        // Wider than its estimate: the bubble takes the width the font draws.
        {"capitals", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 1},
        {"latin", "hello markdown", 1},
        {"wide", std::string(80, 'W'), 0},
        {"two", "第一行\n第二行", 2},
        {"wrapped", long_line, 0}, // 0: more than two
    };
    std::string messages;
    for (const Case& c : cases) {
        if (!messages.empty()) messages += ",";
        messages += fmt::format(R"({{"role": "user", "message_id": "{}", "content": {}}})", c.key,
                                pavo_base::to_json(Value(c.text)));
    }
    seed_messages(messages);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string text = chat.message_text_path(c.key);
        ASSERT_FALSE(text.empty());
        auto lines = [&] {
            return static_cast<int>(tk::call({text, "count", "-displaylines", "1.0", "end-1c"}).to_int()) + 1;
        };
        const int linespace = std::max(
            16, static_cast<int>(
                    tk::call({"font", "metrics", tk::call({text, "cget", "-font"}).str(), "-linespace"}).to_int()));
        // The fit settles within its passes: the box is as tall as its lines.
        const std::string box = text.substr(0, text.rfind('.'));
        auto fitted = [&] {
            return static_cast<int>(tk::call({"winfo", "height", box}).to_int()) ==
                   std::max(30, lines() * linespace + 12);
        };
        ASSERT_TRUE(wait_until(fitted)) << lines() << " lines, box " << tk::call({"winfo", "height", box}).str();
        if (c.lines) EXPECT_EQ(lines(), c.lines);
        else EXPECT_GT(lines(), 1) << "a line longer than the bubble wraps";
        EXPECT_EQ(tk::call({text, "cget", "-wrap"}).str(), "char");
        auto made = std::dynamic_pointer_cast<ctk::CTkTextbox>(ctk::Widget::find(text.substr(0, text.rfind('.'))));
        ASSERT_TRUE(made);
        EXPECT_FALSE(std::get<bool>(made->cget("activate_scrollbars"))) << "no scroll bar: the bubble shows it all";
        // Every line is on the screen: nothing is clipped at the box's bottom.
        EXPECT_LE(tk::call({text, "count", "-ypixels", "1.0", "end"}).to_int(),
                  tk::call({"winfo", "height", text}).to_int());
    }
    app.destroy();
}

// Back on the chat page from another page: the reader finds an unchanged
// conversation where they left it, and one that got a message meanwhile at
// its newest message.
TEST_F(ChatReading, ReturningToTheChatShowsTheNewestMessageOnlyWhenTheConversationChanged) {
    seed(40);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    auto round_trip = [&] {
        app.pages().show_search();
        tk::settle();
        app.pages().show_chat();
        tk::settle();
        wait_until([&] { return !chat.scroll().layout_refresh_pending(); });
        tk::settle();
    };
    chat.scroll().scroll_to_top();
    tk::settle();
    ASSERT_EQ(chat.messages_frame()->yview().first, 0.0);
    round_trip();
    EXPECT_EQ(chat.messages_frame()->yview().first, 0.0) << "nothing changed: the place stays";

    app.conversation()
        .session()
        .ensure_rows(&pavo_state::Conversation::messages)
        .append(pavo_runtime::core::message_model::new_message("assistant", "隐藏时到达的回答", "c"));
    round_trip();
    EXPECT_GE(chat.messages_frame()->yview().second, 0.999) << "a change: the newest message in view";
    EXPECT_TRUE(tk::call({"winfo", "ismapped", chat.message_text_path(chat.drawn_keys().back())}).to_bool());
    app.destroy();
}

namespace {

// A reader at the end of a conversation adds pictures: the composer grows by
// its row of chips and the view above it shrinks; the last message stays
// whole in view instead of being half covered until the reader scrolls.
void attachments_keep_the_last_message_in_view(ChatReading& fixture, const pavo_app::main_window::App::Options& options,
                                               const fs::path& folder) {
    std::vector<std::string> pictures;
    for (int i = 1; i <= 7; ++i) {
        const fs::path png = folder / ("picture_" + std::to_string(i) + ".png");
        testing_support::run_process({.argv = {"convert", "-size", "64x48", "xc:#3080C0", png.string()}});
        pictures.push_back(png.string());
    }
    test_support::ShownWindow on_screen(options);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    ASSERT_TRUE(wait_until([&] { return !chat.row_path("m29").empty(); }));
    chat.schedule_scroll_bottom(true);
    tk::settle();
    const std::string view = chat.messages_frame()->parent_canvas_path();
    const std::string last = chat.row_path("m29");
    auto last_bottom_in_view = [&] { return root_y(last) + height(last) <= root_y(view) + height(view) + 1; };
    ASSERT_TRUE(last_bottom_in_view()) << "the end is in view before";
    const int view_height = height(view);
    app.extensions().slots.ingest_chat_paths(pictures);
    ASSERT_TRUE(wait_until([&] {
        tk::settle();
        return height(view) < view_height;
    })) << "the composer did not grow";
    tk::settle();
    EXPECT_TRUE(last_bottom_in_view()) << "the last message's bottom at " << root_y(last) + height(last)
                                       << ", the view's at " << root_y(view) + height(view);
    (void)fixture;
    app.destroy();
}

} // namespace

TEST_F(ChatReading, AttachmentsMakingTheComposerTallerKeepTheLastMessageInView) {
    seed(30);
    attachments_keep_the_last_message_in_view(*this, options(), home.home());
}

class ChatReadingUnderOpenbox : public test_support::UnderOpenbox<ChatReading> {};

TEST_F(ChatReadingUnderOpenbox, AttachmentsMakingTheComposerTallerKeepTheLastMessageInView) {
    seed(30);
    attachments_keep_the_last_message_in_view(*this, options(), home.home());
}

// A finished answer the reader has selected keeps its selection, and its text
// stays the same widget, when the conversation is drawn again for the next
// message: rows of answers whose text did not change are not drawn anew.
TEST_F(ChatReading, ASelectionInAFinishedAnswerSurvivesTheNextMessage) {
    seed_messages(R"({"role": "user", "message_id": "q", "content": "问题"},
                     {"role": "assistant", "message_id": "a", "run_id": "r1",
                      "content": "## 回答\n\n第一段文字，用户正在选中这里。\n\n- 一项\n- 两项"})");
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    const std::string text = chat.message_text_path("a");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(wait_until([&] { return !tk::call({text, "search", "--", "用户正在选中", "1.0"}).str().empty(); }));
    const std::string at = tk::call({text, "search", "--", "用户正在选中", "1.0"}).str();
    tk::call({text, "tag", "add", "sel", at, at + " + 6 chars"});
    // The next message is sent: the conversation is drawn again.
    app.conversation()
        .session()
        .ensure_rows(&pavo_state::Conversation::messages)
        .append(MessageRef::adopt(Dict{{"role", "user"}, {"message_id", "n"}, {"content", "下一个问题"}, {"ts", 9.0}}));
    pavo_runtime::core::tell_list_changed(app.conversation().view());
    ASSERT_TRUE(wait_until([&] { return !chat.row_path("n").empty(); }));
    tk::settle();
    EXPECT_EQ(chat.message_text_path("a"), text) << "the answer was drawn anew";
    ASSERT_TRUE(tk::call({"winfo", "exists", text}).to_bool());
    EXPECT_EQ(tk::call({text, "get", "sel.first", "sel.last"}).str(), "用户正在选中") << "the selection is kept";
    app.destroy();
}
