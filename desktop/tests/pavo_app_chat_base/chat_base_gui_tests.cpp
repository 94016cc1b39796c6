// The window's own chat page in a real window on Xvfb, driven with xdotool.
// With the chat view extensions made to fail at install, the chat page is the
// window's plain one: the conversation as bubbles (the user's blue on the
// right, the assistant's card on the left), the new-task hint for an empty
// conversation, the composer below; a message sent there and the agent's
// answer appear as bubbles, and the page survives a trip to another page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "ctk/ctk.h"
#include "ctk/theme.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/chat_base/base_chat_page.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/gui_window.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::window::register_agent_provider;
using pavo_app::window_state::account_key, pavo_app::window_state::StatePaths;
using pavo_base::Value;
using namespace test_support::gui;

namespace {

// Comma-separated names of the extensions whose install is made to fail. The test body repeats
// them one by one to look for their messages, so both places have to change together.
constexpr const char* kChatViews = "pavo_chat_scroll_focus_layout_patch,pavo_marked_chat_patch";

// An agent that answers every turn with one line.
class AnsweringAgent : public test_support::StandInAgent {
public:
    using StandInAgent::StandInAgent;
    // Returns the whole answer at once and never calls the event callback, so the bubble's text
    // has to come from the result and not from streamed events.
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string&,
                                                 const pavo_runtime::core::TurnRequest&,
                                                 pavo_runtime::core::AgentEventCallback) override {
        return {true, "这是回答。", ""};
    }
};

// Turns a size in unscaled units into the screen pixels that Tk reports, rounding to the nearest:
// 86 at a scaling of 1.25 is 107.5 and gives 108.
int scaled(int px) {
    return static_cast<int>(std::lround(px * ctk::widget_scaling()));
}

class BaseChatGui : public test_support::PavoWindowTest {
protected:
    void SetUp() override {
        PavoWindowTest::SetUp();
        // Signing in comes first because the state file written below is chosen by the key of the
        // signed-in account.
        sign_in(7, "token");
        register_agent_provider(
            "codex", [](pavo_runtime::core::ConversationApp& a) { return std::make_shared<AnsweringAgent>(a); });
        install_composer_icons();
        auto paths = pavo_data::PavoDataPaths::defaults();
        StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
        // Written before a test creates its App, so the window starts with these two conversations
        // and opens "talk", the active one. "empty" has no messages and serves the new-task hint.
        testing_support::write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
                                    R"({"active_session_id": "talk", "sessions": [
            {"id": "talk", "title": "对话", "updated_at": 2, "messages": [
                {"role": "user", "content": "你好"},
                {"role": "assistant", "content": "你好！有什么可以帮你？"}]},
            {"id": "empty", "title": "空对话", "updated_at": 1, "messages": []}]})");
    }
    // The provider is registered through a free function and would outlast the test, so null takes
    // the agent's place again.
    void TearDown() override { register_agent_provider("codex", nullptr); }
    void shows_and_sends_the_conversation();

    // Looks the page up on each call and throws when it is missing, so a test fails with a message
    // instead of following a null pointer.
    static chat_base::BaseChatPage& page(App& app) {
        auto* p = dynamic_cast<chat_base::BaseChatPage*>(app.extensions().component(chat_base::BASE_CHAT_PAGE));
        if (!p) throw std::runtime_error("no base chat page");
        return *p;
    }
    // The bubbles of the page, top to bottom: each row's bubble frame.
    static std::vector<std::shared_ptr<ctk::CTkFrame>> bubbles(App& app) {
        // Walks two levels: each frame in the message area is a row, and each frame inside a row
        // is a bubble. Labels are skipped at both levels, which is why the hint of an empty
        // conversation counts as no bubble.
        std::vector<std::shared_ptr<ctk::CTkFrame>> out;
        for (const std::string& row : page(app).msg_area()->winfo_children())
            if (auto frame = std::dynamic_pointer_cast<ctk::CTkFrame>(ctk::Widget::find(row)))
                for (const std::string& inner : frame->winfo_children())
                    if (auto card = std::dynamic_pointer_cast<ctk::CTkFrame>(ctk::Widget::find(inner)))
                        out.push_back(card);
        return out;
    }
    // Flattens the bubbles into one list, the sender's name and then the text for each, so a
    // single comparison checks order, content and duplicates.
    static std::vector<std::string> bubble_texts(App& app) {
        std::vector<std::string> out;
        for (const auto& b : bubbles(app))
            for (const std::string& t : label_texts(b->path())) out.push_back(t);
        return out;
    }
    static std::string colour(const std::shared_ptr<ctk::Widget>& w, const char* option) {
        return ctk::opt_color(option, w->cget(option)).light;
    }
    // Child 0 of a bubble is the sender's name and child 1 the message. An index out of range
    // throws; a child that is not a label gives null.
    static std::shared_ptr<ctk::CTkLabel> label(const std::shared_ptr<ctk::CTkFrame>& card, std::size_t index) {
        return std::dynamic_pointer_cast<ctk::CTkLabel>(ctk::Widget::find(card->winfo_children().at(index)));
    }
    // The conversation row titled `title` in the sidebar's list (plain Tk labels).
    static std::string session_row(App& app, const std::string& title) {
        // Plain Tk labels are tried first, then the toolkit's own labels, so a row is found
        // whichever kind the list is drawn with. An empty result means no such row.
        for (const std::string& path : widget_paths(app.sidebar().session_list_path()))
            if (tk::call({"winfo", "class", path}).str() == "Label" && tk::call({path, "cget", "-text"}).str() == title)
                return path;
        for (const std::string& path : widget_paths(app.sidebar().session_list_path()))
            if (auto l = std::dynamic_pointer_cast<ctk::CTkLabel>(ctk::Widget::find(path)); l && l->text() == title)
                return l->path();
        return {};
    }
    static std::string grid_option(const std::string& path, const char* option) {
        const auto words = tk::call({"grid", "info", path}).str_list();
        // Tk's grid info is a flat list of option and value in turn, hence the step of two. An
        // absent option, or a widget that is not gridded, gives an empty string.
        for (std::size_t i = 0; i + 1 < words.size(); i += 2)
            if (words[i] == option) return words[i + 1];
        return {};
    }
};

} // namespace

// The whole scenario sits in a fixture method so that the bare and the openbox fixture run the
// same steps. Later steps build on earlier ones: the message sent here is counted again at the
// end.
void BaseChatGui::shows_and_sends_the_conversation() {
    tk::Interp interp;
    App app(options());
    // The failing install has to happen before build(), which then has to do without the two chat
    // views.
    const std::string out = install_extensions_failing(app, kChatViews);
    for (const char* name : {"pavo_chat_scroll_focus_layout_patch", "pavo_marked_chat_patch"})
        EXPECT_NE(out.find(fmt::format("[{}] install failed: made to fail", name)), std::string::npos) << out;
    app.build();
    reveal(app);

    ASSERT_TRUE(page(app).shown());
    EXPECT_FALSE(app.chat_page().shown()) << "the conversation view is not built";
    const std::string area = page(app).msg_area()->path();
    EXPECT_EQ(grid_option(area, "-row"), "0");
    EXPECT_EQ(grid_option(area, "-padx"), std::to_string(scaled(86)));
    // Two numbers for -pady are the space above and the space below.
    EXPECT_EQ(grid_option(area, "-pady"), fmt::format("{} {}", scaled(10), scaled(6)));
    // The composer below it.
    const std::string box = app.composer().input()->path();
    // The area's last pixel row is its top plus its height minus 1, so the composer may touch the
    // area but not overlap it.
    EXPECT_GT(root_y(box), root_y(area) + height(area) - 1);

    // The user's bubble on the right, the assistant's on the left.
    ASSERT_EQ(bubbles(app).size(), 2u);
    EXPECT_EQ(bubble_texts(app), (std::vector<std::string>{"你", "你好", "Pavo", "你好！有什么可以帮你？"}));
    const auto user = bubbles(app)[0];
    const auto answer = bubbles(app)[1];
    // The bubbles are measured against the scrolled content and not the outer area, since that is
    // what they are aligned in.
    const std::string inner = page(app).msg_area()->inner_path();
    EXPECT_EQ(colour(user, "fg_color"), "#2F64D8");
    EXPECT_EQ(colour(label(user, 0), "text_color"), "#DCE7FF");
    EXPECT_EQ(colour(label(user, 1), "text_color"), "#FFFFFF");
    EXPECT_EQ(colour(answer, "fg_color"), "#242426");
    EXPECT_EQ(ctk::opt_int("border_width", answer->cget("border_width")), 1);
    EXPECT_EQ(colour(label(answer, 0), "text_color"), "#9B9BA1");
    EXPECT_EQ(colour(label(answer, 1), "text_color"), "#D1D1D4");
    // The option keeps the unscaled value, so 620 is compared without scaled().
    EXPECT_EQ(ctk::opt_int("wraplength", label(answer, 1)->cget("wraplength")), 620);
    EXPECT_EQ(root_x(user->path()) + width(user->path()), root_x(inner) + width(inner)) << "hangs on the right";
    EXPECT_EQ(root_x(answer->path()), root_x(inner)) << "hangs on the left";
    EXPECT_LT(root_y(user->path()), root_y(answer->path()));
    screenshot(app, "base_chat_page.png");

    // A message sent from the page shows at once, and the agent's answer after it.
    focus(app.composer().input()->textbox_path());
    xdotool({"type", "--delay", "20", "hello"});
    // Typed keys arrive as X events some time after xdotool sends them; clicking before the text
    // is complete could send only part of it.
    ASSERT_TRUE(wait_until([&] { return app.composer().text() == "hello"; }));
    click(app.composer().send_button()->path());
    ASSERT_TRUE(wait_until([&] {
        const auto texts = bubble_texts(app);
        return !texts.empty() && texts.back() == "这是回答。";
    }));
    app.wait_turns();
    tk::settle();
    // Comparing the full list also shows that neither the sent message nor the answer was added
    // twice.
    EXPECT_EQ(bubble_texts(app), (std::vector<std::string>{"你", "你好", "Pavo", "你好！有什么可以帮你？", "你",
                                                           "hello", "Pavo", "这是回答。"}));
    screenshot(app, "base_chat_sent.png");

    // An empty conversation shows the new-task hint and nothing else.
    ASSERT_FALSE(session_row(app, "空对话").empty());
    click(session_row(app, "空对话"));
    // The conversation left behind has eight labels and the hint two, so the count tells when the
    // switch is done.
    ASSERT_TRUE(wait_until([&] { return label_texts(page(app).msg_area()->inner_path()).size() == 2; }));
    EXPECT_EQ(label_texts(page(app).msg_area()->inner_path()),
              (std::vector<std::string>{"新建任务", "输入需求、选择技能或添加文件，开始一次任务。"}));
    auto title = find_text<ctk::CTkLabel>(page(app).msg_area()->inner_path(), "新建任务");
    ASSERT_TRUE(title);
    EXPECT_EQ(root_y(title->path()) - root_y(page(app).msg_area()->inner_path()), scaled(120));
    EXPECT_TRUE(bubbles(app).empty());
    screenshot(app, "base_chat_empty.png");

    // The search page and back: the page is built anew with its composer,
    // which keeps what was typed; each message shows once.
    app.composer().set_text("草稿");
    // The draft is set before leaving the page, so finding it afterwards proves that the rebuilt
    // composer took it over.
    click(find_text(app.chrome().sidebar_frame().path(), "搜索")->path());
    ASSERT_EQ(app.pages().page(), "search");
    EXPECT_FALSE(page(app).shown());
    ASSERT_FALSE(session_row(app, "对话").empty());
    click(session_row(app, "对话"));
    ASSERT_EQ(app.pages().page(), "chat");
    ASSERT_TRUE(page(app).shown());
    EXPECT_EQ(app.composer().text(), "草稿");
    // Two stored messages plus the sent one and its answer make four; a rebuild that added to the
    // old rows would show more.
    EXPECT_EQ(bubbles(app).size(), 4u);
    app.destroy();
}

// Adds openbox around the same fixture, so placement and typing are also checked with a window
// manager in charge of the window.
class BaseChatGuiUnderOpenbox : public test_support::UnderOpenbox<BaseChatGui> {};

TEST_F(BaseChatGui, WithTheChatViewsFailingTheWindowsOwnPageShowsAndSendsTheConversation) {
    shows_and_sends_the_conversation();
}

TEST_F(BaseChatGuiUnderOpenbox, WithTheChatViewsFailingTheWindowsOwnPageShowsAndSendsTheConversation) {
    shows_and_sends_the_conversation();
}
