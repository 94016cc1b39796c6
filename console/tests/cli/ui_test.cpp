#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/ui/colors.h"
#include "cli/ui/editor.h"
#include "cli/ui/table.h"
#include "testing/temp_env.h"

namespace {

using namespace brindle::cli;

TEST(ConsoleTable, ColumnsLineUpByDisplayWidthForChinese) {
    EXPECT_EQ(ui::display_width("abc"), 3u);
    EXPECT_EQ(ui::display_width("供应商"), 6u);
    EXPECT_EQ(ui::display_width("\x1b[32m✓\x1b[0m"), 1u);
    EXPECT_EQ(ui::display_width("e\xcc\x81"), 1u); // e + combining acute

    auto t = ui::create_table();
    t.set_header({"ID", "名称"});
    t.add_row({"a", "官方"});
    t.add_row({"long-id", "x"});
    const std::string expected = "┌─────────┬──────┐\n"
                                 "│ ID      ┆ 名称 │\n"
                                 "╞═════════╪══════╡\n"
                                 "│ a       ┆ 官方 │\n"
                                 "├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌┤\n"
                                 "│ long-id ┆ x    │\n"
                                 "└─────────┴──────┘\n";
    EXPECT_EQ(t.render(), expected);
}

TEST(ConsoleColors, SuppressedColourLeavesTextUnchanged) {
    // The test runs with standard output not a terminal and no CLICOLOR_FORCE.
    if (std::getenv("CLICOLOR_FORCE")) GTEST_SKIP();
    for (auto f :
         {ui::colors::info, ui::colors::error, ui::colors::success, ui::colors::warning, ui::colors::highlight})
        EXPECT_EQ(f("✓ 完成"), "✓ 完成");
    EXPECT_EQ(brindle::cli::ui::join_app_names({brindle::core::AppType::Codex, brindle::core::AppType::Claude}),
              "codex, claude");
    EXPECT_EQ(brindle::cli::ui::join_app_names({brindle::core::AppType::OpenCode}), "opencode");
}

TEST(ExternalEditor, EditsThroughAPrivateTemporaryFile) {
    testing_support::TempDir dir;
    auto script = dir.path() / "ed.sh";
    // The editor records the file mode it saw and appends a line.
    testing_support::write_file(script, "#!/bin/sh\nstat -c %a \"$1\" > " + (dir.path() / "mode").string() +
                                            "\nprintf 'added\\n' >> \"$1\"\n");
    chmod(script.c_str(), 0700);
    testing_support::ScopedEnv env;
    env.set("VISUAL", "");
    env.set("EDITOR", script.string());
    auto edited = ui::edit_in_external_editor("start\n");
    ASSERT_TRUE(edited.has_value()) << edited.error().to_string();
    EXPECT_EQ(*edited, "start\nadded\n");
    EXPECT_EQ(testing_support::read_file(dir.path() / "mode"), "600\n");

    auto failing = dir.path() / "fail.sh";
    testing_support::write_file(failing, "#!/bin/sh\nexit 3\n");
    chmod(failing.c_str(), 0700);
    env.set("EDITOR", failing.string());
    auto refused = ui::edit_in_external_editor("x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "Editor failed: editor '" + failing.string() + "' exited with error: exit status: 3");
}

} // namespace
