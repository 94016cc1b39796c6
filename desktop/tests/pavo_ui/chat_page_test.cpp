// The main window's chat page draws assistant replies with the Markdown renderer:
// a seeded conversation with a complex, an inline and a plain reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "billing_client/auth.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_ui/markdown_message.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_window.h"
#include "tk/tk.h"

namespace {

using pavo_base::Dict;
using pavo_base::Value;
using pavo_state::Message;
using pavo_state::MessageRef;
namespace md = pavo_ui::markdown_message;

// The window tests' fixture (a display, a fresh home) with a signed-in
// account whose state file holds what a test seeds.
class ChatPageMarkdown : public test_support::PavoWindowTest {
protected:
    // A signed-in account whose state file holds `state`.
    void seed(const std::string& state) {
        sign_in(42, "token");
        auto paths = pavo_data::PavoDataPaths::defaults();
        pavo_app::window_state::StatePaths sp{paths.data, paths.settings, program, paths.projects};
        auto key = pavo_app::window_state::account_key(Value(billing_client::load_auth()));
        testing_support::write_file(*pavo_app::window_state::account_state_file(sp, key), state);
    }

    // Every extension installed, as the program starts: the Markdown view
    // joins the chat page.
    static void with_extensions(pavo_app::main_window::App& app) {
        pavo_app::main_window::install_extensions(app.faces());
    }
};

void walk(const std::string& path, const std::function<void(const std::string&)>& fn) {
    fn(path);
    for (const auto& child : tk::call({"winfo", "children", path}).str_list()) walk(child, fn);
}

TEST_F(ChatPageMarkdown, AssistantRepliesAreDrawnByTheirKind) {
    seed(R"({"active_session_id": "a", "sessions": [
        {"id": "a", "title": "计划", "updated_at": 1, "messages": [
            {"role": "user", "content": "帮我看看代理配置"},
            {"role": "assistant", "content": "## 检查结果\n\n| 项目 | 状态 |\n|---|---|\n| 端口 | 15721 |\n| 熔断 | 开启 |\n\n```bash\nbrindle proxy serve\n```"},
            {"role": "user", "content": "好的"},
            {"role": "assistant", "content": "已经把 **端口** 改成 `15721`。"},
            {"role": "assistant", "content": "完成。"}]}]})");
    for (const char* mode : {"light", "dark"}) {
        test_support::ShownWindow on_screen(options(), with_extensions);
        pavo_app::main_window::App& app = on_screen.app;
        ctk::set_appearance_mode(mode);
        int complex = 0, inline_ = 0;
        std::shared_ptr<md::MarkdownMessageView> view;
        walk(".", [&](const std::string& p) {
            auto w = ctk::Widget::find(p);
            if (!w || w->path() != p) return;
            if (auto v = std::dynamic_pointer_cast<md::MarkdownMessageView>(w)) {
                ++complex;
                view = v;
            }
            if (std::dynamic_pointer_cast<md::InlineMarkdownMessage>(w)) ++inline_;
        });
        EXPECT_EQ(complex, 1);
        EXPECT_EQ(inline_, 1);
        ASSERT_TRUE(view);
        // The final fit ran after the reply was placed: the view has its content height.
        for (int i = 0; i < 400 && view->markdown->measurements() == 0; ++i) tk::pump(5);
        EXPECT_GT(view->markdown->measurements(), 0);
        EXPECT_EQ(view->markdown->_rounded_tables.size(), 1u);
        // The view is as tall as its content: no band of blank lines under the last block.
        std::string text_path;
        walk(view->path(), [&](const std::string& p) {
            if (text_path.empty() && tk::call({"winfo", "class", p}).str() == "Text") text_path = p;
        });
        ASSERT_FALSE(text_path.empty());
        for (int i = 0; i < 10; ++i) {
            tk::pump(50);
            tk::update();
        }
        const long content = tk::call({text_path, "count", "-ypixels", "1.0", "end-1c"}).to_int();
        const long shown = tk::call({"winfo", "height", text_path}).to_int();
        EXPECT_GE(shown, content);
        EXPECT_LE(shown, content + 40) << "content " << content << " px in a " << shown << " px text";
        for (int i = 0; i < 10; ++i) {
            tk::pump(100);
            tk::update();
        }
        auto dir = testing_support::screenshot_dir();
        testing_support::take_screenshot(dir / (std::string("chat-markdown-") + mode + ".png"));
        app.destroy();
    }
    ctk::set_appearance_mode("dark");
}

std::vector<std::shared_ptr<md::MarkdownMessageView>> markdown_views() {
    std::vector<std::shared_ptr<md::MarkdownMessageView>> found;
    walk(".", [&](const std::string& p) {
        auto w = ctk::Widget::find(p);
        if (!w || w->path() != p) return;
        if (auto v = std::dynamic_pointer_cast<md::MarkdownMessageView>(w)) found.push_back(v);
    });
    return found;
}

TEST_F(ChatPageMarkdown, ARunningMarkdownAnswerIsOneLiveViewThatTheFinishedAnswerKeeps) {
    seed(R"({"active_session_id": "a", "sessions": [
        {"id": "a", "title": "计划", "updated_at": 1, "messages": [{"role": "user", "content": "列个清单"}]}]})");
    test_support::ShownWindow on_screen(options(), with_extensions);
    pavo_app::main_window::App& app = on_screen.app;
    MessageRef answer =
        app.conversation()
            .session()
            .ensure_rows(&pavo_state::Conversation::messages)
            .append(MessageRef::adopt(Dict{
                {"role", "assistant"}, {"content", ""}, {"message_id", "live"}, {"_running", true}, {"run_id", "r1"}}));
    pavo_runtime::core::tell_list_changed(app.conversation().view());
    tk::settle();
    EXPECT_TRUE(markdown_views().empty()) << "nothing to draw before the answer begins";

    std::string text = "## 清单\n\n";
    std::string live_path;
    for (int i = 1; i <= 12; ++i) {
        text += "- 第 " + std::to_string(i) + " 项\n";
        answer.set(&Message::content, text);
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
        tk::pump(40);
        tk::settle();
        const auto views = markdown_views();
        ASSERT_EQ(views.size(), 1u) << "update " << i;
        if (live_path.empty()) live_path = views[0]->path();
        EXPECT_EQ(views[0]->path(), live_path) << "updated in place, never drawn anew";
    }
    // A change inside the redraw interval waits for the next one after it, which
    // shows the latest state (nothing is scheduled to catch up by itself).
    for (int i = 0; i < 20; ++i) tk::pump(20);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
    tk::settle();
    auto live = markdown_views().at(0);
    EXPECT_NE(live->_last_markdown_text.find("第 12 项"), std::string::npos) << "the last update is drawn";

    answer.set(&Message::_running, false);
    answer.set(&Message::content, text + "\n完成。");
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    tk::settle();
    const auto views = markdown_views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]->path(), live_path) << "the finished answer keeps the live view";
    EXPECT_NE(views[0]->_last_markdown_text.find("完成。"), std::string::npos);
    const int before = views[0]->markdown->measurements();
    for (int i = 0; i < 400 && views[0]->markdown->measurements() == before; ++i) tk::pump(5);
    EXPECT_GT(views[0]->markdown->measurements(), before) << "the final fit ran";

    // An answer that ends as plain prose gives the live view up for the plain box.
    answer.set(&Message::content, "好的");
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    tk::settle();
    EXPECT_TRUE(markdown_views().empty());
    app.destroy();
}

// A long finished answer ends where its text ends: its "Tokens:" line follows
// the last line of the reply, not a stretch of blank space.
TEST_F(ChatPageMarkdown, ALongFinishedAnswerEndsRightAboveItsTokenLine) {
    std::string reply = "# 报告\n\n";
    for (int i = 0; i < 12; ++i) {
        reply += "## 第 " + std::to_string(i) + " 节\n\n";
        reply += "这一段有 **加粗** 的词、`代码` 和一个 [链接](https://example.com/" + std::to_string(i) +
                 ")，足够长以便在视图里换行。这一段有更多的文字来填满一整行并再换一行。\n\n";
        for (int j = 0; j < 4; ++j) reply += "- 要点 " + std::to_string(j) + "：说明文字\n";
        reply += "\n```python\nprint(" + std::to_string(i) + ")\nx = 1\n```\n\n";
    }
    Dict answer{{"role", "assistant"}, {"content", reply}, {"tokens", "1234"}, {"ts", 1.0}};
    seed(pavo_base::to_json(Value(Dict{
        {"active_session_id", "a"},
        {"sessions",
         pavo_base::List{Dict{{"id", "a"},
                              {"title", "报告"},
                              {"updated_at", 1},
                              {"messages", pavo_base::List{Dict{{"role", "user"}, {"content", "写"}}, answer}}}}}})));
    test_support::ShownWindow on_screen(options(), with_extensions);
    pavo_app::main_window::App& app = on_screen.app;
    std::shared_ptr<md::MarkdownMessageView> view;
    for (int i = 0; i < 4000; ++i) {
        tk::pump(5);
        const auto views = markdown_views();
        if (views.size() == 1 && views[0]->markdown->measurements() > 0 && views[0]->markdown->_fit_job == 0 &&
            !views[0]->markdown->rendering()) {
            view = views[0];
            break;
        }
    }
    ASSERT_TRUE(view);
    for (int i = 0; i < 60; ++i) tk::pump(10);
    std::string tokens;
    walk(".", [&](const std::string& w) {
        if (tokens.empty() && tk::call({"winfo", "class", w}).str() == "Label" &&
            tk::call({w, "cget", "-text"}).str() == "Tokens: 1234")
            tokens = w;
    });
    ASSERT_FALSE(tokens.empty());
    const std::string text = view->markdown->textbox_path();
    const long content = tk::call({text, "count", "-update", "-ypixels", "1.0", "end"}).to_int();
    const int text_top = tk::call({"winfo", "rooty", text}).to_int();
    // A reply taller than the tallest view scrolls inside it: the view then
    // ends where its window ends.
    const long shown = std::min<long>(content, tk::call({"winfo", "height", text}).to_int());
    const int gap = tk::call({"winfo", "rooty", tokens}).to_int() - (text_top + static_cast<int>(shown));
    // The view ends within its last line's height of the text's end (it is
    // measured to the top of the last line, plus a margin).
    EXPECT_GE(gap, -40) << "the token line covers the reply";
    EXPECT_LE(gap, 40) << "blank space between the reply's last line and its token line";
    app.destroy();
}

} // namespace
