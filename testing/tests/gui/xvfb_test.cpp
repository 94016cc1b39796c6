/*
 * Checks XvfbDisplay by asking the X server itself, through xwininfo and xprop child processes,
 * and checks screenshots against a window of known colour and place. The tests share the
 * process-wide DISPLAY variable: XvfbDisplay sets it while it lives, and the child processes find
 * their server through it. Construction order and scope therefore decide which server a test talks
 * to.
 */
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

std::string root_window_info() {
    return run_process({.argv = {"xwininfo", "-root"}}, {}, 30s).out;
}

} // namespace

TEST(XvfbDisplay, StartsAPrivateServerOfTheProjectScreenSizeAndStopsIt) {
    ScopedEnv env;
    // With DISPLAY unset the default constructor has no display to reuse and must start a server.
    env.set("DISPLAY", std::nullopt);
    std::string display;
    // The server is told apart from one that another test may start on the
    // same display number once it is free: its root window carries a mark.
    const std::string mark = "pavo-xvfb-test-" + std::to_string(::getpid());
    // Passes DISPLAY explicitly because the last call comes after x is destroyed, when the
    // variable is unset again. A failed connection and a new server without the mark both give
    // false.
    auto marked = [&] {
        auto p = run_process({.argv = {"xprop", "-root", "PAVO_TEST_MARK"}, .env = {{"DISPLAY", display}}}, {}, 30s);
        return p.status.code == 0 && p.out.find(mark) != std::string::npos;
    };
    {
        XvfbDisplay x;
        EXPECT_TRUE(x.started_own());
        display = x.display();
        EXPECT_EQ(std::getenv("DISPLAY"), display);
        auto info = root_window_info();
        EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
        EXPECT_NE(info.find("Height: 800"), std::string::npos) << info;
        EXPECT_NE(info.find("Depth: 24"), std::string::npos) << info;
        auto set = run_process(
            {.argv = {"xprop", "-root", "-f", "PAVO_TEST_MARK", "8s", "-set", "PAVO_TEST_MARK", mark}}, {}, 30s);
        ASSERT_EQ(set.status.code, 0) << set.err;
        ASSERT_TRUE(marked());
    }
    EXPECT_EQ(std::getenv("DISPLAY"), nullptr);
    EXPECT_FALSE(marked()) << "the server on " << display << " is still running";
}

TEST(XvfbDisplay, ServersStartedTogetherGetDifferentDisplays) {
    XvfbDisplay a(true);
    // DISPLAY already names the first server here, so true must force a second one instead of
    // reusing it.
    XvfbDisplay b(true);
    EXPECT_NE(a.display(), b.display());
}

TEST(XvfbDisplay, UsesTheDisplayAlreadySet) {
    XvfbDisplay own(true);
    XvfbDisplay reuse;
    EXPECT_FALSE(reuse.started_own());
    EXPECT_EQ(reuse.display(), own.display());
}

class ScreenshotTest : public GuiTest {};

TEST_F(ScreenshotTest, CapturesTheScreenAndSamplesPixelsOfAWindow) {
    TempDir dir;
    write_file(dir / "red.tcl", "wm overrideredirect . 1\n"
                                "wm geometry . 200x100+0+0\n"
                                ". configure -background #ff0000\n"
                                "tkwait visibility .\n"
                                "update\n"
                                "puts ready\n"
                                "flush stdout\n");
    ChildProcess wish({.argv = {"wish8.6", (dir / "red.tcl").string()}});
    // The script prints "ready" only after the window is visible and updated; an earlier
    // screenshot could miss it.
    ASSERT_TRUE(wish.wait_for_stdout("ready", 30s)) << wish.stderr_text();

    auto shot = take_screenshot(dir / "screen.png");
    EXPECT_TRUE(std::filesystem::exists(shot.png()));
    EXPECT_EQ(shot.width(), 1280);
    EXPECT_EQ(shot.height(), 800);
    // The window covers x 0-199 and y 0-99, so (100, 50) is inside it and (1000, 700) is bare
    // root.
    EXPECT_EQ(shot.pixel(100, 50), (Rgb{255, 0, 0}));
    EXPECT_EQ(shot.pixel(1000, 700), (Rgb{0, 0, 0}));
    // Columns run from 0 to 1279, so x = 1280 is the first one out of range.
    EXPECT_THROW(shot.pixel(1280, 0), std::out_of_range);
}
