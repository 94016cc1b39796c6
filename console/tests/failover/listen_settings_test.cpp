// The local proxy's listen settings as the failover service stores them, over a
// real database with no proxy running: the address is the proxy's, the port
// the app's own.
#include <gtest/gtest.h>

#include "database/dao/proxy.h"
#include "database/database.h"
#include "failover/proxy_settings.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"

namespace {

namespace failover = brindle::failover;
namespace dao = brindle::database::dao::proxy;
using brindle::core::AppType;

TEST(ListenSettings, StoresTheAddressForTheProxyAndThePortForTheAppAlone) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
    brindle::device_settings::reset_for_tests();
    auto db = brindle::database::Database::init_at(home.home() / "brindle.db");
    ASSERT_TRUE(db);
    const auto claude_port = dao::get_listen_port(**db, "claude");
    ASSERT_TRUE(claude_port);

    auto done = failover::apply_listen_change(**db, AppType::Gemini, {.address = "0.0.0.0", .port = 15911});
    ASSERT_TRUE(done) << brindle::error::error_text(done.error());
    EXPECT_EQ(*done, failover::ListenRefusal::None);
    EXPECT_EQ(dao::get_global_proxy_config(**db)->listen_address, "0.0.0.0");
    EXPECT_EQ(dao::get_listen_port(**db, "gemini"), 15911);
    EXPECT_EQ(dao::get_listen_port(**db, "claude"), *claude_port) << "another app's port stays";

    ASSERT_TRUE(failover::apply_listen_change(**db, AppType::Gemini, {.address = "127.0.0.1", .port = {}}));
    EXPECT_EQ(dao::get_global_proxy_config(**db)->listen_address, "127.0.0.1");
    EXPECT_EQ(dao::get_listen_port(**db, "gemini"), 15911) << "a change without a port keeps it";
    brindle::device_settings::reset_for_tests();
}

} // namespace
