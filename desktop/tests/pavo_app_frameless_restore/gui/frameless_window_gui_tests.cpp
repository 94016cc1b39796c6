// The frameless main window under a real window manager: dragging by the top
// bar keeps the pointer's offset, the font hook reaches each text widget, the
// minimise dot leaves the window iconic with its taskbar identity, and
// activating it brings it back frameless, focused and opaque without a partly
// painted frame on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "ctk/ctk.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/settings/settings_page.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/font_hook/font_hook.h"
#include "pavo_app/frameless_restore/frameless_restore.h"
#include "platform_window/window.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/timers.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::main_window::install_extensions;
using namespace std::chrono_literals;
namespace restore = pavo_app::frameless_restore;
using namespace test_support::gui;

namespace {

testing_support::ProcessResult run(std::vector<std::string> argv) {
    return testing_support::run_process({.argv = std::move(argv)}, {}, std::chrono::seconds(20));
}

class FramelessWindowGui : public test_support::PavoWindowTest {
protected:
    std::unique_ptr<testing_support::WindowManager> wm;
    std::unique_ptr<testing_support::ChildProcess> compositor;

    void SetUp() override {
        PavoWindowTest::SetUp();
        billing_client::detail::set_session_auth(pavo_base::Dict());
        wm = std::make_unique<testing_support::WindowManager>();
    }
    void TearDown() override {
        compositor.reset();
        wm.reset();
        billing_client::detail::set_session_auth(pavo_base::Dict());
    }

    // Runs an X tool while the window keeps handling its events.
    static void xtool(std::vector<std::string> argv) { run_x_tool(std::move(argv), false); }
    static std::string hex(unsigned long id) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%lx", id);
        return buf;
    }
    static std::string wm_state(App& app) {
        return run({"xprop", "-id", hex(platform_window::managed_window(app.chrome().root()->path())), "WM_STATE"}).out;
    }
    // Asks the window manager to show the window, as a taskbar click does,
    // again when a busy manager has not done it within a few seconds.
    static bool activate(App& app) {
        const std::string root = app.chrome().root()->path();
        for (int attempt = 0; attempt < 4; ++attempt) {
            xtool({"xdotool", "windowactivate", hex(platform_window::managed_window(root))});
            if (wait_until([&] { return !platform_window::is_iconic(root); }, 5s)) return true;
        }
        return false;
    }
    // The same request, sent while the window handles none of its events,
    // which it then handles only until it is shown: its restore has begun
    // and has not ended (the series lasts a few tens of milliseconds, less
    // than a busy machine takes to end the X tool while the window runs).
    static bool begin_restore(App& app) {
        const std::string root = app.chrome().root()->path();
        for (int attempt = 0; attempt < 4; ++attempt) {
            run({"xdotool", "windowactivate", hex(platform_window::managed_window(root))});
            if (test_support::gui::wait_until([&] { return !platform_window::is_iconic(root); }, 5s, 1)) return true;
        }
        return false;
    }
    void drag_keeps_the_grabbed_point_under_the_pointer();
    static double alpha(App& app) {
        return tk::call({"wm", "attributes", app.chrome().root()->path(), "-alpha"}).to_double();
    }
};

// Press, move in steps, release: after each step the grabbed point is under
// the pointer again, the first step as much as the last; while maximised a
// drag moves nothing.
void FramelessWindowGui::drag_keeps_the_grabbed_point_under_the_pointer() {
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    build_and_reveal(app);
    auto bar = app.chrome().topbar();
    ASSERT_TRUE(bar);
    const int press_x = bar->winfo_rootx() + 40, press_y = bar->winfo_rooty() + bar->winfo_height() / 2;
    const int off_x = press_x - app.chrome().root()->winfo_x(), off_y = press_y - app.chrome().root()->winfo_y();
    xtool({"xdotool", "mousemove", std::to_string(press_x), std::to_string(press_y), "mousedown", "1"});
    const std::pair<int, int> steps[] = {{press_x + 100, press_y}, {press_x + 100, press_y + 60}, {800, 500}};
    for (const auto& [x, y] : steps) {
        xtool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        const bool followed = wait_until(
            [&] { return app.chrome().root()->winfo_x() == x - off_x && app.chrome().root()->winfo_y() == y - off_y; },
            5s);
        EXPECT_TRUE(followed) << "pointer at " << x << "," << y << ": window at " << app.chrome().root()->winfo_x()
                              << "," << app.chrome().root()->winfo_y() << ", expected " << x - off_x << ","
                              << y - off_y;
        // The pointer itself is where it was moved: nobody warped it.
        EXPECT_EQ(tk::call({"winfo", "pointerxy", "."}).str(), std::to_string(x) + " " + std::to_string(y));
    }
    xtool({"xdotool", "mouseup", "1"});
    // After the release the window stays where the drag left it.
    tk::pump(200);
    EXPECT_EQ(app.chrome().root()->winfo_x(), 800 - off_x);
    EXPECT_EQ(app.chrome().root()->winfo_y(), 500 - off_y);

    tk::pump(800); // the next press is no double click
    app.chrome().toggle_maximize();
    tk::settle();
    const int max_x = app.chrome().root()->winfo_x(), max_y = app.chrome().root()->winfo_y();
    const int px = bar->winfo_rootx() + 40, py = bar->winfo_rooty() + bar->winfo_height() / 2;
    xtool({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "mousedown", "1", "mousemove", "900", "600",
           "mouseup", "1"});
    tk::pump(200);
    EXPECT_EQ(app.chrome().root()->winfo_x(), max_x);
    EXPECT_EQ(app.chrome().root()->winfo_y(), max_y);
    app.destroy();
}

TEST_F(FramelessWindowGui, DraggingTheTopBarKeepsThePointersOffsetAndDoesNothingWhileMaximised) {
    drag_keeps_the_grabbed_point_under_the_pointer();
}

TEST_F(FramelessWindowGui, OnABareServerDraggingTheTopBarKeepsThePointersOffsetToo) {
    wm.reset();
    drag_keeps_the_grabbed_point_under_the_pointer();
}

TEST_F(FramelessWindowGui, AFontGivenAsATupleReachesEachTextWidgetThroughTheHookOnce) {
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    int seen = 0;
    for (const char* kind : pavo_app::font_hook::FONT_BUMPED_KINDS)
        ctk::add_option_hook(kind, [&seen](ctk::Options& o) {
            for (auto& [name, value] : o)
                if (name == "font") ++seen;
        });
    build_and_reveal(app);
    seen = 0;
    const ctk::Font font{"Noto Sans CJK SC", 10, "bold"};
    auto label = ctk::CTkLabel::create(*app.chrome().root(), {{"text", "字"}, {"font", font}});
    auto button = ctk::CTkButton::create(*app.chrome().root(), {{"text", "按钮"}, {"font", font}});
    auto menu =
        ctk::CTkOptionMenu::create(*app.chrome().root(), {{"values", std::vector<std::string>{"a"}}, {"font", font}});
    EXPECT_EQ(seen, 3); // once per construction, an option menu included
    EXPECT_EQ(std::get<ctk::Font>(label->cget("font")), font);
    EXPECT_EQ(std::get<ctk::Font>(button->cget("font")), font);
    auto plain = ctk::CTkLabel::create(*app.chrome().root(), {{"text", "无字体"}});
    EXPECT_EQ(seen, 3);
    app.destroy();
}

TEST_F(FramelessWindowGui, TheMinimiseDotLeavesTheWindowIconicAndActivatingItBringsItBackWhole) {
    compositor = std::make_unique<testing_support::ChildProcess>(testing_support::ChildOptions{.argv = {"xcompmgr"}});
    tk::Interp interp;
    App app(options());
    // The window extensions each say so as they are installed, in order.
    const std::string out = install_extensions_failing(app, "");
    std::size_t at = 0;
    for (const char* line :
         {"[pavo-window-transition-taskbar-v5] installed\n", "[pavo-recharge-entry-v15-payment-qr] installed\n",
          "[pavo-native-minimize-frameless-v7] installed\n", "[pavo-restore-atomic-redraw-v8] installed\n"}) {
        const std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << out;
        at = found + 1;
    }
    build_and_reveal(app);
    tk::pump(300); // the repairs after construction
    const std::string root = app.chrome().root()->path();
    auto dot = app.chrome().dot("#FFBD2E");
    ASSERT_TRUE(dot);
    // The points sampled in each picture: the sidebar, the panel, the top bar.
    const int wx = app.chrome().root()->winfo_rootx(), wy = app.chrome().root()->winfo_rooty();
    const std::vector<std::pair<int, int>> points{
        {wx + 60, wy + 300}, {wx + 600, wy + 300}, {wx + 400, wy + 20}, {wx + 130, wy + 600}, {wx + 900, wy + 450}};
    auto sample = [&](const testing_support::Screenshot& shot) {
        std::vector<testing_support::Rgb> colours;
        for (auto [x, y] : points) colours.push_back(shot.pixel(x, y));
        return colours;
    };
    const auto before =
        sample(testing_support::take_screenshot(testing_support::screenshot_dir() / "restore_before.png"));

    xtool({"xdotool", "mousemove", std::to_string(dot->winfo_rootx() + 6), std::to_string(dot->winfo_rooty() + 6),
           "click", "1"});
    ASSERT_TRUE(wait_until([&] { return wm_state(app).find("Iconic") != std::string::npos; }));
    EXPECT_TRUE(platform_window::is_iconic(root));
    EXPECT_TRUE(restore::restore_state(app.faces()).pending);
    EXPECT_TRUE(restore::restore_state(app.faces()).covered);
    EXPECT_EQ(alpha(app), 0.0);
    // What the screen shows with the window away: the desktop behind it.
    const auto desktop =
        sample(testing_support::take_screenshot(testing_support::screenshot_dir() / "restore_iconic.png"));
    const std::string listed = run({"wmctrl", "-lx"}).out;
    EXPECT_NE(listed.find("pavo.Pavo.Desktop"), std::string::npos) << listed;
    // A second minimise while iconic changes nothing.
    const long token = restore::restore_state(app.faces()).token;
    app.minimize();
    EXPECT_EQ(restore::restore_state(app.faces()).token, token);

    // Pictures are taken side by side with the restore.
    std::atomic<bool> stop{false};
    std::vector<testing_support::Screenshot> shots;
    std::thread camera([&] {
        for (int i = 0; !stop && i < 12; ++i) {
            try {
                shots.push_back(testing_support::take_screenshot(testing_support::screenshot_dir() /
                                                                 ("restore_during_" + std::to_string(i) + ".png")));
            } catch (const std::exception&) {}
        }
    });
    // Restored once nothing is pending and the cover is gone (on a busy machine it lifts a little later).
    const bool restored = activate(app) && wait_until([&] {
                              const auto state = restore::restore_state(app.faces());
                              return !state.pending && !state.covered;
                          });
    tk::pump(150);
    stop = true;
    camera.join();
    ASSERT_TRUE(restored) << wm_state(app) << " / " << tk::call({"wm", "state", root}).str() << " pending "
                          << restore::restore_state(app.faces()).pending << " covered "
                          << restore::restore_state(app.faces()).covered << " iconic "
                          << platform_window::is_iconic(root) << " alpha " << alpha(app) << " series "
                          << restore::frameless_flags(app.extensions())->series_running << " token "
                          << restore::restore_state(app.faces()).token;
    EXPECT_FALSE(platform_window::is_iconic(root));
    EXPECT_TRUE(platform_window::frameless(root));
    EXPECT_EQ(alpha(app), 1.0);
    EXPECT_FALSE(restore::restore_state(app.faces()).covered);
    EXPECT_FALSE(tk::call({"focus"}).str().empty());
    const auto after =
        sample(testing_support::take_screenshot(testing_support::screenshot_dir() / "restore_after.png"));
    EXPECT_EQ(after, before);
    // Each picture shows the desktop behind a transparent window, the even
    // cover, or the finished window: never a mixture.
    const std::vector<testing_support::Rgb> cover(points.size(), {0x18, 0x18, 0x18});
    for (const auto& shot : shots) {
        auto seen = sample(shot);
        EXPECT_TRUE(seen == cover || seen == desktop || seen == after) << shot.png();
    }
    app.destroy();
}

TEST_F(FramelessWindowGui, AMinimiseDuringARestoreOwnsTheNextRestore) {
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    build_and_reveal(app);
    tk::pump(300);
    const std::string root = app.chrome().root()->path();
    app.minimize();
    ASSERT_TRUE(wait_until(
        [&] { return platform_window::is_iconic(root) && wm_state(app).find("Iconic") != std::string::npos; }));
    const long first = restore::restore_state(app.faces()).token;
    // The restore has begun (the window is shown, still covered): minimise again.
    ASSERT_TRUE(begin_restore(app));
    EXPECT_TRUE(restore::restore_state(app.faces()).covered);
    app.minimize();
    EXPECT_EQ(restore::restore_state(app.faces()).token, first + 1);
    ASSERT_TRUE(wait_until([&] { return wm_state(app).find("Iconic") != std::string::npos; }));
    // The first restore's remaining steps do nothing: still transparent and covered.
    tk::pump(300);
    EXPECT_TRUE(restore::restore_state(app.faces()).pending);
    EXPECT_TRUE(restore::restore_state(app.faces()).covered);
    EXPECT_EQ(alpha(app), 0.0);
    ASSERT_TRUE(activate(app));
    ASSERT_TRUE(wait_until([&] { return !restore::restore_state(app.faces()).pending; }));
    EXPECT_EQ(alpha(app), 1.0);
    EXPECT_TRUE(platform_window::frameless(root));
    EXPECT_FALSE(restore::restore_state(app.faces()).covered);
    app.destroy();
}

} // namespace
