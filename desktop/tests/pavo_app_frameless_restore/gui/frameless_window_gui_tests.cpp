// The frameless main window under a real window manager: dragging by the top
// bar keeps the pointer's offset, the minimise dot leaves the window iconic
// with its taskbar identity, and activating it brings it back frameless,
// focused and opaque without a partly painted frame on the screen.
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
#include "pavo_app/page_switch/page_switch.h"
#include "platform_window/window.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/timers.h"
#include "tk/tk.h"

using namespace pavo_app;
using namespace std::chrono_literals;
namespace restore = pavo_app::frameless_restore;
namespace page_switch = pavo_app::page_switch;
using namespace test_support::gui;

namespace {

testing_support::ProcessResult run(std::vector<std::string> argv) {
    return testing_support::run_process({.argv = std::move(argv)}, {}, std::chrono::seconds(20));
}

class WindowFixesGui : public test_support::PavoWindowTest {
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
void WindowFixesGui::drag_keeps_the_grabbed_point_under_the_pointer() {
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    pavo_app::install_chat_view(app.faces());
    pavo_app::install_access_composer(app.faces());
    app.build();
    reveal(app);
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

TEST_F(WindowFixesGui, DraggingTheTopBarKeepsThePointersOffsetAndDoesNothingWhileMaximised) {
    drag_keeps_the_grabbed_point_under_the_pointer();
}

TEST_F(WindowFixesGui, OnABareServerDraggingTheTopBarKeepsThePointersOffsetToo) {
    wm.reset();
    drag_keeps_the_grabbed_point_under_the_pointer();
}

TEST_F(WindowFixesGui, AFontGivenAsATupleReachesEachTextWidgetThroughTheHookOnce) {
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    int seen = 0;
    for (const char* kind : pavo_app::font_hook::FONT_BUMPED_KINDS)
        ctk::add_option_hook(kind, [&seen](ctk::Options& o) {
            for (auto& [name, value] : o)
                if (name == "font") ++seen;
        });
    pavo_app::install_chat_view(app.faces());
    pavo_app::install_access_composer(app.faces());
    app.build();
    reveal(app);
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

TEST_F(WindowFixesGui, TheMinimiseDotLeavesTheWindowIconicAndActivatingItBringsItBackWhole) {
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
    pavo_app::install_chat_view(app.faces());
    pavo_app::install_access_composer(app.faces());
    app.build();
    reveal(app);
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

TEST_F(WindowFixesGui, AMinimiseDuringARestoreOwnsTheNextRestore) {
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    pavo_app::install_chat_view(app.faces());
    pavo_app::install_access_composer(app.faces());
    app.build();
    reveal(app);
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

namespace {

class PageSwitchGui : public test_support::PavoWindowTest {
protected:
    void SetUp() override {
        PavoWindowTest::SetUp();
        billing_client::detail::set_session_auth(pavo_base::Dict());
    }
    // Polls finely: the tests watch a cover that stands for a few frames.
    template <class F>
    static bool wait_until(F done, std::chrono::milliseconds limit = test_support::gui::kStepLimit) {
        return test_support::gui::wait_until(done, limit, 2);
    }
    void new_page_shows_above_its_cover();
    static std::vector<std::string> children(App& app) {
        return tk::call({"winfo", "children", app.chrome().content().path()}).str_list();
    }
    // The window with every extension, built and shown.
    static void start(App& app) {
        install_extensions(app.faces());
        build_and_reveal(app);
    }
    using Spots = std::vector<std::pair<int, int>>;
    using Look = std::vector<testing_support::Rgb>;
    static Look sample(const testing_support::Screenshot& shot, const Spots& spots) {
        Look out;
        for (auto [x, y] : spots) out.push_back(shot.pixel(x, y));
        return out;
    }
    // Up to `most` pictures taken side by side with `action`.
    static std::vector<testing_support::Screenshot> film(const std::string& name, int most,
                                                         const std::function<void()>& action) {
        std::atomic<bool> stop{false};
        std::vector<testing_support::Screenshot> shots;
        std::thread camera([&] {
            for (int i = 0; !stop && i < most; ++i) {
                try {
                    shots.push_back(testing_support::take_screenshot(testing_support::screenshot_dir() /
                                                                     (name + std::to_string(i) + ".png")));
                } catch (const std::exception&) {}
            }
        });
        action();
        stop = true;
        camera.join();
        return shots;
    }
    // Each picture shows at the spots the even cover or one finished page.
    static void expect_cover_or_finished(const std::vector<testing_support::Screenshot>& shots, const Spots& spots,
                                         const std::vector<Look>& finished) {
        const Look cover(spots.size(), {0x18, 0x18, 0x18});
        ASSERT_FALSE(shots.empty());
        for (const auto& shot : shots) {
            const Look seen = sample(shot, spots);
            const bool known = seen == cover || std::find(finished.begin(), finished.end(), seen) != finished.end();
            EXPECT_TRUE(known) << shot.png() << " " << ::testing::PrintToString(seen);
        }
    }
};

// A change of page is built behind the cover, which goes once the page is
// laid out; the chat page comes back as the same frame, the search page is
// destroyed by the next change, and staying on a page puts up no cover.
TEST_F(PageSwitchGui, PageChangesRunBehindACoverThatGoesAndKeepTheChatPage) {
    tk::Interp interp;
    App app(options());
    start(app);
    const auto chat_pages = children(app);
    ASSERT_FALSE(chat_pages.empty());
    const std::string& chat = chat_pages.front();

    app.pages().show_search();
    EXPECT_EQ(app.pages().page(), "search");
    EXPECT_TRUE(page_switch::page_switch_covered(app.extensions())) << "the new page is still behind its cover";
    ASSERT_TRUE(wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s));
    std::string search;
    for (const std::string& child : children(app))
        if (child != chat) search = child;
    ASSERT_FALSE(search.empty());
    EXPECT_FALSE(tk::call({"winfo", "ismapped", chat}).to_bool());

    app.extensions().slots.show_chat();
    EXPECT_TRUE(page_switch::page_switch_covered(app.extensions()));
    ASSERT_TRUE(wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s));
    tk::settle();
    EXPECT_EQ(children(app).front(), chat) << "the chat page is the same frame";
    EXPECT_TRUE(tk::call({"winfo", "ismapped", chat}).to_bool());
    EXPECT_FALSE(tk::call({"winfo", "exists", search}).to_bool()) << "the search page went with the change";

    app.extensions().slots.show_chat(); // already there: no cover
    EXPECT_FALSE(page_switch::page_switch_covered(app.extensions()));
    app.destroy();
}

} // namespace

namespace {

// The new page is raised above its cover once laid out: while the cover
// still stands underneath (its timer has not run), the screen shows the
// finished page, and the cover then goes from under it.
TEST_F(PageSwitchGui, TheNewPageShowsAboveItsCoverWhileTheCoverStillStands) {
    new_page_shows_above_its_cover();
}

class PageSwitchGuiUnderOpenbox : public test_support::UnderOpenbox<PageSwitchGui> {};

TEST_F(PageSwitchGuiUnderOpenbox, TheNewPageShowsAboveItsCoverWhileTheCoverStillStands) {
    new_page_shows_above_its_cover();
}

void PageSwitchGui::new_page_shows_above_its_cover() {
    tk::Interp interp;
    App app(options());
    start(app);
    ctk::CTkFrame& content = const_cast<ctk::CTkFrame&>(app.chrome().content());
    const int x = content.winfo_rootx(), y = content.winfo_rooty();
    const int w = content.winfo_width(), h = content.winfo_height();
    Spots points;
    for (int i = 1; i < 10; ++i)
        for (int j = 1; j < 8; ++j) points.emplace_back(x + w * i / 10, y + h * j / 8);
    auto picture = [&](const std::string& name) {
        return sample(testing_support::take_screenshot(testing_support::screenshot_dir() / (name + ".png")), points);
    };
    auto settled = [&] {
        EXPECT_TRUE(wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s));
        tk::pump(60);
        tk::settle();
    };
    app.pages().show_search();
    settled();
    const Look search = picture("page_over_cover_search");
    app.extensions().slots.show_chat();
    settled();
    const Look chat = picture("page_over_cover_chat");
    ASSERT_NE(search, chat) << "the two pages differ at the spots";

    // No event runs between the change and the picture: the cover's timer waits.
    app.pages().show_search();
    ASSERT_TRUE(page_switch::page_switch_covered(app.extensions()));
    const std::vector<std::string> stacked = children(app); // lowest first
    ASSERT_GE(stacked.size(), 2u);
    const auto cover = std::find_if(stacked.begin(), stacked.end(),
                                    [](const std::string& c) { return c.find(PAGE_COVER_NAME) != std::string::npos; });
    ASSERT_NE(cover, stacked.end());
    EXPECT_NE(cover, std::prev(stacked.end())) << "a page lies above the cover";
    const Look seen = picture("page_over_cover_during");
    ASSERT_TRUE(page_switch::page_switch_covered(app.extensions())) << "the picture was taken while the cover stood";
    EXPECT_EQ(seen, search) << "the finished search page is on screen above its cover";
    settled();
    EXPECT_EQ(picture("page_over_cover_after"), search);
    app.destroy();
}

} // namespace

namespace {

// Pictures taken side by side with page changes show, in the content area,
// either the even cover or a finished page: never one half drawn.
TEST_F(PageSwitchGui, PicturesDuringPageChangesShowTheCoverOrAFinishedPage) {
    tk::Interp interp;
    App app(options());
    start(app);
    ctk::CTkFrame& content = const_cast<ctk::CTkFrame&>(app.chrome().content());
    const int x = content.winfo_rootx(), y = content.winfo_rooty();
    const int w = content.winfo_width(), h = content.winfo_height();
    // Background spots of the content area, away from text boxes and their cursors.
    const Spots points{
        {x + 12, y + 12}, {x + w - 12, y + 12}, {x + w / 2, y + 40}, {x + 12, y + h / 2}, {x + w - 12, y + h / 3}};
    auto settled = [&](const std::string& name) {
        EXPECT_TRUE(wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s));
        tk::pump(60);
        tk::settle();
        return sample(testing_support::take_screenshot(testing_support::screenshot_dir() / ("switch_" + name + ".png")),
                      points);
    };
    std::vector<Look> finished;
    finished.push_back(settled("chat"));
    app.pages().show_search();
    finished.push_back(settled("search"));
    app.extensions().slots.show_chat();
    tk::pump(60);

    const auto shots = film("switch_during_", 16, [&] {
        for (int round = 0; round < 4; ++round) {
            app.pages().show_search();
            wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s);
            tk::pump(40);
            app.extensions().slots.show_chat();
            wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s);
            tk::pump(40);
        }
    });
    expect_cover_or_finished(shots, points, finished);
    app.destroy();
}

} // namespace

namespace {

// The changes between the chat, settings and skills pages, which bring other
// colours into the content area, are painted under the cover: pictures taken
// side by side show the cover or one finished page, and afterwards the content
// area and the page shown are in the panel colour with square corners.
TEST_F(PageSwitchGui, ChangesToTheSettingsAndSkillsPagesArePaintedUnderTheCover) {
    tk::Interp interp;
    App app(options());
    start(app);
    auto* settings_page = settings::settings_page(app.extensions());
    ASSERT_NE(settings_page, nullptr);
    auto covered = [&] {
        return page_switch::page_switch_covered(app.extensions()) || settings_page->transition().covered();
    };
    ctk::CTkFrame& content = const_cast<ctk::CTkFrame&>(app.chrome().content());
    const int x = content.winfo_rootx(), y = content.winfo_rooty();
    const int w = content.winfo_width(), h = content.winfo_height();
    // Spots where the pages differ: the settings sidebar, its cards, the
    // skills list, away from the composer's cursor and off the edges of
    // cards (the skills card's top line lies at y + 200, where a pixel of
    // layout reads it as the page behind).
    const Spots points{{x + 12, y + 12},     {x + 60, y + h / 3},    {x + 130, y + 90},
                       {x + w / 2, y + 150}, {x + w - 100, y + 230}, {x + w / 3, y + h / 2}};
    auto settle = [&] {
        EXPECT_TRUE(wait_until([&] { return !covered(); }, 5s));
        tk::pump(60);
        tk::settle();
    };
    auto finished_look = [&](const std::string& name) {
        settle();
        return sample(
            testing_support::take_screenshot(testing_support::screenshot_dir() / ("switch_colours_" + name + ".png")),
            points);
    };
    const std::vector<std::function<void()>> visits{
        [&] { app.pages().show_settings(); }, [&] { app.extensions().slots.show_chat(); },
        [&] { app.pages().show_skills(); },   [&] { app.pages().show_settings(); },
        [&] { app.pages().show_skills(); },   [&] { app.extensions().slots.show_chat(); }};
    std::vector<Look> finished{finished_look("chat")};
    for (std::size_t i = 0; i < 3; ++i) {
        visits[i]();
        finished.push_back(finished_look(app.pages().page()));
        const std::string& page = app.pages().page();
        ctk::CTkFrame& area = const_cast<ctk::CTkFrame&>(app.chrome().content());
        EXPECT_EQ(ctk::opt_color("fg_color", area.cget("fg_color")), ctk::Color(page_switch::PAGE_COVER_COLOR)) << page;
        int shown = 0;
        for (const std::string& child : area.winfo_children()) {
            if (tk::call({"winfo", "manager", child}).str().empty()) continue;
            auto frame = std::dynamic_pointer_cast<ctk::CTkFrame>(ctk::Widget::find(child));
            ASSERT_TRUE(frame) << child;
            ++shown;
            EXPECT_EQ(ctk::opt_color("fg_color", frame->cget("fg_color")), ctk::Color(page_switch::PAGE_COVER_COLOR))
                << page << " " << child;
            EXPECT_EQ(ctk::opt_int("corner_radius", frame->cget("corner_radius")), 0) << page;
        }
        EXPECT_GE(shown, 1) << page;
    }
    ASSERT_NE(finished[1], finished[0]) << "the settings page looks other than the chat page at the spots";

    const auto shots = film("switch_colours_during_", 24, [&] {
        for (int round = 0; round < 3; ++round)
            for (const auto& visit : visits) {
                visit();
                wait_until([&] { return !covered(); }, 5s);
                tk::pump(30);
            }
    });
    expect_cover_or_finished(shots, points, finished);
    app.destroy();
}

} // namespace

namespace {

// A page builder that fails during a change takes its cover with it: the
// window never stays covered, and the error reaches the caller.
TEST_F(PageSwitchGui, AFailingPageBuilderLeavesNoCover) {
    tk::Interp interp;
    App app(options());
    app.extensions().slots.show_search = [] { throw std::runtime_error("search page failed"); };
    start(app);
    EXPECT_THROW(app.pages().show_search(), std::runtime_error);
    EXPECT_FALSE(page_switch::page_switch_covered(app.extensions()));
    tk::pump(100);
    EXPECT_FALSE(page_switch::page_switch_covered(app.extensions()));
    app.destroy();
}

} // namespace
