// The terminal UI's module table: every action kind is either carried out by
// the run loop itself or has a handler, and an action that nothing takes is
// an error the user sees, not a key that silently does nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/tui/data/data.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "console/tests/tui/held_table.h"

using namespace brindle::cli::tui;

using brindle::cli::tui::navigation::ActionContext, brindle::cli::tui::navigation::ModuleTable,
    brindle::cli::tui::navigation::Page;
using navigation::ActionKind;

namespace {

std::set<std::string> kinds_without_handler() {
    std::set<std::string> out;
    for (int k = 0; k <= static_cast<int>(navigation::kLastActionKind); ++k) {
        const auto kind = static_cast<ActionKind>(k);
        if (!runs_without_handler(kind) && !action_handler(brindle::cli::tui::testing::test_table(), kind))
            out.insert(std::string(action_kind_name(kind)));
    }
    return out;
}

} // namespace

// The page body's fallback ("This page is not available in this build.") is
// only for a page added without a view: every page the UI can route to has one.
TEST(ModuleTable, EveryRouteHasAPageThatDrawsIt) {
    std::set<int> without_view;
    for (int k = 0; k <= static_cast<int>(navigation::RouteKind::SettingsAccounts); ++k) {
        const Page* p = page(brindle::cli::tui::testing::test_table(), static_cast<navigation::RouteKind>(k));
        if (!p || !p->view) without_view.insert(k);
    }
    EXPECT_EQ(without_view, std::set<int>{});
}

TEST(ModuleTable, EveryActionKindHasAHandler) {
    EXPECT_EQ(kinds_without_handler(), std::set<std::string>{});
}

TEST(ModuleTable, AnActionNoHandlerTakesIsAnErrorNamingIt) {
    // Every real kind has its handler: a value past the last one stands for
    // a kind added without one.
    const auto kind = static_cast<ActionKind>(static_cast<int>(navigation::kLastActionKind) + 1);
    const std::string name(action_kind_name(kind));
    navigation::App a(brindle::core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    ActionContext ctx{a, d};
    navigation::Action action;
    action.kind = kind;
    auto st = brindle::cli::tui::navigation::runtime_actions::run_action(ctx, action);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().key(), "tui_unhandled_action");
    EXPECT_NE(st.error().to_string().find(name), std::string::npos) << st.error().to_string();
    EXPECT_FALSE(ctx.reload);
}
