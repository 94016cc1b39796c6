#include <gtest/gtest.h>

#include "console/tests/common/no_proxy.h"
#include "console/tests/services_provider/provider_state.h"
#include "database/dao/providers.h"
#include "database/dao/catalog.h"
#include "json/reader.h"
#include "services/provider/switch.h"
#include "services/provider/sync.h"
#include "app_state/services.h"
#include "console/tests/services_provider/test_names.h"

namespace {

class PostCommit : public NoProxyHome {
protected:
    // A skill enabled for Claude with its master copy in brindle's skills
    // folder: a skill sync places it in Claude's skills folder.
    void install_claude_skill() {
        record_claude_skill("tidy");
        write_file(home() / ".brindle" / "skills" / "tidy" / "SKILL.md", "---\nname: tidy\n---\n");
    }
    // The installed-skill record alone, enabled for Claude.
    static void record_claude_skill(const std::string& dir) {
        auto db = brindle::database::Database::init();
        ASSERT_TRUE(db);
        brindle::core::InstalledSkill k;
        k.id = "local:" + dir;
        k.name = dir;
        k.directory = dir;
        k.apps.claude = true;
        ASSERT_TRUE(brindle::database::dao::skills::save_skill(**db, k));
    }
    bool skill_placed() const { return std::filesystem::exists(home() / ".claude" / "skills" / "tidy" / "SKILL.md"); }
    static void add_mcp_server(brindle::app_state::AppState& state, const char* id, AppType app) {
        state.edit_config([&](brindle::core::MultiAppConfig& c) {
            brindle::core::McpServer server;
            server.id = id;
            server.name = id;
            server.server = *brindle::json::parse(R"({"command":"npx","args":["-y","tool"]})");
            brindle::core::set_enabled(server.apps, app, true);
            c.mcp.servers.emplace();
            c.mcp.servers->insert_or_assign(id, server);
        });
        ASSERT_TRUE(state.persist_config_to_db());
    }
};

} // namespace

TEST_F(PostCommit, SwitchSyncsMcpServersAndSkillsAfterWritingTheFiles) {
    write_file(home() / ".claude" / "settings.json", "{}");
    auto state =
        state_in(home(), AppType::Claude, {make_provider("a", "{}"), make_provider("b", R"({"env":{"K":"v"}})")}, "a");
    add_mcp_server(*state, "ctx", AppType::Claude);
    install_claude_skill();
    ASSERT_FALSE(skill_placed());
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail()));
    auto user_file = *brindle::json::parse(read_file(home() / ".claude.json"));
    ASSERT_TRUE(user_file.find("mcpServers") && user_file.find("mcpServers")->find("ctx"));
    EXPECT_TRUE(skill_placed());
}

TEST_F(PostCommit, HandEditsOfTheOutgoingProviderAreKeptAndTheNewOneRefreshed) {
    write_file(home() / ".claude" / "settings.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://a"},"hand":"edit"})");
    auto state = state_in(home(), AppType::Claude,
                          {make_provider("a", R"({"env":{"ANTHROPIC_BASE_URL":"https://a"}})"),
                           make_provider("b", R"({"env":{"ANTHROPIC_BASE_URL":"https://b"}})")},
                          "a");
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::use_incoming()));
    auto all = *brindle::database::dao::providers::get_all_providers(*state->db, "claude");
    EXPECT_EQ(all.find("a")->settings_config.find("hand")->as_string(), "edit");
    // What b's files hold now (the hand edit stayed in the file) is b's stored copy.
    EXPECT_EQ(all.find("b")->settings_config.find("env")->find("ANTHROPIC_BASE_URL")->as_string(), "https://b");
    EXPECT_EQ(all.find("b")->settings_config.find("hand")->as_string(), "edit");

    // Switching to the current provider back-fills nothing.
    write_file(home() / ".claude" / "settings.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://b"},"later":"x"})");
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::use_incoming()));
    all = *brindle::database::dao::providers::get_all_providers(*state->db, "claude");
    EXPECT_EQ(all.find("a")->settings_config.find("later"), nullptr);
}

TEST_F(PostCommit, SkillSyncFailureDoesNotUndoTheSwitch) {
    write_file(home() / ".claude" / "settings.json", "{}");
    auto state = state_in(home(), AppType::Claude, {make_provider("a", "{}"), make_provider("b", "{}")}, "a");
    // A skill record whose master copy is gone: the sync fails for it.
    record_claude_skill("gone");
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->current, "b");
}

TEST_F(PostCommit, CodexSwitchSeedsTheSnippetFromTheLiveFileAndGivesItBackToItsProvider) {
    write_file(home() / ".codex" / "config.toml",
               "# mine\nmodel_provider = \"a\"\nmodel = \"ma\"\nmodel_reasoning_effort = \"high\"\n");
    auto state = state_in(
        home(), AppType::Codex,
        {make_provider("a", R"({"auth":{},"config":"model_provider = \"a\"\nmodel = \"ma\"\n"})"),
         make_provider("b",
                       R"({"auth":{"OPENAI_API_KEY":"sk-b"},"config":"model_provider = \"b\"\nmodel = \"mb\"\n"})")},
        "a");
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "b", sp::LiveConflictPolicy::use_incoming()));
    // The live file's common part is now the stored snippet, attached to both
    // providers stored before it: the user's key stays in the file.
    const brindle::core::MultiAppConfig config = state->config();
    EXPECT_EQ(config.common_config_snippets.codex, "model_reasoning_effort = \"high\"");
    for (const char* id : {"a", "b"}) {
        const auto* p = config.find_manager(AppType::Codex)->providers.find(id);
        ASSERT_TRUE(p && p->meta) << id;
        EXPECT_EQ(p->meta->common_config_enabled, true) << id;
    }
    std::string live = read_file(home() / ".codex" / "config.toml");
    EXPECT_NE(live.find("model_reasoning_effort = \"high\""), std::string::npos) << live;
    EXPECT_NE(live.find("model_provider = \"b\""), std::string::npos) << live;

    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "a", sp::LiveConflictPolicy::use_incoming()));
    live = read_file(home() / ".codex" / "config.toml");
    EXPECT_NE(live.find("model_reasoning_effort = \"high\""), std::string::npos) << live;
    EXPECT_NE(live.find("model_provider = \"a\""), std::string::npos) << live;
}

TEST_F(PostCommit, SyncWritesCurrentProvidersWithTheirSnippetsThenMcpServers) {
    write_file(home() / ".claude" / "settings.json", "{}");
    auto state = state_in(home(), AppType::Claude, {make_provider("a", R"({"env":{"K":"v"}})")}, "a");
    add_mcp_server(*state, "ctx", AppType::Claude);
    install_claude_skill();
    ASSERT_TRUE(sp::sync_current_to_live(*state));
    auto settings = *brindle::json::parse(read_file(home() / ".claude" / "settings.json"));
    EXPECT_EQ(settings.find("env")->find("K")->as_string(), "v");
    auto user_file = *brindle::json::parse(read_file(home() / ".claude.json"));
    EXPECT_TRUE(user_file.find("mcpServers")->find("ctx"));
    EXPECT_TRUE(skill_placed());
}

TEST_F(PostCommit, OnlyTheOfficialCurrentCodexProviderIsReapplied) {
    std::filesystem::create_directories(home() / ".codex");
    Provider official = make_provider(
        "o", R"({"auth":{"OPENAI_API_KEY":null,"tokens":{"access_token":"t"}},"config":"model = \"gpt-5\"\n"})");
    official.category = "official";
    auto state = state_in(home(), AppType::Codex, {official, make_provider("c", R"({"auth":{},"config":""})")}, "c");
    auto r = sp::reapply_official_codex_provider(*state);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(*r);
    EXPECT_FALSE(std::filesystem::exists(home() / ".codex" / "config.toml"));

    ASSERT_TRUE(brindle::database::dao::providers::set_current_provider(*state->db, "codex", "o"));
    r = sp::reapply_official_codex_provider(*state);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(*r);
    EXPECT_NE(read_file(home() / ".codex" / "config.toml").find("model = \"gpt-5\""), std::string::npos);
}

TEST_F(PostCommit, UnparseableCodexConfigIsNeverReplaced) {
    const std::string broken = "model = [broken\n";
    write_file(home() / ".codex" / "config.toml", broken);
    Provider p = make_provider("p", R"({"auth":{},"config":"model = \"m\"\n"})");
    auto r = sp::write_provider_to_live(AppType::Codex, p, std::string("[features]\nweb = true"),
                                        sp::LiveConflictPolicy::use_incoming());
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"), broken);
}
