#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(HermesMemory, SetFromStandardInputShowAndClearOnlyWithYes) {
    Sandbox box;
    auto set = box.run({"hermes", "memory", "set", "user"}, "likes tea\n");
    ASSERT_EQ(set.status.code, 0) << set.err;
    EXPECT_EQ(set.out, "✓ Wrote 10 bytes to Hermes user memory\n");
    EXPECT_EQ(box.run({"hermes", "memory", "show", "user"}).out, "likes tea\n");
    // The default kind is the agent memory, which is still empty.
    EXPECT_EQ(box.run({"hermes", "memory", "show"}).out, "Hermes memory memory is empty (file not created yet)\n");

    auto refused = box.run({"hermes", "memory", "clear", "user"});
    EXPECT_EQ(refused.status.code, 0);
    EXPECT_EQ(refused.out, "Refusing to clear Hermes user memory without --yes\n");
    EXPECT_EQ(box.run({"hermes", "memory", "show", "user"}).out, "likes tea\n");
    EXPECT_EQ(box.run({"hermes", "memory", "clear", "user", "--yes"}).out, "✓ Cleared Hermes user memory\n");
    EXPECT_EQ(box.run({"hermes", "memory", "show", "user"}).out,
              "Hermes user memory is empty (file not created yet)\n");
}

TEST(HermesMemory, SwitchesLimitsAndFolder) {
    Sandbox box;
    struct Step {
        std::vector<std::string> args;
        std::string out;
    } steps[] = {
        {{"hermes", "memory", "limits"},
         "Hermes memory limits:\n  memory:  2200 chars  (enabled: true)\n  user:    1375 chars  (enabled: true)\n\n"
         "Current usage (file size in bytes; Hermes truncates at character budget on load):\n"
         "  memory:  0 bytes\n  user:    0 bytes\n"},
        {{"hermes", "memory", "disable", "memory"}, "✓ Disabled Hermes memory memory\n"},
        {{"hermes", "memory", "set", "user", "--content", "no newline"}, "✓ Wrote 10 bytes to Hermes user memory\n"},
        {{"hermes", "memory", "show", "user"}, "no newline\n"},
        {{"hermes", "memory", "set", "memory", "--content", ""}, "✓ Wrote 0 bytes to Hermes memory memory\n"},
        {{"hermes", "memory", "limits"},
         "Hermes memory limits:\n  memory:  2200 chars  (enabled: false)\n  user:    1375 chars  (enabled: true)\n\n"
         "Current usage (file size in bytes; Hermes truncates at character budget on load):\n"
         "  memory:  0 bytes\n  user:    10 bytes\n"},
        {{"hermes", "memory", "enable", "user"}, "✓ Enabled Hermes user memory\n"},
    };
    for (const auto& s : steps) {
        auto r = box.run(s.args);
        EXPECT_EQ(r.status.code, 0) << s.args[2] << r.err;
        EXPECT_EQ(r.out, s.out) << s.args[2];
    }
    auto opened = box.run({"hermes", "memory", "open-dir"}, "", {{"BRINDLE_TEST_DISABLE_OPEN", "1"}});
    EXPECT_EQ(opened.status.code, 0) << opened.err;
    EXPECT_EQ(opened.out, "Opened Hermes memories directory.\n");
    EXPECT_TRUE(std::filesystem::is_directory(box.home() / ".hermes" / "memories"));
}

} // namespace

TEST(HermesMemory, OpenDirRunsTheFolderOpenerWithTheFolderAsItsOnlyArgument) {
    Sandbox box;
    const auto bin = box.dir.path() / "bin";
    const auto seen = box.dir.path() / "seen.txt";
    testing_support::write_file(bin / "xdg-open",
                                "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen.string() + "'\nexit ${OPENER_STATUS:-0}\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string dir = (box.home() / ".hermes" / "memories").string();

    auto ok = box.run({"hermes", "memory", "open-dir"}, "", {{"PATH", bin.string()}});
    EXPECT_EQ(ok.status.code, 0) << ok.err;
    EXPECT_EQ(testing_support::read_file(seen), dir + "|");

    auto failing = box.run({"hermes", "memory", "open-dir"}, "", {{"PATH", bin.string()}, {"OPENER_STATUS", "3"}});
    EXPECT_EQ(failing.status.code, 1);
    EXPECT_EQ(failing.err, "Error: Failed to open directory " + dir + ": opener exited with status exit code: 3\n");

    auto missing = box.run({"hermes", "memory", "open-dir"}, "", {{"PATH", (box.dir.path() / "none").string()}});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_EQ(missing.err.rfind("Error: Failed to open directory " + dir + ": ", 0), 0u) << missing.err;
}
