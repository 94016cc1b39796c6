#include <gtest/gtest.h>

#include "database/dao/provider_store.h"
#include "console/tests/common/no_proxy.h"
#include "database/dao/providers.h"
#include "console/tests/services_provider/provider_state.h"
#include "json/reader.h"
#include "services/provider/edit.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"
#include "console/tests/services_provider/test_names.h"

namespace {

constexpr auto make = make_provider;

class Edit : public NoProxyHome {
protected:
    brindle::app_state::AppStatePtr state_with(AppType app, std::vector<Provider> providers, const char* current = "") {
        return state_in(home(), app, providers, current);
    }
    std::size_t stored_count(brindle::app_state::AppState& s, AppType app) {
        auto all = brindle::database::dao::providers::get_all_providers(*s.db, brindle::core::app_id(app));
        return all ? all->size() : 0;
    }
    std::filesystem::path claude_settings() const { return home() / ".claude" / "settings.json"; }
    std::filesystem::path opencode_file() const { return home() / ".config" / "opencode" / "opencode.json"; }
};

const auto kFail = sp::LiveConflictPolicy::fail();

} // namespace

TEST_F(Edit, FirstClaudeProviderBecomesCurrentAndIsWrittenTheSecondIsOnlyStored) {
    std::filesystem::create_directories(home() / ".claude");
    auto state = state_with(AppType::Claude, {});
    auto added =
        sp::add_provider(*state, AppType::Claude,
                         make("a", R"({"env":{"ANTHROPIC_BASE_URL":"https://a","ANTHROPIC_MODEL":"m"}})"), kFail);
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->current, "a");
    auto current = brindle::database::dao::providers::get_current_provider(*state->db, "claude");
    ASSERT_TRUE(current && *current);
    EXPECT_EQ(**current, "a");
    auto live = *brindle::json::parse(read_file(claude_settings()));
    // The provider was normalised before it was stored and written.
    EXPECT_EQ(live.find("env")->find("ANTHROPIC_DEFAULT_OPUS_MODEL")->as_string(), "m");

    const std::string before = read_file(claude_settings());
    ASSERT_TRUE(
        sp::add_provider(*state, AppType::Claude, make("b", R"({"env":{"ANTHROPIC_BASE_URL":"https://b"}})"), kFail));
    EXPECT_EQ(read_file(claude_settings()), before);
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->current, "a");
    EXPECT_EQ(stored_count(*state, AppType::Claude), 2u);
}

TEST_F(Edit, AddRefusesTakenIdsInvalidKeysAndInvalidSettingsChangingNothing) {
    auto state = state_with(AppType::Claude, {make("a", R"({"env":{}})")}, "a");
    const MultiAppConfig before = state->config();
    auto dup = sp::add_provider(*state, AppType::Claude, make("a", R"({"env":{"X":"1"}})"), kFail);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().key(), "provider.id.exists");
    auto bad = sp::add_provider(*state, AppType::Claude, make("c", "[]"), kFail);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().key(), "provider.claude.settings.not_object");
    EXPECT_EQ(state->config(), before);
    EXPECT_EQ(stored_count(*state, AppType::Claude), 1u);
    EXPECT_FALSE(std::filesystem::exists(claude_settings()));
    auto hermes = state_with(AppType::Hermes, {});
    auto key = sp::add_provider(*hermes, AppType::Hermes, make("Bad_Key", "{}"), kFail);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().key(), "provider.key.invalid");
}

// Two programs adding at once: each loaded the providers before the other
// saved. Neither save drops the other's provider, and an id the other took
// meanwhile is refused rather than written over it.
TEST_F(Edit, AddsFromTwoProgramsKeepEachOthersProviderAndNeverTakeOneIdTwice) {
    auto first = state_with(AppType::Claude, {make("a", R"({"env":{}})")}, "a");
    auto second = state_with(AppType::Claude, {make("a", R"({"env":{}})")}, "a");
    ASSERT_TRUE(sp::add_provider(*first, AppType::Claude, make("b", R"({"env":{"K":"first"}})"), kFail));
    ASSERT_TRUE(sp::add_provider(*second, AppType::Claude, make("c", R"({"env":{}})"), kFail));
    ASSERT_TRUE(sp::add_provider(*first, AppType::Claude, make("d", R"({"env":{"K":"first"}})"), kFail));
    auto taken = sp::add_provider(*second, AppType::Claude, make("d", R"({"env":{"K":"second"}})"), kFail);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().key(), "provider.id.exists");
    auto all = brindle::database::dao::providers::get_all_providers(*first->db, "claude");
    ASSERT_TRUE(all);
    std::vector<std::string> ids;
    for (const auto& [id, p] : *all) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(all->find("d")->settings_config.find("env")->find("K")->as_string(), "first");
}

TEST_F(Edit, AdditiveProviderIsMarkedManagedAndPutIntoTheLiveFile) {
    write_file(opencode_file(), R"({"theme":"x","provider":{}})");
    auto state = state_with(AppType::OpenCode, {});
    auto added = sp::add_provider(*state, AppType::OpenCode,
                                  make("b", R"({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"v"}})"), kFail);
    ASSERT_TRUE(added) << added.error().to_string();
    const MultiAppConfig after = state->config();
    const Provider* stored = after.find_manager(AppType::OpenCode)->providers.find("b");
    ASSERT_TRUE(stored && stored->meta);
    EXPECT_EQ(stored->meta->live_config_managed, true);
    auto doc = *brindle::json::parse(read_file(opencode_file()));
    EXPECT_EQ(doc.find("theme")->as_string(), "x");
    EXPECT_NE(doc.find("provider")->find("b"), nullptr);
}

TEST_F(Edit, FailedLiveWriteOfAnAddPutsEverythingBack) {
    const std::string original = R"({"theme":"x","provider":{}})";
    write_file(opencode_file(), original);
    auto state = state_with(AppType::OpenCode, {});
    brindle::live_common::set_write_failure_for_tests([](const auto& p) { return p.filename() == "opencode.json"; });
    ASSERT_FALSE(sp::add_provider(*state, AppType::OpenCode, make("b", R"({"options":{"baseURL":"v"}})"), kFail));
    EXPECT_EQ(read_file(opencode_file()), original);
    EXPECT_EQ(stored_count(*state, AppType::OpenCode), 0u);
    EXPECT_EQ(state->config().find_manager(AppType::OpenCode)->providers.size(), 0u);
}

TEST_F(Edit, UpdatingOnlyTheDeviceCurrentClaudeProviderRewritesTheLiveFile) {
    auto state = state_with(AppType::Claude,
                            {make("a", R"({"env":{"ANTHROPIC_BASE_URL":"https://a"}})"),
                             make("b", R"({"env":{"ANTHROPIC_BASE_URL":"https://b"}})")},
                            "a");
    ASSERT_TRUE(brindle::device_settings::set_current_provider(AppType::Claude, "a"));
    write_file(claude_settings(), R"({"env":{"ANTHROPIC_BASE_URL":"https://a"},"keep":1})");
    const std::string before = read_file(claude_settings());

    ASSERT_TRUE(sp::update_provider(*state, AppType::Claude,
                                    make("b", R"({"env":{"ANTHROPIC_BASE_URL":"https://b2"}})"), kFail));
    EXPECT_EQ(read_file(claude_settings()), before);
    EXPECT_EQ(state->config()
                  .find_manager(AppType::Claude)
                  ->providers.find("b")
                  ->settings_config.find("env")
                  ->find("ANTHROPIC_BASE_URL")
                  ->as_string(),
              "https://b2");

    auto updated =
        sp::update_provider(*state, AppType::Claude, make("a", R"({"env":{"ANTHROPIC_BASE_URL":"https://a2"}})"),
                            sp::LiveConflictPolicy::use_incoming());
    ASSERT_TRUE(updated) << updated.error().to_string();
    auto live = *brindle::json::parse(read_file(claude_settings()));
    EXPECT_EQ(live.find("env")->find("ANTHROPIC_BASE_URL")->as_string(), "https://a2");
    EXPECT_EQ(live.find("keep")->as_u64(), 1u);
    // The order of the providers is kept by a replacement.
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->providers.begin()->first, "a");

    auto missing = sp::update_provider(*state, AppType::Claude, make("zz", R"({"env":{}})"), kFail);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "provider.not_found");
}

TEST_F(Edit, UpdatingAnAdditiveProviderMissingFromTheLiveFileKeepsItOut) {
    const std::string live = R"({"provider":{"a":{"options":{"baseURL":"u"}}}})";
    write_file(opencode_file(), live);
    Provider b = make("b", R"({"options":{"baseURL":"v"}})");
    b.meta.emplace();
    b.meta->live_config_managed = true;
    auto state = state_with(AppType::OpenCode, {make("a", R"({"options":{"baseURL":"u"}})"), b});
    ASSERT_TRUE(sp::update_provider(*state, AppType::OpenCode, make("b", R"({"options":{"baseURL":"w"}})"), kFail));
    EXPECT_EQ(read_file(opencode_file()), live);
    EXPECT_EQ(state->config().find_manager(AppType::OpenCode)->providers.find("b")->meta->live_config_managed, false);

    ASSERT_TRUE(sp::update_provider(*state, AppType::OpenCode, make("a", R"({"options":{"baseURL":"u2"}})"), kFail));
    auto doc = *brindle::json::parse(read_file(opencode_file()));
    EXPECT_EQ(doc.find("provider")->find("a")->find("options")->find("baseURL")->as_string(), "u2");
    EXPECT_EQ(state->config().find_manager(AppType::OpenCode)->providers.find("a")->meta->live_config_managed, true);
}

TEST_F(Edit, UpdatingTheCurrentProviderKeepsTheCommonSnippetLiveButNotStored) {
    const std::string snippet = R"({"env":{"SHARED":"1"}})";
    MultiAppConfig config;
    config.ensure_manager(AppType::Claude)
        .providers.insert_or_assign("a", make("a", R"({"env":{"ANTHROPIC_BASE_URL":"https://a"}})"));
    config.ensure_manager(AppType::Claude).current = "a";
    config.common_config_snippets.of(AppType::Claude) = snippet;
    auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(brindle::database::dao::provider_store::write_changes(**db, {}, config));
    auto state = no_proxy_state(*db, config);
    ASSERT_TRUE(brindle::device_settings::set_current_provider(AppType::Claude, "a"));
    write_file(claude_settings(), R"({"env":{"ANTHROPIC_BASE_URL":"https://a","SHARED":"1"}})");

    auto updated = sp::update_provider(
        *state, AppType::Claude, make("a", R"({"env":{"ANTHROPIC_BASE_URL":"https://a","SHARED":"1","OWN":"2"}})"),
        sp::LiveConflictPolicy::use_incoming());
    ASSERT_TRUE(updated) << updated.error().to_string();
    const MultiAppConfig after = state->config();
    const Provider* stored = after.find_manager(AppType::Claude)->providers.find("a");
    ASSERT_TRUE(stored->meta);
    EXPECT_EQ(stored->meta->common_config_enabled, true);
    EXPECT_EQ(stored->settings_config.find("env")->find("SHARED"), nullptr);
    auto live = *brindle::json::parse(read_file(claude_settings()));
    EXPECT_EQ(live.find("env")->find("SHARED")->as_string(), "1");
    EXPECT_EQ(live.find("env")->find("OWN")->as_string(), "2");
}
