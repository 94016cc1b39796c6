// Native window placement on a real X server (Xvfb, 1280 x 800, no window manager).
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace {

using platform_window::Rect;

// Publishes (or removes, with an empty rect) the desktop's work area, as a
// window manager with a panel would.
void set_net_workarea(const Rect& r) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Atom prop = XInternAtom(d, "_NET_WORKAREA", False);
    if (r.width == 0) {
        XDeleteProperty(d, DefaultRootWindow(d), prop);
    } else {
        long v[4] = {r.left, r.top, r.width, r.height};
        XChangeProperty(d, DefaultRootWindow(d), prop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(v), 4);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

class NativeWindow : public testing_support::GuiTest {
protected:
    void SetUp() override {
        set_net_workarea({});
        interp_ = std::make_unique<tk::Interp>();
        tk::call({".", "configure", "-background", "#FF0000", "-width", 400, "-height", 300});
        tk::call({"wm", "geometry", ".", "400x300+5+5"});
        platform_window::set_frameless(".", true);
        tk::update();
        tk::pump(100);
    }
    void TearDown() override {
        interp_.reset();
        set_net_workarea({});
    }
    std::unique_ptr<tk::Interp> interp_;
};

TEST(CentredPosition, HalvesTheSurplusAndNeverLeavesTheWorkArea) {
    struct Case {
        Rect work;
        int w, h, x, y;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1040}, 1341, 881, 289, 79},          // odd surplus: the extra pixel goes right/bottom
        {{0, 0, 1200, 700}, 1340, 880, 0, 0},              // larger than the work area: top-left corner
        {{-1920, -200, 1920, 1080}, 1000, 600, -1460, 40}, // a monitor left of and above the primary
        {{0, 40, 1200, 700}, 1200, 700, 0, 40},
    };
    for (const auto& c : cases) {
        auto [x, y] = platform_window::centred_position(c.work, c.w, c.h);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST_F(NativeWindow, MonitorsAndWorkAreaComeFromTheDisplay) {
    auto ms = platform_window::monitors();
    ASSERT_FALSE(ms.empty());
    EXPECT_TRUE(ms.front().primary);
    EXPECT_EQ(ms.front().area, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(platform_window::work_area(), (Rect{0, 0, 1280, 800}));
    set_net_workarea({0, 0, 1280, 760}); // a 40 px panel at the bottom
    EXPECT_EQ(platform_window::work_area(), (Rect{0, 0, 1280, 760}));
}

TEST_F(NativeWindow, CentresTheRealWindowOnItsMonitorsWorkArea) {
    set_net_workarea({0, 0, 1280, 760});
    ASSERT_TRUE(platform_window::center_native_window("."));
    tk::update();
    Rect r;
    ASSERT_TRUE(platform_window::native_window_rect(".", r));
    EXPECT_EQ(r, (Rect{440, 230, 400, 300}));
    EXPECT_FALSE(platform_window::center_native_window(".nowindow"));
}

TEST_F(NativeWindow, ConcealedWindowIsLaidOutButInvisibleUntilRevealed) {
    platform_window::conceal_window(".");
    tk::call({"frame", ".inner", "-width", 120, "-height", 80, "-background", "#00FF00"});
    tk::call({"place", ".inner", "-x", 10, "-y", 10});
    tk::update();
    tk::pump(100);
    EXPECT_TRUE(platform_window::window_concealed("."));
    EXPECT_EQ(tk::call({"winfo", "width", ".inner"}).to_int(), 120); // layout happened
    auto hidden = testing_support::take_screenshot(testing::TempDir() + "concealed.png");
    EXPECT_EQ(hidden.pixel(200, 150), (testing_support::Rgb{0, 0, 0})); // the bare root shows

    platform_window::reveal_window(".");
    tk::update();
    tk::pump(100);
    EXPECT_FALSE(platform_window::window_concealed("."));
    auto shown = testing_support::take_screenshot(testing::TempDir() + "revealed.png");
    EXPECT_EQ(shown.pixel(200, 150), (testing_support::Rgb{255, 0, 0}));
    EXPECT_EQ(shown.pixel(5 + 20, 5 + 20), (testing_support::Rgb{0, 255, 0}));
}

// A new window concealed before the event loop first ran is mapped straight
// off the screen: never for a moment where it would land by default.
TEST_F(NativeWindow, AWindowConcealedBeforeItsFirstMapIsMappedOffTheScreen) {
    tk::call({"toplevel", ".fresh", "-width", 300, "-height", 200, "-background", "#00FF00"});
    tk::call({"set", "::mapped", ""});
    tk::call({"bind", ".fresh", "<Map>", "lappend ::mapped [winfo rootx .fresh] [winfo rooty .fresh]"});
    platform_window::conceal_window(".fresh");
    tk::update();
    tk::pump(100);
    const std::string mapped = tk::call({"set", "::mapped"}).str();
    ASSERT_FALSE(mapped.empty()) << "the window is mapped (its layout can be measured)";
    std::istringstream positions(mapped);
    for (int coordinate; positions >> coordinate;) EXPECT_LT(coordinate, -10000) << mapped;
    tk::call({"destroy", ".fresh"});
}

// The main window's start: concealed at once, then given its size and made
// frameless before the event loop ran (the off-screen move is still pending).
TEST_F(NativeWindow, AWindowMadeFramelessWhileConcealedStaysOffTheScreen) {
    platform_window::set_frameless(".", false);
    tk::settle();
    platform_window::conceal_window(".");
    tk::call({"wm", "geometry", ".", "600x400"});
    platform_window::set_frameless(".", true);
    tk::settle();
    auto hidden = testing_support::take_screenshot(testing::TempDir() + "concealed-frameless.png");
    EXPECT_EQ(hidden.pixel(200, 150), (testing_support::Rgb{0, 0, 0})) << "nothing of the window on the screen";

    platform_window::reveal_window(".");
    tk::settle();
    auto shown = testing_support::take_screenshot(testing::TempDir() + "revealed-frameless.png");
    EXPECT_EQ(shown.pixel(200, 150), (testing_support::Rgb{255, 0, 0}));
}

TEST_F(NativeWindow, CentringAConcealedWindowKeepsTheNewPlaceOnReveal) {
    platform_window::conceal_window(".");
    tk::update();
    ASSERT_TRUE(platform_window::center_native_window("."));
    platform_window::reveal_window(".");
    tk::update();
    Rect r;
    ASSERT_TRUE(platform_window::native_window_rect(".", r));
    EXPECT_EQ(r.left, 440);
    EXPECT_EQ(r.top, 250);
}

// Under a window manager (openbox keeps a corner of a window it maps on the
// screen): the concealed window is mapped and laid out but nowhere on the
// screen, and once centred and revealed it is the manager's, first shown
// where it was centred.
class ConcealedUnderAWindowManager : public NativeWindow {
protected:
    void SetUp() override {
        manager_ = std::make_unique<testing_support::WindowManager>();
        NativeWindow::SetUp();
    }
    void TearDown() override {
        NativeWindow::TearDown();
        manager_.reset();
    }
    std::unique_ptr<testing_support::WindowManager> manager_;
};

TEST_F(ConcealedUnderAWindowManager, NothingOfItShowsUntilItIsShownCentred) {
    tk::call({"toplevel", ".w", "-width", 600, "-height", 400, "-background", "#00FF00"});
    tk::call({"set", "::mapped", ""});
    tk::call({"bind", ".w", "<Map>", "lappend ::mapped [winfo rootx .w] [winfo rooty .w]"});
    platform_window::conceal_window(".w");
    tk::call({"wm", "geometry", ".w", "600x400"});
    platform_window::set_frameless(".w", true);
    tk::settle();
    tk::pump(200);
    tk::settle();
    EXPECT_TRUE(tk::call({"winfo", "ismapped", ".w"}).to_bool()) << "mapped, so its layout is measured";
    EXPECT_EQ(tk::call({"winfo", "width", ".w"}).to_int(), 600);
    const int x = static_cast<int>(tk::call({"winfo", "rootx", ".w"}).to_int());
    const int y = static_cast<int>(tk::call({"winfo", "rooty", ".w"}).to_int());
    EXPECT_TRUE(x + 600 <= 0 || y + 400 <= 0) << "off every monitor: " << x << "," << y;
    auto hidden = testing_support::take_screenshot(testing::TempDir() + "concealed-openbox.png");
    for (const auto& [px, py] : std::vector<std::pair<int, int>>{{0, 0}, {60, 30}, {640, 400}, {1279, 799}})
        EXPECT_NE(hidden.pixel(px, py), (testing_support::Rgb{0, 255, 0})) << px << "," << py;

    tk::call({"set", "::mapped", ""});
    ASSERT_TRUE(platform_window::center_native_window(".w"));
    platform_window::reveal_window(".w");
    for (int i = 0; i < 1000 && !tk::call({"winfo", "ismapped", ".w"}).to_bool(); ++i) tk::pump(10);
    ASSERT_TRUE(tk::call({"winfo", "ismapped", ".w"}).to_bool());
    tk::settle();
    EXPECT_FALSE(tk::call({"wm", "overrideredirect", ".w"}).to_bool()) << "the manager's once shown";
    EXPECT_TRUE(platform_window::frameless(".w"));
    std::istringstream first(tk::call({"set", "::mapped"}).str());
    int mx = 0, my = 0;
    ASSERT_TRUE(first >> mx >> my) << "mapped again when shown";
    EXPECT_EQ(mx, 340);
    EXPECT_EQ(my, 200);
    auto shown = testing_support::take_screenshot(testing::TempDir() + "revealed-openbox.png");
    EXPECT_EQ(shown.pixel(640, 400), (testing_support::Rgb{0, 255, 0}));
    EXPECT_NE(shown.pixel(60, 30), (testing_support::Rgb{0, 255, 0}));
}

// The frameless window is one a window manager manages: Tk's wrapper asks
// for no decorations, and never is override-redirect (such a window would get
// no keyboard from a manager and cover every other program's window).
TEST_F(NativeWindow, AFramelessWindowIsManagedAndAsksForNoDecorations) {
    EXPECT_FALSE(tk::call({"wm", "overrideredirect", "."}).to_bool());
    EXPECT_TRUE(platform_window::frameless("."));
    auto hints = testing_support::run_process(
        {.argv = {"xprop", "-id", std::to_string(platform_window::managed_window(".")), "_MOTIF_WM_HINTS"}});
    EXPECT_NE(hints.out.find("= 0x2, 0x0, 0x0, 0x0, 0x0"), std::string::npos) << hints.out;
    platform_window::set_frameless(".", false);
    EXPECT_FALSE(platform_window::frameless("."));
    // A window that was override-redirect is handed to the manager.
    tk::call({"wm", "overrideredirect", ".", true});
    platform_window::set_frameless(".", true);
    tk::settle();
    EXPECT_FALSE(tk::call({"wm", "overrideredirect", "."}).to_bool());
    EXPECT_TRUE(platform_window::frameless("."));
    EXPECT_TRUE(tk::call({"winfo", "ismapped", "."}).to_bool());
}

// Without a window manager nobody could give a minimised window back: the
// minimise leaves it shown.
TEST_F(NativeWindow, WithoutAWindowManagerMinimisingLeavesTheWindowShown) {
    EXPECT_FALSE(platform_window::window_manager_running());
    EXPECT_FALSE(platform_window::iconify_frameless("."));
    tk::settle();
    EXPECT_FALSE(platform_window::is_iconic("."));
    EXPECT_TRUE(tk::call({"winfo", "ismapped", "."}).to_bool());
}

} // namespace
