#include <gtest/gtest.h>

#include "console/tests/common/no_proxy.h"
#include "console/tests/services_provider/provider_state.h"
#include "database/dao/providers.h"
#include "services/provider/import.h"

namespace sp = brindle::services::provider;
using brindle::core::AppType;
using testing_support::write_file;

namespace {

class LiveImport : public NoProxyHome {
protected:
    brindle::json::OrderedMap<brindle::core::Provider> stored(brindle::app_state::AppState& s, const char* app) {
        auto all = brindle::database::dao::providers::get_all_providers(*s.db, app);
        EXPECT_TRUE(all);
        return all ? *all : brindle::json::OrderedMap<brindle::core::Provider>{};
    }
};

} // namespace

TEST_F(LiveImport, OpenCodeEntriesBecomeLiveManagedProvidersOnce) {
    write_file(
        home() / ".config" / "opencode" / "opencode.json",
        R"({"provider":{"known":{"npm":"x"},"fresh":{"npm":"@ai-sdk/openai-compatible","name":"Fresh","options":{"baseURL":"u"}},"bare":{"npm":"y"},"broken":{"name":1}}})");
    auto state = state_in(home(), AppType::OpenCode, {make_provider("known", R"({"npm":"old"})")});
    auto n = sp::import_live_config(*state, AppType::OpenCode);
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, 2u);
    auto all = stored(*state, "opencode");
    EXPECT_EQ(all.find("known")->settings_config.find("npm")->as_string(), "old"); // never changed
    const auto* fresh = all.find("fresh");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->name, "Fresh");
    EXPECT_EQ(fresh->meta->live_config_managed, true);
    EXPECT_EQ(fresh->settings_config.find("options")->find("baseURL")->as_string(), "u");
    EXPECT_EQ(all.find("bare")->name, "bare");
    EXPECT_FALSE(all.contains("broken"));
    // The OpenCode import writes the database only.
    EXPECT_FALSE(state->config().find_manager(AppType::OpenCode)->providers.contains("fresh"));

    auto again = sp::import_live_config(*state, AppType::OpenCode);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

TEST_F(LiveImport, HermesCustomProvidersAreImportedOnceAsLiveManaged) {
    write_file(home() / ".hermes" / "config.yaml",
               "custom_providers:\n- name: work\n  base_url: http://w\n  display: x\n"
               "- name: home\n  base_url: http://h\n");
    auto state = state_in(home(), AppType::Hermes, {});
    auto n = sp::import_live_config(*state, AppType::Hermes);
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, 2u);
    auto all = stored(*state, "hermes");
    ASSERT_TRUE(all.contains("work"));
    EXPECT_EQ(all.find("work")->settings_config.find("base_url")->as_string(), "http://w");
    EXPECT_EQ(all.find("work")->meta->live_config_managed, true);
    EXPECT_EQ(*sp::import_live_config(*state, AppType::Hermes), 0u);
}

TEST_F(LiveImport, OpenClawSkipsProvidersWithoutModelsAndEntersMemory) {
    write_file(home() / ".openclaw" / "openclaw.json",
               R"({"models":{"providers":{
                 "p":{"baseUrl":"u","apiKey":"k","models":[{"id":"m1"},{"id":"m2","name":"Two"}]},
                 "named":{"baseUrl":"u","models":[{"id":"m","name":"Nice"}]},
                 "empty":{"baseUrl":"u","models":[]},
                 "legacy":{"baseUrl":"u","api_key":"old","models":[{"id":"m"}]}}}})");
    auto state = state_in(home(), AppType::OpenClaw, {});
    auto n = sp::import_live_config(*state, AppType::OpenClaw);
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, 3u);
    auto all = stored(*state, "openclaw");
    EXPECT_EQ(all.find("p")->name, "p");
    EXPECT_EQ(all.find("named")->name, "Nice");
    EXPECT_FALSE(all.contains("empty"));
    // The import does not apply the legacy-key check; the validated reader does.
    EXPECT_TRUE(all.contains("legacy"));
    EXPECT_TRUE(state->config().find_manager(AppType::OpenClaw)->providers.contains("named"));
    auto valid = sp::live::read_valid_openclaw_live_providers();
    ASSERT_TRUE(valid);
    std::vector<std::string> ids;
    for (const auto& [id, rec] : *valid) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"p", "named"}));
}

TEST_F(LiveImport, MissingFilesImportNothing) {
    auto state = state_in(home(), AppType::OpenClaw, {});
    for (AppType app : {AppType::OpenCode, AppType::Hermes, AppType::OpenClaw}) {
        auto n = sp::import_live_config(*state, app);
        ASSERT_TRUE(n) << n.error().to_string();
        EXPECT_EQ(*n, 0u);
    }
    auto valid = sp::live::read_valid_openclaw_live_providers();
    ASSERT_TRUE(valid);
    EXPECT_TRUE(valid->empty());
}
