// The main window under a real Tk on Xvfb: the shell as the user sees it, the
// close dot, Ctrl+N persisting a session, search over a seeded state and the
// program's smoke-test start.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "ctk/ctk.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_base/text.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "tk/dialogs.h"
#include "pavo_ui/palette.h"
#include "pavo_version/pavo_version.h"
#include "platform_window/window.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tests/support/small_disk.h"
#include "tk/fonts.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "tests/support/temp_names.h"

using namespace pavo_app;
using pavo_app::main_window::App, pavo_app::main_window::Extension, pavo_app::main_window::install_extensions,
    pavo_app::main_window::ui_patches;
using pavo_app::search::search_hint_rows, pavo_app::search::SearchRow;
using pavo_app::window::OwnerWindow, pavo_app::window::unfilled_window_services, pavo_app::window::WindowComponent,
    pavo_app::window::WindowExtensions, pavo_app::window::WindowServices;
using pavo_app::window_state::account_key, pavo_app::window_state::StatePaths;
using pavo_base::Value;
using namespace test_support::gui;

namespace {

// A small disk's mount stays in this process's own mount namespace, made
// before any thread: it is gone with the test program.
const bool own_mounts = [] {
    if (::geteuid() != 0) return false;
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

class MainWindow : public test_support::PavoWindowTest {
protected:
    static void sign_in() { PavoWindowTest::sign_in(42, "token"); }

    // The window on a 1024 × 600 screen under openbox: it fits, and the composer's buttons stay whole.
    void small_screen_window_fits();
    // The program's start-up leaves no service of the window empty.
    void start_up_fills_every_service();
    // Runs `body` in a child process of this test program (a death test's):
    // what it leaves process-wide (a display Tk keeps open, the program's
    // extensions installed) ends with it, not in the next test. Its failures
    // are the test's.
    static void in_own_process(const std::function<void()>& body) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                body();
                std::exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // Gives the keyboard focus to the composer and waits until the window has it.
    static std::string focus_composer(App& app) {
        const std::string box = app.composer().input()->textbox_path();
        focus(box);
        EXPECT_EQ(tk::call({"focus"}).str(), box);
        return box;
    }
};

} // namespace

TEST_F(MainWindow, ShellShowsSidebarSessionsAndChatPageWithChineseTexts) {
    sign_in();
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    EXPECT_FALSE(app.chrome().revealed()) << "hidden until the layout settles";
    reveal(app);
    EXPECT_EQ(app.pages().page(), "chat");
    EXPECT_GE(app.sidebar().row_count(), 1u);
    ASSERT_TRUE(app.conversation().state_file().has_value());
    app.conversation().flush_saves();
    EXPECT_TRUE(fs::exists(*app.conversation().state_file()));

    auto shot = testing_support::take_screenshot(fs::path(::testing::TempDir()) / "main_window_shell.png",
                                                 app.chrome().root()->winfo_id());
    // Sidebar on the left, the darker panel on the right.
    EXPECT_EQ(shot.pixel(4, shot.height() / 2), (testing_support::Rgb{0x2B, 0x2B, 0x2D}));
    EXPECT_EQ(shot.pixel(shot.width() / 2, shot.height() / 2), (testing_support::Rgb{0x18, 0x18, 0x18}));
    // Some text is drawn in the navigation rows (glyphs lighter than the sidebar).
    int bright = 0;
    for (int y = 50; y < 220; ++y)
        for (int x = 30; x < 120; ++x)
            if (shot.pixel(x, y).r > 0x70) ++bright;
    EXPECT_GT(bright, 40);
    app.destroy();
}

TEST_F(MainWindow, CtrlNMakesASessionThatIsInTheStateFileAfterRestart) {
    sign_in();
    std::string new_id;
    fs::path file;
    {
        test_support::ShownWindow on_screen(options());
        App& app = on_screen.app;
        size_t before = app.conversation().app_state().tree().at("sessions").as_list().size();
        tk::call({"event", "generate", focus_composer(app), "<Control-n>"});
        wait_until([&] { return app.conversation().app_state().tree().at("sessions").as_list().size() != before; });
        ASSERT_EQ(app.conversation().app_state().tree().at("sessions").as_list().size(), before + 1);
        new_id = app.conversation().app_state().tree().at("active_session_id").as_string();
        EXPECT_EQ(app.composer().input()->get("1.0", "end"), "\n") << "no line inserted into the composer";
        // Ctrl+N rebuilt the chat page: the next key goes to the new composer
        // once the window has given it the focus.
        tk::call({"event", "generate", focus_composer(app), "<Control-k>"});
        wait_until([&] { return app.pages().page() == "search"; });
        EXPECT_EQ(app.pages().page(), "search");
        file = *app.conversation().state_file();
        app.destroy();
    }
    tk::Interp interp;
    App again(options());
    use_program_composer(again);
    again.build();
    bool found = false;
    for (const pavo_state::ConversationRef s :
         again.conversation().app_state().rows(&pavo_state::AccountState::sessions))
        found |= s.text(&pavo_state::Conversation::id) == new_id;
    EXPECT_TRUE(found) << read_file(file);
    again.destroy();
}

// Saves asked for while the window is still hidden wait until it is shown;
// a flush, a change of account document or closing writes them at once, so
// nothing asked for is lost.
TEST_F(MainWindow, ASaveAskedForBeforeTheWindowIsShownIsWrittenByAFlushOrClose) {
    sign_in();
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "flushed");
        tk::Interp interp;
        App app(options());
        use_program_composer(app);
        app.build();
        ASSERT_FALSE(app.chrome().revealed());
        app.sessions().new_task(); // saves
        const std::string id = app.conversation().app_state().tree().at("active_session_id").as_string();
        if (close) app.destroy();
        else ASSERT_TRUE(app.conversation().flush_saves());
        const std::string text = read_file(*app.conversation().state_file());
        EXPECT_NE(text.find(id), std::string::npos) << text;
        if (!close) {
            // Once shown, a later save is written as before.
            reveal(app);
            app.sessions().new_task();
            const std::string later = app.conversation().app_state().tree().at("active_session_id").as_string();
            ASSERT_TRUE(app.conversation().flush_saves());
            EXPECT_NE(read_file(*app.conversation().state_file()).find(later), std::string::npos);
            app.destroy();
        }
    }
}

// The frame owns the window's dialogs and the steps that wait for it: a step
// queued while the window is hidden runs once it is shown, one queued later
// soon, and none runs once the close has begun; a notice goes to a message
// box while the window lives and reports that none could show after.
TEST_F(MainWindow, StepsWaitForTheShownWindowAndNoStepOrNoticeOutlivesTheClose) {
    for (const bool shown_first : {true, false}) {
        SCOPED_TRACE(shown_first ? "shown, then closed" : "closed while hidden");
        test_support::ScopedDialogs dialogs;
        tk::Interp interp;
        App app(options());
        use_program_composer(app);
        app.build();
        OwnerWindow& owner = app.chrome();
        std::vector<std::string> ran;
        owner.when_shown([&] { ran.push_back("queued hidden"); });
        tk::update();
        EXPECT_TRUE(ran.empty()) << "nothing runs before the window is on the screen";
        if (shown_first) {
            reveal(app);
            EXPECT_TRUE(wait_until([&] { return ran.size() == 1; }));
            owner.when_shown([&] { ran.push_back("queued shown"); });
            EXPECT_TRUE(wait_until([&] { return ran.size() == 2; }));
            EXPECT_TRUE(owner.toast("已保存"));
            EXPECT_EQ(dialogs->texts(), std::vector<std::string>{"已保存"});
        }
        const std::vector<std::string> before_close = ran;
        owner.when_shown([&] { ran.push_back("queued before close"); });
        app.destroy();
        EXPECT_TRUE(owner.destroy_started());
        owner.when_shown([&] { ran.push_back("queued after close"); });
        EXPECT_FALSE(owner.toast("太迟了"));
        tk::update();
        EXPECT_EQ(ran, before_close);
        EXPECT_EQ(dialogs->texts().size(), shown_first ? 1U : 0U);
    }
}

// The one-time move of an earlier edition's data fails (here: its record
// cannot be written, a folder stands where it goes): the window opens all the
// same and says why in its log; the next start tries the move again.
TEST_F(MainWindow, AMigrationThatFailsLeavesTheWindowOpeningAndIsLogged) {
    sign_in();
    const fs::path record = pavo_data::PavoDataPaths::defaults().migration_file();
    fs::create_directories(record / "in-the-way");
    std::vector<std::string> logged;
    App::Options o = options();
    o.log = [&logged](const std::string& line) { logged.push_back(line); };
    tk::Interp interp;
    App app(std::move(o));
    build_and_reveal(app);
    EXPECT_EQ(app.pages().page(), "chat");
    EXPECT_TRUE(app.chrome().revealed());
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.starts_with("[pavo-migration] ");
    })) << ::testing::PrintToString(logged);
    EXPECT_TRUE(fs::is_directory(record)) << "nothing of the user's was removed";
    app.destroy();
}

// Input methods are held off while the window is hidden (every window would
// get an input context, a round trip each) and are back once it is shown:
// typed text reaches the composer.
TEST_F(MainWindow, InputMethodsAreBackOnceTheWindowIsShownAndTypingReachesTheComposer) {
    sign_in();
    tk::Interp interp;
    const bool before = tk::call({"tk", "useinputmethods"}).to_bool();
    App app(options());
    use_program_composer(app);
    app.build();
    EXPECT_FALSE(tk::call({"tk", "useinputmethods"}).to_bool());
    reveal(app);
    EXPECT_EQ(tk::call({"tk", "useinputmethods"}).to_bool(), before);
    const std::string box = focus_composer(app);
    testing_support::ChildProcess typing({.argv = {"xdotool", "type", "--delay", "20", "hello"}});
    wait_until([&] { return app.composer().text() == "hello"; });
    EXPECT_EQ(app.composer().text(), "hello");
    EXPECT_EQ(tk::call({"focus"}).str(), box);
    app.destroy();
}

// The program reads the data folders and the state document while Tk
// starts: the window shows that document and saves to its file.
TEST_F(MainWindow, TheStateReadWhileTheToolkitStartsIsTheOneTheWindowShowsAndSaves) {
    sign_in();
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    const fs::path file = *account_state_file(sp, account_key(Value(billing_client::load_auth())));
    write_file(file,
               R"({"active_session_id": "a", "sessions": [{"id": "a", "title": "早读的会话", "updated_at": 1}]})");
    App::Options o = options();
    o.disk_start = App::read_disk_start(o);
    tk::Interp interp;
    App app(std::move(o));
    use_program_composer(app);
    app.build();
    EXPECT_EQ(app.conversation().state_file(), std::optional<fs::path>(file));
    reveal(app);
    EXPECT_EQ(app.sidebar().shown_titles(), std::vector<std::string>{"*早读的会话"});
    app.sessions().new_task();
    ASSERT_TRUE(app.conversation().flush_saves());
    EXPECT_NE(read_file(file).find(app.conversation().app_state().tree().at("active_session_id").as_string()),
              std::string::npos);
    EXPECT_TRUE(fs::is_directory(paths.data)) << "the data folders were made";
    app.destroy();
}

// A program folder without the demo's files: the window starts without the
// demo conversation and says why on standard output, as the extensions'
// start-up failures are said; nothing of it goes to the diagnostics log.
TEST_F(MainWindow, ADemoThatCannotBeSetUpSaysWhyOnStandardOutput) {
    sign_in();
    std::vector<std::string> logged;
    App::Options o = options();
    o.log = [&logged](const std::string& line) { logged.push_back(line); };
    tk::Interp interp;
    App app(std::move(o));
    ::testing::internal::CaptureStdout();
    use_program_composer(app);
    app.build();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[pavo-media-demo] setup failed: MediaDemoError('测试素材缺失："), std::string::npos) << out;
    for (const std::string& line : logged) EXPECT_EQ(line.find("pavo-media-demo"), std::string::npos) << line;
    reveal(app);
    app.destroy();
}

TEST_F(MainWindow, SearchPageFindsAMessageOfASeededState) {
    sign_in();
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    auto key = account_key(Value(billing_client::load_auth()));
    write_file(*account_state_file(sp, key), R"({"active_session_id": "a", "sessions": [
        {"id": "a", "title": "第一个", "updated_at": 1, "messages": [{"role": "user", "content": "普通的问题"}]},
        {"id": "b", "title": "动物", "updated_at": 2, "messages": [
            {"role": "user", "content": "今天在动物园看到一只紫色的长颈鹿，它很高。"}]}]})");
    tk::Interp interp;
    App app(options());
    skills_page::store::install_skills_page(app.faces());
    build_and_reveal(app);
    app.pages().show_search();
    EXPECT_EQ(app.pages().page(), "search");
    EXPECT_EQ(app.search_page().rows(), search_hint_rows());
    // The query runs on Return (not on each key); a conversation row opens it.
    app.search_page().entry()->insert(0, "长颈鹿");
    const std::string entry = app.search_page().entry()->entry_path();
    tk::call({"focus", "-force", entry});
    wait_until([&] { return tk::call({"focus"}).str() == entry; });
    tk::call({"event", "generate", app.search_page().entry()->entry_path(), "<KeyRelease>"});
    EXPECT_EQ(app.search_page().rows(), search_hint_rows());
    tk::call({"event", "generate", app.search_page().entry()->entry_path(), "<Return>"});
    ASSERT_EQ(app.search_page().rows().size(), 1u);
    EXPECT_EQ(app.search_page().rows()[0], (SearchRow{"对话", "动物", "Chat", "b", true}));
    app.search_page().show_results("不存在的词");
    ASSERT_EQ(app.search_page().rows().size(), 1u);
    EXPECT_EQ(app.search_page().rows()[0].title, "无结果");
    app.search_page().show_results("动物园");
    tk::settle();
    const std::string row = app.search_page().row_frames()[0]->path();
    tk::call({"event", "generate", row, "<Button-1>"});
    EXPECT_EQ(app.pages().page(), "chat");
    EXPECT_EQ(app.conversation().app_state().tree().get("active_session_id"), Value("b"));
    app.pages().show_skills();
    EXPECT_EQ(app.pages().page(), "skills");
    tk::settle();
    testing_support::take_screenshot(fs::path(::testing::TempDir()) / "main_window_skills.png",
                                     app.chrome().root()->winfo_id());
    app.destroy();
}

namespace {

bool has_session(App& app, const std::string& id) {
    for (const pavo_state::ConversationRef s : app.conversation().app_state().rows(&pavo_state::AccountState::sessions))
        if (s.text(&pavo_state::Conversation::id) == id) return true;
    return false;
}

} // namespace

namespace {

// Every label under `path` that shows a conversation's title (not a row's × or …).
void title_labels(const std::string& path, std::vector<std::string>& found) {
    for (const std::string& child : tk::call({"winfo", "children", path}).str_list()) {
        if (tk::call({"winfo", "class", child}).str() == "Label") {
            const std::string text = tk::call({child, "cget", "-text"}).str();
            if (!text.empty() && text != "×" && text != "…") found.push_back(child);
        }
        title_labels(child, found);
    }
}

} // namespace

// A title too long for its row ends whole, its "…" in sight, beside the row's
// × and spinner: the active row and the others, idle and running.
TEST_F(MainWindow, ALongConversationTitleEndsWholeWithItsEllipsisInSight) {
    sign_in();
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    const std::string long_title = "这是一个非常非常长的问题标题，用来看侧栏里的会话行怎样收尾";
    write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
               fmt::format(R"({{"active_session_id": "a", "sessions": [{{"id": "a", "title": "{0}", "updated_at": 3}},
                   {{"id": "b", "title": "{0}", "updated_at": 2}}, {{"id": "c", "title": "{0}", "updated_at": 1}}]}})",
                           long_title));
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "idle");
        for (const char* id : {"a", "b"}) app.sidebar().set_running(id, running);
        tk::settle();
        std::vector<std::string> labels;
        title_labels(app.sidebar().session_list_path(), labels);
        ASSERT_EQ(labels.size(), 3u);
        for (const std::string& label : labels) {
            SCOPED_TRACE(label);
            const std::string shown = tk::call({label, "cget", "-text"}).str();
            EXPECT_TRUE(shown.ends_with("…")) << shown;
            EXPECT_TRUE(long_title.starts_with(shown.substr(0, shown.size() - std::string("…").size()))) << shown;
            // The label asks for no more than it was given: nothing of it is cut.
            EXPECT_LE(tk::call({"winfo", "reqwidth", label}).to_int(), tk::call({"winfo", "width", label}).to_int());
        }
    }
    // Drawn anew (as after a restart, or a click on another row), every row
    // is fitted at once, the highlighted one too: the first frame, drawn
    // before any layout of the new rows, shows the titles the settled rows show.
    for (const char* id : {"a", "b"}) app.sidebar().set_running(id, false);
    tk::settle();
    const std::vector<std::string> settled = app.sidebar().shown_titles();
    app.sidebar().render_sessions();
    EXPECT_EQ(app.sidebar().shown_titles(), settled) << "the first frame's titles";
    std::vector<std::string> labels;
    title_labels(app.sidebar().session_list_path(), labels);
    ASSERT_EQ(labels.size(), 3u);
    for (const std::string& label : labels)
        EXPECT_TRUE(tk::call({label, "cget", "-text"}).str().ends_with("…")) << label;
    // A change of look draws every themed widget anew: the cut titles stay
    // cut, none asks for more room than its row gives it.
    tk::settle();
    ctk::Widget::refresh_all();
    for (const std::string& label : labels) {
        EXPECT_TRUE(tk::call({label, "cget", "-text"}).str().ends_with("…")) << label;
        EXPECT_LE(tk::call({"winfo", "reqwidth", label}).to_int(), tk::call({"winfo", "width", label}).to_int())
            << label;
    }
    app.destroy();
}

namespace {

// The spacing a gridded widget keeps at its left and its right.
std::pair<int, int> grid_padx(const std::string& path) {
    const std::vector<std::string> info = tk::call({"grid", "info", path}).str_list();
    for (size_t i = 0; i + 1 < info.size(); i += 2)
        if (info[i] == "-padx") {
            const auto sides = pavo_base::split_whitespace(info[i + 1]);
            return {std::stoi(std::string(sides.front())), std::stoi(std::string(sides.back()))};
        }
    return {0, 0};
}

} // namespace

// On a screen smaller than the window's least size (1024 x 600 under
// openbox) the window fits the screen, and every control of the program's
// composer (its extensions' media selector and agent selector among them)
// stands whole inside it, the send button's circle too: the user can still
// pick each and send. (The test's own display ends with it; CTest runs each
// test alone.)
// In a child process of its own: Tk keeps a display it has opened until the
// program ends, and this test's small screen ends with the test (the next
// test's interpreter would meet the closed connection and end the program).
TEST_F(MainWindow, OnASmallScreenTheWindowFitsAndTheComposersButtonsStayInside) {
    in_own_process([this] { small_screen_window_fits(); });
}

void MainWindow::small_screen_window_fits() {
    testing_support::XvfbDisplay small(/*always_own=*/true, "1024x600x24");
    testing_support::WindowManager openbox;
    sign_in();
    install_composer_icons();
    test_support::ShownWindow on_screen(options(), [](App& a) { install_extensions(a.faces()); });
    App& app = on_screen.app;
    const std::string root = app.chrome().root()->path();
    ASSERT_TRUE(wait_until([&] { return width(root) > 1 && platform_window::managed_window(root) != 0; }));
    tk::settle();
    const int left = root_x(root), top = root_y(root), right = left + width(root), bottom = top + height(root);
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(right, 1024);
    EXPECT_LE(bottom, 600);
    const std::string send = app.composer().send_button()->path();
    const std::string card = tk::call({"winfo", "parent", send}).str();
    const std::vector<std::string> row = tk::call({"grid", "slaves", card, "-row", 2}).str_list();
    // The program's row: attach, access, media, reasoning, model, agent and send.
    std::vector<std::string> shown;
    for (const std::string& c : row)
        if (width(c) > 8) shown.push_back(c);
    EXPECT_EQ(shown.size(), 7u) << ::testing::PrintToString(row);
    EXPECT_FALSE(widgets_showing(card, "媒体").empty()) << "the media selector is in the row";
    EXPECT_EQ(tk::call({"winfo", "parent", app.composer().agent_menu()->path()}).str(), card);
    int asked = 0;
    for (const std::string& c : row) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(tk::call({"winfo", "ismapped", c}).to_bool());
        const auto [pad_left, pad_right] = grid_padx(c);
        asked += static_cast<int>(tk::call({"winfo", "reqwidth", c}).to_int()) + pad_left + pad_right;
        EXPECT_GE(width(c), tk::call({"winfo", "reqwidth", c}).to_int()) << "cut short";
        // Whole inside every window that holds it (each clips what lies
        // beyond its edges), the window itself included.
        for (std::string holder = card; !holder.empty();
             holder = holder == root ? std::string() : tk::call({"winfo", "parent", holder}).str()) {
            SCOPED_TRACE(holder);
            EXPECT_GE(root_x(c), root_x(holder));
            EXPECT_LE(root_x(c) + width(c), root_x(holder) + width(holder));
            EXPECT_LE(root_y(c) + height(c), root_y(holder) + height(holder));
        }
        EXPECT_LE(root_x(c) + width(c), right);
        EXPECT_LE(root_y(c) + height(c), bottom);
    }
    // The row, each control with its spacing, lies within the card's
    // border, which is drawn on both of its sides.
    const auto card_widget = ctk::Widget::find(card);
    ASSERT_TRUE(card_widget);
    const int border = ctk::opt_int("border_width", card_widget->cget("border_width"));
    EXPECT_GE(border, 1);
    EXPECT_GE(width(card), asked + 2 * border);
    // The send button's circle, its icon, is drawn whole.
    const std::string icon = app.composer().send_button()->text_path();
    const int icon_width =
        static_cast<int>(tk::call({"image", "width", tk::call({icon, "cget", "-image"}).str()}).to_int());
    EXPECT_GE(icon_width, 32);
    const int icon_left = root_x(icon) + (width(icon) - icon_width) / 2;
    EXPECT_GE(icon_left, root_x(card));
    EXPECT_LE(icon_left + icon_width, root_x(card) + width(card) - border);
    screenshot(app, "small_screen_1024x600.png");
    app.destroy();
}

TEST_F(MainWindow, ALongSessionListDrawsWhatAWindowShowsFirstAndTheRestWhenIdle) {
    sign_in();
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    std::string sessions;
    for (int i = 0; i < 200; ++i)
        sessions += (i ? "," : "") + fmt::format(R"({{"id": "s{}", "title": "会话 {}", "updated_at": {}}})", i, i, i);
    write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
               R"({"active_session_id": "s150", "sessions": [)" + sessions + "]}");
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    tk::settle();
    auto titles = app.sidebar().shown_titles();
    ASSERT_EQ(titles.size(), 200u);
    EXPECT_EQ(titles[0], "会话 199") << "most recent first";
    EXPECT_EQ(titles[49], "*会话 150");
    EXPECT_EQ(titles[199], "会话 0");
    // A new rendering draws at once the rows the list shows (40 pixels and 4
    // of gaps each) and the rest when idle.
    const auto shown =
        static_cast<size_t>(tk::call({"winfo", "height", app.sidebar().session_list_path()}).to_int() / 44 + 1);
    ASSERT_GE(shown, 10u);
    app.sidebar().render_sessions();
    EXPECT_LT(app.sidebar().row_count(), 200u);
    EXPECT_GE(app.sidebar().row_count(), shown);
    tk::settle();
    EXPECT_EQ(app.sidebar().row_count(), 200u);
    EXPECT_EQ(app.sidebar().shown_titles(), titles);
    // A rendering asked for while the rest is pending starts over: no row twice.
    app.sidebar().render_sessions();
    app.sidebar().render_sessions();
    tk::settle();
    EXPECT_EQ(app.sidebar().shown_titles(), titles);
    app.destroy();
}

// A title as wide as the row still leaves its row's delete button and
// spinner inside the row, on the highlighted row and on a plain one.
TEST_F(MainWindow, AWideTitleLeavesTheDeleteButtonAndSpinnerInsideTheRow) {
    sign_in();
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    const std::string wide = "一二三四五六七八九十一二三四五"; // 15 characters: shown whole
    write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
               fmt::format(R"({{"active_session_id": "a", "sessions": [{{"id": "a", "title": "{0}", "updated_at": 2}},
                              {{"id": "b", "title": "{0}", "updated_at": 1}}]}})",
                           wide));
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    app.set_conversation_running("a", true);
    app.set_conversation_running("b", true);
    tk::settle();
    int rows = 0;
    for (const std::string& spinner : widget_paths(app.sidebar().session_list_path())) {
        if (!spinner.ends_with(".spinner")) continue;
        ++rows;
        const std::string row = tk::call({"winfo", "parent", spinner}).str();
        SCOPED_TRACE(row);
        const int row_right = root_x(row) + width(row);
        // The plain rows' button is a label, the highlighted row's a themed button.
        std::vector<std::string> parts{spinner};
        for (const std::string& w : widget_paths(row))
            if (w.ends_with(".delete")) parts.push_back(w);
        for (const auto& b : widgets_showing(row, "×")) parts.push_back(b->path());
        ASSERT_GE(parts.size(), 2u) << "the delete button is found";
        for (const std::string& w : parts) {
            EXPECT_TRUE(tk::call({"winfo", "ismapped", w}).to_int()) << w;
            EXPECT_GT(width(w), 10) << w << " keeps its width";
            EXPECT_LE(root_x(w) + width(w), row_right) << w << " ends inside the row";
        }
    }
    EXPECT_EQ(rows, 2);
    app.destroy();
}

// A text box or entry made while the window runs takes the keyboard focus on
// a click's press and again on its release: a press whose other handler moved
// the focus away (a closing pop-up, say) still leaves it in the clicked box.
TEST_F(MainWindow, AClickedTextBoxOrEntryHasTheFocusAfterTheRelease) {
    test_support::ShownWindow on_screen(options(), [](App& a) {
        std::vector<Extension> focus_fix;
        for (const Extension& e : ui_patches())
            if (e.name == "pavo_chat_scroll_focus_layout_patch") focus_fix.push_back(e);
        ASSERT_EQ(focus_fix.size(), 1u);
        install_extensions(a.faces(), focus_fix);
    });
    App& app = on_screen.app;
    auto& content = app.chrome().content();
    auto elsewhere = ctk::CTkButton::create(content, {{"text", "elsewhere"}});
    elsewhere->place({{"x", 10}, {"y", 10}});
    auto entry = ctk::CTkEntry::create(content, {{"width", 200}});
    entry->place({{"x", 10}, {"y", 60}});
    auto box = ctk::CTkTextbox::create(content, {{"width", 200}, {"height", 80}});
    box->place({{"x", 10}, {"y", 110}});
    tk::settle();
    // A press handler bound for every widget runs after the boxes' own.
    tk::bind(
        "all", "<Button-1>",
        [&](const tk::Event&) {
            tk::call({"focus", elsewhere->path()});
        },
        true);
    for (const std::string& inner : {entry->entry_path(), box->textbox_path()}) {
        SCOPED_TRACE(inner);
        focus(elsewhere->path());
        click(inner);
        ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == inner; }));
    }
    tk::call({"bind", "all", "<Button-1>", ""});
    app.destroy();
}

TEST_F(MainWindow, DeletingRemovesTheSessionOnlyAfterTheCloudMemoryIsGone) {
    sign_in();
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
               R"({"active_session_id": "a", "sessions": [
                   {"id": "a", "title": "一", "updated_at": 1, "messages": []},
                   {"id": "b", "title": "二", "updated_at": 2, "messages": []},
                   {"id": "c", "title": "三", "updated_at": 3, "messages": []}]})");
    test_support::ScopedDialogs dialogs;
    dialogs->answer = "yes";
    testing_support::HttpServer server;
    // A route of its own: the window's profile and update requests reach the same server.
    server.on("POST", "/memory/delete-conversation",
              testing_support::ScriptedResponse::json(500, R"({"detail": "down"})"));
    server.on("POST", "/memory/delete-conversation", testing_support::ScriptedResponse::json(200, R"({"ok": true})"));
    write_file(paths.settings / "billing_settings.json", R"({"billing_api_url": ")" + server.base_url() + "\"}");

    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    EXPECT_EQ(app.sidebar().shown_titles(), (std::vector<std::string>{"三", "二", "*一"})) << "most recent first";
    auto wait_done = [&] { wait_until([&] { return app.sidebar().deleting_count() == 0; }); };
    app.sessions().remove("b");
    wait_done();
    EXPECT_TRUE(has_session(app, "b")) << "a failed cloud deletion keeps the session";
    EXPECT_EQ(dialogs->boxes.back().title, "删除失败");
    app.sessions().remove("a");
    wait_done();
    EXPECT_FALSE(has_session(app, "a"));
    EXPECT_EQ(app.conversation().app_state().tree().at("active_session_id").as_string(), "c")
        << "most recent becomes active";
    std::vector<std::string> stored;
    for (const pavo_state::ConversationRef s : app.conversation().app_state().rows(&pavo_state::AccountState::sessions))
        stored.push_back(s.text(&pavo_state::Conversation::id));
    EXPECT_EQ(stored, (std::vector<std::string>{"c", "b"})) << "the stored list is in recency order from then on";
    EXPECT_EQ(app.sidebar().shown_titles(), (std::vector<std::string>{"*三", "二"}));
    app.sessions().select("b");
    EXPECT_EQ(app.sidebar().shown_titles(), (std::vector<std::string>{"三", "*二"}));
    dialogs->answer = "no";
    app.sessions().remove("c");
    EXPECT_TRUE(has_session(app, "c"));
    app.destroy();
    app.conversation().flush_saves();
}

TEST_F(MainWindow, RunningConversationsShowASpinnerAndAChosenWorkspaceIsSaved) {
    sign_in();
    test_support::ScopedDialogs dialogs;
    dialogs->answer = "yes";
    dialogs->folder = (home.home() / "我的项目").string();
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    std::string active = app.conversation().app_state().tree().at("active_session_id").as_string();
    app.set_conversation_running(active, true);
    std::thread([&app] { app.set_conversation_running("elsewhere", true); }).join();
    app.set_conversation_running("   ", true); // no conversation: ignored
    tk::settle();                              // the worker's hand-over is queued: handled here
    int found = 0;
    std::function<void(const std::string&)> walk = [&](const std::string& w) {
        for (const std::string& c : tk::call({"winfo", "children", w}).str_list()) {
            if (c.ends_with(".spinner")) {
                ++found;
                EXPECT_EQ(tk::call({c, "cget", "-background"}).str(), "#37373A") << "active row";
                EXPECT_EQ(tk::call({c, "find", "all"}).str_list().size(), 12u) << "twelve spokes";
            }
            walk(c);
        }
    };
    walk(".");
    EXPECT_EQ(found, 1);
    app.set_conversation_running(active, false);
    found = 0;
    walk(".");
    EXPECT_EQ(found, 0);

    app.pick_workspace();
    EXPECT_EQ(app.conversation().app_state().tree().at("workspace_name").as_string(), "我的项目");
    app.destroy();
    ASSERT_TRUE(app.conversation().flush_saves());
    auto saved = pavo_base::parse_json(read_file(*app.conversation().state_file()));
    EXPECT_EQ(saved->get("workspace_path").as_string(), *dialogs->folder);
}

namespace {

// A component an extension adds: a label in the sidebar.
struct SidebarNote : WindowComponent {
    explicit SidebarNote(App& window) : app(window) {}
    App& app;
    bool built_with_shell = false, closed = false;
    std::shared_ptr<ctk::CTkLabel> label;
    void build() override {
        built_with_shell = app.chrome().built() && app.sidebar().built();
        label = ctk::CTkLabel::create(app.chrome().sidebar_frame(), {{"text", "note"}});
        label->pack({{"side", "bottom"}});
    }
    void close() override { closed = true; }
};

} // namespace

TEST_F(MainWindow, AnExtensionsComponentIsBuiltWithTheShellAndToldWhenTheWindowCloses) {
    tk::Interp interp;
    App app(options());
    auto note = std::make_unique<SidebarNote>(app);
    SidebarNote* seen = note.get();
    install_extensions(app.faces(), {{"test-sidebar-note", [&](WindowExtensions& window) {
                                          window.add_component("note", std::move(note));
                                      }}});
    build_and_reveal(app);
    EXPECT_TRUE(seen->built_with_shell);
    EXPECT_TRUE(seen->label->winfo_ismapped());
    app.destroy();
    EXPECT_TRUE(seen->closed);
}

// The program's start-up (its extensions, the build, a signed-in user) leaves no
// service of the window empty: what the components call is there. (In a
// child process: the extensions, once installed, hold for the program.)
TEST_F(MainWindow, StartUpFillsEveryServiceTheComponentsCall) {
    in_own_process([this] { start_up_fills_every_service(); });
}

void MainWindow::start_up_fills_every_service() {
    sign_in();
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    build_and_reveal(app);
    WindowServices services = app.conversation().services();
    EXPECT_EQ(unfilled_window_services(services), std::vector<std::string_view>{});
    EXPECT_NE(services.agent_runtime(), nullptr);
    EXPECT_TRUE(services.has_state_file());
    EXPECT_EQ(services.window_path(), app.chrome().root()->path());
    // Slots without a built-in fallback.
    EXPECT_TRUE(app.extensions().slots.minimize);
    EXPECT_TRUE(app.extensions().slots.show_chat);
    EXPECT_TRUE(app.extensions().slots.ingest_chat_paths);
    // The chat page's show as the extensions left it, from the outermost in:
    // the one installed last wins.
    EXPECT_EQ(app.extensions().slots.show_chat.order(),
              (std::vector<std::string>{"page_switch", "media_selector", "agent_picker", "marked_chat", "window"}));
    app.destroy();
}

TEST_F(MainWindow, ClickingTheRedDotEndsTheMainLoop) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    auto red = app.chrome().dot("#FF5F57");
    ASSERT_TRUE(red);
    int x = red->winfo_rootx() + red->winfo_width() / 2, y = red->winfo_rooty() + red->winfo_height() / 2;
    bool fallback = false;
    tk::after(20000, [&] {
        fallback = true;
        app.destroy();
    });
    std::thread click([x, y] {
        std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
        (void)std::system(cmd.c_str());
    });
    tk::mainloop();
    click.join();
    EXPECT_FALSE(fallback);
    EXPECT_FALSE(tk::main_window_exists());
}

TEST_F(MainWindow, SmokeTestStartOpensTheWindowAndExitsZero) {
    fs::path exe = fs::path(PAVO_BIN_DIR) / "pavo";
    testing_support::ChildOptions o;
    o.argv = {exe.string()};
    o.env = {{"PAVO_GUI_SMOKE_TEST_MS", "300"}, {"DISPLAY", display()}};
    auto result = testing_support::run_process(o, {}, std::chrono::seconds(60));
    EXPECT_EQ(result.status.code, 0) << result.err;
    EXPECT_TRUE(result.status.exited_normally());
}

// A state file the window cannot use (of the wrong shape, not UTF-8, a folder
// in its place, a file the disk fails to read) is kept aside as it was before
// the first save replaces it, and the window says where it went (once: a
// click on the notice dismisses it).
TEST_F(MainWindow, AStateFileTheWindowCannotUseIsKeptAsideAndTheUserIsTold) {
    sign_in();
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    const fs::path file = *account_state_file(sp, account_key(Value(billing_client::load_auth())));
    const std::string wrong_shape = R"({"sessions": {"a": {"title": "my work", "messages": ["kept"]}}})";
    const std::string not_utf8 = "{\"sessions\": [{\"title\": \"my work \xff\"}]}";
    struct Case {
        std::string name;
        std::function<void()> make;
        std::function<void(const fs::path& aside)> check;
    };
    const std::vector<Case> cases{
        {"wrong shape", [&] { write_file(file, wrong_shape); },
         [&](const fs::path& aside) { EXPECT_EQ(read_file(aside), wrong_shape); }},
        {"not UTF-8", [&] { write_file(file, not_utf8); },
         [&](const fs::path& aside) { EXPECT_EQ(read_file(aside), not_utf8); }},
        {"a folder", [&] { write_file(file / "my work.json", wrong_shape); },
         [&](const fs::path& aside) { EXPECT_EQ(read_file(aside / "my work.json"), wrong_shape); }},
        {"a failing read", [&] { fs::create_symlink("/proc/self/mem", file); },
         [&](const fs::path& aside) { EXPECT_EQ(fs::read_symlink(aside), "/proc/self/mem"); }},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove_all(file.parent_path(), ec);
        fs::create_directories(file.parent_path());
        c.make();
        test_support::ShownWindow on_screen(options());
        App& app = on_screen.app;
        app.conversation().save_state();
        ASSERT_TRUE(app.conversation().flush_saves()) << c.name;
        fs::path aside;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with(file.filename().string() + ".broken-")) aside = e.path();
        ASSERT_FALSE(aside.empty()) << c.name;
        c.check(aside);
        EXPECT_EQ(app.chrome().notice(), "原会话文件无法读取，已原样保留在 " + aside.string() + "（点击关闭）")
            << c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.name;
        EXPECT_EQ(pavo_base::parse_json(read_file(file))->get("workspace_name"), Value("Pavo"))
            << c.name << ": the window saved its own document";
        app.destroy();
    }
}

// The notice of a kept-aside file names a long path: it wraps inside the top
// bar, left of the dots, so the whole name and "（点击关闭）" are on screen at
// the window's width and again after the window is made narrower; a click on
// it dismisses it. On a bare server and under a window manager.
TEST_F(MainWindow, TheKeptAsideNoticeWrapsInsideTheWindowAndFollowsItsWidth) {
    sign_in();
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    const fs::path file = *account_state_file(sp, account_key(Value(billing_client::load_auth())));
    for (const bool openbox : {false, true}) {
        const test_support::BareOrOpenbox desktop(openbox);
        std::error_code ec;
        fs::remove_all(file.parent_path(), ec);
        write_file(file, R"({"sessions": {}})");
        test_support::ShownWindow on_screen(options());
        App& app = on_screen.app;
        const std::string notice = app.chrome().notice();
        ASSERT_TRUE(notice.ends_with("（点击关闭）")) << notice;
        const auto label = find_text(app.chrome().root()->path(), notice);
        ASSERT_TRUE(label);
        const std::string text = label->text_path();
        const std::string dots = app.chrome().dot(pavo_ui::palette::RED)->path();
        const std::string panel = app.chrome().root()->path();
        const std::string bar = app.chrome().topbar()->path();
        // Whole on screen: every line as wide as it asks, left of the dots,
        // inside the top bar (which grows to hold it), on more than one line;
        // the dots whole inside the bar too.
        auto whole = [&] {
            tk::settle();
            const int right = root_x(text) + width(text);
            const int bar_bottom = root_y(bar) + height(bar);
            return tk::call({"winfo", "ismapped", text}).to_bool() &&
                   width(text) >= tk::call({"winfo", "reqwidth", text}).to_int() &&
                   height(text) >= tk::call({"winfo", "reqheight", text}).to_int() && right <= root_x(dots) &&
                   root_y(text) >= root_y(bar) && root_y(text) + height(text) <= bar_bottom &&
                   root_y(dots) >= root_y(bar) && root_y(dots) + height(dots) <= bar_bottom && height(dots) >= 13;
        };
        auto lines = [&] {
            return tk::call({"winfo", "reqheight", text}).to_int() /
                   tk::font_linespace(tk::call({text, "cget", "-font"}).str());
        };
        EXPECT_TRUE(wait_until(whole)) << "x " << root_x(text) << " w " << width(text) << " dots " << root_x(dots);
        EXPECT_GE(lines(), 2) << "the path does not fit on one line at this width";
        const int wide_lines = lines();
        save_screenshot(openbox ? "kept_aside_notice_openbox.png" : "kept_aside_notice.png");

        const int narrower = width(panel) - 100;
        tk::call({"wm", "geometry", panel, fmt::format("{}x{}", narrower, height(panel))});
        EXPECT_TRUE(wait_until([&] { return width(panel) == narrower && whole(); }))
            << "x " << root_x(text) << " w " << width(text) << " dots " << root_x(dots);
        EXPECT_GE(lines(), wide_lines);

        click(text);
        EXPECT_TRUE(wait_until([&] { return app.chrome().notice().empty(); }));
        EXPECT_FALSE(tk::call({"winfo", "ismapped", text}).to_bool());
        // Without the notice the bar is its 34 again.
        EXPECT_TRUE(wait_until([&] { return height(bar) == 34; })) << height(bar);
        app.destroy();
    }
}

// A state file that can be neither read nor moved aside (a folder in its
// place, in a folder that refuses every change) is never written over: the
// window saves nothing to it and says so.
TEST_F(MainWindow, AStateFileThatCannotBeKeptAsideIsNeverWrittenOver) {
    sign_in();
    auto paths = pavo_data::PavoDataPaths::defaults();
    StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    const fs::path file = *account_state_file(sp, account_key(Value(billing_client::load_auth())));
    const std::string inside = R"({"sessions": [{"title": "my work"}]})";
    write_file(file / "my work.json", inside);
    auto chattr = [&](const char* flag) {
        testing_support::ChildOptions o;
        o.argv = {"chattr", flag, file.parent_path().string()};
        return testing_support::run_process(o, {}, std::chrono::seconds(30)).status.code == 0;
    };
    if (!chattr("+i")) GTEST_SKIP() << "an unchangeable folder needs chattr and the right to use it";
    struct Unlock {
        std::function<bool(const char*)> chattr;
        ~Unlock() { chattr("-i"); }
    } unlock{chattr};
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    app.conversation().app_state().set(&pavo_state::AccountState::workspace_name, "changed");
    app.conversation().save_state();
    EXPECT_TRUE(app.conversation().flush_saves());
    EXPECT_EQ(app.chrome().notice(), "原会话文件无法读取，也无法另存；为免覆盖，本次的会话不会保存到 " + file.string());
    EXPECT_EQ(read_file(file / "my work.json"), inside);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{file.filename().string()}) << "nothing written beside it";
    app.destroy();
}

// While saves fail the top bar says so and the snapshot is tried again; the
// notice goes once a save succeeds, and that save holds the latest state.
TEST_F(MainWindow, FailingSavesShowANoticeAndAreRetriedUntilOneSucceeds) {
    sign_in();
    tk::Interp interp;
    App::Options opts = options();
    opts.save_retry_interval = std::chrono::milliseconds(50);
    App app(std::move(opts));
    build_and_reveal(app);
    ASSERT_TRUE(app.conversation().flush_saves());
    ASSERT_TRUE(app.chrome().notice().empty()) << app.chrome().notice();
    // A folder where the file goes makes the save fail: its rename cannot replace it.
    const fs::path file = *app.conversation().state_file();
    fs::rename(file, file.string() + ".before");
    const fs::path& blocker = file;
    fs::create_directories(blocker / "inside");
    app.conversation().app_state().set(&pavo_state::AccountState::workspace_name, "after the failure");
    app.conversation().save_state();
    EXPECT_FALSE(app.conversation().flush_saves());
    wait_until([&] { return !app.chrome().notice().empty(); });
    EXPECT_NE(app.chrome().notice().find("会话无法保存"), std::string::npos) << app.chrome().notice();
    tk::settle();
    testing_support::take_screenshot(fs::path(::testing::TempDir()) / "save_failure_notice.png",
                                     app.chrome().root()->winfo_id());

    fs::remove_all(blocker);
    wait_until([&] { return app.chrome().notice().empty(); });
    EXPECT_TRUE(app.chrome().notice().empty()) << app.chrome().notice();
    EXPECT_NE(read_file(file).find("after the failure"), std::string::npos);
    app.destroy();
}

// A close while a save has failed asks instead of losing what is unsaved:
// 取消 keeps the window (its retries go on); 重试 once the cause is gone
// saves every conversation, the two made since the failure too, and the
// window closes then. A close with nothing failed asks nothing.
TEST_F(MainWindow, ACloseWhileASaveHasFailedAsksAndLosesNoConversation) {
    sign_in();
    test_support::ScopedDialogs dialogs;
    tk::Interp interp;
    App::Options opts = options();
    opts.save_retry_interval = std::chrono::hours(1); // the failure stands until the close retries it
    App app(std::move(opts));
    build_and_reveal(app);
    ASSERT_TRUE(app.conversation().flush_saves());
    const fs::path file = *app.conversation().state_file();
    // A folder where the file goes makes every save fail.
    fs::rename(file, file.string() + ".before");
    fs::create_directories(file / "inside");
    auto conversations = [](const Value& state) { return state.get("sessions").as_list().size(); };
    const std::size_t before = conversations(app.conversation().app_state().tree());
    const std::string root = app.chrome().root()->path();
    for (int i = 0; i < 2; ++i) tk::call({"event", "generate", root, "<Control-n>"});
    ASSERT_EQ(conversations(app.conversation().app_state().tree()), before + 2);
    ASSERT_FALSE(app.conversation().flush_saves());

    dialogs->answer = "cancel";
    app.close();
    EXPECT_FALSE(app.chrome().destroy_started()) << "the window closed with conversations unsaved";
    ASSERT_EQ(dialogs->boxes.size(), 1U);
    EXPECT_EQ(dialogs->boxes[0].title, "会话尚未保存");
    EXPECT_NE(dialogs->boxes[0].text.find(file.string()), std::string::npos) << dialogs->boxes[0].text;
    EXPECT_NE(dialogs->boxes[0].text.find("重试"), std::string::npos) << dialogs->boxes[0].text;

    fs::remove_all(file);
    dialogs->answer = "retry";
    app.close();
    EXPECT_TRUE(app.chrome().destroy_started());
    EXPECT_EQ(dialogs->boxes.size(), 2U);
    const auto saved = pavo_base::parse_json(read_file(file));
    ASSERT_TRUE(saved) << read_file(file);
    EXPECT_EQ(conversations(*saved), before + 2);
}

// A save that first fails during the close itself, once the close found
// nothing failing and the window has gone (a real full disk), loses
// nothing: its conversations are kept aside, in a file of the user's alone,
// and the next start takes them back, says so in the bar, and saves them to
// the state file once there is room. A later start finds nothing to take.
TEST_F(MainWindow, ASaveThatFirstFailsAtTheCloseIsTakenBackAtTheNextStart) {
    if (!own_mounts) GTEST_SKIP() << "mounting the small disk takes root";
    test_support::SmallDisk disk(pavo_data::PavoDataPaths::defaults().root, "8m");
    ASSERT_TRUE(disk.mounted());
    testing_support::TempDir elsewhere;
    testing_support::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("TMPDIR", elsewhere.path().string());
    sign_in();
    auto conversations = [](const Value& state) { return state.get("sessions").as_list().size(); };
    std::size_t made = 0;
    fs::path file;
    {
        tk::Interp interp;
        App::Options opts = options();
        opts.save_retry_interval = std::chrono::hours(1);
        App app(std::move(opts));
        build_and_reveal(app);
        ASSERT_TRUE(app.conversation().flush_saves());
        file = *app.conversation().state_file();
        disk.fill();
        for (int i = 0; i < 2; ++i) tk::call({"event", "generate", app.chrome().root()->path(), "<Control-n>"});
        made = conversations(app.conversation().app_state().tree());
        // What the red dot does once the close's check has passed.
        app.destroy();
    }
    const auto on_disk = pavo_base::parse_json(read_file(file));
    ASSERT_TRUE(on_disk);
    ASSERT_EQ(conversations(*on_disk) + 2, made) << "the disk took the last saves after all";
    const std::vector<fs::path> places = pavo_app::window_state::unsaved_places(file);
    const auto kept = std::ranges::find_if(places, [](const fs::path& p) { return fs::exists(p); });
    ASSERT_NE(kept, places.end()) << "nothing was kept aside";
    EXPECT_EQ(kept->parent_path().parent_path(), elsewhere.path()) << "kept on the full disk?";
    EXPECT_EQ(fs::status(*kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(kept->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    disk.make_room();
    {
        tk::Interp interp;
        App app(options());
        build_and_reveal(app);
        EXPECT_EQ(conversations(app.conversation().app_state().tree()), made);
        EXPECT_EQ(app.chrome().notice(), "上次关闭时未能保存的会话已从 " + kept->string() + " 恢复（点击关闭）");
        ASSERT_TRUE(app.conversation().flush_saves());
        const auto saved = pavo_base::parse_json(read_file(file));
        ASSERT_TRUE(saved);
        EXPECT_EQ(conversations(*saved), made);
        app.destroy();
    }
    {
        tk::Interp interp;
        App app(options());
        build_and_reveal(app);
        EXPECT_EQ(app.chrome().notice(), "");
        EXPECT_EQ(conversations(app.conversation().app_state().tree()), made);
        app.destroy();
    }
    EXPECT_FALSE(fs::exists(*kept)) << "the copy the state file holds again stays";
}

// A close with nothing failed is at once, asking nothing.
TEST_F(MainWindow, ACloseWithEverySaveWrittenAsksNothing) {
    sign_in();
    test_support::ScopedDialogs dialogs;
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    tk::call({"event", "generate", app.chrome().root()->path(), "<Control-n>"});
    app.close();
    EXPECT_TRUE(app.chrome().destroy_started());
    EXPECT_TRUE(dialogs->boxes.empty());
}

// The document service is set up with the window and again at every change of
// account: each set-up starts its own verification.
TEST_F(MainWindow, TheDocumentServiceIsSetUpAtBuildAndAgainForEachAccount) {
    sign_in();
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ASSERT_TRUE(app.document_feature().health()) << "the quick report";
    EXPECT_FALSE(app.document_feature().health()->supported_extensions.empty());
    for (int round = 0; round < 3; ++round) app.document_feature().init();
    wait_until([&] { return app.document_feature().health().has_value(); });
    EXPECT_TRUE(app.document_feature().health().has_value());
    app.destroy();
}

// The Office check of a set-up may take long (up to two minutes): a later
// set-up starts its own at once, beside it, and the window's thread never waits.
TEST_F(MainWindow, ASecondDocumentSetUpNeverWaitsForTheOfficeCheckBeforeIt) {
    testing_support::TempDir dir;
    // A packaged layout in the window's program folder, with an Office tool
    // whose version check holds until the test lets it go (or a minute passed).
    pavo_version::set_packaging_flag(true);
    const fs::path tool = options().app_dir / "runtime" / "tools" / "officecli" / "bin" / "officecli";
    struct Restore {
        fs::path tool;
        ~Restore() {
            std::error_code ec;
            fs::remove(tool, ec);
            pavo_version::set_packaging_flag(std::nullopt);
        }
    } restore{tool};
    const fs::path started = dir.path() / "started", release = dir.path() / "release";
    write_file(tool, "#!/bin/sh\necho $$ >> '" + started.string() + "'\ni=0\nwhile [ ! -e '" + release.string() +
                         "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\necho 9.9.9\n");
    fs::permissions(tool, fs::perms::owner_all);
    auto checks = [&] {
        std::vector<pid_t> pids;
        std::ifstream in(started);
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        return pids;
    };
    auto running = [](pid_t pid) { return ::kill(pid, 0) == 0; };

    sign_in();
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    wait_until([&] { return checks().size() == 1; });
    ASSERT_EQ(checks().size(), 1u) << "the window's own set-up checks the Office tool";
    app.document_feature().init();
    wait_until([&] { return checks().size() == 2; });
    const auto pids = checks();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(running(pids[0])) << "the second check began while the first still ran";
    write_file(release, "");
    wait_until([&] {
        return app.document_feature().health() && app.document_feature().health()->officecli.version == "9.9.9";
    });
    ASSERT_TRUE(app.document_feature().health());
    EXPECT_EQ(app.document_feature().health()->officecli.version, "9.9.9");
    app.destroy();
}
