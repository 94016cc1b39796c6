// The skills actions' lists and refusals, the service texts the English
// interface shows (every word English, the Chinese one as it was), and the
// actions whose worker is missing or has nothing to act on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_state/prompt_files.h"
#include "cli/base/i18n.h"
#include "cli/tui/data/data.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/pages/worker_lanes.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/jobs.h"
#include "console/tests/tui/held_table.h"
#include "core/error.h"
#include "error/errors.h"
#include "testing/temp_env.h"

using namespace brindle;
using namespace brindle::cli::tui;
namespace fs = std::filesystem;

namespace {

using brindle::cli::tui::navigation::ActionContext;

using brindle::cli::tui::terminal::KeyCode;

class SkillsActions : public ::testing::Test {
protected:
    void SetUp() override { (void)cli::base::i18n::set_language(cli::base::i18n::Language::English); }
    void TearDown() override { (void)cli::base::i18n::set_language(cli::base::i18n::Language::English); }
    testing_support::TempHome home;
};

// A rescan gives the open import picker what is found now: the old list
// goes, nothing is ticked and the cursor is on the first row; the count is
// told.
TEST_F(SkillsActions, ARescanReplacesThePickersListEmptiesTheSelectionAndResetsTheCursor) {
    const fs::path skill = home.home() / ".claude" / "skills" / "pdf-kit";
    fs::create_directories(skill);
    std::ofstream(skill / "SKILL.md") << "---\nname: PDF Toolkit\ndescription: Reads PDFs\n---\nBody\n";
    work::Jobs jobs;
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    data::UiData data;
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::SkillImportPicker;
    o.items = {"gone-a", "gone-b", "gone-c"};
    o.names = o.items;
    o.lines = {"claude", "claude", "codex"};
    o.args = {"gone-a", "gone-c"};
    o.selected = 2;
    app.open_overlay(o);
    ActionContext ctx{app, data};
    navigation::Action rescan{navigation::ActionKind::RescanUnmanagedSkills};
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, rescan));
    ASSERT_EQ(app.overlay().kind, navigation::Overlay::Kind::SkillImportPicker);
    EXPECT_EQ(app.overlay().items, (std::vector<std::string>{"pdf-kit"}));
    EXPECT_EQ(app.overlay().names, (std::vector<std::string>{"PDF Toolkit"}));
    EXPECT_EQ(app.overlay().lines, (std::vector<std::string>{"claude"}));
    EXPECT_TRUE(app.overlay().args.empty());
    EXPECT_EQ(app.overlay().selected, 0u);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->message, "Scan finished: found 1 skill(s) available to import.");

    // Another overlay stays as it is.
    app.dismiss_overlay();
    test_overlay(app).kind = navigation::Overlay::Kind::TextView;
    test_overlay(app).items = {"kept"};
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, rescan));
    EXPECT_EQ(app.overlay().items, (std::vector<std::string>{"kept"}));
}

// A repository text that is blank once its trailing slashes are gone is an
// empty one; one without "owner/name" is a bad format; both in English.
TEST_F(SkillsActions, ARepositoryTextOfSlashesIsEmptyAndEveryRefusalIsEnglish) {
    work::Jobs jobs;
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    data::UiData data;
    ActionContext ctx{app, data};
    const struct {
        const char* text;
        const char* refusal;
    } cases[] = {
        {"/", "Invalid input: Repository cannot be empty."},
        {" // ", "Invalid input: Repository cannot be empty."},
        {"", "Invalid input: Repository cannot be empty."},
        {"no-slash", "Invalid input: Invalid repo format. Use owner/name or https://github.com/owner/name"},
    };
    for (const auto& c : cases) {
        navigation::Action add{navigation::ActionKind::AddSkillRepo};
        add.args = {c.text};
        auto done = brindle::cli::tui::navigation::runtime_actions::run_action(ctx, add);
        ASSERT_FALSE(done) << c.text;
        EXPECT_EQ(cli::base::i18n::error_for_ui(done.error()), c.refusal) << c.text;
    }
}

// The service texts the terminal UI shows: in English every word English
// (the prefixes, a localised error's own English, the prompt id rule); in
// Chinese as the service gives them.
TEST_F(SkillsActions, ServiceTextsAreEnglishInTheEnglishInterface) {
    auto bad_id = app_state::validate_prompt_id("my id");
    ASSERT_FALSE(bad_id);
    auto empty_id = app_state::validate_prompt_id("  ");
    ASSERT_FALSE(empty_id);
    const auto launch = error::core_error_localized("claude.temp_launch_unsupported_platform",
                                                    "当前平台暂不支持在当前终端临时启动 Claude。",
                                                    "Temporary Claude launch in the current terminal is not "
                                                    "supported on this platform.");
    const struct {
        core::CoreError error;
        const char* english;
        const char* chinese;
    } cases[] = {
        {bad_id.error(), "Invalid input: Prompt ID can only contain letters, numbers, dots, underscores and hyphens",
         "无效输入: 提示词 ID 只能包含字母、数字、点、下划线和连字符"},
        {empty_id.error(), "Invalid input: Prompt ID cannot be empty", "无效输入: 提示词 ID 不能为空"},
        {launch, "Temporary Claude launch in the current terminal is not supported on this platform.",
         "当前平台暂不支持在当前终端临时启动 Claude。 (Temporary Claude launch in the current terminal is not "
         "supported on this platform.)"},
        {core::CoreError::config("bad"), "Config error: bad", "配置错误: bad"},
        {core::CoreError::message("plain"), "plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::base::i18n::error_for_ui(c.error), c.english);
        (void)cli::base::i18n::set_language(cli::base::i18n::Language::Chinese);
        EXPECT_EQ(cli::base::i18n::error_for_ui(c.error), c.chinese);
        (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    }
}

// The local-environment check asked for while its worker could not start:
// nothing will answer, so it is not shown running and the user is told.
TEST_F(SkillsActions, ALocalEnvironmentCheckWithoutItsWorkerSaysSoAndIsNotLeftRunning) {
    testing_support::ScopedEnv env;
    env.set("BRINDLE_TUI_TEST_FAIL_SPAWN", "brindle-local-env");
    work::Jobs jobs;
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    data::UiData data;
    pages::WorkerLanes lanes(app, jobs, [](const work::workers::AppDataRequest&, work::workers::KeptState&) {
        return std::expected<data::UiData, std::string>(data::UiData{});
    });
    app.toast.reset();
    test_part<data::HomeState>(app).local_env_checking = true;
    ActionContext ctx{app, data};
    ctx.lanes = &lanes;
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, {navigation::ActionKind::CheckLocalEnvironment}));
    EXPECT_FALSE(test_part<data::HomeState>(app).local_env_checking);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->message, "Local environment check is disabled for this session.");
    EXPECT_EQ(app.toast->level, navigation::ToastLevel::Warning);
}

// A download asked for before any check found a release: the update worker
// has no release to install and says what to do.
TEST_F(SkillsActions, AnUpdateDownloadBeforeAnyCheckAsksForTheCheckFirst) {
    work::Jobs jobs;
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    data::UiData data;
    ActionContext ctx{app, data};
    navigation::Action download{navigation::ActionKind::StartUpdateDownload};
    download.args = {"v9.9.9"}; // what a box would have named: not what is installed
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, download));
    jobs.wait();
    jobs.drain(app);
    ASSERT_EQ(app.overlay().kind, navigation::Overlay::Kind::UpdateResult);
    EXPECT_EQ(app.overlay().lines, (std::vector<std::string>{"Please check for updates first"}));
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::Chinese);
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, download));
    jobs.wait();
    jobs.drain(app);
    EXPECT_EQ(app.overlay().lines, (std::vector<std::string>{"请先检查更新"}));
}

// The apps picker of an MCP server: Enter with the ticks as stored asks for
// nothing; a changed tick asks for the apps to be set.
TEST_F(SkillsActions, TheMcpAppsPickerAsksNothingWhenNoTickChanged) {
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData data;
    core::McpServer server;
    server.id = "fs";
    server.name = "fs";
    server.apps.claude = true;
    work::entities::of(app).mcp = {server};
    auto open = [&] {
        navigation::Overlay o;
        o.kind = navigation::Overlay::Kind::McpAppsPicker;
        o.args = {"fs"};
        o.apps = {true, false, false, false, false, false};
        app.open_overlay(o);
    };
    open();
    EXPECT_EQ(app.handle_key(data, {KeyCode::Enter}).kind, navigation::ActionKind::None);
    EXPECT_EQ(app.overlay().kind, navigation::Overlay::Kind::None);
    open();
    app.handle_key(data, {KeyCode::Down});
    app.handle_key(data, {KeyCode::Char, U' '});
    EXPECT_EQ(app.handle_key(data, {KeyCode::Enter}).kind, navigation::ActionKind::SetMcpServerApps);
}

} // namespace
