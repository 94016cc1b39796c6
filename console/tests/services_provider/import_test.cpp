#include <gtest/gtest.h>

#include "console/tests/common/no_proxy.h"
#include "console/tests/services_provider/provider_state.h"
#include "database/dao/providers.h"
#include "services/provider/import.h"

namespace sp = brindle::services::provider;
using brindle::core::AppType;
using testing_support::write_file;

namespace {
class Import : public NoProxyHome {};
} // namespace

TEST_F(Import, ClaudeLiveSettingsBecomeTheCurrentDefaultOnlyWithoutOwnProviders) {
    write_file(home() / ".claude" / "settings.json", R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_BASE_URL":"u"}})");
    auto state = state_in(home(), AppType::Claude, {make_provider("claude-official", "{}")});
    auto imported = sp::import_live_config_as_default(*state, AppType::Claude);
    ASSERT_TRUE(imported) << imported.error().to_string();
    EXPECT_TRUE(*imported);
    const auto config = state->config();
    const auto* m = config.find_manager(AppType::Claude);
    EXPECT_EQ(m->current, "default");
    const auto* d = m->providers.find("default");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->category, "custom");
    EXPECT_EQ(d->settings_config.find("env")->find("ANTHROPIC_DEFAULT_SONNET_MODEL")->as_string(), "m");
    auto current = brindle::database::dao::providers::get_current_provider(*state->db, "claude");
    ASSERT_TRUE(current && *current);
    EXPECT_EQ(**current, "default");

    auto again = sp::import_live_config_as_default(*state, AppType::Claude);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    auto additive = sp::import_live_config_as_default(*state, AppType::OpenCode);
    ASSERT_TRUE(additive);
    EXPECT_FALSE(*additive);
}

TEST_F(Import, MissingLiveFilesAreReported) {
    auto state = state_in(home(), AppType::Gemini, {});
    auto gemini = sp::import_live_config_as_default(*state, AppType::Gemini);
    ASSERT_FALSE(gemini);
    EXPECT_EQ(gemini.error().key(), "gemini.live.missing");
    auto claude = sp::import_live_config_as_default(*state, AppType::Claude);
    ASSERT_FALSE(claude);
    EXPECT_EQ(claude.error().key(), "claude.live.missing");
}
