// Answers of a megabyte and more in the widget conversation view (the view a
// user gets when the web view cannot start), on a real Tk under Xvfb, on a
// bare server and under openbox: the window stays up and no window of the
// page is taller than the X server draws; the conversation opens at the
// answer's last line; End, Home and their Control forms reach the last and
// the first line at one press and the wheel reads on through the answer; an
// answer that finishes while the reader is at the end shows its end; select
// all and copy give another program the whole answer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "chat_view_fixture.h"
#include "pavo_app/app.h"
#include "pavo_app/startup.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using namespace pavo_app;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using namespace test_support::gui;
using namespace test_support::long_answers;

namespace {

class LongAnswers : public testing_chat::ChatPageGui {
protected:
    // One conversation "c": the user's question and, unless empty, an answer "a".
    void seed(const std::string& answer) {
        List messages{Dict{{"role", "user"}, {"message_id", "q"}, {"content", "写长一点"}, {"ts", 1.0}}};
        if (!answer.empty())
            messages.push_back(Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", answer}, {"ts", 2.0}});
        Dict state{
            {"active_session_id", "c"},
            {"sessions", List{Dict{{"id", "c"}, {"title", "长回答"}, {"updated_at", 2}, {"messages", messages}}}}};
        testing_support::write_file(state_file(), serialize_state(state));
    }
    // The window as the program builds it: its extensions installed, the web
    // view unable to start (no helper beside this program), so the widget view
    // shows the conversation.
    static void with_extensions(App& app) { install_extensions(app); }
};

class LongAnswersUnderOpenbox : public LongAnswers {
protected:
    std::unique_ptr<testing_support::WindowManager> manager;
    void SetUp() override {
        LongAnswers::SetUp();
        manager = std::make_unique<testing_support::WindowManager>();
    }
    void TearDown() override {
        manager.reset();
        LongAnswers::TearDown();
    }
};

// The tallest window of the page.
int tallest_window(App& app) {
    int tallest = 0;
    for (const std::string& p : widget_paths(app.chat_page().messages_frame()->path()))
        tallest = std::max(tallest, height(p));
    return tallest;
}

void press(const std::string& keys) {
    xdotool({"key", keys});
}

// What another program reads from the clipboard.
std::string pasted() {
    testing_support::ChildProcess xclip({.argv = {"xclip", "-selection", "clipboard", "-o"}});
    wait_until([&] { return !xclip.running(); });
    EXPECT_TRUE(xclip.wait(std::chrono::seconds(10)).has_value());
    return xclip.stdout_text();
}

void reads_both_ends_at_one_press(App& app, const std::string& shot) {
    ChatPage& chat = app.chat_page();
    const std::string text = chat.message_text_path("a");
    ASSERT_FALSE(text.empty());
    // A conversation opens at its newest line.
    ASSERT_TRUE(wait_until([&] { return line_on_screen(app, text, kLastLine); }));
    save_screenshot(shot + "_opened.png");
    EXPECT_LT(tallest_window(app), 32767 / 4) << "no window past what the server draws";
    focus(text);
    press("Home");
    EXPECT_TRUE(line_on_screen(app, text, kFirstLine)) << "Home: the first line";
    save_screenshot(shot + "_home.png");
    // The wheel reads on from the page into the answer's text.
    const std::string top_before = tk::call({text, "index", "@0,0"}).str();
    const Point at = centre(app.chat_page().messages_frame()->parent_canvas_path());
    xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "--repeat", "60", "--delay", "5", "5"});
    EXPECT_NE(tk::call({text, "index", "@0,0"}).str(), top_before) << "the answer scrolled on under the wheel";
    press("End");
    EXPECT_TRUE(line_on_screen(app, text, kLastLine)) << "End: the last line";
    save_screenshot(shot + "_end.png");
    press("ctrl+Home");
    EXPECT_TRUE(line_on_screen(app, text, kFirstLine)) << "Ctrl+Home: the first line";
    press("ctrl+End");
    EXPECT_TRUE(line_on_screen(app, text, kLastLine)) << "Ctrl+End: the last line";
    press("Prior");
    EXPECT_FALSE(line_on_screen(app, text, kLastLine)) << "Page Up: a page back";
    press("Next");
    EXPECT_TRUE(line_on_screen(app, text, kLastLine)) << "Page Down: a page on, the end again";
    EXPECT_LT(tallest_window(app), 32767 / 4);
}

} // namespace

TEST_F(LongAnswers, AnAnswerOfAMegabyteOrFiveOpensAtItsEndAndOneKeyReachesEitherEnd) {
    for (std::size_t megabytes : {1, 5}) {
        SCOPED_TRACE(megabytes);
        seed(long_answer(megabytes << 20));
        test_support::ShownWindow on_screen(options(), with_extensions);
        reads_both_ends_at_one_press(on_screen.app, fmt::format("long_answer_{}mb", megabytes));
        on_screen.app.destroy();
    }
}

TEST_F(LongAnswersUnderOpenbox, AnAnswerOfFiveMegabytesOpensAtItsEndAndOneKeyReachesEitherEnd) {
    seed(long_answer(5 << 20));
    test_support::ShownWindow on_screen(options(), with_extensions);
    reads_both_ends_at_one_press(on_screen.app, "long_answer_openbox");
    on_screen.app.destroy();
}

TEST_F(LongAnswers, AnAnswerThatFinishesWhileTheReaderIsAtTheEndShowsItsLastLine) {
    seed("");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    Dict answer{{"role", "assistant"}, {"message_id", "a"}, {"content", "## 开始\n\n正在写"}, {"ts", 2.0}};
    add_running(app, answer, "r1");
    app.chat_page().schedule_scroll_bottom(); // as a send does
    tk::settle();
    {
        pavo_runtime::AppStateLock lock;
        answer.set("content", long_answer(1 << 20));
        answer.set("_running", false);
    }
    app.view().message_changed(pavo_state::MessageRef(answer), pavo_runtime::MessageChange::content);
    EXPECT_TRUE(wait_until([&] { return line_on_screen(app, app.chat_page().message_text_path("a"), kLastLine); }));
    save_screenshot("long_answer_finished.png");
    EXPECT_LT(tallest_window(app), 32767 / 4);
    app.destroy();
}

TEST_F(LongAnswers, SelectAllAndCopyGiveAnotherProgramTheWholeAnswer) {
    const std::string answer = long_answer(5 << 20);
    seed(answer);
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    const std::string text = app.chat_page().message_text_path("a");
    ASSERT_FALSE(text.empty());
    focus(text);
    press("ctrl+a");
    press("ctrl+c");
    const std::string copied = pasted();
    EXPECT_EQ(copied.size(), tk::call({text, "get", "1.0", "end-1c"}).str().size());
    EXPECT_NE(copied.find(kFirstLine), std::string::npos);
    EXPECT_NE(copied.rfind(kLastLine), std::string::npos);
    app.destroy();
}
