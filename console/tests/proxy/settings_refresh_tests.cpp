#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture.h"
#include "proxy/provider_router.h"
#include "device_settings/settings.h"

using namespace brindle::proxy;
using proxytest::ProxyDbTest;

namespace {

class DeviceSettingsRefreshTest : public ProxyDbTest {
protected:
    // "pa" is current in the database; "pb" is the other choice.
    void two_providers_pa_current() {
        add_provider("claude", "pa", "http://127.0.0.1:1");
        add_provider("claude", "pb", "http://127.0.0.1:2");
        make_current("claude", "pa");
    }
};

// Replaces the settings file the way another program instance does: a new file
// renamed over the old one.
void replace_settings_file(const std::string& text) {
    auto path = brindle::device_settings::settings_path();
    auto tmp = path;
    tmp += ".other";
    testing_support::write_file(tmp, text);
    std::filesystem::rename(tmp, path);
}

TEST_F(DeviceSettingsRefreshTest, RouterFollowsEveryRewriteOfTheSettingsFileByAnotherProcess) {
    two_providers_pa_current();
    ProviderRouter router(db);

    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pa")));
    const std::string choose_a = testing_support::read_file(brindle::device_settings::settings_path());
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pb")));
    const std::string choose_b = testing_support::read_file(brindle::device_settings::settings_path());
    ASSERT_EQ(choose_a.size(), choose_b.size()); // same size: only the file's identity tells them apart

    auto current = [&] {
        auto p = router.current_provider("claude");
        EXPECT_TRUE(p);
        return p && *p ? (*p)->id : std::string("<none>");
    };
    EXPECT_EQ(current(), "pb");
    for (int round = 0; round < 5; ++round) {
        replace_settings_file(choose_a);
        EXPECT_EQ(current(), "pa") << "round " << round;
        EXPECT_EQ(current(), "pa") << "round " << round; // unchanged file: same answer
        replace_settings_file(choose_b);
        EXPECT_EQ(current(), "pb") << "round " << round;
    }

    // The file removed: the device setting is gone and the database's current provider counts.
    std::filesystem::remove(brindle::device_settings::settings_path());
    EXPECT_EQ(current(), "pa");
}

TEST_F(DeviceSettingsRefreshTest, AnotherConfigurationFolderIsReadAfresh) {
    two_providers_pa_current();
    ProviderRouter router(db);
    ASSERT_TRUE(brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("pb")));
    ASSERT_EQ((*router.current_provider("claude"))->id, "pb");

    // Same file contents elsewhere would look alike; the folder switch alone must force a read.
    testing_support::TempDir other;
    env.set("BRINDLE_CONFIG_DIR", other.path().string());
    EXPECT_EQ((*router.current_provider("claude"))->id, "pa");
}

} // namespace
