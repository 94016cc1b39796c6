/*
 * Calls the terminal helpers directly instead of running the program. It covers measuring and
 * laying out text by screen columns, leaving colour out when output is not a terminal, removing
 * control sequences from outside text, and passing text through an external editor. The editor
 * test swaps in small shell scripts through the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/ui/colors.h"
#include "cli/ui/editor.h"
#include "cli/ui/table.h"
#include "cli/ui/text.h"
#include "testing/temp_env.h"

namespace {

using namespace brindle::cli;

TEST(ConsoleTable, ColumnsLineUpByDisplayWidthForChinese) {
    EXPECT_EQ(ui::display_width("abc"), 3u);
    // Each of the three characters takes two columns, giving 6, though the string is 9 bytes long
    // in UTF-8. Colour sequences and combining marks take none.
    EXPECT_EQ(ui::display_width("供应商"), 6u);
    EXPECT_EQ(ui::display_width("\x1b[32m✓\x1b[0m"), 1u);
    EXPECT_EQ(ui::display_width("e\xcc\x81"), 1u); // e + combining acute

    auto t = ui::create_table();
    t.set_header({"ID", "名称"});
    t.add_row({"a", "官方"});
    t.add_row({"long-id", "x"});
    // A column is as wide as its widest cell plus a space on each side: "long-id" gives 7 + 2 = 9
    // dashes, and "名称" gives 4 + 2 = 6. Padding counted in bytes would push the right border out
    // of line.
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
    // Names come out in the order given, not sorted: Codex stays ahead of Claude.
    EXPECT_EQ(brindle::cli::ui::join_app_names({brindle::core::AppType::Codex, brindle::core::AppType::Claude}),
              "codex, claude");
    EXPECT_EQ(brindle::cli::ui::join_app_names({brindle::core::AppType::OpenCode}), "opencode");
}

// Only the colour sequences the program itself put into a line reach the
// terminal (without their tag); the same bytes in outside text, a guessed tag
// and every other control go.
TEST(ConsoleLines, OnlyTheProgramsOwnColoursPass) {
    const std::string red = ui::own_colour("31"), reset = ui::own_colour("0");
    // An unfinished sequence is dropped without taking the program's colour after it along. When a
    // control is removed, the printable characters behind it stay as plain text, as with "]0;t"
    // and "2J". The invalid byte 0xff becomes U+FFFD. That literal is split before "2Jc" because a
    // hex escape would otherwise take in the 2 as another digit.
    struct Case {
        const char* what;
        std::string line;
        std::string shown;
    } cases[] = {
        {"own colour around a name", red + "name" + reset, "\x1b[31mname\x1b[0m"},
        {"a name's colour", "evil\x1b[31mred", "evilred"},
        {"a name's colour inside the program's", red + "evil\x1b[35m!" + reset, "\x1b[31mevil!\x1b[0m"},
        {"an unfinished sequence before the program's", "evil\x1b[" + red + "x", "evil\x1b[31mx"},
        {"a guessed tag", "\x1b[900000000000000000;31mx", "x"},
        {"a title, a bell, a C1 control, a stray byte",
         "a\x1b]0;t\ab\xc2\x9b"
         "2Jc\xff",
         "a]0;tb2Jc\xef\xbf\xbd"},
        {"line breaks stay, a carriage return and a tab are spaces", "a\r\tb\nc", "a  b\nc"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::clean_line(c.line), c.shown) << c.what;
    // Table cells and plain outside text keep none of them, the program's own included.
    EXPECT_EQ(ui::clean_text(red + "name" + reset), "name");
}

TEST(ExternalEditor, EditsThroughAPrivateTemporaryFile) {
    testing_support::TempDir dir;
    auto script = dir.path() / "ed.sh";
    // The editor records the file mode it saw and appends a line.
    testing_support::write_file(script, "#!/bin/sh\nstat -c %a \"$1\" > " + (dir.path() / "mode").string() +
                                            "\nprintf 'added\\n' >> \"$1\"\n");
    // The script is started as a program, so it needs the execute bit.
    chmod(script.c_str(), 0700);
    testing_support::ScopedEnv env;
    // An empty VISUAL is passed over and EDITOR is used. Setting it here keeps a value from the
    // surrounding session from starting a real editor.
    env.set("VISUAL", "");
    env.set("EDITOR", script.string());
    auto edited = ui::edit_in_external_editor("start\n");
    ASSERT_TRUE(edited.has_value()) << edited.error().to_string();
    EXPECT_EQ(*edited, "start\nadded\n");
    // The mode was recorded by the script while it had the file open for editing, so this shows
    // the permissions at the time the text was on disk.
    EXPECT_EQ(testing_support::read_file(dir.path() / "mode"), "600\n");

    auto failing = dir.path() / "fail.sh";
    testing_support::write_file(failing, "#!/bin/sh\nexit 3\n");
    chmod(failing.c_str(), 0700);
    env.set("EDITOR", failing.string());
    auto refused = ui::edit_in_external_editor("x");
    // A nonzero exit gives an error with the editor's path and status 3, not the text as it stood.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "Editor failed: editor '" + failing.string() + "' exited with error: exit status: 3");
}

} // namespace
