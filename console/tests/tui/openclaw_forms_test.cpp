// The OpenClaw Tool Permissions and Agents Config pages: the panel layout
// arithmetic, the working copies' cursors and model choices, which health
// findings block a save, and the keys and pickers against a real
// openclaw.json in a temporary home.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/base/i18n.h"
#include "cli/tui/frame/editor.h"
#include "console/tests/tui/page_parts.h"
#include "console/tests/tui/screen_text.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/navigation/modules.h"
#include "json/reader.h"
#include "testing/temp_env.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;
namespace oc = brindle::cli::tui::data::openclaw;
namespace fs = std::filesystem;
using brindle::cli::tui::testing::shows;
using navigation::RouteKind;

namespace {

using brindle::cli::tui::navigation::ActionContext;

using brindle::cli::tui::terminal::Buffer, brindle::cli::tui::terminal::KeyCode, brindle::cli::tui::terminal::KeyEvent;

TEST(OpenClawPanels, SplitAndVisibleWindow) {
    struct {
        int available, first, second;
        bool second_priority;
        std::pair<int, int> want;
    } splits[] = {
        {10, 8, 8, false, {7, 3}}, {10, 8, 8, true, {3, 7}}, {4, 8, 8, true, {1, 3}},  {4, 8, 8, false, {3, 1}},
        {20, 5, 6, false, {5, 6}}, {2, 8, 8, true, {0, 2}},  {0, 3, 3, false, {0, 0}},
    };
    for (const auto& c : splits)
        EXPECT_EQ(pages::openclaw::split_panel_heights(c.available, c.first, c.second, c.second_priority), c.want)
            << c.available << " " << c.first << " " << c.second << " " << c.second_priority;

    struct {
        std::vector<int> heights;
        int panel;
        std::optional<std::size_t> selected;
        std::pair<std::size_t, std::size_t> want;
    } windows[] = {
        {{1, 1, 1, 1, 1}, 5, 4, {2, 5}}, {{1, 1, 1, 1, 1}, 5, std::nullopt, {0, 3}},
        {{1, 1, 1}, 5, 2, {0, 3}},       {{1, 10, 1}, 5, 1, {1, 2}}, // a row taller than the panel stays in the window
        {{1, 1}, 2, 0, {0, 0}},          {{}, 6, std::nullopt, {0, 0}},
    };
    for (const auto& c : windows)
        EXPECT_EQ(pages::openclaw::visible_row_range(c.heights, c.panel, c.selected), c.want) << c.panel;
}

TEST(OpenClawForms, ToolsCursorProfilesAndFindings) {
    core::OpenClawToolsConfig tools;
    tools.allow = {"read"};
    tools.deny = {"exec", "rm"};
    auto f = oc::tools_form(tools);
    // Down walks profile, allow rules, allow add row, deny rules, deny add row and stays.
    std::vector<std::pair<int, std::size_t>> walk;
    for (int i = 0; i < 7; ++i) {
        walk.emplace_back(f.section, f.row);
        oc::tools_down(f);
    }
    EXPECT_EQ(walk, (std::vector<std::pair<int, std::size_t>>{{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 2}}));
    f.section = 2;
    f.row = 0;
    oc::tools_up(f);
    EXPECT_EQ(std::pair(int(f.section), f.row), std::pair(1, std::size_t(1))); // the allow add row
    oc::tools_up(f);
    oc::tools_up(f);
    oc::tools_up(f);
    EXPECT_EQ(std::pair(int(f.section), f.row), std::pair(0, std::size_t(0)));

    struct {
        std::optional<std::string> profile;
        std::optional<std::size_t> index;
    } profiles[] = {{std::nullopt, 0}, {"minimal", 1}, {"full", 4}, {"custom", std::nullopt}, {"", std::nullopt}};
    for (const auto& p : profiles) EXPECT_EQ(oc::profile_index(p.profile), p.index) << p.profile.value_or("<none>");

    const std::optional<std::string> path = "/h/.openclaw/openclaw.json";
    auto w = [](std::string code, std::optional<std::string> p) {
        return openclaw_config::OpenClawWarning{std::move(code), "m", std::move(p)};
    };
    struct {
        openclaw_config::OpenClawWarning warning;
        bool tools, agents;
    } findings[] = {
        {w("config_parse_failed", "tools"), true, false},
        {w("config_parse_failed", "agents.defaults"), false, true},
        {w("config_parse_failed", *path), true, true},        // the whole file
        {w("config_parse_failed", std::nullopt), true, true}, // no path: every section
        {w("invalid_tools_profile", "tools.profile"), false, false},
        {w("legacy_agents_timeout", "agents.defaults.timeout"), false, false},
        {w("config_parse_failed", "toolsets"), false, false},
    };
    for (const auto& c : findings) {
        EXPECT_EQ(oc::warning_blocks(c.warning, "tools", path), c.tools)
            << c.warning.code << c.warning.path.value_or("");
        EXPECT_EQ(oc::warning_blocks(c.warning, "agents.defaults", path), c.agents) << c.warning.path.value_or("");
    }
    EXPECT_TRUE(oc::warning_matches(w("x", "env"), "env.", path));
    EXPECT_TRUE(oc::warning_matches(w("x", "env.vars.X"), "env.", path));
    EXPECT_FALSE(oc::warning_matches(w("x", "environment"), "env.", path));
}

TEST(OpenClawForms, ModelChoicesAndAgentsCursor) {
    auto settings = [](const char* text) { return *json::parse(text); };
    const auto choices = oc::model_ref_choices({
        {"zeta", "Zeta", settings(R"({"models":[{"id":"z1","name":"Zed One"},{"id":" "},{"name":"no id"}]})")},
        {"alpha", "  ", settings(R"({"models":[{"id":"a1"},{"id":"a1","name":"Second label"}]})")},
        {"none", "None", settings(R"({"env":{}})")},
    });
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0], (oc::ModelChoice{"zeta/z1", "Zeta / Zed One"}));
    EXPECT_EQ(choices[1], (oc::ModelChoice{"alpha/a1", "alpha / a1"}));

    core::OpenClawAgentsDefaults d;
    d.model = core::OpenClawDefaultModel{"zeta/z1", {}, {}};
    auto form = oc::agents_form(d);
    EXPECT_EQ(oc::unused_model_choices(form, choices), (std::vector<oc::ModelChoice>{choices[1]}));
    // With a choice left, Down stops on the add-fallback row.
    oc::agents_down(form, choices);
    EXPECT_EQ(std::pair(int(form.section), form.row), std::pair(1, std::size_t(0)));
    // With every choice used the add row is passed over both ways.
    form.fields.fallbacks = {"alpha/a1"};
    form.section = 1;
    form.row = 0;
    oc::agents_down(form, choices);
    EXPECT_EQ(std::pair(int(form.section), form.row), std::pair(2, std::size_t(0)));
    oc::agents_up(form, choices);
    EXPECT_EQ(std::pair(int(form.section), form.row), std::pair(1, std::size_t(0)));

    // A legacy timeout that is not a number blocks; a number migrates.
    core::OpenClawAgentsDefaults legacy;
    legacy.extra.insert_or_assign("timeout", json::Value("30s"));
    EXPECT_TRUE(oc::has_unmigratable_timeout(oc::agents_form(legacy)));
    legacy.extra.insert_or_assign("timeout", json::Value(30));
    auto migrated = oc::agents_record(oc::agents_form(legacy));
    EXPECT_EQ(migrated.extra.find("timeout"), nullptr);
    ASSERT_NE(migrated.extra.find("timeoutSeconds"), nullptr);
}

// The keys, pickers and saves of the two pages against a real openclaw.json.
class OpenClawPages : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<testing_support::TempHome>();
        fs::create_directories(dir());
        cli::base::i18n::set_language(cli::base::i18n::Language::English);
    }
    fs::path dir() const { return env_->home() / ".openclaw"; }
    void write(const std::string& text) const { std::ofstream(dir() / "openclaw.json") << text; }
    std::string read() const { return testing_support::read_file(dir() / "openclaw.json"); }

    // Runs the action the way the loop does.
    void run(navigation::App& app, navigation::Action a) {
        data::UiData data;
        ActionContext ctx{app, data};
        (void)brindle::cli::tui::navigation::runtime_actions::run_action(ctx, std::move(a));
    }
    navigation::Action key(navigation::App& app, KeyEvent k) {
        data::UiData data;
        return app.handle_key(data, k);
    }
    navigation::App open(RouteKind route) {
        navigation::App app(core::AppType::OpenClaw, brindle::cli::tui::testing::test_table());
        app.navigate({route});
        app.content_focus = true;
        pages::prepare(app, data::UiData{});
        return app;
    }

    std::unique_ptr<testing_support::TempHome> env_;
};

TEST_F(OpenClawPages, DenyRuleProfileAndDeleteRewriteTheFileKeepingComments) {
    write("{\n  // keep me\n  tools: { profile: 'coding', allow: ['read'], deny: [] },\n}\n");
    auto app = open(RouteKind::ConfigOpenClawTools);
    // Down three times: allow rule, allow add row, deny add row.
    for (int i = 0; i < 3; ++i) key(app, {KeyCode::Down});
    key(app, {KeyCode::Enter});
    ASSERT_EQ(app.overlay().kind, navigation::Overlay::Kind::TextInput);
    EXPECT_EQ(app.overlay().title, "Deny List");
    // A blank rule is refused and asked again.
    auto a = key(app, {KeyCode::Enter});
    EXPECT_EQ(a.kind, navigation::ActionKind::None);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->message, "Tool rule cannot be empty");
    ASSERT_EQ(app.overlay().kind, navigation::Overlay::Kind::TextInput);
    for (char c : std::string("shell.rm")) key(app, {KeyCode::Char, static_cast<char32_t>(c)});
    a = key(app, {KeyCode::Enter});
    ASSERT_EQ(a.kind, navigation::ActionKind::SaveEditor);
    run(app, a);
    auto text = read();
    EXPECT_TRUE(shows(text, {"// keep me", "shell.rm"}));

    // The profile picker: Enter on the profile row, Down to "messaging".
    pages::prepare(app, data::UiData{});
    for (int i = 0; i < 5; ++i) key(app, {KeyCode::Up});
    key(app, {KeyCode::Enter});
    ASSERT_EQ(app.overlay().kind, navigation::Overlay::Kind::ToolsProfilePicker);
    EXPECT_EQ(app.overlay().selected, std::optional<std::size_t>(2));
    key(app, {KeyCode::Down});
    a = key(app, {KeyCode::Enter});
    run(app, a);
    EXPECT_NE(read().find("messaging"), std::string::npos) << read();

    // Backspace on the allow rule removes it; on an add row it does nothing.
    pages::prepare(app, data::UiData{});
    key(app, {KeyCode::Down});
    run(app, key(app, {KeyCode::Backspace}));
    EXPECT_EQ(read().find("\"read\""), std::string::npos) << read();
    EXPECT_EQ(key(app, {KeyCode::Backspace}).kind, navigation::ActionKind::None);
}

TEST_F(OpenClawPages, UnparsedSectionsRefuseAndAgentsTimeoutGuard) {
    write("{\n  tools: { allow: 'not a list' },\n  agents: { defaults: { timeout: '30s' } },\n}\n");
    auto app = open(RouteKind::ConfigOpenClawTools);
    key(app, {KeyCode::Enter});
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->message, "Fix OpenClaw tools parse warnings before saving tool permissions");
    EXPECT_EQ(app.overlay().kind, navigation::Overlay::Kind::None);
    EXPECT_FALSE(test_part<data::OpenClawFormsState>(app).tools);
    Buffer b(100, 30);
    pages::draw(b, app, data::UiData{}, b.area());
    std::string screen;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) screen += b.at(x, y).symbol;
    EXPECT_NE(screen.find("OpenClaw Health Warnings"), std::string::npos);
    EXPECT_NE(screen.find("could not be loaded"), std::string::npos);

    // The agents page: the legacy timeout "30s" cannot migrate, so a change is refused.
    auto agents = open(RouteKind::ConfigOpenClawAgents);
    key(agents, {KeyCode::Down}); // no model choices: the add row is skipped
    EXPECT_EQ(test_part<data::OpenClawFormsState>(agents).agents->section, 2);
    EXPECT_EQ(test_part<data::OpenClawFormsState>(agents).agents->row, 0u);
    key(agents, {KeyCode::Enter}); // Workspace Path
    ASSERT_EQ(agents.overlay().kind, navigation::Overlay::Kind::TextInput);
    for (char c : std::string("/w")) key(agents, {KeyCode::Char, static_cast<char32_t>(c)});
    EXPECT_EQ(key(agents, {KeyCode::Enter}).kind, navigation::ActionKind::None);
    ASSERT_TRUE(agents.toast);
    EXPECT_EQ(agents.toast->message, "Resolve agents.defaults.timeout before saving agents config");
    // Clearing the timeout row lifts the guard and saves.
    key(agents, {KeyCode::Down});
    auto a = key(agents, {KeyCode::Delete});
    ASSERT_EQ(a.kind, navigation::ActionKind::SaveEditor);
    run(agents, a);
    const auto text = read();
    EXPECT_NE(text.find("/w"), std::string::npos) << text;
    EXPECT_EQ(text.find("30s"), std::string::npos) << text;
}

} // namespace

namespace {

// A tools or agents text that does not read as its section is invalid JSON:
// an Error toast with the reader's reason, nothing logged, the file as it was.
TEST_F(OpenClawPages, SectionTextsThatDoNotReadAreInvalidJson) {
    const std::string before = "{\n  tools: { profile: 'coding' },\n  agents: { defaults: {} },\n}\n";
    write(before);
    for (auto kind : {frame::editor::SubmitKind::OpenClawTools, frame::editor::SubmitKind::OpenClawAgents})
        for (const char* text : {"{", "[1, 2]", "\"tools\""}) {
            auto app = open(kind == frame::editor::SubmitKind::OpenClawTools ? RouteKind::ConfigOpenClawTools
                                                                             : RouteKind::ConfigOpenClawAgents);
            frame::editor::EditorSubmit submit;
            submit.kind = kind;
            run(app, frame::editor::save_action(submit, text));
            ASSERT_TRUE(app.toast) << text;
            EXPECT_TRUE(app.toast->message.starts_with("Invalid JSON: ")) << text << ": " << app.toast->message;
            EXPECT_EQ(app.toast->level, navigation::ToastLevel::Error) << text;
            EXPECT_EQ(read(), before) << text;
        }
}

} // namespace
