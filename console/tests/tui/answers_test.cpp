// What the terminal UI answers to the common-config editor's F2, an MCP
// server saved under a new id, a provider just added and the loading and
// update boxes, on a real brindle.db in a temporary configuration folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/tui/navigation/app.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/settings_actions.h"
#include "services/mcp_servers/mcp_service.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "testing/temp_env.h"
#include "cli/startup/startup_services.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::navigation::ActionContext;

using brindle::cli::tui::terminal::Buffer;
using brindle::cli::tui::terminal::KeyCode;

namespace {

using brindle::cli::tui::navigation::ActionContext;

using brindle::cli::tui::terminal::Buffer;

// Gives every test its own home folder, with the configuration folder inside it. Members are
// destroyed in reverse order, so `env_` goes while `home_` still exists; swapping the two
// declarations would turn that around.
class Answers : public ::testing::Test {
protected:
    // The variable is set before the settings are reset, so whatever a test loads afterwards comes
    // from the new folder and not from values an earlier test left in memory.
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        device_settings::reset_for_tests();
    }
    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
};

// The placeholder keeps a missing toast from being dereferenced and makes a failed comparison say
// that there was none.
std::string toast_of(const navigation::App& a) {
    return a.toast ? a.toast->message : std::string("<none>");
}

// Runs an action directly, without going through keys. The context refers to the caller's `a` and
// `d`, so a toast or overlay set by the action can be read from them afterwards.
error::Status run(navigation::App& a, data::UiData& d, navigation::Action action) {
    ActionContext ctx{a, d};
    return brindle::cli::tui::navigation::runtime_actions::run_action(ctx, std::move(action));
}

// Joins the cells of each row and ends the row with a line break, so a search finds text only
// within one row, never across the edge of the screen.
std::string screen_text(const Buffer& b) {
    std::string out;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) out += b.at(x, y).symbol;
        out += "\n";
    }
    return out;
}

} // namespace

TEST_F(Answers, F2InTheCommonConfigEditorChecksTheSnippet) {
    // `toast` is matched as a prefix, so `Invalid JSON: ` and `Invalid TOML: ` may be followed by
    // the parser's own wording. A snippet that fails stays as typed. One of blanks only becomes
    // empty, valid JSON is indented by two, and TOML keeps its comment and loses just the blank
    // lines at its end.
    struct Case {
        core::AppType app;
        std::string text;
        std::string toast;
        std::string after; // the editor's text afterwards
    } cases[] = {
        {core::AppType::Claude, "[1,2]", "Common config must be a JSON object (e.g. {\"env\":{...}})", "[1,2]"},
        {core::AppType::Claude, "{\"env\":", "Invalid JSON: ", "{\"env\":"},
        {core::AppType::Claude, "  \n ", "Formatted common config snippet", ""},
        {core::AppType::Claude, "{\"env\":{\"A\":\"1\"}}", "Formatted common config snippet",
         "{\n  \"env\": {\n    \"A\": \"1\"\n  }\n}"},
        {core::AppType::Codex, "# keep\nmodel = \"x\"\n\n", "Formatted common config snippet", "# keep\nmodel = \"x\""},
        {core::AppType::Codex, "model = ", "Invalid TOML: ", "model = "},
    };
    for (const auto& c : cases) {
        // A new app for each case, so a toast or editor from the case before cannot satisfy the
        // checks.
        navigation::App a(c.app, brindle::cli::tui::testing::test_table());
        data::UiData d;
        frame::editor::EditorSubmit s;
        // The kind and app stored with the editor say what its text is, and the action further
        // down has to name the same app to take effect.
        s.kind = frame::editor::SubmitKind::CommonConfig;
        s.app = c.app;
        frame::editor::open_editor(a, "Common Snippet", frame::editor::EditorKind::Json, c.text, s);
        navigation::Action f2;
        f2.kind = navigation::ActionKind::FormatCommonConfig;
        f2.app = c.app;
        // The action succeeds even for a snippet that does not parse: a bad snippet is reported
        // through the toast, not through the status.
        ASSERT_TRUE(run(a, d, f2)) << c.text;
        EXPECT_EQ(toast_of(a).rfind(c.toast, 0), 0u) << c.text << " -> " << toast_of(a);
        ASSERT_TRUE(a.editor);
        // The app holds its editor through a pointer that does not give access to the text, hence
        // the cast. It relies on `open_editor` having put an `EditorState` there and on the
        // assertion just before it.
        EXPECT_EQ(static_cast<frame::editor::EditorState*>(a.editor.get())->text(), c.after) << c.text;
    }
}

TEST_F(Answers, F2ForAnotherAppThanTheEditorsDoesNothing) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    frame::editor::EditorSubmit s;
    s.kind = frame::editor::SubmitKind::CommonConfig;
    s.app = core::AppType::Claude;
    // `[1]` is not an object, so checking it would bring up a toast. That makes the missing toast
    // below proof that the snippet was not looked at.
    frame::editor::open_editor(a, "Common Snippet", frame::editor::EditorKind::Json, "[1]", s);
    navigation::Action f2;
    f2.kind = navigation::ActionKind::FormatCommonConfig;
    f2.app = core::AppType::Gemini;
    ASSERT_TRUE(run(a, d, f2));
    EXPECT_FALSE(a.toast);
}

TEST_F(Answers, AnEditedMcpServerKeepsItsIdAndAnAddedOneReplacesItsNamesake) {
    auto state = brindle::cli::startup::open_state();
    ASSERT_TRUE(state);
    for (const char* id : {"alpha", "beta"}) {
        // Name and id start out equal, so a later change of name shows which of the two servers a
        // save has reached.
        core::McpServer server;
        server.id = id;
        server.name = id;
        server.server = json::Object{{"command", json::Value("npx")}};
        ASSERT_TRUE(services::mcp_servers::upsert_server(**state, server));
    }
    // Saves through the handler registered for edits, without any key presses. `old_id` is the
    // server the editor was opened on and `new_id` the id found in its text; with the two
    // different, the test shows which one counts.
    auto save = [&](const std::string& old_id, const std::string& new_id) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        data::UiData d;
        ActionContext ctx{a, d};
        frame::editor::EditorSubmit s;
        s.kind = frame::editor::SubmitKind::McpEdit;
        s.id = old_id;
        const auto* handler =
            save_handler(brindle::cli::tui::testing::test_table(), frame::editor::SubmitKind::McpEdit);
        // A fatal assertion returns without a value, which a lambda returning a status does not
        // allow, so the softer check is used here.
        EXPECT_TRUE(handler);
        // All apps are off in the text, so the save enables the server for none of them.
        return (*handler)(ctx, s,
                          R"({"id":")" + new_id +
                              R"(","name":"renamed","server":{"command":"npx"},"apps":{"claude":)"
                              R"(false,"codex":false,"gemini":false,"opencode":false,"hermes":false}})");
    };
    // Opens the state anew on each call, so the ids come from what was stored and not from the
    // state opened at the top of the test. They are sorted so that the comparison does not depend
    // on the order of storage.
    auto ids = [&] {
        auto fresh = brindle::cli::startup::open_state();
        std::vector<std::string> out;
        if (!fresh) return out;
        auto all = services::mcp_servers::get_all_servers(**fresh);
        if (all)
            for (const auto& [id, server] : *all) out.push_back(id);
        std::sort(out.begin(), out.end());
        return out;
    };
    // `found` points into `all`, so the name is copied out before that result goes away. An
    // unknown id and a failed read both give an empty string, which equals none of the names
    // expected below.
    auto name_of = [&](const std::string& id) {
        auto fresh = brindle::cli::startup::open_state();
        if (!fresh) return std::string();
        auto all = services::mcp_servers::get_all_servers(**fresh);
        const core::McpServer* found = all ? all->find(id) : nullptr;
        return found ? found->name : std::string();
    };
    // Edited, the server keeps the id it has: another id typed in the text
    // neither takes over that server nor moves this one.
    ASSERT_TRUE(save("alpha", "beta"));
    // Both ids are still there and only `alpha` has the new name: the id in the text was ignored
    // and `beta` was left as it was.
    EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(name_of("alpha"), "renamed");
    EXPECT_EQ(name_of("beta"), "beta");
    // Added: the text of a server with this id and name, through the editor's save.
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // Shared by all the `add` calls, unlike in `save`, because the toast has to be readable after
    // the handler returns.
    data::UiData d;
    ActionContext ctx{a, d};
    // Leaves the submit's id unset, since an added server has none yet; the id in the text
    // decides. The command differs from the stored one, so this is more than a change of name.
    auto add = [&](const std::string& id, const std::string& name) {
        frame::editor::EditorSubmit submit;
        submit.kind = frame::editor::SubmitKind::McpAdd;
        return (*save_handler(brindle::cli::tui::testing::test_table(), frame::editor::SubmitKind::McpAdd))(
            ctx, submit,
            R"({"id":")" + id + R"(","name":")" + name +
                R"(","server":{"command":"uvx"},"apps":{"claude":false,"codex":false,"gemini":false,)"
                R"("opencode":false,"hermes":false}})");
    };
    // Under an id in use, the text replaces that server.
    ASSERT_TRUE(add("beta", "replaced"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(name_of("beta"), "replaced");
    // A server without a name is asked for one and nothing is stored.
    ASSERT_TRUE(add("delta", " "));
    // A name made of a blank counts as missing. The handler still returns success, so only the
    // toast and the unchanged list of ids show that nothing was saved.
    EXPECT_EQ(toast_of(a), "Please fill in id and name in JSON.");
    EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(Answers, TheCursorGoesToAProviderJustAddedOnceTheSnapshotHoldsIt) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    for (const char* id : {"a", "b"}) {
        data::ProviderRow row;
        row.id = id;
        row.name = id;
        d.providers.push_back(row);
    }
    // Names the row wanted by its id, because its position is not known until a snapshot contains
    // it.
    a.provider_list().select_id = "c";
    a.clamp_selections(d); // not in this snapshot yet: the wish stays
    // With no row `c` to go to, the cursor stays on the first row.
    EXPECT_EQ(a.provider_list().selected, 0u);
    ASSERT_TRUE(a.provider_list().select_id);
    data::ProviderRow c;
    c.id = "c";
    c.name = "c";
    d.providers.push_back(c);
    a.clamp_selections(d);
    // `c` is the third row, at index 2. The wish is cleared once it is met; if it stayed, later
    // calls would keep pulling the cursor back to this row.
    EXPECT_EQ(a.provider_list().selected, 2u);
    EXPECT_FALSE(a.provider_list().select_id);
}

TEST_F(Answers, TheCommonConfigNoticeIsShownUntilAcknowledgedOnce) {
    navigation::App a(core::AppType::Codex, brindle::cli::tui::testing::test_table());
    data::UiData d;
    pages::settings_actions::show_common_config_notice_once(a);
    ASSERT_EQ(a.overlay().kind, navigation::Overlay::Kind::Confirm);
    EXPECT_EQ(a.overlay().title, "About Common Config");
    ASSERT_FALSE(a.overlay().lines.empty());
    // The notice names the app it was opened for, here codex.
    EXPECT_NE(a.overlay().lines[0].find("multiple codex providers"), std::string::npos);
    // Closing the box does not record anything by itself in this test; the acknowledgement is run
    // as a separate action below.
    a.dismiss_overlay();
    navigation::Action ack;
    ack.kind = navigation::ActionKind::AcknowledgeCommonConfigNotice;
    ASSERT_TRUE(run(a, d, ack));
    // The setting is optional, and one that was never set counts as not confirmed.
    EXPECT_TRUE(device_settings::get_settings().common_config_confirmed.value_or(false));
    pages::settings_actions::show_common_config_notice_once(a);
    // The overlay was dismissed before this second call, so `None` means that the notice was not
    // opened again.
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None);
    // Not an app with a common config notice.
    navigation::App hermes(core::AppType::Hermes, brindle::cli::tui::testing::test_table());
    device_settings::reset_for_tests();
    pages::settings_actions::show_common_config_notice_once(hermes);
    EXPECT_EQ(hermes.overlay().kind, navigation::Overlay::Kind::None);
}

TEST_F(Answers, TheLoadingBoxSpinsAndSaysWhatEscDoes) {
    const auto* loading = overlay_module(brindle::cli::tui::testing::test_table(), navigation::Overlay::Kind::Loading);
    // The module and its view are separate pointers, and both have to be present before the view
    // is called.
    ASSERT_TRUE(loading && loading->view);
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    // `test_overlay` gives the tests an overlay they can write to, so the box is set up by hand
    // and no update check has to run.
    test_overlay(a).kind = navigation::Overlay::Kind::Loading;
    test_overlay(a).title = "Checking for Updates";
    test_overlay(a).lines = {"Working…"};
    // The value decides the hint at the bottom of the box: with 3 it reads `Esc cancel`, with 1,
    // set at the end of the test, `Esc close`.
    test_overlay(a).sub = 3;
    const char* frames[] = {"| Checking for Updates", "/ Checking for Updates", "- Checking for Updates",
                            "\\ Checking for Updates"};
    // The tick selects the spinner's character: 0 gives the bar, 1 the slash, 2 the dash and 3 the
    // backslash, which the array has to write as two.
    for (int tick = 0; tick < 4; ++tick) {
        a.tick = tick;
        // A new buffer for every tick, so cells drawn for the frame before cannot make the search
        // succeed.
        Buffer b(100, 30);
        loading->view(b, a, d);
        const auto text = screen_text(b);
        EXPECT_NE(text.find(frames[tick]), std::string::npos) << text;
        EXPECT_NE(text.find("Esc cancel"), std::string::npos) << text;
    }
    test_overlay(a).sub = 1;
    Buffer b(100, 30);
    loading->view(b, a, d);
    EXPECT_NE(screen_text(b).find("Esc close"), std::string::npos);
}

// MCP changes are stored whatever the tools on this machine; the toast says
// which tools never run here had no live file written.
TEST_F(Answers, McpChangesNameTheToolsWhoseLiveFilesWereSkipped) {
    // This folder is what makes codex count as initialized. Nothing similar is created for gemini
    // or opencode, so changes for those two are the ones reported as skipped.
    std::filesystem::create_directories(home_.home() / ".codex");
    auto state = brindle::cli::startup::open_state();
    ASSERT_TRUE(state);
    core::McpServer server;
    server.id = "alpha";
    server.name = "alpha";
    server.server = json::Object{{"command", json::Value("npx")}};
    ASSERT_TRUE(services::mcp_servers::upsert_server(**state, server));
    // Releases the state used for the setup before the actions run, so they do not work alongside
    // one still held here.
    state->reset();

    // Builds an action on the server `alpha`. The boxes follow the order claude, codex, gemini,
    // opencode, hermes, openclaw, and leaving them out means all off.
    auto act = [](navigation::ActionKind kind, bool flag = false, std::array<bool, 6> apps = {}) {
        navigation::Action a;
        a.kind = kind;
        a.args = {"alpha"};
        a.flag = flag;
        a.apps = apps;
        return a;
    };
    // The rows run in order on the same stored server, and each depends on those before it. The
    // first two turn codex and gemini on; the third then changes only gemini and opencode, as
    // codex is already on. The fourth repeats the third and so finds no difference. After the
    // fifth deletes the server, the last two find nothing. Moving a row changes the toasts
    // expected after it.
    struct Case {
        core::AppType app;
        navigation::Action action;
        std::string toast;
        navigation::ToastLevel level;
    } cases[] = {
        {core::AppType::Codex, act(navigation::ActionKind::ToggleMcpServer, true), "MCP updated.",
         navigation::ToastLevel::Success},
        {core::AppType::Gemini, act(navigation::ActionKind::ToggleMcpServer, true),
         "MCP updated. Live sync skipped: gemini client not initialized; run it once to initialize, then retry.",
         navigation::ToastLevel::Warning},
        // codex on, gemini off again, opencode on: gemini and opencode were skipped.
        {core::AppType::Claude,
         act(navigation::ActionKind::SetMcpServerApps, false, {false, true, false, true, false, false}),
         "MCP updated, but live sync skipped for uninitialized client(s): gemini, opencode; run them once to "
         "initialize, then retry.",
         navigation::ToastLevel::Warning},
        // Nothing differs: still a success.
        {core::AppType::Claude,
         act(navigation::ActionKind::SetMcpServerApps, false, {false, true, false, true, false, false}), "MCP updated.",
         navigation::ToastLevel::Success},
        {core::AppType::Claude, act(navigation::ActionKind::DeleteMcpServer), "MCP server deleted.",
         navigation::ToastLevel::Success},
        {core::AppType::Claude, act(navigation::ActionKind::DeleteMcpServer), "MCP server not found.",
         navigation::ToastLevel::Warning},
        {core::AppType::Claude, act(navigation::ActionKind::SetMcpServerApps), "MCP server not found.",
         navigation::ToastLevel::Warning},
    };
    for (const auto& c : cases) {
        // The app is new for each row so that its toast is new too; what carries over from row to
        // row is the stored server alone.
        navigation::App a(c.app, brindle::cli::tui::testing::test_table());
        data::UiData d;
        // A server that is not found is still a successful run: the warning is carried by the
        // toast and its level.
        ASSERT_TRUE(run(a, d, c.action)) << c.toast;
        EXPECT_EQ(toast_of(a), c.toast);
        ASSERT_TRUE(a.toast);
        EXPECT_EQ(a.toast->level, c.level) << c.toast;
    }
}

// In automatic mode the visible-apps picker never flips a box itself: Space
// asks to switch to manual mode, and the answer saves the change and reopens
// the picker on the same row. In manual mode Space flips the box, Enter with
// no box ticked warns and stays, and Enter with nothing changed saves nothing.
TEST_F(Answers, TheVisibleAppsPickerAsksBeforeLeavingAutomaticMode) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // Puts the visible apps into the order of the picker's rows, so index 1 is codex both here and
    // in the overlay's `apps`.
    const auto stored = [] {
        const auto v = device_settings::get_visible_apps();
        return std::array<bool, 6>{v.claude, v.codex, v.gemini, v.opencode, v.hermes, v.openclaw};
    };
    // A fresh configuration folder starts in automatic mode, and the first half of the test
    // depends on that.
    ASSERT_EQ(device_settings::get_visible_apps_settings().mode, core::VisibleAppsMode::Auto);
    const auto before = stored();
    pages::pick_visible_apps(a);
    a.handle_key(d, {KeyCode::Down}); // codex
    // Space only opens the question. No action comes back, and the comparison with `before`
    // further down shows that nothing was saved.
    EXPECT_EQ(a.handle_key(d, {KeyCode::Char, U' '}).kind, navigation::ActionKind::None);
    ASSERT_EQ(a.overlay().kind, navigation::Overlay::Kind::Confirm);
    EXPECT_EQ(a.overlay().title, "Switch to Manual Mode");
    EXPECT_EQ(a.overlay().lines, std::vector<std::string>{"Visible apps cannot be changed directly in auto mode. "
                                                          "Switch to manual mode and apply this change?"});
    EXPECT_EQ(stored(), before);
    // Enter on the question returns the action without carrying it out, so the test has to run it
    // before the mode and the boxes change.
    auto answer = a.handle_key(d, {KeyCode::Enter});
    ASSERT_EQ(answer.kind, navigation::ActionKind::ApplyVisibleAppsManual);
    ASSERT_TRUE(run(a, d, answer));
    EXPECT_EQ(device_settings::get_visible_apps_settings().mode, core::VisibleAppsMode::Manual);
    // The expected result is the earlier state with codex alone flipped, whatever the defaults
    // are, so the test does not depend on which apps start out visible.
    auto want = before;
    want[1] = !want[1];
    EXPECT_EQ(stored(), want);
    ASSERT_EQ(a.overlay().kind, navigation::Overlay::Kind::VisibleAppsPicker);
    // Row 1 is codex again, so the reopened picker has not jumped back to the top.
    EXPECT_EQ(a.overlay().row(), 1u);

    // Manual mode: untick every box, Enter warns and the picker stays.
    for (std::size_t row = 0; row < 6; ++row) {
        test_overlay(a).selected = row;
        // Space flips a box, so only ticked ones get the key; pressing it on every row would tick
        // those that were off. The last ticked box can be cleared as well, because the rule of at
        // least one app is applied on Enter.
        if (a.overlay().apps[row]) a.handle_key(d, {KeyCode::Char, U' '});
    }
    EXPECT_EQ(a.overlay().apps, (std::array<bool, 6>{}));
    EXPECT_EQ(a.handle_key(d, {KeyCode::Enter}).kind, navigation::ActionKind::None);
    EXPECT_EQ(toast_of(a), "Keep at least one app visible.");
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::VisibleAppsPicker);
    // Back to what is stored: Enter closes without a save.
    test_overlay(a).apps = want;
    // The action is `None` here just as it was for the refused Enter above. What tells the two
    // apart is the overlay: it stayed open then, and it closes now.
    EXPECT_EQ(a.handle_key(d, {KeyCode::Enter}).kind, navigation::ActionKind::None);
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None);
}
