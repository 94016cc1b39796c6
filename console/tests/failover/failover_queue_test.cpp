// The failover queue's rules as the failover service keeps them, over a real
// database: adding twice, removing what is not queued, and the last provider
// that stays while automatic failover is on.
#include <gtest/gtest.h>

#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "failover/failover_policy.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"

namespace {

namespace failover = brindle::failover;
namespace dao = brindle::database::dao;

class FailoverQueue : public ::testing::Test {
protected:
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    brindle::database::DatabasePtr db;

    void SetUp() override {
        env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
        brindle::device_settings::reset_for_tests();
        auto d = brindle::database::Database::init_at(home.home() / "brindle.db");
        ASSERT_TRUE(d);
        db = *d;
        for (const char* id : {"a", "b"}) {
            brindle::core::Provider p;
            p.id = id;
            p.name = std::string("Provider ") + id;
            ASSERT_TRUE(dao::providers::save_provider(*db, "claude", p));
        }
    }
    void TearDown() override { brindle::device_settings::reset_for_tests(); }

    void set_auto_failover(bool on) {
        auto row = dao::proxy::get_app_proxy_config(*db, "claude");
        ASSERT_TRUE(row);
        // The switch holds only while the app is routed through the proxy.
        row->enabled = on;
        row->auto_failover_enabled = on;
        ASSERT_TRUE(dao::proxy::update_app_proxy_config(*db, *row));
    }
    std::size_t queued() { return dao::failover::get_failover_queue(*db, "claude")->size(); }
};

TEST_F(FailoverQueue, AddsAndRemovesOnceAndSaysWhenNothingChanged) {
    EXPECT_EQ(failover::add_to_queue(*db, "claude", "a"), true);
    EXPECT_EQ(failover::add_to_queue(*db, "claude", "a"), false);
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(failover::remove_from_queue(*db, "claude", "b"), false);
    EXPECT_EQ(failover::remove_from_queue(*db, "claude", "a"), true);
    EXPECT_EQ(queued(), 0u);
    EXPECT_FALSE(failover::add_to_queue(*db, "claude", "missing")) << "an unknown provider is refused";
}

TEST_F(FailoverQueue, KeepsTheLastProviderWhileAutomaticFailoverIsOn) {
    ASSERT_EQ(failover::add_to_queue(*db, "claude", "a"), true);
    ASSERT_EQ(failover::add_to_queue(*db, "claude", "b"), true);
    set_auto_failover(true);
    EXPECT_EQ(failover::is_required_last_entry(*db, "claude", "a"), false);
    EXPECT_EQ(failover::remove_from_queue(*db, "claude", "b"), true);
    auto last = failover::is_required_last_entry(*db, "claude", "a");
    ASSERT_TRUE(last) << brindle::error::error_text(last.error());
    EXPECT_TRUE(*last);
    auto refused = failover::remove_from_queue(*db, "claude", "a");
    ASSERT_FALSE(refused);
    EXPECT_NE(brindle::error::error_text(refused.error()).find(dao::failover::kLastMemberText), std::string::npos);
    EXPECT_EQ(queued(), 1u);

    set_auto_failover(false);
    EXPECT_EQ(failover::is_required_last_entry(*db, "claude", "a"), false);
    EXPECT_EQ(failover::remove_from_queue(*db, "claude", "a"), true);
}

} // namespace
