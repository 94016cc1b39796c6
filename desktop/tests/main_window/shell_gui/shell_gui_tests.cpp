// The window's shell in a real window on Xvfb: the sidebar of 255 beside the
// rounded main panel, which fills the rest of the window edge to edge; the
// panel's top bar (34 high, the panel's colour) with the three dots at its
// right, and the content area right below it, without padding of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "ctk/theme.h"
#include "pavo_app/window/chrome.h"
#include "pavo_app/main_window/app.h"
#include "pavo_ui/palette.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::window::WindowChrome;
using namespace test_support::gui;

namespace {

int scaled(int px) {
    return static_cast<int>(std::lround(px * ctk::widget_scaling()));
}

std::string grid_option(const std::string& path, const char* option) {
    const auto words = tk::call({"grid", "info", path}).str_list();
    for (std::size_t i = 0; i + 1 < words.size(); i += 2)
        if (words[i] == option) return words[i + 1];
    return {};
}

class ShellGui : public test_support::PavoWindowTest {};

} // namespace

TEST_F(ShellGui, TheSidebarAndTheMainPanelFillTheWindowAndTheBarsCarryNoPaddingOfTheirOwn) {
    sign_in(3);
    tk::Interp interp;
    App app(options());
    build_and_reveal(app);
    const WindowChrome& chrome = app.chrome();
    const std::string root = chrome.root()->path();
    const std::string sidebar = chrome.sidebar_frame().path();
    const std::string content = chrome.content().path();
    const std::string panel = tk::call({"winfo", "parent", content}).str();
    const std::string bar = chrome.topbar()->path();

    EXPECT_EQ(tk::call({"grid", "columnconfigure", root, 0, "-minsize"}).to_int(), 255);
    EXPECT_EQ(tk::call({"grid", "columnconfigure", root, 0, "-weight"}).to_int(), 0);
    EXPECT_EQ(width(sidebar), scaled(255));
    EXPECT_EQ(height(sidebar), height(root));
    // The panel from the sidebar's edge to the window's right and bottom edges.
    EXPECT_EQ(root_x(panel), root_x(sidebar) + width(sidebar));
    EXPECT_EQ(root_y(panel), root_y(root));
    EXPECT_EQ(root_x(panel) + width(panel), root_x(root) + width(root));
    EXPECT_EQ(root_y(panel) + height(panel), root_y(root) + height(root));
    // The bar across the panel's top, in the panel's colour.
    EXPECT_EQ(root_x(bar), root_x(panel));
    EXPECT_EQ(root_y(bar), root_y(panel));
    EXPECT_EQ(width(bar), width(panel));
    EXPECT_EQ(height(bar), scaled(34));
    EXPECT_EQ(ctk::opt_color("fg_color", chrome.topbar()->cget("fg_color")).light, pavo_ui::palette::PANEL);
    // The dots 18 in from the bar's right end and 8 below its top, the close
    // dot rightmost, 4 beside each other.
    const auto close = chrome.dot(pavo_ui::palette::RED);
    const auto restore = chrome.dot(pavo_ui::palette::GREEN);
    const auto minimise = chrome.dot(pavo_ui::palette::YELLOW);
    ASSERT_TRUE(close && restore && minimise);
    const std::string dots = tk::call({"winfo", "parent", close->path()}).str();
    EXPECT_EQ(grid_option(dots, "-padx"), std::to_string(scaled(18)));
    EXPECT_EQ(grid_option(dots, "-pady"), std::to_string(scaled(8)));
    EXPECT_EQ(root_x(close->path()) + width(close->path()) + scaled(4), root_x(dots) + width(dots));
    EXPECT_LT(root_x(restore->path()), root_x(close->path()));
    EXPECT_LT(root_x(minimise->path()), root_x(restore->path()));
    EXPECT_EQ(root_x(dots) + width(dots) + scaled(18), root_x(bar) + width(bar));
    // The content right below the bar, as wide as the panel, to its bottom.
    EXPECT_EQ(root_x(content), root_x(panel));
    EXPECT_EQ(root_y(content), root_y(bar) + height(bar));
    EXPECT_EQ(width(content), width(panel));
    EXPECT_EQ(root_y(content) + height(content), root_y(panel) + height(panel));

    // On the screen: the sidebar's colour left of the panel, the panel's
    // colour across the top right of it.
    auto shot =
        testing_support::take_screenshot(testing_support::screenshot_dir() / "shell.png", chrome.root()->winfo_id());
    const int edge = root_x(panel) - root_x(root);
    EXPECT_EQ(shot.pixel(edge - 2, shot.height() / 2), (testing_support::Rgb{0x2B, 0x2B, 0x2D}));
    EXPECT_EQ(shot.pixel(edge + width(panel) / 2, 2), (testing_support::Rgb{0x18, 0x18, 0x18}));
    app.destroy();
}

// The workspace button shows the state's name as it is; a state without the
// name or with an empty one shows "Pavo".
TEST_F(ShellGui, TheWorkspaceButtonShowsTheStatesNameOrPavoWhenThereIsNone) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        const char* shown;
    };
    for (const Case& c : std::vector<Case>{
             {"a name", std::string("项目 A"), "▱  项目 A"},
             {"an empty name", std::string(), "▱  Pavo"},
             {"no name", std::nullopt, "▱  Pavo"},
         }) {
        SCOPED_TRACE(c.what);
        sign_in(3);
        {
            // The account's state file as an earlier run left it.
            tk::Interp earlier_interp;
            App earlier(options());
            build_and_reveal(earlier);
            earlier.conversation().app_state().set_or_erase(&pavo_state::AccountState::workspace_name, c.stored);
            earlier.conversation().save_state();
            ASSERT_TRUE(earlier.conversation().flush_saves());
            earlier.destroy();
        }
        tk::Interp interp;
        App app(options());
        build_and_reveal(app);
        EXPECT_EQ(widgets_showing(app.chrome().sidebar_frame().path(), c.shown).size(), 1u)
            << ::testing::PrintToString(label_texts(app.chrome().sidebar_frame().path()));
        app.destroy();
    }
}

// A refresh of the conversation's layout still to come holds the window back
// (the first frame would move), but never past the tenth check.
TEST_F(ShellGui, APendingChatLayoutRefreshHoldsTheRevealBackUpToTheTenthCheck) {
    struct Case {
        int pending_checks;
        int revealed_at;
    };
    for (const Case c : {Case{0, 3}, Case{5, 6}, Case{1000, 10}}) {
        SCOPED_TRACE(c.pending_checks);
        tk::Interp interp;
        pavo_app::window::WindowChrome chrome({});
        chrome.create();
        chrome.conceal();
        chrome.place();
        chrome.build();
        int asked = 0;
        chrome.reveal_when_layout_stable([]() -> std::optional<std::string> { return std::string("page"); },
                                         [&] { return ++asked <= c.pending_checks; });
        ASSERT_TRUE(test_support::gui::wait_until([&] { return chrome.revealed(); }));
        EXPECT_EQ(chrome.reveal_checks(), c.revealed_at);
        EXPECT_EQ(asked, c.revealed_at) << "asked once per check";
    }
}
