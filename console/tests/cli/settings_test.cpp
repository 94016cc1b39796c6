/*
 * Runs the built program several times against one sandbox home and checks that a setting stored
 * by one run shapes the output of the next.
 */
#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(SettingsCommands, LanguageOnboardingAndVisibleApps) {
    Sandbox box;
    EXPECT_EQ(box.run({"settings", "language"}).out, "Language: en\n");
    EXPECT_EQ(box.run({"settings", "language", "zh"}).out, "Language set to 中文\n");
    EXPECT_EQ(box.run({"settings", "language"}).out, "Language: zh\n");
    // Messages of later runs follow the stored language.
    auto missing = box.run({"config", "common", "set"});
    EXPECT_EQ(missing.status.code, 1);
    // The "Error: " prefix stays English while the message itself is Chinese, so the stored zh
    // changes the message text but not the prefix.
    EXPECT_EQ(missing.err, "Error: 无效输入: 请提供 --json 或 --file\n");

    ASSERT_EQ(box.run({"settings", "claude-onboarding", "skip"}).status.code, 0);
    EXPECT_NE(testing_support::read_file(box.home() / ".claude.json").find("\"hasCompletedOnboarding\": true"),
              std::string::npos);
    EXPECT_EQ(box.run({"settings", "claude-onboarding", "show"}).out, "Skip Claude onboarding: yes\n");
    EXPECT_NE(box.run({"settings", "visible-apps", "show"}).out.find("Visible apps"), std::string::npos);
}

} // namespace
