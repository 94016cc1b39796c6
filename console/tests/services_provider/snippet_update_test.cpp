#include <gtest/gtest.h>

#include "console/tests/common/no_proxy.h"
#include "console/tests/services_provider/provider_state.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/dao/settings.h"
#include "json/reader.h"
#include "services/provider/snippet_update.h"
#include "services/provider/switch.h"
#include "device_settings/settings.h"
#include "console/tests/services_provider/test_names.h"

namespace {

class Snippets : public NoProxyHome {
protected:
    std::optional<std::string> stored_snippet(brindle::app_state::AppState& s, const char* app) {
        auto v = brindle::database::dao::settings::get_common_config_snippet(*s.db, app);
        EXPECT_TRUE(v);
        return v ? *v : std::nullopt;
    }
};

Provider flagged(const char* id, const char* settings, std::optional<bool> enabled) {
    Provider p = make_provider(id, settings);
    if (enabled) {
        p.meta.emplace();
        p.meta->common_config_enabled = enabled;
    }
    return p;
}

} // namespace

TEST_F(Snippets, ClaudeSnippetIsAppliedToTheCurrentProviderAndTakenOutAgainWhenCleared) {
    write_file(home() / ".claude" / "settings.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://a"},"theme":"dark"})");
    auto state =
        state_in(home(), AppType::Claude, {flagged("a", R"({"env":{"ANTHROPIC_BASE_URL":"https://a"}})", true)}, "a");
    ASSERT_TRUE(sp::set_common_config_snippet(*state, AppType::Claude, std::string("  {\"env\":{\"SHARED\":\"1\"}}  "),
                                              sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(stored_snippet(*state, "claude"), "{\"env\":{\"SHARED\":\"1\"}}");
    auto live = *brindle::json::parse(read_file(home() / ".claude" / "settings.json"));
    EXPECT_EQ(live.find("env")->find("SHARED")->as_string(), "1");
    EXPECT_EQ(live.find("theme")->as_string(), "dark");
    // The stored provider keeps only its own values.
    auto all = brindle::database::dao::providers::get_all_providers(*state->db, "claude");
    EXPECT_EQ(all->find("a")->settings_config.find("env")->find("SHARED"), nullptr);

    ASSERT_TRUE(
        sp::set_common_config_snippet(*state, AppType::Claude, std::string(" \n"), sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(stored_snippet(*state, "claude"), std::nullopt);
    live = *brindle::json::parse(read_file(home() / ".claude" / "settings.json"));
    EXPECT_EQ(live.find("env")->find("SHARED"), nullptr);
    EXPECT_EQ(live.find("env")->find("ANTHROPIC_BASE_URL")->as_string(), "https://a");
}

TEST_F(Snippets, ProviderThatOptedOutGetsNeitherSnippet) {
    write_file(home() / ".claude" / "settings.json", R"({"env":{"OLD":"1","X":"x"}})");
    auto state = state_in(home(), AppType::Claude, {flagged("a", R"({"env":{"X":"x"}})", false)}, "a");
    state->edit_config(
        [](brindle::core::MultiAppConfig& c) { c.common_config_snippets.claude = R"({"env":{"OLD":"1"}})"; });
    ASSERT_TRUE(state->persist_config_to_db());
    ASSERT_TRUE(sp::set_common_config_snippet(*state, AppType::Claude, std::string(R"({"env":{"NEW":"1"}})"),
                                              sp::LiveConflictPolicy::fail()));
    auto env = *brindle::json::parse(read_file(home() / ".claude" / "settings.json"))->find("env");
    EXPECT_EQ(env.find("OLD"), nullptr);
    EXPECT_EQ(env.find("NEW"), nullptr);
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->providers.find("a")->meta->common_config_enabled, false);
}

TEST_F(Snippets, InvalidSnippetChangesNothingAndAdditiveToolsOnlyStore) {
    write_file(home() / ".claude" / "settings.json", "{}");
    auto state = state_in(home(), AppType::Claude, {make_provider("a", "{}")}, "a");
    auto bad = sp::set_common_config_snippet(*state, AppType::Claude, std::string("{not json"),
                                             sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().key(), "common_config.claude.invalid_json");
    EXPECT_EQ(stored_snippet(*state, "claude"), std::nullopt);

    auto hermes =
        sp::set_common_config_snippet(*state, AppType::Hermes, std::string("[1]"), sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(hermes);
    EXPECT_EQ(hermes.error().key(), "common_config.opencode.not_object");
    ASSERT_TRUE(sp::set_common_config_snippet(*state, AppType::OpenCode, std::string(R"({"theme":"t"})"),
                                              sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(stored_snippet(*state, "opencode"), R"({"theme":"t"})");
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), "{}");
}

TEST_F(Snippets, CodexSnippetIsMergedIntoConfigTomlKeepingTheUsersLayout) {
    write_file(home() / ".codex" / "config.toml", "# hand written\nmodel_provider = \"p\"\nmodel = \"m\" # pinned\n");
    auto state =
        state_in(home(), AppType::Codex,
                 {flagged("p", R"({"auth":{},"config":"model_provider = \"p\"\nmodel = \"m\"\n"})", true)}, "p");
    ASSERT_TRUE(sp::set_common_config_snippet(*state, AppType::Codex, std::string("[features]\nweb = true\n"),
                                              sp::LiveConflictPolicy::fail()));
    const std::string live = read_file(home() / ".codex" / "config.toml");
    EXPECT_EQ(live.rfind("# hand written\nmodel_provider = \"p\"\nmodel = \"m\" # pinned\n", 0), 0u) << live;
    EXPECT_NE(live.find("[features]\nweb = true"), std::string::npos) << live;
    EXPECT_EQ(stored_snippet(*state, "codex"), "[features]\nweb = true");
}

TEST_F(Snippets, FailedLiveWriteRestoresSnippetProvidersAndFiles) {
    const std::string before = R"({"env":{"X":"x"}})";
    write_file(home() / ".claude" / "settings.json", before);
    auto state = state_in(home(), AppType::Claude, {flagged("a", R"({"env":{"X":"x"}})", true)}, "a");
    // Only the first write fails, so the restore can put the file back.
    brindle::live_common::set_write_failure_for_tests([](const auto& p) {
        static int writes = 0;
        return p.filename() == "settings.json" && writes++ == 0;
    });
    auto r = sp::set_common_config_snippet(*state, AppType::Claude, std::string(R"({"env":{"S":"1"}})"),
                                           sp::LiveConflictPolicy::fail());
    brindle::live_common::set_write_failure_for_tests(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), before);
    EXPECT_EQ(stored_snippet(*state, "claude"), std::nullopt);
    EXPECT_EQ(state->config().common_config_snippets.claude, std::nullopt);
}

TEST_F(Snippets, StartUpMigrationRunsUntilItsFlagIsExactlyTrue) {
    auto state =
        state_in(home(), AppType::Claude,
                 {make_provider("a", R"({"env":{"S":"1","OWN":"x"}})"), flagged("b", R"({"env":{"S":"1"}})", false)});
    brindle::core::MultiAppConfig config = state->config();
    config.common_config_snippets.claude = R"({"env":{"S":"1"}})";
    auto& db = *state->db;
    ASSERT_TRUE(
        brindle::database::dao::settings::set_setting(db, "common_config_upstream_semantics_migrated_v1", "TRUE"));
    ASSERT_TRUE(sp::migrate_common_config_upstream_semantics(db, config));
    auto all = *brindle::database::dao::providers::get_all_providers(db, "claude");
    EXPECT_EQ(all.find("a")->meta->common_config_enabled, true);
    EXPECT_EQ(all.find("a")->settings_config.find("env")->find("S"), nullptr);
    EXPECT_EQ(all.find("b")->settings_config.find("env")->find("S")->as_string(), "1"); // opted out: unchanged
    EXPECT_EQ(*brindle::database::dao::settings::get_setting(db, "common_config_upstream_semantics_migrated_v1"),
              "true");

    // Once done it does nothing, whatever the configuration holds.
    brindle::core::MultiAppConfig again = state->config();
    again.common_config_snippets.claude = R"({"env":{"OWN":"x"}})";
    ASSERT_TRUE(sp::migrate_common_config_upstream_semantics(db, again));
    all = *brindle::database::dao::providers::get_all_providers(db, "claude");
    EXPECT_EQ(all.find("a")->settings_config.find("env")->find("OWN")->as_string(), "x");
}

TEST_F(Snippets, GeminiSnippetGoesIntoDotEnvAndLeavesItWhenCleared) {
    write_file(home() / ".gemini" / ".env", "GEMINI_API_KEY=k\nOWN=1\n");
    auto state = state_in(home(), AppType::Gemini, {flagged("g", R"({"env":{"GEMINI_API_KEY":"k"}})", true)}, "g");
    ASSERT_TRUE(sp::set_common_config_snippet(*state, AppType::Gemini, std::string(R"({"SHARED":"1"})"),
                                              sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(read_file(home() / ".gemini" / ".env"), "GEMINI_API_KEY=k\nOWN=1\nSHARED=1\n");
    ASSERT_TRUE(sp::set_common_config_snippet(*state, AppType::Gemini, std::nullopt, sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(read_file(home() / ".gemini" / ".env"), "GEMINI_API_KEY=k\nOWN=1\n");
}

TEST_F(Snippets, WhileTheProxyHoldsTheToolItsStoredBackupIsRewrittenInsteadOfTheFiles) {
    const std::string live = R"({"env":{"ANTHROPIC_AUTH_TOKEN":"PROXY_MANAGED"}})";
    write_file(home() / ".claude" / "settings.json", live);
    auto state =
        state_in(home(), AppType::Claude, {flagged("a", R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-a"}})", true)}, "a");
    auto proxy = std::make_shared<FakeProxy>();
    proxy->is_running = true;
    proxy->holds_files = true;
    state->proxy_service = proxy;
    auto r = sp::set_common_config_snippet(*state, AppType::Claude, std::string(R"({"env":{"S":"1"}})"),
                                           sp::LiveConflictPolicy::fail());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), live);
    auto backup = brindle::database::dao::proxy::get_live_backup(*state->db, "claude");
    ASSERT_TRUE(backup && *backup);
    auto value = *brindle::json::parse((*backup)->original_config);
    EXPECT_EQ(value.find("env")->find("S")->as_string(), "1");
    EXPECT_EQ(value.find("env")->find("ANTHROPIC_AUTH_TOKEN")->as_string(), "sk-a");
}
