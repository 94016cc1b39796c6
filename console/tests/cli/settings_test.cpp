#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(SettingsCommands, LanguageOnboardingAndVisibleApps) {
    Sandbox box;
    EXPECT_EQ(box.run({"settings", "language"}).out, "en\n");
    EXPECT_EQ(box.run({"settings", "language", "zh"}).out, "✓ 语言已设置为: zh\n");
    EXPECT_EQ(box.run({"settings", "language"}).out, "zh\n");
    // Messages of later runs follow the stored language.
    auto missing = box.run({"auth", "status"});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_NE(missing.err.find("在此版本中不可用"), std::string::npos) << missing.err;

    ASSERT_EQ(box.run({"settings", "claude-onboarding", "skip"}).status.code, 0);
    EXPECT_NE(testing_support::read_file(box.home() / ".claude.json").find("\"hasCompletedOnboarding\": true"),
              std::string::npos);
    EXPECT_EQ(box.run({"settings", "claude-onboarding", "show"}).out, "Claude onboarding skip: enabled\n");
    EXPECT_NE(box.run({"settings", "visible-apps", "show"}).out.find("Visible apps"), std::string::npos);
}

}  // namespace
