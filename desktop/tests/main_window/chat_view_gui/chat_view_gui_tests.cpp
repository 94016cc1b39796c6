// The conversation view as the user meets it on a real Tk under Xvfb: long
// conversations stay drawn within X11's coordinate range and page in older
// messages as the wheel reaches the top, a running answer is drawn in place,
// a conversation left behind leaves no widgets or timers, and the composer's
// input box settles at one height however much is typed.
#include <chrono>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/media_cards/chat_media_view.h"
#include "pavo_app/chat_page/message_row.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/page_switch/page_switch.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/message_model.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "chat_view_fixture.h"
#include "tk/clipboard.h"
#include "tk/dialogs.h"
#include "tk/timers.h"
#include "tk/dnd.h"
#include "tk/tk.h"
#include "tests/support/message_names.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::chat_page::MessageRow;
using pavo_app::window_state::account_key;
using pavo_app::window_state::StatePaths;
namespace conversation = pavo_app::chat_page::conversation;
using pavo_app::composer::Composer;
using pavo_app::main_window::App, pavo_app::main_window::install_extensions;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;
using namespace test_support::gui;

namespace {

class ChatView : public testing_chat::ChatPageGui {
protected:
    // A state with conversation "long" of `count` messages (ids m0…) and a
    // short conversation "short".
    void seed(std::size_t count, const std::string& active = "long") {
        std::string messages;
        messages.reserve(count * 90);
        for (std::size_t i = 0; i < count; ++i) {
            if (i) messages += ",";
            messages += fmt::format(R"({{"role": "{}", "message_id": "m{}", "content": "第 {} 条消息 message {}"}})",
                                    i % 2 ? "assistant" : "user", i, i, i);
        }
        auto paths = pavo_data::PavoDataPaths::defaults();
        StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
        auto key = account_key(Value(billing_client::load_auth()));
        testing_support::write_file(*account_state_file(sp, key),
                                    fmt::format(R"({{"active_session_id": "{}", "sessions": [
                {{"id": "long", "title": "长对话", "updated_at": 2, "messages": [{}]}},
                {{"id": "short", "title": "短对话", "updated_at": 1, "messages": [
                    {{"role": "user", "message_id": "s0", "content": "你好"}},
                    {{"role": "assistant", "message_id": "s1", "content": "你好！"}}]}}]}})",
                                                active, messages));
    }

    // Every window of the message area lies inside X11's 16-bit coordinates.
    static void expect_within_x11_range(ChatPage& chat) {
        const std::string inner = chat.messages_frame()->inner_path();
        EXPECT_LT(tk::call({"winfo", "reqheight", inner}).to_int(), 32767);
        EXPECT_GT(tk::call({"winfo", "y", inner}).to_int(), -32768);
        for (const std::string& key : chat.drawn_keys()) {
            const auto y = tk::call({"winfo", "y", chat.row_path(key)}).to_int();
            EXPECT_LT(y, 32767) << key;
        }
    }

    // The row of `key` is on the screen inside the message area.
    static bool visible(ChatPage& chat, const std::string& key) {
        const std::string canvas = chat.messages_frame()->parent_canvas_path();
        const std::string row = chat.row_path(key);
        if (row.empty()) return false;
        const int top = root_y(canvas), bottom = top + height(canvas);
        const int y = root_y(row);
        return y + height(row) > top && y < bottom;
    }

    static void wheel_over(ChatPage& chat, const std::string& widget, int button, int notches) {
        const int x = static_cast<int>(tk::call({"winfo", "rootx", widget}).to_int()) + 20;
        const int y = root_y(widget) + std::min(10, height(widget) / 2);
        (void)chat;
        xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", std::to_string(notches),
                 "--delay", "30", std::to_string(button)});
    }
};

} // namespace

TEST_F(ChatView, LongConversationsShowTheLastMessageAndPageOlderOnesWithinX11Coordinates) {
    for (std::size_t count : {std::size_t{1000}, std::size_t{100000}}) {
        SCOPED_TRACE(count);
        seed(count);
        test_support::ShownWindow on_screen(options());
        App& app = on_screen.app;
        ChatPage& chat = app.chat_page();
        tk::settle();
        auto keys = chat.drawn_keys();
        ASSERT_EQ(keys.size(), 20u);
        EXPECT_EQ(keys.back(), fmt::format("m{}", count - 1));
        EXPECT_TRUE(visible(chat, keys.back())) << "the last message is on the screen";
        EXPECT_EQ(chat.hint_text(), fmt::format("上滑到顶部自动加载更早消息（还有 {} 条）", count - 20));
        expect_within_x11_range(chat);
        auto shot = testing_support::take_screenshot(
            fs::path(::testing::TempDir()) / fmt::format("chat_view_{}.png", count), app.chrome().root()->winfo_id());
        // The bubble of the last (assistant) message is drawn: its text is lighter than the panel.
        const std::string last_box = chat.answer_box_path(keys.back());
        ASSERT_FALSE(last_box.empty());
        int bright = 0;
        const int bx = static_cast<int>(tk::call({"winfo", "rootx", last_box}).to_int()) -
                       static_cast<int>(tk::call({"winfo", "rootx", app.chrome().root()->path()}).to_int());
        const int by = root_y(last_box) - root_y(app.chrome().root()->path());
        for (int y = by; y < by + std::min(height(last_box), 30); ++y)
            for (int x = bx; x < bx + 200; ++x)
                if (shot.pixel(x, y).r > 0x90) ++bright;
        EXPECT_GT(bright, 20);

        // The wheel over a message's text box scrolls the page up; at the top,
        // the next notches load the older batch, the hint stays above it and
        // the previously topmost message keeps its place on the screen.
        const std::string first_key = keys.front();
        // A few notches at a time at one point of the screen, as a hand turns
        // it, until the first load.
        const std::string under = chat.answer_box_path(keys.back());
        const int wx = static_cast<int>(tk::call({"winfo", "rootx", under}).to_int()) + 20;
        const int wy = root_y(under) + std::min(10, height(under) / 2);
        for (int turned = 0; turned < 300 && chat.drawn_keys().front() == first_key; turned += 5) {
            xdotool(
                {"mousemove", std::to_string(wx), std::to_string(wy), "click", "--repeat", "5", "--delay", "30", "4"});
            tk::settle();
        }
        keys = chat.drawn_keys();
        ASSERT_NE(keys.front(), first_key) << "older messages were loaded";
        EXPECT_EQ(keys.front(), fmt::format("m{}", count - 40));
        EXPECT_EQ(chat.hint_text(), fmt::format("上滑到顶部自动加载更早消息（还有 {} 条）", count - 40));
        EXPECT_LT(root_y(chat.row_path(keys.front())), root_y(chat.row_path(first_key)));
        expect_within_x11_range(chat);
        app.destroy();
    }
}

// A conversation shown at start draws the messages that fill the view before
// the window is shown and the older ones of its first page once it is: the
// finished page is the whole page, in order, with the end still in view.
TEST_F(ChatView, TheFirstPageDrawsWhatTheViewShowsFirstAndTheRestOnceTheWindowIsShown) {
    seed(200);
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    ChatPage& chat = app.chat_page();
    ASSERT_FALSE(app.chrome().revealed());
    auto first = chat.drawn_keys();
    EXPECT_GE(first.size(), 2u);
    EXPECT_LT(first.size(), 20u) << "messages above the view wait for the window to be shown";
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), "m199");
    // Each row of the first screen shows its own message, not one further up.
    for (const std::string& key : first) {
        const std::string n = key.substr(1);
        ASSERT_FALSE(chat.answer_box_path(key).empty()) << key;
        EXPECT_EQ(tk::call({chat.answer_box_path(key), "get", "1.0", "end-1c"}).str(),
                  "第 " + n + " 条消息 message " + n)
            << key;
    }
    reveal(app);
    std::vector<std::string> expected;
    for (int i = 180; i < 200; ++i) expected.push_back(fmt::format("m{}", i));
    EXPECT_EQ(chat.drawn_keys(), expected);
    EXPECT_EQ(chat.hint_text(), "上滑到顶部自动加载更早消息（还有 180 条）");
    // Packed top to bottom: the hint, then every message in order.
    auto packed = tk::call({"pack", "slaves", chat.messages_frame()->inner_path()}).str_list();
    ASSERT_EQ(packed.size(), 21u);
    EXPECT_EQ(tk_label_texts(packed[0]), chat.hint_text() + "\n");
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(packed[i + 1], chat.row_path(expected[i])) << i;
    EXPECT_TRUE(visible(chat, "m199")) << "the end stays in view";
    auto [top, bottom] = chat.messages_frame()->yview();
    EXPECT_GT(top, 0.0);
    EXPECT_DOUBLE_EQ(bottom, 1.0);
    expect_within_x11_range(chat);
    app.destroy();
}

TEST_F(ChatView, LoadingOlderMessagesKeepsTheTopMessageInPlaceAndTheHintAboveIt) {
    seed(200);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    tk::settle();
    chat.messages_frame()->yview_moveto(0.0);
    tk::settle();
    for (int load = 0; load < 3; ++load) {
        const std::string top = chat.drawn_keys().front();
        const int before = root_y(chat.row_path(top));
        ASSERT_TRUE(chat.load_older());
        tk::settle();
        EXPECT_NEAR(root_y(chat.row_path(top)), before, 1) << "load " << load;
        const std::string hint = chat.hint_text();
        EXPECT_EQ(hint, fmt::format("上滑到顶部自动加载更早消息（还有 {} 条）", 200 - 20 * (load + 2)));
        // The hint's frame is the first packed child of the message area.
        auto packed = tk::call({"pack", "slaves", chat.messages_frame()->inner_path()}).str_list();
        ASSERT_FALSE(packed.empty());
        ASSERT_GE(packed.size(), 2u);
        EXPECT_EQ(tk_label_texts(packed[0]), hint + "\n") << "the hint comes first";
        EXPECT_EQ(chat.row_path(chat.drawn_keys().front()), packed[1]);
        chat.messages_frame()->yview_moveto(0.0);
        tk::settle();
    }
    expect_within_x11_range(chat);
    app.destroy();
}

TEST_F(ChatView, ARunningAnswerWhoseActivityRowsGrowStaysInView) {
    // An agent that keeps reporting that it reconnects: one more activity row
    // on every report, while the page follows the bottom.
    seed(2);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    tk::settle();
    MessageRef running = running_at(app, 1);
    running.set(&Message::content, "");
    running.set(&Message::thinking, "用户输入：第 0 条消息");
    auto rows = running.reset_rows(&Message::codex_events);
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    for (int i = 0; i < 10; ++i) {
        rows.append(pavo_state::ActivityRowRef::adopt(Dict{{"id", "error:" + std::to_string(i)},
                                                           {"type", "error"},
                                                           {"status", "failed"},
                                                           {"text", "Reconnecting... waiting for network"}}));
        chat.stream_update(running);
        tk::settle();
        wait_until([&] { return chat.pending_timers() == 0; });
        tk::settle();
        EXPECT_EQ(tk::call({"winfo", "ismapped", chat.row_path("m1")}).to_int(), 1) << "row " << i;
        const auto region = tk::call({canvas, "cget", "-scrollregion"}).list();
        ASSERT_EQ(region.size(), 4u);
        const auto content = tk::call({"winfo", "reqheight", chat.messages_frame()->inner_path()}).to_int();
        const auto view = tk::call({"winfo", "height", canvas}).to_int();
        EXPECT_LE(region[3].to_int(), std::max(content, view)) << "no empty space below the rows, row " << i;
    }
    app.destroy();
}

// A finished turn adds pictures to the last answer: a reader at the bottom
// sees them (the view follows the bottom, whether the answer is redrawn or
// the whole list); a reader who scrolled up keeps their place.
TEST_F(ChatView, MediaAddedAtATurnsEndFollowTheBottomUnlessTheReaderScrolledUp) {
    MessageRow::set_media_view(media_cards::chat_media_view());
    const fs::path picture = home.home() / "cat.png";
    ASSERT_EQ(std::system(("convert -size 640x420 xc:'#3366cc' '" + picture.string() + "' 2>/dev/null").c_str()), 0);
    seed(40);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    tk::settle();
    wait_until([&] { return chat.pending_timers() == 0; });
    tk::settle();
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const auto bottom_shown = [&] { return chat.messages_frame()->yview().second >= 0.999; };
    ASSERT_TRUE(bottom_shown()) << "a conversation opens at its end";
    std::size_t pictures = 0;
    auto add_picture = [&](pavo_runtime::core::MessageChange change) {
        MessageRef answer = app.conversation().session().rows(&pavo_state::Conversation::messages).last();
        answer.ensure_rows(&Message::media)
            .append(pavo_state::MediaItemRef::adopt(Dict{
                {"type", "image"}, {"local_path", picture.string()}, {"title", "猫 " + std::to_string(++pictures)}}));
        app.conversation().view().message_changed(answer, change);
        tk::settle();
        wait_until([&] { return chat.pending_timers() == 0; });
        tk::settle();
    };
    // The answer's lower edge (its last picture) lies inside the view.
    const auto answer_in_view = [&] {
        const std::string row = chat.row_path("m39");
        return !row.empty() && root_y(row) + height(row) <= root_y(canvas) + height(canvas) + 2;
    };
    for (auto change : {pavo_runtime::core::MessageChange::content, pavo_runtime::core::MessageChange::list}) {
        add_picture(change);
        EXPECT_TRUE(bottom_shown()) << "picture " << pictures;
        EXPECT_TRUE(answer_in_view()) << "picture " << pictures;
    }
    testing_support::take_screenshot(testing_support::screenshot_dir() / "chat_view_media_at_the_bottom.png",
                                     app.chrome().root()->winfo_id());
    {
        // The gallery stands 6 px below the answer's text (whose box keeps 2 below it).
        const std::string box = tk::call({"winfo", "parent", chat.message_text_path("m39")}).str();
        const std::string gallery =
            tk::call({"pack", "slaves", tk::call({"winfo", "parent", box}).str()}).str_list().back();
        ASSERT_NE(gallery, box);
        EXPECT_EQ(root_y(gallery) - (root_y(box) + height(box)), 8);
    }

    wheel_over(chat, canvas, 4, 8);
    tk::settle();
    ASSERT_FALSE(bottom_shown());
    const double place = tk::call({canvas, "canvasy", 0}).to_double();
    for (auto change : {pavo_runtime::core::MessageChange::content, pavo_runtime::core::MessageChange::list}) {
        add_picture(change);
        EXPECT_EQ(tk::call({canvas, "canvasy", 0}).to_double(), place) << "picture " << pictures;
        EXPECT_FALSE(bottom_shown()) << "picture " << pictures;
    }
    app.destroy();
}

TEST_F(ChatView, SwitchingConversationDestroysTheOldWidgetsAndCancelsTheirTimers) {
    seed(1000);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    tk::settle();
    // A running answer with a paced redraw waiting.
    MessageRef running = running_at(app, 999);
    running.set(&Message::content, "部分");
    chat.stream_update(running);
    chat.stream_update(running);
    const std::size_t widgets_before = ctk::Widget::live_count();
    const std::string old_row = chat.row_path("m999");
    app.sessions().select("short");
    tk::settle();
    EXPECT_FALSE(tk::call({"winfo", "exists", old_row}).to_bool());
    EXPECT_EQ(chat.drawn_keys(), (std::vector<std::string>{"s0", "s1"}));
    // The left rows go in steps of their own; on a loaded machine the last
    // steps may still be due when the window has settled.
    ASSERT_TRUE(wait_until([&] { return !chat.dropping(); }));
    EXPECT_EQ(chat.pending_timers(), 0u);
    EXPECT_LT(ctk::Widget::live_count(), widgets_before);
    // A late redraw of the conversation no longer shown draws nothing.
    chat.stream_update(running);
    EXPECT_EQ(chat.pending_timers(), 0u);
    EXPECT_TRUE(chat.row_path("m999").empty());
    app.destroy();
}

TEST_F(ChatView, TheChatPageIsHiddenForOtherPagesAndDrawnAgainOnlyWhenItsConversationChanged) {
    seed(40);
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces()); // the skills page is an extension's
    build_and_reveal(app);
    ChatPage& chat = app.chat_page();
    const std::string row = chat.row_path("m39");
    ASSERT_FALSE(row.empty());
    const std::size_t draws = chat.draw_count();
    app.composer().set_text("写到一半的需求");

    for (int round = 0; round < 2; ++round) {
        round == 0 ? app.pages().show_search() : app.pages().show_skills();
        tk::settle();
        EXPECT_TRUE(tk::call({"winfo", "exists", row}).to_bool()) << "hidden, not destroyed";
        EXPECT_FALSE(tk::call({"winfo", "ismapped", row}).to_bool());
        app.extensions().slots.show_chat(); // as the sidebar does
        // The page is drawn once the change's cover has gone (what it hides
        // gets no exposure before).
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             page_switch::page_switch_covered(app.extensions()) && std::chrono::steady_clock::now() < until;)
            tk::pump(2);
        tk::settle();
        EXPECT_EQ(chat.row_path("m39"), row);
        EXPECT_TRUE(tk::call({"winfo", "ismapped", row}).to_bool()) << "round " << round;
        EXPECT_EQ(chat.draw_count(), draws) << "nothing drawn again";
        EXPECT_EQ(app.composer().text(), "写到一半的需求");
    }

    // The conversation changed while another page showed: drawn again on return.
    app.pages().show_search();
    tk::settle();
    app.conversation().app_state().set(&pavo_state::AccountState::active_session_id, "short");
    app.pages().show_chat();
    tk::settle();
    EXPECT_FALSE(tk::call({"winfo", "exists", row}).to_bool());
    EXPECT_EQ(chat.drawn_keys(), (std::vector<std::string>{"s0", "s1"}));
    app.destroy();
}

TEST_F(ChatView, RunningAnswerIsDrawnInPlaceFromRowsAndThinkingToTheFinalText) {
    seed(4);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    Dict fresh = pavo_runtime::core::message_model::new_message("assistant", "", "long").tree();
    fresh.set("message_id", "live");
    fresh.set("thinking", "");
    MessageRef answer = add_running(app, std::move(fresh), "run-1");
    tk::settle();
    const std::size_t draws = chat.draw_count();
    const std::string row = chat.row_path("live");
    ASSERT_FALSE(row.empty());
    // 100 events a second for a second: thinking, an activity row, then the answer.
    for (int i = 0; i < 100; ++i) {
        if (i < 40) answer.append_text(&Message::thinking, "想");
        if (i == 10)
            answer.set_rows(
                &Message::codex_events,
                List{
                    Dict{{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls -la"}, {"status", "inProgress"}}});
        if (i >= 60) answer.append_text(&Message::content, "答");
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
        tk::pump(10);
        if (i == 30) {
            wait_until([&] { return chat.pending_timers() == 0; });
            const std::string shown = tk_label_texts(row);
            // The agent's thinking text is its own: the panel lists what it does.
            EXPECT_EQ(shown.find("想"), std::string::npos) << shown;
            EXPECT_NE(shown.find("正在运行命令：ls -la"), std::string::npos) << shown;
            EXPECT_TRUE(chat.answer_box_path("live").empty()) << "no answer yet";
            testing_support::take_screenshot(fs::path(::testing::TempDir()) / "chat_running_answer.png",
                                             app.chrome().root()->winfo_id());
        }
    }
    wait_until([&] { return chat.pending_timers() == 0; });
    EXPECT_EQ(chat.pending_timers(), 0u) << "nothing set to draw later";
    // The next change after the pacing interval shows the latest state.
    ASSERT_TRUE(stream_until_drawn(app, answer));
    EXPECT_EQ(chat.row_path("live"), row) << "the same row all along";
    EXPECT_EQ(chat.draw_count(), draws) << "no message drawn twice";
    const std::string box = chat.answer_box_path("live");
    ASSERT_FALSE(box.empty());
    std::string answered;
    for (int i = 0; i < 40; ++i) answered += "答";
    EXPECT_EQ(tk::call({box, "get", "1.0", "end-1c"}).str(), answered) << "the latest state is drawn";
    EXPECT_EQ(tk_label_texts(row).find("正在思考"), std::string::npos) << "the answer took the panel's place";
    // Finished: the row keeps its place; the thinking panel is gone.
    answer.set(&Message::_running, false);
    answer.set(&Message::content, "最终答案");
    answer.set(&Message::token_usage, "1,234");
    answer.set_rows(
        &Message::codex_events,
        List{Dict{{"id", "c1"}, {"type", "commandExecution"}, {"text", "ls -la"}, {"status", "completed"}}});
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    tk::settle();
    EXPECT_EQ(chat.row_path("live"), row);
    EXPECT_EQ(tk::call({chat.answer_box_path("live"), "get", "1.0", "end-1c"}).str(), "最终答案");
    const std::string texts = tk_label_texts(row);
    EXPECT_EQ(texts.find("正在思考"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Tokens: 1,234"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("正在运行命令"), std::string::npos) << "a finished answer lists no activity";
    EXPECT_EQ(chat.draw_count(), draws);
    app.destroy();
}

// The buttons under a row, however deep in it.
static std::vector<std::string> buttons_in(const std::string& widget) {
    std::vector<std::string> found;
    for (const std::string& c : tk::call({"winfo", "children", widget}).str_list()) {
        if (std::dynamic_pointer_cast<ctk::CTkButton>(ctk::Widget::find(c))) found.push_back(c);
        for (std::string& deeper : buttons_in(c)) found.push_back(std::move(deeper));
    }
    return found;
}

// The user's bubble carries the copy button under it, whose text another X
// client reads; an answer carries none (its text is selected and copied from
// its box).
TEST_F(ChatView, CopyButtonUnderTheUsersBubblePutsTheMessageOnTheClipboard) {
    seed(4);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    EXPECT_TRUE(buttons_in(chat.row_path("m3")).empty()) << "an answer row has no copy button";
    const auto buttons = buttons_in(chat.row_path("m2"));
    ASSERT_EQ(buttons.size(), 1u);
    const std::string& button = buttons.front();
    const int x = static_cast<int>(tk::call({"winfo", "rootx", button}).to_int()) + 8;
    const int y = root_y(button) + 8;
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    wait_until([&] { return tk::clipboard_get().value_or("") == "第 2 条消息 message 2"; });
    // Another X client reads what the window serves.
    testing_support::ChildProcess p({.argv = {"xclip", "-selection", "clipboard", "-o"}});
    for (int i = 0; i < 500 && p.running(); ++i) tk::pump(10);
    p.wait(std::chrono::seconds(5));
    EXPECT_EQ(p.stdout_text(), "第 2 条消息 message 2");
    app.destroy();
}

TEST_F(ChatView, ComposerSettlesAfterLongTypingAndTheEmptyChipRowTakesNoHeight) {
    seed(2);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    EXPECT_TRUE(tk::call({"winfo", "manager", composer.chips()->path()}).str().empty()) << "no chips, no row";
    const std::string card = tk::call({"winfo", "parent", composer.input()->path()}).str();
    const int card_top_empty = root_y(card);
    const std::string box = composer.input()->textbox_path();
    tk::call({"focus", "-force", box});
    wait_until([&] { return tk::call({"focus"}).str() == box; });
    std::string typed;
    for (int i = 0; i < 2000; ++i) typed.push_back("abcdefghij klmnopq "[i % 19]);
    // Typed in pieces as a user would, each with its key events.
    for (std::size_t at = 0; at < typed.size(); at += 500) xdotool({"type", "--delay", "1", typed.substr(at, 500)});
    tk::settle();
    const int height_after = height(composer.input()->path());
    const int changes = composer.fit_changes();
    EXPECT_LE(height_after, Composer::kInputMaxHeight + 2);
    // Left alone, nothing moves any more: the fit has reached its fixed point.
    for (int i = 0; i < 50; ++i) tk::pump(10);
    tk::settle();
    EXPECT_EQ(composer.fit_changes(), changes);
    EXPECT_EQ(height(composer.input()->path()), height_after);
    EXPECT_LT(root_y(card), card_top_empty) << "the card grew upwards with the text";
    testing_support::take_screenshot(fs::path(::testing::TempDir()) / "composer_2000_chars.png",
                                     app.chrome().root()->winfo_id());
    composer.clear();
    tk::settle();
    EXPECT_EQ(height(composer.input()->path()), Composer::kInputMinHeight);
    app.destroy();
}

TEST_F(ChatView, PastedFilesBecomeChipsAndADocumentIsParsedInPlace) {
    seed(2);
    test_support::ScopedDialogs dialogs;
    const fs::path files = home.home() / "my files";
    fs::create_directories(files);
    testing_support::write_file(files / "参考 图.png", std::string(64, 'p'));
    testing_support::write_file(files / "notes.txt", "第一段：猫喜欢晒太阳。\n\n第二段：狗喜欢散步。\n");
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    EXPECT_TRUE(tk::call({"winfo", "manager", composer.chips()->path()}).str().empty());
    // A file manager's copy: another X client serves the URI list.
    const std::string uris =
        "file://" + (files / "参考 图.png").string() + "\r\nfile://" + (files / "notes.txt").string();
    std::string encoded;
    for (unsigned char c : uris) encoded += c == ' ' ? std::string("%20") : std::string(1, static_cast<char>(c));
    testing_support::write_file(home.home() / "uris", encoded);
    testing_support::ChildProcess serve(
        {.argv = {"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-i", (home.home() / "uris").string()}});
    wait_until([&] { return !serve.running(); }); // xclip owns the selection once its parent returns
    const std::string box = composer.input()->textbox_path();
    tk::call({"focus", "-force", box});
    wait_until([&] { return tk::call({"focus"}).str() == box; });
    xdotool({"key", "ctrl+v"});
    wait_until([&] { return app.sessions().attachments().size() == 2; });
    const auto records = app.sessions().attachments();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at(0).text(&pavo_state::Attachment::file_name), "参考 图.png");
    EXPECT_EQ(records.at(0).text(&pavo_state::Attachment::status), "ready");
    EXPECT_EQ(records.at(1).text(&pavo_state::Attachment::file_name), "notes.txt");
    EXPECT_EQ(composer.input()->get("1.0", "end-1c"), "") << "no URI text pasted";
    EXPECT_EQ(tk::call({"winfo", "manager", composer.chips()->path()}).str(), "grid");
    // The document service parses the text file; its record is filled in place.
    wait_until([&] { return records.at(1).text(&pavo_state::Attachment::status) != "parsing"; });
    {
        EXPECT_EQ(records.at(1).text(&pavo_state::Attachment::status), "parsed")
            << pavo_base::to_str(pavo_base::Value(records.at(1).tree()));
        EXPECT_TRUE(records.at(1).text(&pavo_state::Attachment::file_id).starts_with("doc-"));
    }
    tk::settle();
    testing_support::take_screenshot(fs::path(::testing::TempDir()) / "composer_chips.png",
                                     app.chrome().root()->winfo_id());
    // Removing both chips takes the row away again.
    for (const std::string& id :
         {records.at(0).text(&pavo_state::Attachment::file_id), records.at(1).text(&pavo_state::Attachment::file_id)})
        app.sessions().delete_attachment(id);
    EXPECT_TRUE(app.sessions().attachments().empty());
    EXPECT_TRUE(tk::call({"winfo", "manager", composer.chips()->path()}).str().empty());
    // Ten images: nine go in, the tenth is refused in one warning.
    std::vector<std::string> images;
    for (int i = 0; i < 10; ++i) {
        images.push_back((files / ("i" + std::to_string(i) + ".png")).string());
        testing_support::write_file(images.back(), "png");
    }
    app.extensions().slots.ingest_chat_paths(images);
    EXPECT_EQ(app.sessions().attachments().size(), 9u);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].title, "部分文件未添加");
    EXPECT_EQ(dialogs->boxes[0].text, "i9.png：参考图片最多 9 张");
    app.destroy();
    app.wait_turns();
}

// A file manager's drop on the composer (tkdnd runs the window's <<Drop>>
// binding with the paths as one Tcl list): each path, spaces and all, is a chip.
TEST_F(ChatView, DroppedFilesBecomeChips) {
    seed(2);
    const fs::path files = home.home() / "dropped files";
    fs::create_directories(files);
    testing_support::write_file(files / "first picture.png", "png");
    testing_support::write_file(files / "[second].png", "png");
    tk::Interp interp;
    ASSERT_TRUE(tk::dnd_available()) << "tkdnd is installed with the program's packages";
    App app(options());
    build_and_reveal(app);
    const std::string box = app.composer().input()->textbox_path();
    const std::string script = tk::call({"bind", box, "<<Drop>>"}).str();
    ASSERT_FALSE(script.empty()) << "the composer takes dropped files";
    const std::string dropped = tk::Value(tk::Arg(std::vector<std::string>{(files / "first picture.png").string(),
                                                                           (files / "[second].png").string()})
                                              .obj())
                                    .str();
    const std::string run =
        tk::call(
            {"string", "map",
             tk::Arg(std::vector<std::string>{"%D", tk::Value(tk::Arg(std::vector<std::string>{dropped}).obj()).str()}),
             script})
            .str();
    tk::call({"uplevel", "#0", run});
    wait_until([&] { return app.sessions().attachments().size() == 2; });
    const auto records = app.sessions().attachments();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at(0).text(&pavo_state::Attachment::file_name), "first picture.png");
    EXPECT_EQ(records.at(1).text(&pavo_state::Attachment::file_name), "[second].png");
    EXPECT_EQ(tk::call({"winfo", "manager", app.composer().chips()->path()}).str(), "grid");
    app.destroy();
    app.wait_turns();
}

TEST_F(ChatView, PastedPictureIsKeptPrivatelyInTheDataFolderAndBecomesAChip) {
    seed(2);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 300000; ++i) png.push_back(static_cast<char>(i * 7)); // bigger than one X request: INCR
    testing_support::write_file(home.home() / "shot.png", png);
    testing_support::ChildProcess serve(
        {.argv = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", (home.home() / "shot.png").string()}});
    wait_until([&] { return !serve.running(); }); // xclip owns the selection once its parent returns
    const std::string box = app.composer().input()->textbox_path();
    tk::call({"focus", "-force", box});
    wait_until([&] { return tk::call({"focus"}).str() == box; });
    // On a busy machine the picture can fail to come over in time; the
    // window then says so, and the reader presses Ctrl+V again.
    for (int press = 0; press < 3 && app.sessions().attachments().empty(); ++press) {
        xdotool({"key", "ctrl+v"});
        wait_until([&] { return app.sessions().attachments().size() == 1; }, std::chrono::seconds(20));
    }
    const auto records = app.sessions().attachments();
    ASSERT_EQ(records.size(), 1u);
    const fs::path stored = records.at(0).text(&pavo_state::Attachment::source_path);
    const fs::path folder = pavo_data::PavoDataPaths::defaults().root / "clipboard-attachments";
    EXPECT_EQ(stored.parent_path(), fs::weakly_canonical(folder));
    // clipboard-yyyymmdd-HHMMSS-<8 hex>.png
    const std::string name = stored.filename().string();
    ASSERT_EQ(name.size(), std::string("clipboard-20260101-120000-0123abcd.png").size()) << name;
    EXPECT_TRUE(name.starts_with("clipboard-") && name.ends_with(".png")) << name;
    for (std::size_t i : {18u, 25u}) EXPECT_EQ(name[i], '-') << name;
    for (std::size_t i = 10; i < 33; ++i) {
        if (i == 18 || i == 25) continue;
        const char c = name[i];
        EXPECT_TRUE(i < 25
                        ? std::isdigit(static_cast<unsigned char>(c))
                        : std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)))
            << name;
    }
    EXPECT_EQ(testing_support::read_file(stored), png);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(records.at(0).text(&pavo_state::Attachment::media_kind), "image");
    app.destroy();
}

TEST_F(ChatView, EmptyConversationShowsTitleAndHintAndAClickGivesAMessageTheFocus) {
    seed(4);
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    build_and_reveal(app);
    ChatPage& chat = app.chat_page();
    // A click into a message's text box gives it the keyboard focus.
    const std::string box = chat.answer_box_path("m3");
    ASSERT_FALSE(box.empty());
    xdotool({"mousemove", std::to_string(tk::call({"winfo", "rootx", box}).to_int() + 10),
             std::to_string(root_y(box) + 8), "click", "1"});
    wait_until([&] { return tk::call({"focus"}).str() == box; });
    EXPECT_EQ(tk::call({"focus"}).str(), box);

    app.sessions().new_task();
    tk::settle();
    EXPECT_TRUE(chat.drawn_keys().empty());
    const std::string inner = chat.messages_frame()->inner_path();
    EXPECT_EQ(tk_label_texts(inner), "新建任务\n输入需求、选择技能或添加文件，开始一次任务。\n");
    auto [first, last] = chat.messages_frame()->yview();
    EXPECT_EQ(first, 0.0);
    EXPECT_EQ(last, 1.0) << "nothing to scroll";
    testing_support::take_screenshot(fs::path(::testing::TempDir()) / "chat_empty_conversation.png",
                                     app.chrome().root()->winfo_id());
    app.destroy();
}

TEST_F(ChatView, OneWheelNotchScrollsThePageOnceOverTextBoxesAndBubbles) {
    seed(60);
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    tk::settle();
    const auto keys = chat.drawn_keys();
    const std::string& anchor = keys[keys.size() - 3];
    // Over an answer's inner text box and a user bubble's text box.
    for (const std::string& over : {chat.answer_box_path(keys.back()), chat.answer_box_path(keys[keys.size() - 2])}) {
        SCOPED_TRACE(over);
        const int before = root_y(chat.row_path(anchor));
        const std::string text_before = tk::call({chat.answer_box_path(keys.back()), "yview"}).str();
        wheel_over(chat, over, 4, 1);
        EXPECT_EQ(root_y(chat.row_path(anchor)) - before, conversation::kWheelUnits) << "one step of the page";
        EXPECT_EQ(tk::call({chat.answer_box_path(keys.back()), "yview"}).str(), text_before)
            << "the box did not scroll";
    }
    app.destroy();
}
