/*
 * Checks how a report of installed tools turns into visible apps, a prompt or a notice, depending
 * on the mode and on whether the first-run question is settled. Each test stores a starting state,
 * applies a report, and then looks both at the returned result and at the settings saved on the
 * device. Those settings are shared by the process, so they are reset around each test and kept
 * under a temporary home.
 */
#include <gtest/gtest.h>

#include "services/visible_apps/visible_apps.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"

namespace va = brindle::services::visible_apps;
using brindle::core::AppSettings;
using brindle::core::AppType;
using brindle::core::VisibleApps;
using brindle::core::VisibleAppsMode;
using Kind = va::VisibleAppsChange::Kind;

namespace {

class VisibleAppsService : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory must be set before the reset, so that the settings read afterwards belong
        // to the temporary home.
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        brindle::device_settings::reset_for_tests();
    }
    void TearDown() override { brindle::device_settings::reset_for_tests(); }

    // Changes only the visibility, mode and decided flag of the current settings. Anything else,
    // such as the last detected installs, carries over when a test calls this twice.
    void start(VisibleAppsMode mode, bool decided, VisibleApps apps) {
        AppSettings s = brindle::device_settings::get_settings();
        s.visible_apps = apps;
        s.visible_apps_settings.mode = mode;
        s.visible_apps_settings.auto_prompt_decided = decided;
        ASSERT_TRUE(brindle::device_settings::update_settings(s));
    }
    va::VisibleAppsApplyResult apply(va::InstallReport report) {
        auto r = va::apply_visible_apps(report);
        // A function that returns a value cannot use ASSERT, so a failure is recorded here and the
        // test goes on with an empty result.
        EXPECT_TRUE(r) << r.error().to_string();
        return r.value_or(va::VisibleAppsApplyResult{});
    }

    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
};

const VisibleApps kDefaults{};
const va::InstallReport kAll{
    {AppType::Gemini, true}, {AppType::OpenCode, true}, {AppType::Hermes, true}, {AppType::OpenClaw, true}};

} // namespace

TEST_F(VisibleAppsService, AutomaticModeFollowsTheReport) {
    // The flags at positions three to six are Gemini, OpenCode, Hermes and OpenClaw, and a tool
    // absent from the report counts as not installed. In the last case an empty report turns all
    // four off; the first flag then goes from false to true so that one app stays visible, and
    // this is not listed among the changes.
    struct Case {
        const char* name;
        VisibleApps start;
        va::InstallReport report;
        std::vector<AppType> changed;
        VisibleApps result;
    } cases[] = {
        {"hermes gone",
         kDefaults,
         {{AppType::OpenCode, true}, {AppType::Hermes, false}, {AppType::OpenClaw, true}},
         {AppType::Hermes},
         {true, true, false, true, false, true}},
        {"gemini installed", kDefaults, kAll, {AppType::Gemini}, {true, true, true, true, true, true}},
        {"nothing left",
         {false, false, true, true, true, true},
         {},
         {AppType::Gemini, AppType::OpenCode, AppType::Hermes, AppType::OpenClaw},
         {true, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        start(VisibleAppsMode::Auto, true, c.start);
        auto r = apply(c.report);
        EXPECT_EQ(r.visible_apps, c.result) << c.name;
        EXPECT_FALSE(r.needs_prompt) << c.name;
        ASSERT_EQ(r.changes.size(), 1u) << c.name;
        EXPECT_EQ(r.changes[0].kind, Kind::Updated) << c.name;
        EXPECT_EQ(r.changes[0].apps, c.changed) << c.name;
        EXPECT_EQ(brindle::device_settings::get_visible_apps(), c.result) << c.name;
    }
    // The loop leaves the settings of its last case behind, so the defaults are stored again
    // before the message is checked.
    start(VisibleAppsMode::Auto, true, kDefaults);
    auto r = apply({{AppType::OpenCode, true}, {AppType::Hermes, false}, {AppType::OpenClaw, true}});
    EXPECT_EQ(va::visible_apps_message(r.changes.at(0)), "Visible apps updated: Hermes");
}

TEST_F(VisibleAppsService, ManualModeAnnouncesAHiddenInstallOnceUntilItIsRemoved) {
    start(VisibleAppsMode::Manual, true, {true, true, false, true, true, false});
    // OpenClaw is both reported and hidden, so it is the one to announce. Gemini is hidden too,
    // but no report here names it.
    const va::InstallReport with{{AppType::OpenClaw, true}, {AppType::OpenCode, true}, {AppType::Hermes, true}};
    const va::InstallReport without{{AppType::OpenCode, true}, {AppType::Hermes, true}};
    auto first = apply(with);
    ASSERT_EQ(first.changes.size(), 1u);
    EXPECT_EQ(first.changes[0].kind, Kind::InstalledButHidden);
    EXPECT_EQ(first.changes[0].apps, std::vector<AppType>{AppType::OpenClaw});
    EXPECT_EQ(va::visible_apps_message(first.changes[0]),
              "Installed but hidden: OpenClaw. Enable them in Settings > Visible Apps.");
    // The same report again stays silent. One report without OpenClaw clears that memory, also
    // silently, and its return counts as a new install.
    EXPECT_TRUE(apply(with).changes.empty());
    EXPECT_TRUE(apply(without).changes.empty());
    EXPECT_EQ(apply(with).changes.size(), 1u);
    EXPECT_FALSE(brindle::device_settings::get_visible_apps().openclaw) << "manual mode never changes visibility";
}

TEST_F(VisibleAppsService, FirstRunAsksOnlyWhenTheMachineDiffersFromTheDefaults) {
    start(VisibleAppsMode::Auto, false, kDefaults);
    // This report equals the defaults, with Gemini the only one of the four missing, so there is
    // nothing to ask and the question is stored as settled.
    auto quiet = apply({{AppType::OpenCode, true}, {AppType::Hermes, true}, {AppType::OpenClaw, true}});
    EXPECT_FALSE(quiet.needs_prompt);
    EXPECT_TRUE(quiet.changes.empty());
    EXPECT_TRUE(brindle::device_settings::get_visible_apps_settings().auto_prompt_decided);

    // The quiet run has just stored the decision as made; it must be undone or the next report
    // would be applied without asking.
    start(VisibleAppsMode::Auto, false, kDefaults);
    auto asks = apply(kAll);
    EXPECT_TRUE(asks.needs_prompt);
    EXPECT_TRUE(asks.changes.empty());
    auto block = brindle::device_settings::get_visible_apps_settings();
    // Asking does not settle the matter: the flag stays false and visibility untouched until there
    // is an answer, yet what was detected is already saved.
    EXPECT_FALSE(block.auto_prompt_decided);
    // find returns something like a pointer, so this asserts that an entry exists before the next
    // line reads its value.
    ASSERT_TRUE(block.last_detected_installed.find("gemini"));
    EXPECT_TRUE(*block.last_detected_installed.find("gemini"));
    EXPECT_EQ(brindle::device_settings::get_visible_apps(), kDefaults);
}

TEST(VisibleAppsMessages, ChineseJoinsWithTheIdeographicComma) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
    // This test does not use the fixture, so it repeats the same isolation by hand and resets
    // again at the end, or the Chinese setting would reach later tests.
    brindle::device_settings::reset_for_tests();
    AppSettings s = brindle::device_settings::get_settings();
    s.language = "zh";
    ASSERT_TRUE(brindle::device_settings::update_settings(s));
    va::VisibleAppsChange change{Kind::Updated, {AppType::Gemini, AppType::Hermes}};
    EXPECT_EQ(va::visible_apps_message(change), "已更新可见应用：Gemini、Hermes");
    brindle::device_settings::reset_for_tests();
}
