// The web conversation view as a user meets it, in the real window under
// Xvfb with xdotool and xclip.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// The screen as another client reads it; before the names Xlib clashes on go.
#include "tests/main_window/chat_view_gui/screen_reader.h"
#undef None
#undef Status
#undef Bool

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/web_chat/web_chat.h"
#include "pavo_base/json.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/text_window.h"
#include "pavo_ui/web_view/view.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_runtime/core/native_approval.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/system_opener.h"
#include "testing/loopback_peer.h"
#include "testing/png_bytes.h"
#include "testing/tls_front.h"
#include "testing/xvfb.h"
#include "tk/tk.h"
#include "../main_window/chat_view_gui/chat_view_fixture.h"
#include "tests/support/message_names.h"

using namespace pavo_app;
using pavo_app::main_window::App, pavo_app::main_window::install_extensions;
using pavo_app::window::WindowSlots;
using pavo_app::window_state::account_key, pavo_app::window_state::StatePaths;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;
using namespace test_support::gui;

namespace {

// Puts `message` at the end of the shown conversation: the handle of the
// message the conversation now holds.
MessageRef append_message(App& app, Dict message) {
    return app.conversation()
        .session()
        .ensure_rows(&pavo_state::Conversation::messages)
        .append(MessageRef::adopt(std::move(message)));
}

// A running answer of the run `run` at the end of the shown conversation.
MessageRef running_answer(App& app, const std::string& id, const std::string& run) {
    MessageRef message = append_message(
        app, Dict{{"role", "assistant"}, {"message_id", id}, {"run_id", run}, {"_running", true}, {"content", ""}});
    app.conversation().view().message_added(message);
    return message;
}

// Streams `text` into the answer's row `item` in `deltas` updates, as the
// Codex route does, pumping the window `pump_ms` after each and then
// calling `between` with the update's number.
void stream_in_row(App& app, MessageRef message, const char* item, std::string_view text, int deltas, int pump_ms,
                   const std::function<void(int)>& between = {}) {
    for (int k = 0; k < deltas; ++k) {
        const std::size_t from = text.size() * k / deltas, to = text.size() * (k + 1) / deltas;
        pavo_runtime::core::codex_event_stream::append_delta(message, item, "agentMessage",
                                                             text.substr(from, to - from));
        app.conversation().view().message_changed(message, pavo_runtime::core::MessageChange::stream);
        tk::pump(pump_ms);
        if (between) between(k);
    }
}

// The build copies the npm page assets beside the program when install-deps
// has put them in its cache.
bool page_files_built() {
    return fs::exists(fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo_ui" / "web_markdown_assets" /
                      "marked.umd.js");
}

// The answer is that of the last look.
template <class F>
bool pump_until(F done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        tk::pump(10);
    }
}

// The selection's text as the owner gives it; a long one comes in parts, which
// on a busy machine takes a while: the text only once xclip has it all and
// its output has been read to the end (an ended xclip can still have part of
// a long text in the pipe).
std::string clipboard(const char* selection) {
    testing_support::ChildProcess p({.argv = {"xclip", "-o", "-selection", selection, "-t", "UTF8_STRING"}});
    pump_until([&] { return !p.running(); }, 60);
    EXPECT_FALSE(p.running()) << "the selection did not come in a minute";
    if (p.running() || !p.wait(std::chrono::seconds(30))) return std::string();
    return p.stdout_text();
}

// Holds a selection with a mark of the test's own until another owner takes
// it (xclip in the foreground, ended with the test at the latest): a text read
// after an action is then the action's own. Without it a busy page whose new
// selection came late was read as the one an earlier look had left.
class MarkedSelection {
public:
    static constexpr std::string_view kMark = "pbtest-selection-mark";
    explicit MarkedSelection(const char* selection)
        : selection_(selection),
          holder_({.argv = {"xclip", "-quiet", "-i", "-selection", selection, "-t", "UTF8_STRING"}}) {
        holder_.write_stdin(kMark);
        holder_.close_stdin();
        EXPECT_TRUE(pump_until([&] { return clipboard(selection_) == kMark; }, 30)) << "the mark was not taken";
    }
    // The selection's text once it is no longer the mark ("" if it never came).
    std::string text_after() {
        std::string text;
        pump_until([&] { return !(text = clipboard(selection_)).empty() && text != kMark; }, 10);
        return text == kMark ? std::string() : text;
    }

private:
    const char* selection_;
    testing_support::ChildProcess holder_;
};

// Clicks into the page, selects everything and copies it; the copied text.
std::string copy_page_text(pavo_ui::web_view::MarkedConversationView& view) {
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view.path()}).to_int()) + 40;
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view.path()}).to_int()) + 40;
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    tk::pump(300);
    MarkedSelection copied("clipboard");
    xdotool({"key", "ctrl+a"});
    xdotool({"key", "ctrl+c"});
    return copied.text_after();
}

class WebChatGui : public testing_chat::ChatPageGui {
protected:
    void SetUp() override {
        ChatPageGui::SetUp();
        if (!page_files_built()) GTEST_SKIP() << "the page's npm assets are not installed (scripts/install-deps)";
        auto paths = pavo_data::PavoDataPaths::defaults();
        StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
        testing_support::write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
                                    R"({"active_session_id": "c", "sessions": [{"id": "c", "title": "对话",
            "updated_at": 2, "messages": [
            {"role": "user", "message_id": "u1", "content": "请检查代理配置"},
            {"role": "assistant", "message_id": "a1", "content": "## 检查结果\n\n端口 **15721** 已开启。\n\n```bash\nbrindle proxy serve\n```"}]}]})");
    }

    // The window finds the web view's helper and page files in the build's program folder.
    App::Options options() const {
        App::Options o = ChatPageGui::options();
        o.program_folder = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin";
        return o;
    }

    // The answer is that of the last look: a look may act on the window
    // (copying the page clicks and selects), so a success is not asked again.
    template <class F>
    static bool wait_for(F done, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (true) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            tk::pump(10);
        }
    }

    static web_chat::WebChat& chat(App& app) {
        return *dynamic_cast<web_chat::WebChat*>(app.extensions().component(web_chat::COMPONENT));
    }

    // Builds the window with its extensions and waits for the page's "ready".
    void open(App& app) {
        install_extensions(app.faces());
        pavo_app::page_host::install_chat_view(app.faces());
        pavo_app::composer::install_access_composer(app.faces());
        app.build();
        ASSERT_TRUE(wait_for([&] { return app.chrome().revealed(); }));
        ASSERT_TRUE(wait_for([&] { return chat(app).view() && chat(app).view()->bridge().ready(); }));
        tk::settle();
    }

    static std::string copy_page(web_chat::WebChat::View& view) { return copy_page_text(view); }

    // An answer with the one media item `item` comes to the page.
    static void show_video(App& app, Dict item) {
        MessageRef message = append_message(app, Dict{{"role", "assistant"},
                                                      {"message_id", "clip"},
                                                      {"content", "视频已生成。"},
                                                      {"media", List{std::move(item)}}});
        app.conversation().view().message_added(message);
    }
    // The red pixels of the page's area on the screen once more than 1000
    // show (within 90 s), or as many as the last look found; the last
    // picture kept as `shot`.
    static int red_pixels_shown(App& app, const char* shot_name) {
        const std::string page = chat(app).view()->path();
        const int x = root_x(page), y = root_y(page), w = width(page), h = height(page);
        int red = 0;
        wait_for(
            [&] {
                const testing_support::Screenshot shot =
                    testing_support::take_screenshot(testing_support::screenshot_dir() / shot_name);
                red = 0;
                for (int yy = y; yy < y + h && yy < shot.height(); yy += 2)
                    for (int xx = x; xx < x + w && xx < shot.width(); xx += 2) {
                        auto p = shot.pixel(xx, yy);
                        if (p.r > 200 && p.g < 60 && p.b < 60) ++red;
                    }
                return red > 1000;
            },
            90);
        return red;
    }

    static int bright_pixels(const testing_support::Screenshot& shot, int x0, int y0, int w, int h) {
        int n = 0;
        for (int y = y0; y < y0 + h && y < shot.height(); y += 2)
            for (int x = x0; x < x0 + w && x < shot.width(); x += 2) {
                auto p = shot.pixel(x, y);
                if (p.r > 150 && p.g > 150 && p.b > 150) ++n;
            }
        return n;
    }
};

TEST_F(WebChatGui, ShowsASeededConversationInTheEmbeddedPage) {
    tk::Interp interp;
    App app(options());
    open(app);
    auto* view = chat(app).view();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(app.chat_page().shown()); // the widget view is not drawn underneath
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view->path()}).to_int());
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view->path()}).to_int());
    const int w = static_cast<int>(tk::call({"winfo", "width", view->path()}).to_int());
    const int h = static_cast<int>(tk::call({"winfo", "height", view->path()}).to_int());
    testing_support::Screenshot shot;
    ASSERT_TRUE(wait_for([&] {
        shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "web_chat_seeded.png");
        return bright_pixels(shot, x, y, w, h) > 200; // the page's text is drawn
    }));
    // The page may still be laying out its records when it first shows text.
    std::string text;
    wait_for([&] {
        text = copy_page(*view);
        return text.find("brindle proxy serve") != std::string::npos;
    });
    EXPECT_NE(text.find("请检查代理配置"), std::string::npos) << text;
    EXPECT_NE(text.find("检查结果"), std::string::npos) << text;
    EXPECT_NE(text.find("brindle proxy serve"), std::string::npos) << text;
    EXPECT_EQ(text.find("## "), std::string::npos) << "Markdown is rendered, not shown raw: " << text;
}

TEST_F(WebChatGui, AStreamedAnswerReachesThePage) {
    tk::Interp interp;
    App app(options());
    open(app);
    MessageRef running = append_message(
        app,
        Dict{{"role", "assistant"}, {"message_id", "r1"}, {"run_id", "run-1"}, {"_running", true}, {"content", ""}});
    app.conversation().view().message_added(running);
    const std::string words[] = {"第一段", "第二段", "流式回答结束"};
    std::string content;
    for (const std::string& word : words) {
        content += word + " ";
        running.set(&Message::content, content);
        app.conversation().view().message_changed(running, pavo_runtime::core::MessageChange::stream);
        tk::pump(100);
    }
    std::string text;
    ASSERT_TRUE(
        wait_for([&] { return (text = copy_page(*chat(app).view())).find("流式回答结束") != std::string::npos; }, 30))
        << text;
    EXPECT_NE(text.find("第一段"), std::string::npos);
}

// A turn the user steers in the web view: the part of it that ran before the
// guidance wrote its answer into its rows only. When the turn ends those rows
// fold away and the text it wrote stays on the page, above the guidance and
// the turn's answer, also once the conversation is opened again.
TEST_F(WebChatGui, ASteeredTurnsFirstPartKeepsTheTextItWroteOnThePage) {
    const auto conversation = [](const char* id, const char* title, List messages) {
        return Dict{{"id", id}, {"title", title}, {"updated_at", 2}, {"messages", std::move(messages)}};
    };
    const Dict state{
        {"active_session_id", "c"},
        {"sessions",
         List{conversation("c", "对话", List{Dict{{"role", "user"}, {"message_id", "u1"}, {"content", "看看目录"}}}),
              conversation("c2", "别的对话",
                           List{Dict{{"role", "user"}, {"message_id", "u2"}, {"content", "另一件事"}},
                                Dict{{"role", "assistant"}, {"message_id", "a2"}, {"content", "另一件事的回答。"}}})}}};
    testing_support::write_file(state_file(), pavo_base::to_json(Value(state)));
    tk::Interp interp;
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    std::string text;
    const auto page_shows = [&](const std::string& words) {
        return wait_for([&] { return (text = copy_page(view)).find(words) != std::string::npos; }, 60);
    };
    // The agent runs a command and writes the first half of its answer.
    MessageRef first = running_answer(app, "a", "r1");
    const std::string partial = "你好，这是回答的前半。第二句：**粗体";
    const auto rows = [&](const char* status) {
        return List{Dict{{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"status", status}},
                    Dict{{"id", "m1"}, {"type", "agentMessage"}, {"text", partial}, {"status", status}}};
    };
    first.set_rows(&Message::codex_events, rows("inProgress"));
    app.conversation().view().message_changed(first, pavo_runtime::core::MessageChange::stream);
    ASSERT_TRUE(page_shows("你好，这是回答的前半。")) << text;
    // The user's guidance closes that part; the agent goes on in a new one.
    first.set(&Message::_running, false);
    first.set_rows(&Message::codex_events, rows("completed"));
    first.set(&Message::event_collapsed, false);
    first.set(&Message::_preserve_run_segment, true);
    app.conversation().view().message_changed(first, pavo_runtime::core::MessageChange::content);
    app.conversation().view().message_added(
        append_message(app, Dict{{"role", "user"}, {"message_id", "g"}, {"content", "换个说法"}}));
    app.conversation().view().message_added(append_message(app, Dict{{"role", "assistant"},
                                                                     {"message_id", "b"},
                                                                     {"run_id", "r2"},
                                                                     {"root_run_id", "r1"},
                                                                     {"_running", true},
                                                                     {"_transient_run_segment", true},
                                                                     {"content", ""}}));
    ASSERT_TRUE(page_shows("换个说法")) << text;
    // The turn ends: its answer comes to the new part.
    ASSERT_TRUE(pavo_runtime::core::replace_running(app.conversation(), "第二段的回答", true, "c", "r1").written);
    const auto first_part_above_the_guidance = [&] {
        const std::size_t kept = text.find("你好，这是回答的前半。第二句："), guidance = text.find("换个说法"),
                          answer = text.find("第二段的回答");
        return kept != std::string::npos && guidance != std::string::npos && answer != std::string::npos &&
               kept < guidance && guidance < answer;
    };
    ASSERT_TRUE(page_shows("第二段的回答")) << text;
    // The page may draw the closed part a moment after the answer.
    EXPECT_TRUE(wait_for([&] {
        text = copy_page(view);
        return first_part_above_the_guidance();
    })) << text;
    EXPECT_EQ(first.text(&Message::content), partial) << "kept in the conversation";
    // Another conversation, then this one again: drawn from what the
    // conversation keeps.
    const auto open_conversation = [&](const std::string& title) {
        for (const std::string& path : widget_paths(app.sidebar().session_list_path()))
            if (tk::call({"winfo", "class", path}).str() == "Label" && tk::call({path, "cget", "-text"}).str() == title)
                return click(path);
        ADD_FAILURE() << "no conversation " << title << " in the list";
    };
    open_conversation("别的对话");
    ASSERT_TRUE(page_shows("另一件事的回答。")) << text;
    open_conversation("对话");
    ASSERT_TRUE(page_shows("第二段的回答")) << text;
    EXPECT_TRUE(wait_for([&] {
        text = copy_page(view);
        return first_part_above_the_guidance();
    })) << text;
    testing_support::take_screenshot(testing_support::screenshot_dir() / "web_chat_steered_turn.png");
}

// A long answer of numbered sections ending in a marker.
std::string long_answer(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "## 第 " + std::to_string(i) + " 节\n\n段落 **粗体** `代码` " + std::string(300, 'x') + "\n\n- 项 " +
                std::to_string(i) + "\n\n";
    return text + "END-OF-ANSWER\n";
}

// Long answers in the window's web view, on a bare X server and under
// openbox: the program stays, one press of End reaches the last line (the
// keys after it move nothing), Home the first, and select all and copy take
// the whole answer.
class LongAnswersGui : public WebChatGui, public ::testing::WithParamInterface<bool> {
protected:
    std::unique_ptr<testing_support::WindowManager> wm;
    void SetUp() override {
        WebChatGui::SetUp();
        if (!IsSkipped() && GetParam()) wm = std::make_unique<testing_support::WindowManager>();
    }
    void TearDown() override { wm.reset(); }

    // The page's offset once it has stayed the same for a moment.
    static double settled_top(web_chat::WebChat::View& view) {
        double top = -1;
        for (int still = 0; still < 5;) {
            tk::pump(200);
            const double now = view.scroll_top();
            still = now == top ? still + 1 : 0;
            top = now;
        }
        return top;
    }
    // True while the X keyboard focus is on the page's own window (the
    // helper's surface inside the view's frame).
    static bool page_has_keyboard(web_chat::WebChat::View& view) {
        const auto frame = static_cast<::Window>(std::stoul(tk::call({"winfo", "id", view.path()}).str(), nullptr, 0));
        Display* d = XOpenDisplay(nullptr);
        if (!d) return false;
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        bool inside = false;
        for (int depth = 0; focus > PointerRoot && depth < 64 && !inside; ++depth) {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, focus, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            inside = parent == frame;
            focus = parent;
        }
        XCloseDisplay(d);
        return inside;
    }
    // A click into the page gives it the keyboard once the window manager's
    // own focus change on that click has come and gone, as it does before a
    // reader's next key.
    static void click_into_page(web_chat::WebChat::View& view, int x, int y) {
        xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        for (int still = 0, round = 0; still < 4 && round < 150; ++round) {
            tk::pump(100);
            still = page_has_keyboard(view) ? still + 1 : 0;
        }
        EXPECT_TRUE(page_has_keyboard(view)) << "the click did not give the page the keyboard";
    }
    // End (or `key`) reaches the last line: Down and Page Down then move nothing.
    static void expect_at_the_end(web_chat::WebChat::View& view) {
        pump_until([&] { return view.scroll_top() > 10000; }, 30); // the page has drawn the answer and gone there
        const double top = settled_top(view);
        EXPECT_GT(top, 10000) << "not at the end of a long answer";
        xdotool({"key", "Down", "Next", "Down"});
        EXPECT_EQ(settled_top(view), top) << "the keys after it still moved the page";
        EXPECT_TRUE(view.near_bottom());
    }
    // Select all and copy take what the page shows of the answer, the last
    // message: every section of it, or, for an answer longer than the page
    // holds, the sections of its head and of its end with the note of what
    // was left out between them.
    static void expect_shown_copy(web_chat::WebChat::View& view, const std::string& answer) {
        const std::string text = copy_page_text(view);
        EXPECT_NE(text.find("END-OF-ANSWER"), std::string::npos) << text.size();
        EXPECT_EQ(text.find("## "), std::string::npos) << "the shown text, not the source";
        const auto window = pavo_ui::text_window::window_of(answer);
        const std::string shown_source =
            window ? answer.substr(0, window->head_end) + answer.substr(window->end_start) : answer;
        auto sections_in = [](const std::string& t) {
            std::size_t n = 0;
            for (std::size_t at = 0; (at = t.find(" 节", at)) != std::string::npos; ++at) ++n;
            return n;
        };
        EXPECT_EQ(sections_in(text), sections_in(shown_source));
        if (window) {
            EXPECT_NE(text.find("…… 回答过长，中间 " + grouped(window->omitted) + " 字未在此显示 ……"),
                      std::string::npos)
                << text.substr(0, 400);
            EXPECT_LT(sections_in(text), sections_in(answer));
        }
        // Byte for byte what the page shows of the answer's last sections.
        const std::size_t written = sections_in(answer);
        std::string shown;
        for (std::size_t i = written - 20; i < written; ++i)
            shown += "第 " + std::to_string(i) + " 节\n段落 粗体 代码 " + std::string(300, 'x') + "\n\n项 " +
                     std::to_string(i) + "\n\n";
        shown += "END-OF-ANSWER";
        ASSERT_GE(text.size(), shown.size());
        EXPECT_TRUE(text.compare(text.size() - shown.size(), shown.size(), shown) == 0)
            << "the copy differs from the answer as shown; its end: " << text.substr(text.size() - 200);
    }
    // 1234567 as the page writes it: "1,234,567".
    static std::string grouped(std::int64_t n) {
        std::string digits = std::to_string(n), out;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
        return out;
    }
};

// A conversation reopened at its end opens there; End and Home move there in one press.
TEST_P(LongAnswersGui, AReopenedConversationOpensAtTheEndOfItsLongAnswer) {
    const std::string answer = long_answer(1'000'000);
    {
        auto paths = pavo_data::PavoDataPaths::defaults();
        StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
        Dict state{
            {"active_session_id", "c"},
            {"sessions",
             List{Dict{{"id", "c"},
                       {"title", "长回答"},
                       {"updated_at", 2},
                       {"messages", List{Dict{{"role", "user"}, {"message_id", "u1"}, {"content", "写长一点"}},
                                         Dict{{"role", "assistant"}, {"message_id", "a1"}, {"content", answer}}}}}}}};
        testing_support::write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
                                    pavo_base::to_json(Value(state)));
    }
    tk::Interp interp;
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    expect_at_the_end(view);
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view.path()}).to_int()) + 40;
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view.path()}).to_int()) + 40;
    click_into_page(view, x, y);
    for (const char* home_key : {"Home", "ctrl+Home"}) {
        xdotool({"key", home_key});
        pump_until([&] { return view.scroll_top() == 0; }, 30); // a busy page takes the key late
        EXPECT_EQ(settled_top(view), 0) << home_key;
        EXPECT_FALSE(view.near_bottom()) << home_key;
        xdotool({"key", std::string(home_key) == "Home" ? "End" : "ctrl+End"});
        expect_at_the_end(view);
    }
    expect_shown_copy(view, answer);
    testing_support::take_screenshot(testing_support::screenshot_dir() / (std::string("web_chat_long_reopened_") +
                                                                          (GetParam() ? "openbox" : "bare") + ".png"));
}

// A 5 MB answer that comes while the reader is at the end is read at its
// end; the note of what the page left out opens the whole answer with the
// system's handler (a stand-in xdg-open here, which keeps what it was given).
TEST_P(LongAnswersGui, AFiveMegabyteAnswerThatComesIsShownAtItsEnd) {
    const testing_support::TempDir bin;
    const fs::path opened = bin.path() / "opened";
    testing_support::write_file(bin.path() / "xdg-open", "#!/bin/sh\ncp \"$1\" '" + opened.string() + ".part' && mv '" +
                                                             opened.string() + ".part' '" + opened.string() + "'\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    testing_support::ScopedEnv path;
    path.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    tk::Interp interp;
    App app(options());
    open(app);
    const std::string answer = long_answer(5'000'000);
    MessageRef message = append_message(app, Dict{{"role", "assistant"}, {"message_id", "big"}, {"content", answer}});
    app.conversation().view().message_added(message);
    auto& view = *chat(app).view();
    expect_at_the_end(view);
    expect_shown_copy(view, answer);
    // From the page's start, its first action is the note's button (a click
    // sets where Tab goes on from: at the start once the page is there).
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view.path()}).to_int()) + 40;
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view.path()}).to_int()) + 10;
    click_into_page(view, x, y);
    xdotool({"key", "Home"});
    pump_until([&] { return view.scroll_top() == 0; }, 30);
    ASSERT_EQ(settled_top(view), 0);
    click_into_page(view, x, y);
    xdotool({"key", "Tab"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_for([&] { return fs::exists(opened); }, 30)) << "the whole answer was not opened";
    EXPECT_TRUE(testing_support::read_file(opened) == answer) << "the opened text is not the whole answer";
    testing_support::take_screenshot(testing_support::screenshot_dir() /
                                     (std::string("web_chat_long_5mb_") + (GetParam() ? "openbox" : "bare") + ".png"));
}

// While the page is the shown conversation, the chat page's scroll calls are
// the page's: a reader who scrolled up with the wheel is where the window's
// scroll place says, keeps that place while the answer streams on, is put back
// there after End, and the window's layout flush takes the page to its end.
TEST_P(LongAnswersGui, TheChatPagesScrollCallsReachThePage) {
    tk::Interp interp;
    App app(options());
    open(app);
    std::string answer = long_answer(200'000);
    MessageRef message = append_message(app, Dict{{"role", "assistant"},
                                                  {"message_id", "long"},
                                                  {"run_id", "run-long"},
                                                  {"_running", true},
                                                  {"content", answer}});
    app.conversation().view().message_added(message);
    auto& view = *chat(app).view();
    expect_at_the_end(view);
    const double end = settled_top(view);

    const int x = static_cast<int>(tk::call({"winfo", "rootx", view.path()}).to_int()) + 80;
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view.path()}).to_int()) + 80;
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    xdotool({"click", "--repeat", "12", "--delay", "30", "4"});
    const double read = settled_top(view);
    ASSERT_LT(read, end - 200) << "the wheel did not scroll the page up";
    EXPECT_FALSE(view.near_bottom());
    const std::optional<double> place = app.chat_page().scroll().capture_scroll_anchor();
    ASSERT_TRUE(place.has_value());
    EXPECT_NEAR(*place, read, 2.0);

    // More of the answer comes: the reader stays where they were.
    answer += "\n\n## 又一节\n\n" + std::string(4000, 'y') + "\n";
    message.set(&Message::content, answer);
    app.conversation().view().message_changed(message, pavo_runtime::core::MessageChange::stream);
    EXPECT_NEAR(settled_top(view), read, 2.0);

    xdotool({"click", "1"}); // the keys go to the page
    // On a loaded machine the click's focus can come after the first key: the
    // reader presses End again, as a user would.
    for (int press = 0; press < 5 && view.scroll_top() <= read + 200; ++press) {
        xdotool({"key", "End"});
        pump_until([&] { return view.scroll_top() > read + 200; }, 6);
    }
    ASSERT_GT(settled_top(view), read + 200);
    app.chat_page().scroll().schedule_restore_scroll_anchor(place);
    pump_until([&] { return std::abs(view.scroll_top() - read) <= 2.0; }, 30);
    EXPECT_NEAR(settled_top(view), read, 2.0);
    EXPECT_FALSE(view.near_bottom());

    EXPECT_TRUE(app.chat_page().scroll().flush_layout(true));
    pump_until([&] { return view.scroll_top() > read + 200; }, 30);
    EXPECT_GT(settled_top(view), read + 200);
    EXPECT_TRUE(view.near_bottom());
    app.destroy();
}

// Each key acts on its first press while a long answer that just came is
// still being drawn: End shows its last line, Page Up right after it leaves
// the last line, Home shows the first line, End the last one again. Every key
// is pressed once; the page may take it late, never twice.
TEST_P(LongAnswersGui, EachKeyActsOnItsFirstPressOnALongAnswer) {
    tk::Interp interp;
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view.path()}).to_int()) + 40;
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view.path()}).to_int()) + 40;
    for (const std::size_t size : {std::size_t{1'000'000}, std::size_t{5'000'000}}) {
        SCOPED_TRACE(size);
        const std::string answer = long_answer(size);
        MessageRef message = append_message(
            app, Dict{{"role", "assistant"}, {"message_id", "long-" + std::to_string(size)}, {"content", answer}});
        const double before = view.scroll_top();
        app.conversation().view().message_added(message);
        pump_until([&] { return view.scroll_top() > before + 10000; }, 30); // shown at its end, below the last one
        const double arrived = view.scroll_top();
        ASSERT_GT(arrived, before + 10000) << "the answer did not open at its end";
        click_into_page(view, x, y); // the keys go to the page

        // Page Up comes as soon as the end is shown, while the blocks above
        // it are still being drawn.
        xdotool({"key", "End"});
        pump_until([&] { return view.near_bottom() && view.scroll_top() >= arrived; }, 30);
        ASSERT_TRUE(view.near_bottom() && view.scroll_top() >= arrived) << "End did not show the last line";
        const double end = view.scroll_top();
        xdotool({"key", "Prior"});
        pump_until([&] { return !view.near_bottom(); }, 30);
        const double up = settled_top(view);
        EXPECT_LT(up, end - 100) << "Page Up after End did not leave the last line";
        EXPECT_GT(up, 0);
        EXPECT_FALSE(view.near_bottom()) << "the page went back to its last line";

        xdotool({"key", "Home"});
        pump_until([&] { return view.scroll_top() == 0; }, 30);
        EXPECT_EQ(settled_top(view), 0) << "Home did not show the first line";
        EXPECT_FALSE(view.near_bottom());

        xdotool({"key", "End"});
        expect_at_the_end(view);
        testing_support::take_screenshot(
            testing_support::screenshot_dir() /
            ("web_chat_keys_" + std::to_string(size / 1'000'000) + "mb_" + (GetParam() ? "openbox" : "bare") + ".png"));
    }
}

// A 5 MB answer streamed as a model sends it (1,000 updates, the window's
// own events between them): the page goes on drawing while it streams (it
// stays at the moving end in every tenth of the stream), Home pressed meanwhile shows the first line while the answer
// still comes and keeps it, End goes back to the end, and the finished answer
// ends on its last line, whole.
TEST_P(LongAnswersGui, AStreamedLongAnswerIsDrawnAsItComesAndKeysActMeanwhile) {
    tk::Interp interp;
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view.path()}).to_int()) + 40;
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view.path()}).to_int()) + 40;
    click_into_page(view, x, y); // the keys go to the page
    const std::string answer = long_answer(5'000'000);
    MessageRef message = append_message(app, Dict{{"role", "assistant"},
                                                  {"message_id", "streamed"},
                                                  {"run_id", "run-streamed"},
                                                  {"_running", true},
                                                  {"content", ""}});
    app.conversation().view().message_added(message);
    // 1,000 deltas over 9 s, as a model sends them; the window takes what
    // came at its own pace, as the runtime hands it on.
    constexpr int kDeltas = 1000;
    const auto started = std::chrono::steady_clock::now();
    int home_at = -1, top_at = -1, end_at = -1, back_at = -1, checked = 0;
    double top_before = view.scroll_top();
    for (int k = 0; k < kDeltas;) {
        const auto due = static_cast<int>((std::chrono::steady_clock::now() - started) / std::chrono::milliseconds(9));
        const int until = std::clamp(due, k + 1, kDeltas);
        // As the Codex route streams it: the answer's row grows by each delta.
        const std::size_t from = answer.size() * k / kDeltas, to = answer.size() * until / kDeltas;
        pavo_runtime::core::codex_event_stream::append_delta(message, "answer-item", "agentMessage",
                                                             std::string_view(answer).substr(from, to - from));
        k = until;
        app.conversation().view().message_changed(message, pavo_runtime::core::MessageChange::stream);
        tk::pump(9);
        if (home_at < 0 && k / 100 > checked) { // at the end, following it as it grows
            checked = k / 100;
            // At the end and moved since: the page drew what came. (Its
            // height is not only growing: a block drawn for real can stand
            // lower than its estimate had it.)
            EXPECT_TRUE(view.near_bottom()) << "the page did not follow the end by delta " << k;
            EXPECT_NE(view.scroll_top(), top_before) << "the page drew nothing new by delta " << k;
            top_before = view.scroll_top();
        }
        if (home_at < 0 && k >= 300) {
            xdotool({"key", "Home"});
            home_at = k;
        }
        if (top_at < 0 && home_at > 0 && view.scroll_top() == 0 && !view.near_bottom()) top_at = k;
        if (top_at > 0 && end_at < 0 && k >= top_at + 100) { // the first line stayed while the answer went on
            EXPECT_EQ(view.scroll_top(), 0) << "the page left the first line by delta " << k;
            xdotool({"key", "End"});
            end_at = k;
        }
        if (end_at > 0 && back_at < 0 && view.near_bottom() && view.scroll_top() > 10000) back_at = k;
    }
    EXPECT_GT(top_at, 0) << "Home did not show the first line while the answer streamed";
    EXPECT_GT(back_at, 0) << "End did not go back to the end while the answer streamed";
    message.set(&Message::content, answer);
    message.set(&Message::_running, false);
    app.conversation().view().message_changed(message, pavo_runtime::core::MessageChange::content);
    expect_at_the_end(view);
    expect_shown_copy(view, answer);
    testing_support::take_screenshot(testing_support::screenshot_dir() / (std::string("web_chat_streamed_5mb_") +
                                                                          (GetParam() ? "openbox" : "bare") + ".png"));
}

// An answer that went over the bridge's limit (64 MiB of it streamed, then
// kept with the limit named after it): the page shows its start, the note of
// what it left out and its end with the limit's words, and the keys move it.
TEST_P(LongAnswersGui, AnAnswerPastTheLimitShowsItsStartItsEndAndTheLimit) {
    tk::Interp interp;
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    std::string partial = long_answer(64u << 20);
    partial.resize(partial.size() - std::string("END-OF-ANSWER\n").size());
    MessageRef message = running_answer(app, "past-limit", "run-past-limit");
    stream_in_row(app, message, "answer-item", partial, 64, 20);
    const std::string limit = "模型的回答超过了本地模型转发服务的上限（64 MiB），没有完整收到。";
    message.set(&Message::content, partial + "\n\n" + limit);
    message.set(&Message::_running, false);
    app.conversation().view().message_changed(message, pavo_runtime::core::MessageChange::content);
    std::string text;
    ASSERT_TRUE(wait_for([&] { return (text = copy_page_text(view)).find(limit) != std::string::npos; }, 60))
        << text.substr(0, 300);
    EXPECT_NE(text.find("第 0 节"), std::string::npos) << "the answer's start is not on the page";
    EXPECT_NE(text.find("字未在此显示"), std::string::npos) << "no note of what was left out";
    EXPECT_LT(text.size(), 2u << 20) << "the page holds more than its window";
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view.path()}).to_int()) + 40;
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view.path()}).to_int()) + 40;
    click_into_page(view, x, y);
    xdotool({"key", "Home"});
    pump_until([&] { return view.scroll_top() == 0; }, 30);
    EXPECT_EQ(settled_top(view), 0) << "Home did not show the first line";
    xdotool({"key", "End"});
    expect_at_the_end(view);
    testing_support::take_screenshot(testing_support::screenshot_dir() / (std::string("web_chat_past_limit_") +
                                                                          (GetParam() ? "openbox" : "bare") + ".png"));
    app.destroy();
}

// A long answer streamed in its row and then finished as the message's
// text: the page's column, read as often as a screen grab can read it (a
// picture every few milliseconds, from a thread of the test's own), shows
// the answer in every picture through the hand-over from the running answer
// to the finished one: with the whole answer streamed and drawn before it
// finishes, with its last part coming only with the finish (the page some
// updates behind the model: the blocks of the end the finish brings are
// drawn then), and with its row closed before the turn ends, as the Codex
// route closes the agent's message first, its end coming with that: an end
// long enough to be drawn first, and one the page draws in steps from where
// it was while it follows the end, the turn's end coming a moment later.
TEST_P(LongAnswersGui, AStreamedAnswerStaysOnTheScreenThroughItsFinish) {
    struct Case {
        const char* name;
        std::size_t unstreamed; // the answer's last bytes the row never got
        bool row_ends_first;    // the agent's message done before the turn
        bool finish_settled;    // the turn ends once the page is still, else a moment after the row
    };
    const std::string answer = long_answer(1'000'000);
    tk::Interp interp;
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    int turn = 0;
    for (const Case& c : {Case{"the whole answer streamed", 0, false, true},
                          Case{"its end coming with the finish", 60'000, false, true},
                          Case{"its row ending before the turn with its end", 60'000, true, true},
                          Case{"its row ending with an end drawn in steps", 20'000, true, false}}) {
        SCOPED_TRACE(c.name);
        const std::string id = "streamed-" + std::to_string(++turn);
        MessageRef message = running_answer(app, id, "run-" + id);
        const std::string_view streamed = std::string_view(answer).substr(0, answer.size() - c.unstreamed);
        stream_in_row(app, message, "answer-item", streamed, 500, 9);
        ASSERT_TRUE(pump_until([&] { return view.near_bottom() && view.scroll_top() > 10000; }, 60));
        tk::pump(500);
        const XRectangle area = testing_chat::ScreenReader::area_of(view.path());
        std::atomic<bool> done{false};
        std::atomic<int> pictures{0}, least{-1};
        std::mutex mutex;
        std::vector<int> blank; // the light pixels of each picture without the answer
        std::thread grab([&] {
            testing_chat::ScreenReader screen(display());
            if (!screen.open()) return;
            auto next = std::chrono::steady_clock::now();
            while (!done) {
                const int light = screen.read(area).light;
                ++pictures;
                if (least < 0 || light < least) least = light;
                // A column of the answer's lines holds tens of thousands of
                // light pixels; the token line alone some hundreds.
                if (light < 2000) {
                    std::lock_guard lock(mutex);
                    blank.push_back(light);
                }
                // A frame the page shows for one refresh (some 16 ms) is
                // read at least once.
                next += std::chrono::milliseconds(4);
                std::this_thread::sleep_until(next);
                if (std::chrono::steady_clock::now() > next) next = std::chrono::steady_clock::now();
            }
        });
        struct Stop {
            std::atomic<bool>& done;
            std::thread& grab;
            ~Stop() {
                done = true;
                if (grab.joinable()) grab.join();
            }
        } stop{done, grab};
        ASSERT_TRUE(pump_until([&] { return pictures > 10; }, 30));
        if (c.row_ends_first) { // as the Codex route closes the item before the turn
            pavo_runtime::core::codex_event_stream::append_delta(message, "answer-item", "agentMessage",
                                                                 std::string_view(answer).substr(streamed.size()));
            pavo_runtime::core::codex_event_stream::complete_running(message);
            app.conversation().view().message_changed(message, pavo_runtime::core::MessageChange::stream);
            // The turn's end comes 0.4-0.7 s after the agent's message.
            if (c.finish_settled) settled_top(view);
            else tk::pump(600);
        }
        message.set(&Message::content, answer);
        message.set(&Message::_running, false);
        app.conversation().view().message_changed(message, pavo_runtime::core::MessageChange::content);
        expect_at_the_end(view);
        tk::pump(2000);
        done = true;
        grab.join();
        EXPECT_NE(copy_page_text(view).find("END-OF-ANSWER"), std::string::npos) << "the finished answer's end";
        // The reader back at the end (the copy's click left it), as the next
        // answer finds them.
        xdotool({"key", "End"});
        expect_at_the_end(view);
        std::lock_guard lock(mutex);
        EXPECT_TRUE(blank.empty()) << blank.size() << " of " << pictures
                                   << " pictures without the answer (light pixels "
                                   << fmt::format("{}", fmt::join(blank, ", ")) << ")";
        EXPECT_GT(least, 2000);
    }
    app.destroy();
}

// What the reader sees of the page: its text from the top of the view to
// its bottom, selected with the mouse as a reader would and read from the
// selection (the click after it ends the selection).
std::string text_in_view(web_chat::WebChat::View& view) {
    const int x = root_x(view.path()), y = root_y(view.path()), w = width(view.path()), h = height(view.path());
    // A click at the view's top and a shift-click at its bottom, no button
    // held between them: a held button near the view's edges scrolls the page
    // (WebKit's autoscroll), and on a loaded machine it stayed down long
    // enough to carry the page on, so the text read was no longer what the
    // reader had in view.
    constexpr int kEdge = 28;
    MarkedSelection selected("primary");
    xdotool({"mousemove", std::to_string(x + kEdge), std::to_string(y + kEdge), "click", "1"});
    xdotool({"mousemove", std::to_string(x + w - 40), std::to_string(y + h - kEdge), "keydown", "shift", "click", "1",
             "keyup", "shift"});
    const std::string text = selected.text_after();
    xdotool({"mousemove", std::to_string(x + 4), std::to_string(y + h / 2), "click", "1"});
    tk::pump(100);
    return text;
}

// The numbers of the sections of long_answer() a text shows.
std::vector<int> sections_shown(const std::string& text) {
    std::vector<int> out;
    static const std::string head = "第 ";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const std::size_t digits = at + head.size();
        std::size_t end = digits;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end > digits && text.compare(end, 4, " 节") == 0)
            out.push_back(std::stoi(text.substr(digits, end - digits)));
    }
    return out;
}

// The text in view of a page showing long_answer(), read again when the
// selection held what no view shows (many more sections than the view has
// room for, or nothing): the page moved between its two clicks, as it does
// when it goes to the note of what the text leaves out.
std::string steady_text_in_view(web_chat::WebChat::View& view) {
    constexpr std::size_t kMostInView = 8;
    std::string text;
    for (int tries = 0; tries < 5; ++tries) {
        text = text_in_view(view);
        const std::size_t shown = sections_shown(text).size();
        if (shown <= kMostInView && (shown > 0 || text.find("未在此显示") != std::string::npos)) break;
    }
    return text;
}

// True once the page shows section `section` of long_answer() in view (read
// again until it does, within `seconds`).
bool shows_section(web_chat::WebChat::View& view, int section, int seconds = 90) {
    return pump_until(
        [&] {
            const std::vector<int> now = sections_shown(steady_text_in_view(view));
            return std::find(now.begin(), now.end(), section) != now.end();
        },
        seconds);
}

// A reader in a long answer while it streams (1 MB in 95 pieces) and when it
// finishes: one who pressed End and then paged up twice or turned the wheel
// up stays on the lines they read, or, once the answer's shown end has gone
// past those lines, at the note of what it leaves out; never somewhere
// further on. One who pressed End and stayed follows it to its last line.
// One road has the model pause before the answer is windowed: the page gave
// back the far groups above meanwhile, and the note went into one of them,
// out of the page, where the reader's place could not find it.
// Each step waits for what the page shows (the end of what came in view, a
// key's or a wheel step's move reported), never for a time: on a loaded
// machine the page takes a key or an update late, and whatever it does
// meanwhile must not move the reader.
TEST_P(LongAnswersGui, AReaderInAStreamingLongAnswerStaysWhereTheyRead) {
    enum class Move { stay, page_up_twice, wheel_up };
    struct Road {
        const char* name;
        std::size_t at; // the bytes streamed when the reader moves
        Move move;
        // The model pauses just before the answer grows too long to be shown
        // whole: the page, still a while, gives back what lies far above.
        bool pause_before_window = false;
    };
    const std::string answer = long_answer(1'000'000);
    constexpr int kPieces = 95;
    tk::Interp interp;
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    const int x = root_x(view.path()) + 40, y = root_y(view.path()) + 40;
    int turn = 0;
    for (const Road& road :
         {Road{"Page Up twice at 190 KB", 190'000, Move::page_up_twice},
          Road{"Page Up twice at 420 KB", 420'000, Move::page_up_twice},
          Road{"the wheel up at 190 KB", 190'000, Move::wheel_up}, Road{"End alone", 190'000, Move::stay},
          Road{"Page Up twice at 420 KB, a pause before the window", 420'000, Move::page_up_twice, true}}) {
        SCOPED_TRACE(road.name);
        const std::string id = "read-" + std::to_string(++turn);
        MessageRef message = running_answer(app, id, "run-" + id);
        click_into_page(view, x, y); // the keys go to the page
        std::vector<int> read;       // the sections in view after the move
        bool at_note = false;
        std::vector<std::string> faults;
        // Where the reader is now: on the lines read, or at the note (and
        // once there, still there).
        // A reading that shows neither is read again: a click the page takes
        // before its next frame puts the view back lands on the lines that
        // frame would have moved; a view that stays wrong is read wrong again.
        auto look = [&](const std::string& when) {
            const int middle = read[read.size() / 2];
            std::vector<int> now;
            bool note = false, same = false;
            for (int tries = 0; tries < 3 && !note && (at_note || !same); ++tries) {
                const std::string text = steady_text_in_view(view);
                now = sections_shown(text);
                note = text.find("未在此显示") != std::string::npos;
                same = std::find(now.begin(), now.end(), middle) != now.end();
            }
            if (note) at_note = true;
            else if (at_note || !same)
                faults.push_back(fmt::format("{}: sections {} in view, not {} nor the note", when, fmt::join(now, " "),
                                             fmt::join(read, " ")));
        };
        stream_in_row(app, message, "answer-item", answer, kPieces, 20, [&](int k) {
            const std::size_t streamed = answer.size() * (k + 1) / kPieces;
            const std::size_t next = answer.size() * (k + 2) / kPieces;
            if (road.pause_before_window && streamed <= pavo_ui::text_window::kShownTextMax &&
                next > pavo_ui::text_window::kShownTextMax)
                tk::pump(4000);
            if (read.empty() && streamed >= road.at) {
                xdotool({"key", "End"});
                // The page at the end of what came, every update drawn: its
                // last section in view.
                ASSERT_TRUE(pump_until([&] { return view.near_bottom() && view.scroll_top() > 10000; }, 60));
                const int last = sections_shown(answer.substr(0, streamed)).back();
                ASSERT_TRUE(shows_section(view, last)) << "End did not show section " << last;
                if (road.move == Move::stay) {
                    read = {-1};
                    return;
                }
                // One step at a time, each until the page reports its move:
                // the first leaves the end, each after it goes further up.
                const int steps = road.move == Move::page_up_twice ? 2 : 6;
                if (road.move == Move::wheel_up) xdotool({"mousemove", std::to_string(x + 40), std::to_string(y + 40)});
                for (int step = 0; step < steps; ++step) {
                    const double before = view.scroll_top();
                    if (road.move == Move::page_up_twice) xdotool({"key", "Prior"});
                    else xdotool({"click", "4"});
                    ASSERT_TRUE(pump_until(
                        [&] { return step == 0 ? !view.near_bottom() : view.scroll_top() < before - 30; }, 60))
                        << "the page did not take step " << step + 1;
                }
                read = sections_shown(steady_text_in_view(view));
                ASSERT_FALSE(read.empty()) << "no section in view after the move";
            } else if (!read.empty() && read[0] >= 0 && k % 10 == 0) {
                look(fmt::format("{} bytes streamed", streamed));
            }
        });
        ASSERT_FALSE(read.empty());
        message.set(&Message::content, answer);
        message.set(&Message::_running, false);
        app.conversation().view().message_changed(message, pavo_runtime::core::MessageChange::content);
        if (road.move == Move::stay) {
            EXPECT_TRUE(shows_section(view, sections_shown(answer).back())) << "not at the last section";
            EXPECT_TRUE(view.near_bottom());
            continue;
        }
        // The page has the finished answer once its copy ends with it; the
        // reader is then where they were, while it is drawn and after.
        EXPECT_TRUE(pump_until([&] { return copy_page_text(view).find("END-OF-ANSWER") != std::string::npos; }, 90))
            << "the page did not take the finished answer";
        look("at the finish");
        EXPECT_TRUE(at_note)
            << "the reader's lines are left out of the finished answer's window, yet the note is not in view";
        EXPECT_FALSE(view.near_bottom());
        EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
    }
    app.destroy();
}

INSTANTIATE_TEST_SUITE_P(BareAndOpenbox, LongAnswersGui, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "openbox" : "bare"; });

using test_support::SystemOpener;

// A data: picture far larger than its box is not drawn: its text and size
// stand in its place, and its button opens the picture itself with the
// system's viewer (a stand-in xdg-open here, which tells what it was given).
TEST_F(WebChatGui, AnOversizedPictureShowsAStandInThatOpensIt) {
    const SystemOpener opener;
    const fs::path& opened = opener.opened;
    tk::Interp interp;
    App app(options());
    open(app);
    const std::string picture = testing_support::large_png(6000, 3000, 12u << 20);
    MessageRef message =
        append_message(app, Dict{{"role", "assistant"},
                                 {"message_id", "picture"},
                                 {"content", "看图：\n\n![巨幅](data:image/png;base64," +
                                                 pavo_ui::web_view::base64(picture) + ")\n\n图后的一段"}});
    app.conversation().view().message_added(message);
    auto& view = *chat(app).view();
    std::string text;
    ASSERT_TRUE(wait_for([&] { return (text = copy_page(view)).find("图后的一段") != std::string::npos; }, 30));
    EXPECT_NE(text.find("🖼️ [巨幅] 图片过大（6000 × 3000）"), std::string::npos) << text;
    testing_support::take_screenshot(testing_support::screenshot_dir() / "web_chat_oversized_picture.png");
    xdotool({"key", "Tab"}); // the page's first action: the stand-in's button
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_for([&] { return fs::exists(opened); }, 20)) << "the picture was not opened";
    const fs::path file = testing_support::read_file(opened);
    EXPECT_EQ(file.extension(), ".png");
    EXPECT_EQ(testing_support::read_file(file), picture);
    app.destroy();
}

// "打开全文" writes the whole text into a folder of the account's conversation;
// deleting the conversation takes the folder with it, and the folder of a
// conversation the account no longer holds goes when the page first draws.
TEST_F(WebChatGui, AWholeTextGoesWithItsConversation) {
    namespace wv = pavo_ui::web_view;
    const std::string whole = long_answer(400u << 10);
    const auto paths = pavo_data::PavoDataPaths::defaults();
    const std::string key = account_key(Value(billing_client::load_auth()));
    const Dict long_message{{"role", "assistant"}, {"message_id", "long"}, {"content", whole}};
    const List sessions{Dict{{"id", "c"}, {"title", "长文"}, {"updated_at", 2}, {"messages", List{long_message}}},
                        Dict{{"id", "d"}, {"title", "另一个"}, {"updated_at", 1}, {"messages", List{}}}};
    testing_support::write_file(state_file(),
                                pavo_base::to_json(Value(Dict{{"active_session_id", "c"}, {"sessions", sessions}})));
    // The text of a conversation deleted by an earlier run.
    const fs::path texts = pavo_runtime::bridge::get_pavo_data_dir() / "WebView2" / "texts" / key;
    const auto stale = pavo_ui::text_window::save_whole_text(
        pavo_ui::text_window::whole_texts_folder(texts, "deleted-earlier"), "old", "旧的全文");
    ASSERT_TRUE(stale);
    const SystemOpener opener;
    const fs::path& opened = opener.opened;
    test_support::ScopedDialogs dialogs;
    dialogs->answer = "yes";
    testing_support::HttpServer service;
    service.on("POST", "/memory/delete-conversation", testing_support::ScriptedResponse::json(200, R"({"ok": true})"));
    use_account_service(service.base_url());
    tk::Interp interp;
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    EXPECT_EQ(view.whole_texts_of(key), texts);
    EXPECT_TRUE(wait_for([&] { return !fs::exists(stale->parent_path()); }, 20))
        << "the text of a conversation the account no longer has is still there";
    // What the page posts when "打开全文" is pressed.
    view.bridge().on_page_message(R"({"kind":"open-text","messageId":"long"})");
    ASSERT_TRUE(wait_for([&] { return fs::exists(opened); }, 20)) << "the whole text was not opened";
    const fs::path file = testing_support::read_file(opened);
    EXPECT_EQ(testing_support::read_file(file), whole);
    EXPECT_EQ(file.parent_path(), pavo_ui::text_window::whole_texts_folder(texts, "c"));
    app.sessions().remove("c");
    wait_for([&] { return app.sidebar().deleting_count() == 0; });
    EXPECT_TRUE(wait_for([&] { return !fs::exists(file.parent_path()); }, 20))
        << "the deleted conversation's whole text is still there";
    app.destroy();
    app.conversation().flush_saves();
}

// No part of a data: address shows as text: the shown text holds no run of
// Base64 longer than `longest` (the page's own texts have none).
std::size_t longest_base64_run(const std::string& text) {
    std::size_t longest = 0, run = 0;
    for (const char c : text) {
        const bool b64 = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
        run = b64 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A 20 MB data: picture, sent at once and streamed (400 updates of its
// answer, as the Codex route streams it): while it streams the page shows
// the picture's stand-in, never its Base64, and the finished answer shows the
// stand-in of a picture too large for its box, with the text after it.
TEST_F(WebChatGui, ATwentyMegabytePictureIsItsStandInWhileItStreamsAndAfter) {
    tk::Interp interp;
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    const std::string answer = "大图如下：\n\n![巨幅](data:image/png;base64," +
                               pavo_ui::web_view::base64(testing_support::large_png(5000, 4000, 20'000'000)) +
                               ")\n\n图后的一段";
    const std::string stand_in = "🖼️ [巨幅] 图片过大（5000 × 4000）";
    // At once.
    MessageRef whole = append_message(app, Dict{{"role", "assistant"}, {"message_id", "at-once"}, {"content", answer}});
    app.conversation().view().message_added(whole);
    std::string text;
    ASSERT_TRUE(wait_for([&] { return (text = copy_page(view)).find("图后的一段") != std::string::npos; }, 60));
    EXPECT_NE(text.find(stand_in), std::string::npos) << text.substr(0, 2000);
    EXPECT_LT(longest_base64_run(text), 40u) << text.substr(0, 2000);
    // Streamed.
    MessageRef message = running_answer(app, "streamed-picture", "run-picture");
    stream_in_row(app, message, "picture-item", answer, 400, 5, [&](int k) {
        if (k != 200) return; // half of the picture has come
        wait_for([&] { return (text = copy_page(view)).find("🖼️ [巨幅]") != std::string::npos; }, 30);
        const std::size_t own = text.find("大图如下：", text.find(stand_in) + stand_in.size());
        ASSERT_NE(own, std::string::npos) << "the streamed answer is not on the page";
        EXPECT_NE(text.find("🖼️ [巨幅]", own), std::string::npos) << text.substr(own, 2000);
        EXPECT_LT(longest_base64_run(text), 40u) << text.substr(own, 2000);
    });
    message.set(&Message::content, answer);
    message.set(&Message::_running, false);
    app.conversation().view().message_changed(message, pavo_runtime::core::MessageChange::content);
    ASSERT_TRUE(wait_for(
        [&] {
            text = copy_page(view);
            const std::size_t first = text.find(stand_in);
            return first != std::string::npos && text.find(stand_in, first + 1) != std::string::npos &&
                   text.rfind("图后的一段") > text.rfind(stand_in);
        },
        60))
        << text.substr(0, 2000);
    EXPECT_LT(longest_base64_run(text), 40u);
    testing_support::take_screenshot(testing_support::screenshot_dir() / "web_chat_streamed_picture.png");
    app.destroy();
}

// Pictures in files: a small one is drawn (the media server serves it; the
// page's document could not load a file), one far larger than its box shows
// its stand-in and size with 打开, which opens that file, and a file that is
// missing or no picture shows its text.
TEST_F(WebChatGui, AFilePictureIsDrawnOrShowsItsStandIn) {
    tk::Interp interp;
    const testing_support::TempDir files;
    const fs::path small = files.path() / "小图.png", big = files.path() / "big.png",
                   text_file = files.path() / "a.txt";
    for (const auto& [size, colour, file] : {std::tuple{"64x64", "#ff0000", small}, {"5000x5000", "#00ff00", big}}) {
        testing_support::ChildProcess convert({.argv = {"convert", "-size", size, std::string("xc:") + colour, file}});
        ASSERT_TRUE(pump_until([&] { return !convert.running(); }, 60));
    }
    testing_support::write_file(text_file, "not a picture");
    // Past the pixels any picture may have once decoded: never decoded here.
    const fs::path huge = files.path() / "huge.png";
    testing_support::write_file(huge, testing_support::large_png(10000, 10000, 1000));
    const fs::path opened = files.path() / "opened";
    testing_support::write_file(files.path() / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() +
                                                               ".part' && mv '" + opened.string() + ".part' '" +
                                                               opened.string() + "'\n");
    fs::permissions(files.path() / "xdg-open", fs::perms::owner_all);
    testing_support::ScopedEnv path;
    path.set("PATH", files.path().string() + ":" + std::getenv("PATH"));
    App app(options());
    open(app);
    auto& view = *chat(app).view();
    const std::string small_url = "file://" + pavo_ui::web_view::percent_encode_segment(small.string());
    std::string small_address;
    for (std::size_t i = 0; i < small_url.size(); ++i) // the slashes stay slashes
        small_address += small_url.compare(i, 3, "%2F") == 0 ? (i += 2, "/") : std::string(1, small_url[i]);
    MessageRef message = append_message(
        app, Dict{{"role", "assistant"},
                  {"message_id", "files"},
                  {"content", "文件里的图：\n\n![小图](" + small_address + ")\n\n![大图](file://" + big.string() +
                                  ")\n\n![巨图](file://" + huge.string() + ")\n\n![缺图](file://" +
                                  (files.path() / "missing.png").string() + ")\n\n<img src=\"file://" +
                                  text_file.string() + "\" alt=\"文本\">\n\n图后的一段"}});
    app.conversation().view().message_added(message);
    std::string text;
    ASSERT_TRUE(wait_for([&] { return (text = copy_page(view)).find("图后的一段") != std::string::npos; }, 30));
    EXPECT_NE(text.find("🖼️ [大图] 图片过大（5000 × 5000）"), std::string::npos) << text;
    EXPECT_NE(text.find("🖼️ [巨图] 图片过大（10000 × 10000）"), std::string::npos) << text;
    EXPECT_NE(text.find("🖼️ [缺图]"), std::string::npos) << text;
    EXPECT_NE(text.find("🖼️ [文本]"), std::string::npos) << text;
    EXPECT_EQ(text.find("🖼️ [小图]"), std::string::npos) << text;
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view.path()}).to_int());
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view.path()}).to_int());
    const int w = static_cast<int>(tk::call({"winfo", "width", view.path()}).to_int());
    const int h = static_cast<int>(tk::call({"winfo", "height", view.path()}).to_int());
    auto red_pixels = [&](const testing_support::Screenshot& shot) {
        int n = 0;
        for (int yy = y; yy < y + h && yy < shot.height(); ++yy)
            for (int xx = x; xx < x + w && xx < shot.width(); ++xx) {
                auto p = shot.pixel(xx, yy);
                if (p.r > 200 && p.g < 40 && p.b < 40) ++n;
            }
        return n;
    };
    testing_support::Screenshot shot;
    xdotool({"key", "Home"});
    EXPECT_TRUE(wait_for(
        [&] {
            shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "web_chat_file_pictures.png");
            return red_pixels(shot) >= 64 * 64 * 9 / 10;
        },
        30))
        << "the small picture is not drawn: " << red_pixels(shot) << " red pixels";
    xdotool({"key", "Tab"}); // the page's first action: the large picture's button
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_for([&] { return fs::exists(opened); }, 20)) << "the picture was not opened";
    EXPECT_EQ(fs::path(testing_support::read_file(opened)), big);
    app.destroy();
}

// A local video that names no poster of its own shows a still taken from it
// (0.2 s in): a generated video whose first frame is black shows its
// picture, not the black frame.
TEST_F(WebChatGui, ALocalVideoWithoutAPosterShowsAStillOfItsPicture) {
    tk::Interp interp;
    const testing_support::TempDir files;
    const fs::path video = files.path() / "生成视频.mp4";
    testing_support::ChildProcess make(
        {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=black:s=320x180:d=0.1:r=25", "-f", "lavfi", "-i", "color=c=red:s=320x180:d=2:r=25",
                  "-filter_complex", "[0][1]concat=n=2:v=1:a=0", "-pix_fmt", "yuv420p", video.string()}});
    ASSERT_TRUE(pump_until([&] { return !make.running(); }, 60));
    ASSERT_TRUE(fs::exists(video));
    App app(options());
    open(app);
    show_video(app, Dict{{"type", "video"}, {"local_path", video.string()}, {"title", "生成视频"}});
    // The still is cut by ffmpeg and the page loads it: both slow on a busy machine.
    const int red = red_pixels_shown(app, "web_chat_video_still.png");
    EXPECT_GT(red, 1000) << "the video's card shows no picture of it: " << red << " red pixels";
    app.destroy();
}

// A generated video (H.264, as the media services make them) with its
// poster: where the machine has no decoder for it, the card shows the
// poster, not a black box; where it has one, the poster too until played.
TEST_F(WebChatGui, AGeneratedVideoShowsItsPosterWhetherOrNotTheMachineCanPlayIt) {
    tk::Interp interp;
    const testing_support::TempDir files;
    const fs::path video = files.path() / "生成视频.mp4", poster = files.path() / "封面.png";
    testing_support::ChildProcess make_video(
        {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=blue:s=320x180:d=1:r=25", "-c:v", "libx264", "-pix_fmt", "yuv420p", video.string()}});
    testing_support::ChildProcess make_poster({.argv = {"convert", "-size", "320x180", "xc:#FF0000", poster.string()}});
    ASSERT_TRUE(pump_until([&] { return !make_video.running() && !make_poster.running(); }, 60));
    ASSERT_TRUE(fs::exists(video));
    ASSERT_TRUE(fs::exists(poster));
    App app(options());
    open(app);
    show_video(app, Dict{{"type", "video"},
                         {"local_path", video.string()},
                         {"poster_path", poster.string()},
                         {"title", "生成视频"}});
    const int red = red_pixels_shown(app, "web_chat_video_poster.png");
    EXPECT_GT(red, 1000) << "the video's card shows no poster: " << red << " red pixels";
    app.destroy();
}

// The processes below `root` (found by their parents), with their names.
std::vector<std::pair<pid_t, std::string>> processes_below(pid_t root);
bool still_runs(pid_t pid, const std::string& name);

// An emptied conversation (a new task) gives the page's processes back after
// long answers: the helper and WebKit's processes below it end a while later,
// the view stays the conversation's, and the next answer starts them again
// and shows nothing of the conversation before.
TEST_F(WebChatGui, ANewTaskGivesThePagesProcessesBackAndTheNextAnswerStartsThemAgain) {
    tk::Interp interp;
    App app(options());
    open(app);
    auto* view = chat(app).view();
    MessageRef message =
        append_message(app, Dict{{"role", "assistant"}, {"message_id", "long"}, {"content", long_answer(1'500'000)}});
    app.conversation().view().message_added(message);
    std::string text;
    ASSERT_TRUE(wait_for([&] { return (text = copy_page(*view)).find("END-OF-ANSWER") != std::string::npos; }, 60));
    const pid_t helper = view->helper_pid();
    std::vector<std::pair<pid_t, std::string>> gone = processes_below(helper);
    ASSERT_FALSE(gone.empty()) << "no WebKit process below the helper";
    gone.emplace_back(helper, "pavo-webview");
    app.sessions().new_task();
    ASSERT_TRUE(wait_for(
        [&] {
            return view->helper_pid() < 0 && std::none_of(gone.begin(), gone.end(), [](const auto& process) {
                       return still_runs(process.first, process.second);
                   });
        },
        60))
        << "the helper or a process of its own still runs";
    EXPECT_EQ(chat(app).view(), view);
    MessageRef next =
        append_message(app, Dict{{"role", "assistant"}, {"message_id", "next"}, {"content", "新任务的回答"}});
    app.conversation().view().message_added(next);
    ASSERT_TRUE(wait_for([&] { return (text = copy_page(*view)).find("新任务的回答") != std::string::npos; }, 60));
    EXPECT_EQ(text.find("END-OF-ANSWER"), std::string::npos) << text.substr(0, 300);
    EXPECT_EQ(text.find("请检查代理配置"), std::string::npos) << text.substr(0, 300);
    EXPECT_GT(view->helper_pid(), 0);
    testing_support::take_screenshot(testing_support::screenshot_dir() / "web_chat_new_task_pages_back.png");
    app.destroy();
}

// Nothing of the view draws with GL, and none of its processes loads a GL
// driver for it: the page's process, which will not start without an EGL
// display, gets the one beside the helper that draws nothing (Mesa's software
// driver brought LLVM, some 25-40 MB of it), and the page is drawn all the same.
TEST_F(WebChatGui, ThePageIsDrawnWithoutAGLDriverInAnyOfItsProcesses) {
    tk::Interp interp;
    App app(options());
    open(app);
    auto* view = chat(app).view();
    ASSERT_TRUE(wait_for([&] { return copy_page(*view).find("检查结果") != std::string::npos; }, 60));
    std::vector<std::pair<pid_t, std::string>> tree = processes_below(view->helper_pid());
    tree.emplace_back(view->helper_pid(), "pavo-webview");
    ASSERT_TRUE(std::any_of(tree.begin(), tree.end(), [](const auto& p) { return p.second == "WebKitWebProces"; }));
    for (const auto& [pid, name] : tree) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::string line, drivers;
        while (std::getline(maps, line))
            for (const char* driver : {"_dri.so", "libLLVM", "libEGL_mesa", "libGLX_mesa"})
                if (line.find(driver) != std::string::npos && drivers.find(driver) == std::string::npos)
                    drivers += std::string(" ") + driver;
        EXPECT_EQ(drivers, "") << name << " " << pid;
    }
}

// The shown window of the conversation view's helper below `window`, found
// by its class ("pavo-webview", the program's name as GTK gives it; GTK's
// own unmapped leader window has it too); 0 when none.
Window conversation_view(Display* dpy, Window window) {
    XClassHint hint{};
    if (XGetClassHint(dpy, window, &hint)) {
        bool found = hint.res_name && std::string(hint.res_name) == "pavo-webview";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        XWindowAttributes a{};
        found = found && XGetWindowAttributes(dpy, window, &a) && a.map_state == IsViewable;
        if (found) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = conversation_view(dpy, children[i]);
    if (children) XFree(children);
    return found;
}

// The light pixels (any channel above 0xA0) of every 8th pixel of `window`
// as the screen shows it now; nullopt when it cannot be read (not mapped, gone).
std::optional<int> light_pixels(Display* dpy, Window window) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, window, &a) || a.map_state != IsViewable || a.width < 8 || a.height < 8)
        return std::nullopt;
    XImage* image = XGetImage(dpy, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    int light = 0;
    for (int y = 0; y < a.height; y += 8)
        for (int x = 0; x < a.width; x += 8) {
            const unsigned long p = XGetPixel(image, x, y);
            if (((p >> 16) & 0xFF) > 0xA0 || ((p >> 8) & 0xFF) > 0xA0 || (p & 0xFF) > 0xA0) ++light;
        }
    XDestroyImage(image);
    return light;
}

// A window that opens on an empty task starts no helper: the page shows its
// background, and the helper comes with the conversation of messages opened,
// ends again a while after the empty task is shown again.
TEST_F(WebChatGui, AnEmptyTaskStartsNoHelperAndAConversationWithMessagesDoes) {
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    testing_support::write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
                                R"({"active_session_id": "empty", "sessions": [
            {"id": "empty", "title": "空任务", "updated_at": 3, "messages": []},
            {"id": "c", "title": "对话", "updated_at": 2, "messages": [
            {"role": "user", "message_id": "u1", "content": "请检查代理配置"}]}]})");
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces());
    app.build();
    ASSERT_TRUE(wait_for([&] { return app.chrome().revealed(); }));
    auto* view = chat(app).view();
    ASSERT_NE(view, nullptr);
    // The window settles: its shown steps, the account's start-up requests.
    for (int i = 0; i < 20; ++i) tk::pump(100);
    EXPECT_LT(view->helper_pid(), 0) << "a helper runs for an empty task";
    const auto below = processes_below(::getpid());
    EXPECT_TRUE(std::none_of(below.begin(), below.end(), [](const auto& p) { return p.second == "pavo-webview"; }));
    app.sessions().select("c");
    std::string text;
    ASSERT_TRUE(wait_for([&] { return (text = copy_page(*view)).find("请检查代理配置") != std::string::npos; }, 60));
    const pid_t helper = view->helper_pid();
    EXPECT_GT(helper, 0);
    app.sessions().select("empty");
    ASSERT_TRUE(wait_for([&] { return view->helper_pid() < 0 && !still_runs(helper, "pavo-webview"); }, 60));
    app.destroy();
}

// From the first frame the page's surface is on screen until the page is up
// and a while after, it is the dark background, never the light one of the
// helper's toolkit theme: a conversation whose one answer has nothing to draw
// yet starts the page, which shows nothing light.
TEST_F(WebChatGui, TheConversationAreaIsDarkFromItsFirstFrame) {
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    testing_support::write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
                                R"({"active_session_id": "c", "sessions": [{"id": "c", "title": "对话",
            "updated_at": 2, "messages": [{"role": "assistant", "message_id": "a0", "content": ""}]}]})");
    tk::Interp interp;
    App app(options());
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    // A window that goes between two requests is no failure here.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    install_extensions(app.faces());
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces());
    app.build();
    int frames = 0;
    std::vector<int> light_frames;
    Window view = 0;
    std::optional<std::chrono::steady_clock::time_point> ready;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looked at until two seconds after the page said it is up.
    while (std::chrono::steady_clock::now() < deadline &&
           (!ready || std::chrono::steady_clock::now() < *ready + std::chrono::seconds(2))) {
        tk::pump(1);
        if (!ready && chat(app).view() && chat(app).view()->bridge().ready()) ready = std::chrono::steady_clock::now();
        if (!view) view = conversation_view(dpy, DefaultRootWindow(dpy));
        if (!view) continue;
        const std::optional<int> light = light_pixels(dpy, view);
        if (!light) continue;
        if (*light > 0) light_frames.push_back(frames);
        ++frames;
    }
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    EXPECT_TRUE(ready) << "the page never said it is up";
    EXPECT_GT(frames, 0) << "the conversation view never showed";
    EXPECT_TRUE(light_frames.empty()) << light_frames.size() << " of " << frames
                                      << " frames show a light area, the first " << light_frames.front();
    app.destroy();
}

// The page is part of a Chinese window: the browser's own menu (its English
// "Copy") never shows; copying is the page's copy buttons and Ctrl+C.
TEST_F(WebChatGui, ARightClickOnSelectedTextOpensNoMenuOfTheBrowser) {
    tk::Interp interp;
    App app(options());
    open(app);
    auto* view = chat(app).view();
    ASSERT_NE(view, nullptr);
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view->path()}).to_int());
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view->path()}).to_int());
    const int w = static_cast<int>(tk::call({"winfo", "width", view->path()}).to_int());
    const int h = static_cast<int>(tk::call({"winfo", "height", view->path()}).to_int());
    // The answer's first line of text, on the left of the page.
    std::optional<std::pair<int, int>> word;
    ASSERT_TRUE(wait_for([&] {
        const testing_support::Screenshot shot =
            testing_support::take_screenshot(testing_support::screenshot_dir() / "web_chat_menu_probe.png");
        for (int row = y + 120; row < y + h && !word; ++row)
            for (int col = x; col < x + w / 2 && !word; ++col) {
                const auto p = shot.pixel(col, row);
                if (p.r > 150 && p.g > 150 && p.b > 150) word = std::pair{col + 6, row + 6};
            }
        return word.has_value();
    }));
    // Pure white: the menu's face; the page's text is never that bright over a box.
    auto white_in_menu_box = [&] {
        const testing_support::Screenshot shot =
            testing_support::take_screenshot(testing_support::screenshot_dir() / "web_chat_menu_probe.png");
        int n = 0;
        for (int row = word->second; row < word->second + 30 && row < shot.height(); ++row)
            for (int col = word->first + 2; col < word->first + 90 && col < shot.width(); ++col) {
                const auto p = shot.pixel(col, row);
                if (p.r >= 250 && p.g >= 250 && p.b >= 250) ++n;
            }
        return n;
    };
    xdotool({"mousemove", std::to_string(word->first), std::to_string(word->second), "click", "--repeat", "2",
             "--delay", "80", "1"});
    const int before = white_in_menu_box();
    xdotool({"click", "3"});
    EXPECT_FALSE(wait_for([&] { return white_in_menu_box() > before + 1200; }, 5))
        << "a menu showed at the pointer: "
        << testing_support::take_screenshot(testing_support::screenshot_dir() / "web_chat_menu.png").png();
    xdotool({"key", "Escape"});
}

TEST_F(WebChatGui, AMessageSentFromTheComposerShowsInThePage) {
    tk::Interp interp;
    App app(options());
    open(app);
    const std::string box = app.composer().input()->textbox_path();
    // The page had the keyboard: a click into the composer takes it back.
    copy_page(*chat(app).view());
    xdotool({"mousemove", std::to_string(root_x(box) + 20), std::to_string(root_y(box) + 10), "click", "1"});
    xdotool({"type", "--delay", "30", "ping from the composer"});
    xdotool({"key", "Return"});
    std::string text;
    ASSERT_TRUE(wait_for(
        [&] { return (text = copy_page(*chat(app).view())).find("ping from the composer") != std::string::npos; }, 30))
        << text;
    app.wait_turns();
}

TEST_F(WebChatGui, ApprovalButtonsReachTheirCallbacks) {
    tk::Interp interp;
    App app(options());
    open(app);
    std::vector<std::string> answers;
    ASSERT_TRUE(chat(app).show_native_approval(
        Dict{{"title", "允许运行 ls 吗"}, {"command", "ls -la"}}, [&] { answers.push_back("yes"); },
        [&] { answers.push_back("no"); }));
    auto* view = chat(app).view();
    // The card is on the page, and the page has the keyboard, once a copy of
    // the page (a click into it, select all, copy) holds the card's title.
    ASSERT_TRUE(wait_for([&] { return copy_page(*view).find("允许运行 ls 吗") != std::string::npos; }, 30));
    // The card's first button is the only control of the page: Tab reaches it,
    // and the Return right behind it presses it (not the composer's Return),
    // however late the page's word on its focus comes.
    xdotool({"key", "--delay", "0", "Tab", "Return"});
    ASSERT_TRUE(wait_for([&] { return !answers.empty(); }, 30));
    EXPECT_EQ(answers, (std::vector<std::string>{"yes"}));
    // Without a live view nothing is shown and neither callback runs.
    EXPECT_TRUE(view->bridge().ready());
}

// An agent asking the window's approval from a worker of its own, as the
// agents do: the answer it got (-1 until then). It gives up and is joined as
// it goes.
class ApprovalAsker {
public:
    ApprovalAsker(App& app, Dict request)
        : thread_([this, &app, request = std::move(request)] {
              const bool yes = pavo_runtime::core::request_native_approval(*app.conversation().agent_window(), request,
                                                                           false, [this] { return give_up_.load(); });
              answer_ = yes ? 1 : 0;
          }) {}
    ~ApprovalAsker() {
        give_up_ = true;
        thread_.join();
    }
    ApprovalAsker(const ApprovalAsker&) = delete;
    ApprovalAsker& operator=(const ApprovalAsker&) = delete;
    int answer() const { return answer_.load(); }

private:
    std::atomic<int> answer_{-1};
    std::atomic<bool> give_up_{false};
    std::thread thread_;
};

// An agent's request for permission asks above the composer when the
// composer extension stands, and in the page when the plain composer (which
// has no banner) is in its place; the user's answer reaches the agent.
TEST_F(WebChatGui, AnAgentsApprovalAsksInThePageOnlyWhenTheComposerHasNoBanner) {
    for (const bool full_composer : {false, true}) {
        SCOPED_TRACE(full_composer ? "the composer extension" : "the plain composer");
        tk::Interp interp;
        App app(options());
        pavo_app::page_host::install_chat_view(app.faces());
        web_chat::install(app.faces());
        if (full_composer) pavo_app::composer::install_access_composer(app.faces());
        app.build();
        ASSERT_TRUE(wait_for([&] { return app.chrome().revealed(); }));
        ASSERT_TRUE(wait_for([&] { return chat(app).view() && chat(app).view()->bridge().ready(); }));
        const ApprovalAsker agent(app, Dict{{"id", "req-web"}, {"title", "允许运行 ls 吗"}, {"command", "ls -la"}});
        if (full_composer) {
            ASSERT_TRUE(wait_for([&] { return app.composer().banner_visible() && app.composer().banner_yes(); }));
            EXPECT_NE(app.composer().banner_text().find("允许运行 ls 吗"), std::string::npos);
            click(app.composer().banner_yes()->path());
        } else {
            auto* view = chat(app).view();
            ASSERT_TRUE(wait_for([&] { return copy_page(*view).find("允许运行 ls 吗") != std::string::npos; }, 30));
            EXPECT_FALSE(app.composer().banner_visible());
            xdotool({"key", "Tab"});
            xdotool({"key", "Return"});
        }
        ASSERT_TRUE(wait_for([&] { return agent.answer() >= 0; }, 30));
        EXPECT_EQ(agent.answer(), 1);
        app.destroy();
    }
}

// A command of a running answer that asks to be allowed reads, in the page,
// as waiting for the banner's answer while 是/否 is asked, and as running
// once 是 is given.
TEST_F(WebChatGui, ACommandWaitingForTheBannersAnswerReadsAsWaitingInThePage) {
    tk::Interp interp;
    App app(options());
    pavo_app::page_host::install_chat_view(app.faces());
    web_chat::install(app.faces());
    pavo_app::composer::install_access_composer(app.faces());
    app.build();
    ASSERT_TRUE(wait_for([&] { return app.chrome().revealed(); }));
    ASSERT_TRUE(wait_for([&] { return chat(app).view() && chat(app).view()->bridge().ready(); }));
    auto* view = chat(app).view();
    const List rows{
        Dict{{"id", "call-w"}, {"type", "commandExecution"}, {"status", "inProgress"}, {"command", "ls -la"}}};
    MessageRef running = append_message(app, Dict{{"role", "assistant"},
                                                  {"message_id", "r-wait"},
                                                  {"_running", true},
                                                  {"content", ""},
                                                  {"codex_events", rows}});
    app.conversation().view().message_added(running);
    ASSERT_TRUE(wait_for([&] { return copy_page(*view).find("正在运行命令：ls -la") != std::string::npos; }, 30))
        << copy_page(*view);
    const ApprovalAsker agent(app, Dict{{"id", "call-w"}, {"title", "允许运行 ls 吗"}, {"command", "ls -la"}});
    ASSERT_TRUE(wait_for([&] { return app.composer().banner_visible() && app.composer().banner_yes(); }));
    std::string page;
    ASSERT_TRUE(
        wait_for([&] { return (page = copy_page(*view)).find("等待确认命令：ls -la") != std::string::npos; }, 30))
        << page;
    EXPECT_EQ(page.find("正在运行命令"), std::string::npos) << page;
    click(app.composer().banner_yes()->path());
    ASSERT_TRUE(wait_for([&] { return agent.answer() >= 0; }, 30));
    EXPECT_EQ(agent.answer(), 1);
    ASSERT_TRUE(
        wait_for([&] { return (page = copy_page(*view)).find("正在运行命令：ls -la") != std::string::npos; }, 30))
        << page;
    EXPECT_EQ(page.find("等待确认命令"), std::string::npos) << page;
    app.destroy();
}

TEST_F(WebChatGui, KillingTheHelperGivesTheChatPageToTheWidgetView) {
    tk::Interp interp;
    App app(options());
    open(app);
    const pid_t helper = chat(app).view()->helper_pid();
    ASSERT_GT(helper, 0);
    ::kill(helper, SIGKILL);
    ASSERT_TRUE(wait_for([&] { return chat(app).disabled() && app.chat_page().shown(); }));
    EXPECT_EQ(chat(app).view(), nullptr);
    EXPECT_FALSE(chat(app).show_native_approval(
        Dict{}, [] {}, [] {}));
    ASSERT_TRUE(wait_for([&] { return !app.chat_page().drawn_keys().empty(); }));
    const std::string text =
        testing_support::read_file(pavo_runtime::bridge::get_pavo_data_dir() / "logs" / "marked-fallback.log");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("RuntimeError: RuntimeError('the web view helper exited')"), std::string::npos) << text;
}

// The processes below `root` (found by their parents), with their names.
std::vector<std::pair<pid_t, std::string>> processes_below(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all; // pid, parent
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (state != 'Z') all.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
    }
    std::vector<std::pair<pid_t, std::string>> below;
    std::vector<pid_t> parents{root};
    for (std::size_t i = 0; i < parents.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == parents[i]) {
                parents.push_back(pid);
                std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                std::string command;
                std::getline(comm, command);
                below.emplace_back(pid, command);
            }
    return below;
}

// A process of `pid` and `name` still runs (a reused number is another process).
bool still_runs(pid_t pid, const std::string& name) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line.find("(" + name + ")") != std::string::npos;
}

// The program killed outright: the web view's helper and the page's
// processes end with it, and no copy of the program is left.
// The program itself, started on an empty task as a returning user starts it
// (the first start's sample conversation made before), runs no helper once
// its window is up and the start-up's requests are done.
TEST_F(WebChatGui, TheProgramStartedOnAnEmptyTaskRunsNoHelper) {
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    testing_support::write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
                                R"({"active_session_id": "empty", "media_display_demo_v1_created": true, "sessions": [
            {"id": "empty", "title": "空任务", "updated_at": 3, "messages": []},
            {"id": "pavo-media-display-demo-v1", "title": "图片与视频显示测试", "updated_at": 1, "messages": []},
            {"id": "c", "title": "对话", "updated_at": 2, "messages": [
            {"role": "user", "message_id": "u1", "content": "请检查代理配置"}]}]})");
    testing_support::ChildProcess pavo(
        {.argv = {(fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo").string()},
         .env = {{"PAVO_GUI_SMOKE_TEST_MS", "8000"}}});
    std::vector<std::pair<pid_t, std::string>> seen;
    while (pavo.running())
        for (const auto& process : processes_below(pavo.pid()))
            if (std::find(seen.begin(), seen.end(), process) == seen.end()) seen.push_back(process);
    ASSERT_TRUE(pavo.wait(std::chrono::seconds(30)));
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& p) { return p.second == "pavo-webview"; }))
        << pavo.stdout_text() << pavo.stderr_text();
}

TEST_F(WebChatGui, TheWebViewsProcessesEndWhenTheProgramIsKilled) {
    tk::Interp interp; // the waits pump its events
    testing_support::ChildProcess pavo(
        {.argv = {(fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo").string()},
         .env = {{"PAVO_GUI_SMOKE_TEST_MS", "120000"}}});
    std::vector<std::pair<pid_t, std::string>> tree;
    const bool page_runs = pump_until(
        [&] {
            tree = processes_below(pavo.pid());
            return std::any_of(tree.begin(), tree.end(), [](const auto& p) { return p.second == "WebKitWebProces"; });
        },
        60);
    ASSERT_TRUE(page_runs) << pavo.stdout_text();
    ::kill(pavo.pid(), SIGKILL);
    ASSERT_TRUE(pavo.wait(std::chrono::seconds(10)));
    const auto running = [&] {
        std::string left;
        for (const auto& [pid, name] : tree)
            if (still_runs(pid, name)) left += name + " ";
        return left;
    };
    pump_until([&] { return running().empty(); }, 30);
    const std::string left = running();
    for (const auto& [pid, name] : tree)
        if (still_runs(pid, name)) ::kill(pid, SIGKILL); // what outlived it ends with the test
    EXPECT_EQ(left, "");
}

// The texts of the text boxes under `path`, one box a line.
std::string box_texts(const std::string& path) {
    std::string out;
    for (const std::string& p : test_support::gui::widget_paths(path))
        if (tk::call({"winfo", "class", p}).str() == "Text") out += tk::call({p, "get", "1.0", "end-1c"}).str() + "\n";
    return out;
}

// The first showing of the chat page fails with the web view in it at
// `step` (the conversation's first drawing, or the composer built into the
// new page): the web view is disabled and the failure recorded once, the
// half-built page and its view go, and the same showing builds the widget
// view's page, so the user sees the conversation and the composer and the
// window goes on. The next showing goes to the widget view at once.
void first_showing_fails_at(App& app, const std::string& step) {
    install_extensions(app.faces());
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces());
    // Fails once, while a web view is there to be drawn into.
    auto failed = std::make_shared<bool>(false);
    auto web = dynamic_cast<web_chat::WebChat*>(app.extensions().component(web_chat::COMPONENT));
    ASSERT_TRUE(web);
    auto fail_once = [failed, web] {
        if (*failed || !web->view()) return;
        *failed = true;
        throw std::runtime_error("boom");
    };
    WindowSlots& slots = app.extensions().slots;
    if (step == "composer") {
        slots.build_composer = [built = slots.build_composer, fail_once](ctk::CTkFrame& page) {
            fail_once();
            built(page);
        };
    } else {
        slots.render_messages = [drawn = slots.render_messages, fail_once] {
            fail_once();
            drawn();
        };
    }
    ::testing::internal::CaptureStdout();
    app.build();
    const bool shown = pump_until([&] { return app.chrome().revealed() && !app.chat_page().drawn_keys().empty(); }, 60);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shown) << out;
    EXPECT_TRUE(*failed);
    EXPECT_TRUE(web->disabled());
    EXPECT_EQ(web->view(), nullptr);
    EXPECT_NE(out.find("[pavo-marked-chat] falling back to CTk Markdown: RuntimeError('boom')"), std::string::npos)
        << out;
    tk::settle();
    // On screen: the widget view's conversation and the composer under it.
    const std::string page = app.chrome().content().path();
    const std::string texts = box_texts(page);
    EXPECT_NE(texts.find("请检查代理配置"), std::string::npos) << texts;
    EXPECT_NE(texts.find("端口"), std::string::npos) << texts;
    EXPECT_TRUE(tk::call({"winfo", "ismapped", app.composer().input()->textbox_path()}).to_bool());
    // The view's helper went with its page.
    EXPECT_TRUE(pump_until(
        [] {
            for (const auto& [pid, name] : processes_below(::getpid()))
                if (name == "pavo-webview") return false;
            return true;
        },
        30));

    app.pages().show_search();
    app.extensions().slots.show_chat();
    tk::settle();
    EXPECT_EQ(web->view(), nullptr) << "no second web view";
    EXPECT_NE(box_texts(page).find("请检查代理配置"), std::string::npos);
    const std::string text =
        testing_support::read_file(pavo_runtime::bridge::get_pavo_data_dir() / "logs" / "marked-fallback.log");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(" RuntimeError: RuntimeError('boom')"), std::string::npos) << text;
}

TEST_F(WebChatGui, AFirstDrawingThatFailsGivesTheSameShowingToTheWidgetView) {
    tk::Interp interp;
    App app(options());
    first_showing_fails_at(app, "drawing");
    app.destroy();
}

TEST_F(WebChatGui, AComposerThatFailsInTheNewPageGivesTheSameShowingToTheWidgetView) {
    tk::Interp interp;
    App app(options());
    first_showing_fails_at(app, "composer");
    app.destroy();
}

} // namespace

namespace {

namespace mc = pavo_ui::web_view;

class ConversationViewGui : public testing_support::GuiTest {
protected:
    testing_support::TempDir dir;
    void SetUp() override {
        if (!page_files_built()) GTEST_SKIP() << "the page's npm assets are not installed (scripts/install-deps)";
    }
    fs::path assets() {
        return fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo_ui" / "web_markdown_assets";
    }
    // Gives the page a message to show: its helper starts with it.
    static void show_a_message(mc::MarkedConversationView& view) {
        view.bridge().set_messages(pavo_state::ConversationRef(
            Dict{{"id", "c"}, {"messages", List{Dict{{"role", "user"}, {"message_id", "u"}, {"content", "你好"}}}}}));
    }
};

TEST_F(ConversationViewGui, APageThatNeverSaysReadyIsAFailure) {
    tk::Interp interp;
    std::vector<std::string> failures;
    // A helper that reads everything and answers nothing.
    const fs::path silent = dir.path() / "silent-helper";
    testing_support::write_file(silent, "#!/bin/sh\nexec cat >/dev/null\n");
    fs::permissions(silent, fs::perms::owner_all);
    mc::MarkedConversationView view(".",
                                    {.asset_dir = assets(),
                                     .helper = silent,
                                     .on_failure = [&](const std::runtime_error& e) { failures.push_back(e.what()); },
                                     .ready_timeout_ms = 300});
    show_a_message(view);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (failures.empty() && std::chrono::steady_clock::now() < deadline) tk::pump(10);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("did not say ready"), std::string::npos);
    EXPECT_FALSE(view.bridge().ready());
    view.close();
    view.close();
    EXPECT_LT(view.helper_pid(), 0);
}

TEST_F(ConversationViewGui, MissingPageFilesOrHelperFailConstruction) {
    tk::Interp interp;
    EXPECT_THROW(mc::MarkedConversationView(".", {.asset_dir = dir.path(), .helper = "/bin/cat"}),
                 fs::filesystem_error);
    EXPECT_THROW(mc::MarkedConversationView(".", {.asset_dir = assets(), .helper = dir.path() / "pavo-webview"}),
                 fs::filesystem_error);
    EXPECT_EQ(tk::call({"winfo", "children", "."}).str(), ""); // nothing left behind
}

TEST_F(ConversationViewGui, DestroyingTheFrameEndsTheHelper) {
    tk::Interp interp;
    mc::MarkedConversationView view(
        ".", {.asset_dir = assets(), .helper = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo-webview"});
    tk::call({"pack", view.path(), "-fill", "both", "-expand", 1});
    show_a_message(view);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!view.bridge().ready() && std::chrono::steady_clock::now() < deadline) tk::pump(10);
    ASSERT_TRUE(view.bridge().ready());
    const pid_t pid = view.helper_pid();
    tk::call({"destroy", view.path()});
    EXPECT_LT(view.helper_pid(), 0);
    EXPECT_NE(::kill(pid, 0), 0);     // reaped
    view.bridge().scroll_to_bottom(); // a closed view sends nothing and does not fail
    EXPECT_EQ(view.bridge().pending_size(), 0u);
}

// The helper shows the page as shared-memory pictures: no OpenGL driver (and
// the LLVM under Mesa's) is loaded into it, while its page still runs.
TEST_F(ConversationViewGui, TheHelperLoadsNoOpenGLDriver) {
    tk::Interp interp;
    mc::MarkedConversationView view(
        ".", {.asset_dir = assets(), .helper = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo-webview"});
    tk::call({"pack", view.path(), "-fill", "both", "-expand", 1});
    show_a_message(view);
    ASSERT_TRUE(pump_until([&] { return view.bridge().ready(); }, 60));
    std::ifstream maps("/proc/" + std::to_string(view.helper_pid()) + "/maps");
    std::string line, loaded;
    while (std::getline(maps, line))
        if (line.find("/dri/") != std::string::npos || line.find("libLLVM") != std::string::npos) loaded += line + "\n";
    EXPECT_EQ(loaded, "");
    view.close();
}

// The page's process collects its script heap whole at every collection (a
// long answer's garbage outlived the young-only ones) and runs its scripts in
// the interpreter (the compilers' share of its memory was the largest part of
// a streamed answer's peak), unless the user set the engine's choice: the
// settings are in the page's process, which the helper starts, not only in
// the helper.
TEST_F(ConversationViewGui, ThePagesProcessGetsTheEnginesSettingsUnlessTheUserChose) {
    struct Case {
        const char* option;
        const char* users; // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {"JSC_useGenerationalGC", nullptr, "false"},
        {"JSC_useGenerationalGC", "true", "true"},
        {"JSC_useJIT", nullptr, "false"},
        {"JSC_useJIT", "true", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + "=" + (c.users ? c.users : "(unset)"));
        const std::optional<std::string> before =
            std::getenv(c.option) ? std::optional<std::string>(std::getenv(c.option)) : std::nullopt;
        if (c.users) ::setenv(c.option, c.users, 1);
        else ::unsetenv(c.option);
        tk::Interp interp;
        mc::MarkedConversationView view(
            ".",
            {.asset_dir = assets(), .helper = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo-webview"});
        tk::call({"pack", view.path(), "-fill", "both", "-expand", 1});
        show_a_message(view);
        ASSERT_TRUE(pump_until([&] { return view.bridge().ready(); }, 60));
        // The page's process: the helper's child that runs the page.
        std::optional<std::string> seen;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.find("(WebKitWebProces") == std::string::npos) continue;
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent != view.helper_pid()) continue;
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(environ), {}};
            const std::string key = std::string(c.option) + "=";
            for (std::size_t at = 0; at < text.size(); at = text.find('\0', at) + 1) {
                if (text.compare(at, key.size(), key) == 0)
                    seen = text.substr(at + key.size(), text.find('\0', at) - at - key.size());
                if (text.find('\0', at) == std::string::npos) break;
            }
        }
        EXPECT_EQ(seen.value_or("(unset)"), c.expected);
        view.close();
        if (before) ::setenv(c.option, before->c_str(), 1);
        else ::unsetenv(c.option);
    }
}

// An answer's web pictures in the real helper: the view's media server
// fetches them from a loopback site behind TLS (a test CA for
// "pictures.test"); a PNG is drawn, 21 MiB and an SVG leave their text.
TEST_F(ConversationViewGui, AnAnswersWebPicturesComeThroughTheMediaServerWithinTheirBounds) {
    tk::Interp interp;
    testing_support::HttpServer site;
    testing_support::TlsFront tls(site.port(), {"pictures.test"});
    const fs::path red = dir.path() / "red.png";
    testing_support::ChildProcess convert({.argv = {"convert", "-size", "240x160", "xc:#ff0000", red.string()}});
    ASSERT_TRUE(pump_until([&] { return !convert.running(); }, 30));
    std::ifstream in(red, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(png.size(), 8u);
    site.on("GET", "/red.png", testing_support::ScriptedResponse::text(200, png, "image/png"));
    site.on("GET", "/big.png",
            testing_support::ScriptedResponse::text(200, png + std::string(21u << 20, '\0'), "image/png"));
    site.on(
        "GET", "/vector.svg",
        testing_support::ScriptedResponse::text(
            200,
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="160"><rect width="240" height="160" fill="red"/></svg>)",
            "image/svg+xml"));
    mc::MarkedConversationView view(
        ".", {.asset_dir = assets(),
              .helper = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo-webview",
              .picture_fetch = {.limits = {},
                                .reach = {.protocols = "https",
                                          .ca_file = tls.ca_file().string(),
                                          .connect_to = {"pictures.test:443:127.0.0.1:" + std::to_string(tls.port())},
                                          .resolve = {},
                                          .may_connect = testing_support::only_loopback_port(tls.port())}}});
    tk::call({"wm", "geometry", ".", "800x600+0+0"});
    tk::call({"pack", view.path(), "-fill", "both", "-expand", 1});
    show_a_message(view);
    ASSERT_TRUE(pump_until([&] { return view.bridge().ready(); }, 60));
    view.bridge().upsert_message(
        pavo_state::MessageRef(Dict{{"message_id", "a1"},
                                    {"role", "assistant"},
                                    {"content", "图片如下。\n\n![红图](https://pictures.test/red.png)\n\n"
                                                "![大图](https://pictures.test/big.png)\n\n"
                                                "![矢量](https://pictures.test/vector.svg)\n\n结束。"}}));
    tk::settle();
    const int x = static_cast<int>(tk::call({"winfo", "rootx", view.path()}).to_int());
    const int y = static_cast<int>(tk::call({"winfo", "rooty", view.path()}).to_int());
    const int w = static_cast<int>(tk::call({"winfo", "width", view.path()}).to_int());
    const int h = static_cast<int>(tk::call({"winfo", "height", view.path()}).to_int());
    // The red picture is drawn (the page's own colours hold no pure red).
    auto red_pixels = [&](const testing_support::Screenshot& shot) {
        int n = 0;
        for (int yy = y; yy < y + h && yy < shot.height(); yy += 2)
            for (int xx = x; xx < x + w && xx < shot.width(); xx += 2) {
                auto p = shot.pixel(xx, yy);
                if (p.r > 200 && p.g < 40 && p.b < 40) ++n;
            }
        return n;
    };
    testing_support::Screenshot shot;
    EXPECT_TRUE(pump_until(
        [&] {
            shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "web_view_pictures.png");
            return red_pixels(shot) > 2000; // one picture of 240 x 160, counted every other pixel
        },
        60))
        << red_pixels(shot);
    EXPECT_LT(red_pixels(shot), 2 * 120 * 80) << "only the PNG is drawn";
    std::string text;
    EXPECT_TRUE(pump_until(
        [&] {
            text = copy_page_text(view);
            return text.find("🖼️ [大图]") != std::string::npos &&
                   text.find("🖼️ [矢量]") != std::string::npos;
        },
        60))
        << text;
    EXPECT_EQ(text.find("🖼️ [红图]"), std::string::npos) << text;
    std::vector<std::string> asked;
    for (const auto& r : site.requests()) asked.push_back(r.path());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"/big.png", "/red.png", "/vector.svg"}));
}

} // namespace
