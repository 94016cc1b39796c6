// The settings actions that reach beyond settings.json, over a real
// configuration folder: the unified Codex history switch and its roll-back.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands/settings_actions.h"
#include "database/database.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "console/tests/common/config_home.h"
#include "testing/temp_env.h"
#include "cli/startup/startup_services.h"

namespace app_state = brindle::app_state;
namespace actions = brindle::cli::commands::settings;
using brindle::error::error_text;

namespace {

using SettingsActions = ConfigHomeTest;

} // namespace

TEST_F(SettingsActions, UnifiedHistorySwitchRollsBackWhenTheStateCannotBeBuilt) {
    std::ostringstream out;
    // A newer database makes the state fail after the switch was stored.
    ASSERT_TRUE(brindle::cli::startup::open_state());
    {
        auto db = brindle::database::Database::init_at(cfg / "brindle.db");
        auto g = (*db)->lock();
        ASSERT_TRUE(g->conn().exec("PRAGMA user_version = 12"));
    }
    auto st = actions::set_unified_codex_history(actions::HistorySwitch::enable_and_migrate, out);
    ASSERT_FALSE(st);
    // What an English session shows; the Chinese half is whole Chinese.
    EXPECT_EQ(st.error().to_english_string().rfind(
                  "Unified Codex session history setting was rolled back because app state initialization failed: ", 0),
              0u);
    EXPECT_EQ(st.error().to_chinese_string().rfind("统一 Codex 会话历史的设置已回滚，因为应用状态初始化失败: ", 0), 0u);
    brindle::device_settings::set_settings_in_memory();
    EXPECT_FALSE(brindle::device_settings::get_unify_codex_session_history());
    actions::show_visible_apps(out);
    EXPECT_NE(out.str().find("Visible apps: claude, codex, opencode, hermes, openclaw\n"), std::string::npos);
}

TEST_F(SettingsActions, UnifiedHistorySwitchStoresTheMigrationRequest) {
    std::ostringstream out;
    ASSERT_TRUE(actions::set_unified_codex_history(actions::HistorySwitch::enable_and_migrate, out));
    EXPECT_EQ(brindle::device_settings::get_settings().unify_codex_migrate_existing, true);
    ASSERT_TRUE(actions::set_unified_codex_history(actions::HistorySwitch::enable, out));
    EXPECT_NE(out.str().find("Unified Codex session history already enabled"), std::string::npos);
    ASSERT_TRUE(actions::set_unified_codex_history(actions::HistorySwitch::disable, out));
    EXPECT_FALSE(brindle::device_settings::get_settings().unify_codex_migrate_existing);
}
