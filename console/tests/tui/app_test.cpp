// Application state: routes per app, menu entries, back stack, filter, keys.
#include <gtest/gtest.h>

#include "cli/tui/data/data.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::terminal::kAlt, brindle::cli::tui::terminal::kControl, brindle::cli::tui::terminal::KeyCode;
using navigation::Route, navigation::RouteKind;

namespace {

using brindle::cli::tui::terminal::KeyCode;
using brindle::cli::tui::terminal::KeyEvent;

// Rows come out in the fixed order a, b, c, so the list tests can expect index 0, 1 or 2. The
// third name mixes Latin and Chinese text to give the filter something beyond ASCII to match.
data::UiData sample() {
    data::UiData d;
    // Only the first element names std::pair; the braced ones take their type from it.
    for (auto [id, name] : {std::pair{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma 中文"}}) {
        data::ProviderRow r;
        r.id = id;
        r.name = name;
        d.providers.push_back(r);
    }
    return d;
}

// A typed character with no modifier set. Tests that need Alt or Control build the event
// themselves.
KeyEvent ch(char32_t c) {
    return {KeyCode::Char, c};
}

} // namespace

// A page the app offers maps to itself; the others fall back, and not always to Main: an OpenClaw
// config page under Claude lands on its parent Config, while Config itself under Hermes has no
// such parent and lands on Main.
TEST(Routes, AppSwitchKeepsOnlyPagesTheAppOffers) {
    struct Case {
        core::AppType app;
        RouteKind from, to;
    } cases[] = {
        {core::AppType::Hermes, RouteKind::Prompts, RouteKind::Main},
        {core::AppType::Hermes, RouteKind::HermesMemory, RouteKind::HermesMemory},
        {core::AppType::Hermes, RouteKind::Config, RouteKind::Main},
        {core::AppType::OpenClaw, RouteKind::Mcp, RouteKind::Main},
        {core::AppType::OpenClaw, RouteKind::ConfigOpenClawEnv, RouteKind::ConfigOpenClawEnv},
        {core::AppType::OpenClaw, RouteKind::Skills, RouteKind::Main},
        {core::AppType::Claude, RouteKind::HermesMemory, RouteKind::Main},
        {core::AppType::Claude, RouteKind::ConfigOpenClawTools, RouteKind::Config},
        {core::AppType::Codex, RouteKind::Pricing, RouteKind::Pricing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(navigation::route_for_app(c.app, Route{c.from}).kind, c.to) << static_cast<int>(c.from);
    // A page that is kept keeps its id too, so the detail page still shows the same provider.
    EXPECT_EQ(navigation::route_for_app(core::AppType::Codex, Route{RouteKind::ProviderDetail, "x"}).id, "x");
    // The same route lights a different menu entry per app: OpenClaw has an entry of its own for
    // the env page, Claude counts it under Configuration.
    EXPECT_EQ(navigation::nav_item_for_route(core::AppType::OpenClaw, Route{RouteKind::ConfigOpenClawEnv}),
              navigation::NavItem::EnvVariables);
    EXPECT_EQ(navigation::nav_item_for_route(core::AppType::Claude, Route{RouteKind::ConfigOpenClawEnv}),
              navigation::NavItem::Configuration);
    // Menu size and order are pinned here, so adding or moving an entry means changing these
    // numbers and the nav_index values expected in the tests below.
    EXPECT_EQ(navigation::menu_for_app(core::AppType::OpenClaw).size(), 11u);
    EXPECT_EQ(navigation::menu_for_app(core::AppType::Hermes)[5], navigation::NavItem::Memory);
}

// The switch keeps the pages the new app offers, in the back stack too, and
// drops only the top entries that would lead Esc back to the page on screen.
TEST(Routes, AppSwitchRewritesTheBackStackAndKeepsFocusRules) {
    // Two cases start on Mcp, which OpenClaw lacks, so the page becomes Main. The stack Main,
    // Skills, Mcp maps to Main three times; each would make Esc a step to the same page, so all
    // go. With Main, Providers, Mcp only the last one goes: Providers stops the dropping, and the
    // Main below it stays.
    struct Case {
        core::AppType from_app, to_app;
        Route route;
        std::vector<RouteKind> stack;
        RouteKind route_after;
        std::vector<RouteKind> stack_after;
        // Counted in the menu of the app switched to, not the one left.
        std::size_t nav_after;
        bool focus_after;
    } cases[] = {
        {core::AppType::Claude,
         core::AppType::OpenClaw,
         {RouteKind::Mcp},
         {RouteKind::Main, RouteKind::Skills, RouteKind::Mcp},
         RouteKind::Main,
         {},
         0,
         false},
        {core::AppType::Claude,
         core::AppType::OpenClaw,
         {RouteKind::Mcp},
         {RouteKind::Main, RouteKind::Providers, RouteKind::Mcp},
         RouteKind::Main,
         {RouteKind::Main, RouteKind::Providers},
         0,
         false},
        {core::AppType::Claude,
         core::AppType::OpenClaw,
         {RouteKind::ProviderDetail, "x"},
         {RouteKind::Providers},
         RouteKind::ProviderDetail,
         {RouteKind::Providers},
         1,
         true},
        {core::AppType::Claude, core::AppType::OpenClaw, {RouteKind::Skills}, {}, RouteKind::Main, {}, 0, false},
        {core::AppType::OpenClaw,
         core::AppType::Codex,
         {RouteKind::ConfigOpenClawEnv},
         {},
         RouteKind::Config,
         {},
         7,
         true},
        {core::AppType::Claude, core::AppType::Hermes, {RouteKind::Config}, {}, RouteKind::Main, {}, 0, false},
    };
    for (const auto& c : cases) {
        navigation::App a(c.from_app, brindle::cli::tui::testing::test_table());
        a.route = c.route;
        // The entries are built without ids, and only their kinds are compared afterwards.
        for (auto k : c.stack) a.back_stack.push_back(Route{k});
        // No case starts on Main, so the content has the focus before each switch; a false
        // focus_after means the switch itself gave the keys back to the menu.
        a.content_focus = c.route.kind != RouteKind::Main;
        // No case expects 3, so a switch that left the menu index alone would fail.
        a.nav_index = 3;
        a.switch_app(c.to_app);
        const auto label = static_cast<int>(c.route.kind);
        EXPECT_EQ(a.route.kind, c.route_after) << label;
        // The id must survive with its page, and must be empty after a fallback, or Main or Config
        // would carry an id meant for another page.
        EXPECT_EQ(a.route.id, c.route_after == c.route.kind ? c.route.id : "") << label;
        std::vector<RouteKind> got;
        for (const auto& r : a.back_stack) got.push_back(r.kind);
        EXPECT_EQ(got, c.stack_after) << label;
        EXPECT_EQ(a.nav_index, c.nav_after) << label;
        EXPECT_EQ(a.content_focus, c.focus_after) << label;
        EXPECT_EQ(a.app_type, c.to_app);
    }
}

// Choosing the current app again is not a no-op: the filter is reset and the menu index is worked
// out anew, but the focus is left where it was.
TEST(Routes, AppSwitchToTheSameAppStillClearsTheFilterAndKeepsTheFocus) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.route = Route{RouteKind::Usage};
    a.content_focus = false; // the menu had the keys
    a.filter = "abc";
    a.filter_editing = true;
    a.switch_app(core::AppType::Claude);
    EXPECT_TRUE(a.filter.text.empty());
    EXPECT_FALSE(a.filter_editing);
    EXPECT_EQ(a.route.kind, RouteKind::Usage);
    EXPECT_FALSE(a.content_focus);
    // The route was assigned directly, which moves no menu index, so the 6 comes from switch_app
    // looking up Usage in Claude's menu.
    EXPECT_EQ(a.nav_index, 6u);
}

// Every page a route can lead to draws something of its own.
TEST(Routes, EveryRouteHasAPageView) {
    // The loop walks the enum by number, so it relies on Main being the first kind and
    // SettingsAccounts the last, with no gaps. A kind added after SettingsAccounts would not be
    // checked.
    for (int k = static_cast<int>(RouteKind::Main); k <= static_cast<int>(RouteKind::SettingsAccounts); ++k) {
        const auto* p = page(brindle::cli::tui::testing::test_table(), static_cast<RouteKind>(k));
        // The pointer is tested first, so a route without a page is reported as a failure with its
        // number instead of crashing the run.
        EXPECT_TRUE(p && p->view) << "route " << k;
    }
}

TEST(Navigation, BackStackReturnsThroughPagesThenAsksBeforeExit) {
    auto d = sample();
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.handle_key(d, {KeyCode::Down});  // menu: Providers
    a.handle_key(d, {KeyCode::Enter}); // open it
    EXPECT_EQ(a.route.kind, RouteKind::Providers);
    EXPECT_TRUE(a.content_focus);
    // Moves the list cursor from row 0 to row 1, whose id is "b".
    a.handle_key(d, ch('j'));
    a.handle_key(d, {KeyCode::Enter});
    // The route holds the provider's id, not its row. The extra parentheses keep the macro from
    // splitting the braces at the comma.
    EXPECT_EQ(a.route, (Route{RouteKind::ProviderDetail, "b"}));
    a.handle_key(d, {KeyCode::Esc});
    EXPECT_EQ(a.route.kind, RouteKind::Providers);
    // On a page, q goes one step back just as Esc does; it leads to the exit question only from
    // Main.
    a.handle_key(d, ch('q'));
    EXPECT_EQ(a.route.kind, RouteKind::Main);
    EXPECT_FALSE(a.content_focus);
    EXPECT_EQ(a.nav_index, 0u);
    // Nothing is left to go back to, so Esc opens the question and does not quit by itself.
    a.handle_key(d, {KeyCode::Esc});
    ASSERT_EQ(a.overlay().kind, navigation::Overlay::Kind::Confirm);
    a.handle_key(d, ch('n'));
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None);
    EXPECT_FALSE(a.quit_requested());
    a.handle_key(d, ch('q'));
    // Enter accepts the question. Quitting shows in two places, the flag on the App and the
    // returned action, and both must agree.
    auto action = a.handle_key(d, {KeyCode::Enter});
    EXPECT_TRUE(a.quit_requested());
    EXPECT_EQ(action.kind, navigation::ActionKind::Quit);
}

TEST(Navigation, ListCursorStopsAtTheEndsAndFilterKeepsMatchingRows) {
    auto d = sample();
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.navigate(Route{RouteKind::Providers});
    // Five steps over three rows: the cursor must stop at index 2 and neither wrap nor run past
    // the end.
    for (int i = 0; i < 5; ++i) a.handle_key(d, {KeyCode::Down});
    EXPECT_EQ(a.provider_list().selected, 2u);
    // Page Up and Page Down are no keys of the provider list.
    a.handle_key(d, {KeyCode::PageUp});
    EXPECT_EQ(a.provider_list().selected, 2u);
    // Steps to the middle row first, since at the last row a Page Down that did work could go
    // unnoticed.
    a.handle_key(d, {KeyCode::Up});
    a.handle_key(d, {KeyCode::PageDown});
    EXPECT_EQ(a.provider_list().selected, 1u);
    for (int i = 0; i < 3; ++i) a.handle_key(d, {KeyCode::Up});
    EXPECT_EQ(a.provider_list().selected, 0u);
    a.handle_key(d, ch('/'));
    // The two leading spaces occur nowhere in "Gamma 中文", so the row matches only if blanks around
    // the filter are ignored.
    for (char32_t c : std::u32string(U"  中文")) a.handle_key(d, ch(c));
    EXPECT_TRUE(a.filter_editing);
    // The result holds indexes into d.providers, not rows: 2 is Gamma.
    ASSERT_EQ(a.visible_providers(d), (std::vector<std::size_t>{2}));
    a.handle_key(d, {KeyCode::Enter});
    EXPECT_FALSE(a.filter_editing);
    a.handle_key(d, ch('/'));
    // Enter above kept the filter and only ended the editing; Esc while editing clears it, so all
    // three rows return.
    a.handle_key(d, {KeyCode::Esc});
    EXPECT_EQ(a.visible_providers(d).size(), 3u);
    // "BETA" in any case matches Beta.
    a.filter = " BETA ";
    EXPECT_EQ(a.visible_providers(d), (std::vector<std::size_t>{1}));
}

// h, j, k and l move as the arrows do, whatever modifier is held with them.
TEST(Navigation, VimLettersMoveWithTheirModifiers) {
    auto d = sample();
    // The casts give the braced list a single element type. A new App for each modifier starts
    // again at row 0 with the focus in the content.
    for (std::uint8_t mods : {std::uint8_t{0}, std::uint8_t{kAlt}, std::uint8_t{kControl}}) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        a.navigate(Route{RouteKind::Providers});
        a.handle_key(d, {KeyCode::Char, U'j', mods});
        // Printed as int, because a std::uint8_t would come out as a raw character.
        EXPECT_EQ(a.provider_list().selected, 1u) << int(mods);
        a.handle_key(d, {KeyCode::Char, U'k', mods});
        EXPECT_EQ(a.provider_list().selected, 0u) << int(mods);
        // As the left arrow does, h hands the focus to the menu; l takes it back.
        a.handle_key(d, {KeyCode::Char, U'h', mods});
        EXPECT_FALSE(a.content_focus) << int(mods);
        a.handle_key(d, {KeyCode::Char, U'l', mods});
        EXPECT_TRUE(a.content_focus) << int(mods);
    }
}

TEST(Navigation, AppKeysSwitchAmongVisibleAppsAndControlCQuits) {
    auto d = sample();
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.visible_apps = {core::AppType::Claude, core::AppType::Codex, core::AppType::Hermes};
    EXPECT_EQ(a.handle_key(d, ch(']')).app, core::AppType::Codex);
    // The key only returns an action and leaves the current app alone: had the first one moved to
    // Codex, this would give Claude. From Claude, the first visible app, the step back wraps to
    // the last, Hermes.
    EXPECT_EQ(a.handle_key(d, ch('[')).app, core::AppType::Hermes);
    // A hidden current app keeps its place in app order: from Claude the
    // next visible app is Codex, from Codex hidden it is Gemini, and the
    // previous one Claude.
    struct Case {
        core::AppType current;
        std::vector<core::AppType> visible;
        char32_t key;
        core::AppType want;
    };
    const std::vector<Case> cases{
        {core::AppType::Claude, {core::AppType::Codex, core::AppType::Gemini}, U']', core::AppType::Codex},
        {core::AppType::Claude, {core::AppType::Codex, core::AppType::Gemini}, U'[', core::AppType::Gemini},
        {core::AppType::Codex, {core::AppType::Claude, core::AppType::Gemini}, U']', core::AppType::Gemini},
        {core::AppType::Codex, {core::AppType::Claude, core::AppType::Gemini}, U'[', core::AppType::Claude},
        {core::AppType::Gemini, {core::AppType::Claude, core::AppType::Hermes}, U']', core::AppType::Hermes},
    };
    for (const auto& c : cases) {
        navigation::App h(c.current, brindle::cli::tui::testing::test_table());
        h.visible_apps = c.visible;
        const auto action = h.handle_key(d, ch(c.key));
        EXPECT_EQ(action.kind, navigation::ActionKind::SwitchApp) << core::app_id(c.current);
        // The cast is needed for a readable message, since streams do not print char32_t as a
        // character.
        EXPECT_EQ(action.app, c.want) << core::app_id(c.current) << ' ' << static_cast<char>(c.key);
    }
    // Hermes has no Prompts page, so the switch must both leave the page and drop the filter typed
    // for it.
    a.navigate(Route{RouteKind::Prompts});
    a.filter = "x";
    a.switch_app(core::AppType::Hermes);
    EXPECT_EQ(a.route.kind, RouteKind::Main);
    EXPECT_TRUE(a.filter.text.empty());
    a.handle_key(d, ch('?'));
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::Help);
    a.handle_key(d, ch('?'));
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None);
    // Control-C quits at once, without the question that Esc and q bring up.
    EXPECT_EQ(a.handle_key(d, {KeyCode::Char, U'c', kControl}).kind, navigation::ActionKind::Quit);
}

TEST(Toasts, ExpireAfterTwelveTicks) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.push_toast("saved", navigation::ToastLevel::Success);
    // Eleven ticks must leave the toast and the twelfth remove it, which catches a count that is
    // off by one either way.
    for (int i = 0; i < 11; ++i) a.on_tick();
    EXPECT_TRUE(a.toast);
    a.on_tick();
    EXPECT_FALSE(a.toast);
}

// Every toast, however long, stays 12 ticks; a key does not take it away
// (it still does its work); a sticky one (a sign-in code) stays.
TEST(Toasts, EveryToastStaysTwelveTicksWhateverItsLengthAndKeys) {
    const std::string warning =
        "Provider added. The live settings file was not written because it holds changes made outside brindle; "
        "switch to this provider again after checking the file to write it.";
    const auto d = sample();
    // Counts the ticks until the toast is gone. The limit of 1000 makes a toast that never expires
    // a failed comparison rather than an endless loop.
    auto ticks_shown = [](navigation::App& a) {
        int n = 0;
        while (a.toast && n < 1000) {
            a.on_tick();
            ++n;
        }
        return n;
    };
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // At 80 columns the warning cannot fit on one line, so a lifetime that grew with the wrapped
    // height would show.
    a.width = 80;
    for (const std::string& message : {std::string("saved"), warning, warning + " " + warning}) {
        a.push_toast(message, navigation::ToastLevel::Warning);
        EXPECT_EQ(ticks_shown(a), 12) << message;
    }
    a.push_toast(warning, navigation::ToastLevel::Warning);
    // The key opens the help although a toast is up, and the toast stays beside it.
    a.handle_key(d, ch('?'));
    EXPECT_TRUE(a.toast);
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::Help);
    // Replaces the ordinary toast still on screen; 50 ticks is far beyond the 12 that one would
    // have lasted.
    a.push_sticky_toast("Open https://example.invalid/device\nand enter the code ABCD-EFGH",
                        navigation::ToastLevel::Info);
    for (int i = 0; i < 50; ++i) a.on_tick();
    EXPECT_TRUE(a.toast);
}
