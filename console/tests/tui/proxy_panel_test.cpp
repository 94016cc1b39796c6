// The "Local Proxy" panel: its route state, T rule and lines for each proxy
// situation, and the T key of the open panel on a real brindle.db.
#include <gtest/gtest.h>

#include "failover/failover_policy.h"
#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "testing/temp_env.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;
namespace cfg = brindle::cli::tui::pages::config;

namespace {

using brindle::cli::tui::navigation::ActionContext;

using brindle::cli::tui::terminal::KeyCode;

bool has(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l == text) return true;
    return false;
}

TEST(ProxyPanel, RouteStateTRuleAndLines) {
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    cfg::ProxyPanelState stopped;
    stopped.address = "127.0.0.1";
    stopped.port = 15721;
    cfg::ProxyPanelState foreign = stopped; // a proxy runs that is not a managed session
    foreign.running = true;
    cfg::ProxyPanelState taken = foreign; // ... and it serves Claude's takeover
    taken.takeover = true;
    cfg::ProxyPanelState managed = foreign; // a managed session serving Codex only
    managed.managed = true;
    managed.takeover = true;
    managed.active_routes = {"codex"};
    // Background sessions are not part of this build: where T would start
    // one, it is not offered and the hint says what works instead, a
    // foreground run elsewhere. T gives back a managed route only.
    const std::string claude_road =
        "Background proxy sessions are not supported. To route the current app through brindle, run `brindle "
        "proxy serve --takeover claude` in another terminal: the proxy runs in the foreground until Ctrl-C.";
    const std::string gemini_road =
        "Background proxy sessions are not supported. To route the current app through brindle, run `brindle "
        "proxy serve --takeover gemini` in another terminal: the proxy runs in the foreground until Ctrl-C.";
    struct {
        core::AppType app;
        const cfg::ProxyPanelState& state;
        int route;
        bool t_allowed;
        std::string hint;
    } cases[] = {
        {core::AppType::Gemini, stopped, 0, false, gemini_road},
        {core::AppType::OpenCode, stopped, 2, false, "This app does not support managed proxy routing in the TUI."},
        {core::AppType::OpenClaw, taken, 2, false, "This app does not support managed proxy routing in the TUI."},
        {core::AppType::Claude, foreign, 0, false,
         "Proxy is already running. Stop the current route before starting it here."},
        {core::AppType::Claude, taken, 1, false,
         "The proxy runs in the foreground (brindle proxy serve): stop it with Ctrl-C in its terminal to restore "
         "the current app to its live config."},
        {core::AppType::Claude, managed, 0, false, claude_road},
        {core::AppType::Codex, managed, 1, true, "Press T to restore the current app to its live config."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfg::proxy_route_state(c.app, c.state), c.route) << core::app_id(c.app);
        EXPECT_EQ(cfg::proxy_toggle_allowed(c.app, c.state), c.t_allowed) << core::app_id(c.app);
        const auto lines = cfg::proxy_panel_lines(c.app, "  ", c.state, false);
        EXPECT_TRUE(has(lines, c.hint)) << core::app_id(c.app) << " " << c.hint;
        for (const auto& l : lines) {
            EXPECT_FALSE(l.starts_with("Press T to start")) << l;
            // Nothing runs in the background: no line names a daemon.
            EXPECT_EQ(l.find("daemon"), std::string::npos) << l;
        }
        EXPECT_TRUE(has(lines, "Current provider: (not set)"));
        EXPECT_EQ(has(lines, "Manual Claude setup:"), c.app == core::AppType::Claude);
    }
    // The refusal says what works here, for the app; other failures stay as they are.
    const std::string refusal = brindle::failover::managed_sessions_unavailable(core::AppType::Codex);
    EXPECT_EQ(cfg::managed_route_failure(refusal, core::AppType::Codex),
              cfg::foreground_proxy_hint(core::AppType::Codex));
    EXPECT_NE(cfg::foreground_proxy_hint(core::AppType::Codex).find("brindle proxy serve --takeover codex"),
              std::string::npos);
    EXPECT_TRUE(
        refusal.starts_with("managed proxy sessions are not available: this build runs no background proxy sessions"))
        << refusal;
    EXPECT_EQ(cfg::managed_route_failure("database is locked", core::AppType::Codex), "database is locked");
    const auto gemini = cfg::proxy_panel_lines(core::AppType::Gemini, "P", stopped, false);
    EXPECT_TRUE(has(gemini, "Current app route: disabled"));
    const auto claude = cfg::proxy_panel_lines(core::AppType::Claude, "PackyCode", stopped, false);
    EXPECT_TRUE(has(claude, "Foreground command: brindle proxy serve"));
    EXPECT_TRUE(has(claude, "ANTHROPIC_BASE_URL=http://127.0.0.1:3456"));
    cfg::ProxyPanelState stored = stopped;
    stored.listen_address = "127.0.0.2";
    stored.listen_port = 16000;
    const auto with = cfg::proxy_panel_lines(core::AppType::Claude, "PackyCode", stored, true);
    EXPECT_TRUE(has(with, "Listen: 127.0.0.2:16000"));
    EXPECT_TRUE(has(with, "Global proxy switch: disabled"));
    EXPECT_TRUE(has(with, "Foreground command: brindle proxy serve --listen-address 127.0.0.2 --listen-port 16000"));
    EXPECT_TRUE(has(with, "ANTHROPIC_BASE_URL=http://127.0.0.2:16000"));
}

TEST(ProxyPanel, QuestionMarkOpensItAndTIsNotOfferedWhereNoRouteCanStart) {
    testing_support::TempHome home;
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    work::Jobs jobs;
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    app.navigate({navigation::RouteKind::SettingsProxy});
    app.content_focus = true;
    data::UiData data;
    auto a = app.handle_key(data, {KeyCode::Char, U'?'});
    ASSERT_EQ(a.kind, navigation::ActionKind::OpenProxyPanel);
    ActionContext ctx{app, data};
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, a));
    ASSERT_EQ(app.overlay().kind, navigation::Overlay::Kind::TextView);
    EXPECT_EQ(app.overlay().title, "Local Proxy");
    // No route can be started here: T is not offered and does nothing, the
    // panel stays with the way that works.
    EXPECT_FALSE(app.overlay().flag);
    EXPECT_EQ(app.handle_key(data, {KeyCode::Char, U'T'}).kind, navigation::ActionKind::None);
    EXPECT_EQ(app.overlay().kind, navigation::Overlay::Kind::TextView);
    EXPECT_FALSE(app.toast);
    // Other keys are the text view's: Esc closes it.
    app.handle_key(data, {KeyCode::Esc});
    EXPECT_EQ(app.overlay().kind, navigation::Overlay::Kind::None);

    // A plain text view ignores T.
    pages::open_text_view(app, "Notes", {"a"});
    EXPECT_EQ(app.handle_key(data, {KeyCode::Char, U'T'}).kind, navigation::ActionKind::None);

    // The switch (P on Home) runs off the UI thread; the build refuses
    // managed routes, and that refusal is what the user sees, with the
    // loading overlay gone.
    a.kind = navigation::ActionKind::SetAppProxyRoute;
    a.flag = true;
    a.app = core::AppType::Claude;
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, a));
    EXPECT_EQ(app.overlay().kind, navigation::Overlay::Kind::Loading);
    EXPECT_EQ(app.overlay().title, "Starting proxy");
    jobs.wait();
    jobs.drain(app);
    EXPECT_EQ(app.overlay().kind, navigation::Overlay::Kind::None);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->level, navigation::ToastLevel::Error);
}

} // namespace
