// MCP servers, skills, repositories and prompts; the legacy config.json import.
#include <gtest/gtest.h>

#include "../common/log_capture.h"
#include "database/dao/catalog.h"
#include "database/legacy_import.h"
#include "json/reader.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::database::Database;
using brindle::database::DatabasePtr;
namespace dao = brindle::database::dao;

namespace {

// Gives each test a database file of its own in a fresh temporary directory, so rows left by one
// test never reach another.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = Database::init_at(dir.path() / "brindle.db");
        // A fatal failure in SetUp makes gtest skip the test body, which is why the tests
        // dereference `db` without checking it.
        ASSERT_TRUE(d);
        db = *d;
    }
    // Declared before `db` on purpose: members are destroyed in reverse order, so the database
    // handle is released before the directory goes.
    testing_support::TempDir dir;
    DatabasePtr db;
};

} // namespace

TEST_F(CatalogTest, McpServersUpsertInPlaceAndReadBadColumnsLeniently) {
    brindle::core::McpServer m;
    m.id = "fetch";
    m.name = "Fetch";
    m.server = *brindle::json::parse(R"({"type":"stdio","command":"uvx"})");
    m.tags = {"web"};
    m.apps.claude = true;
    ASSERT_TRUE(dao::mcp::save_mcp_server(*db, m));
    // The rowid is the witness for an update in place: a save that deleted the row and inserted it
    // again would not be sure to keep it.
    std::int64_t rowid = dbtest::integer(*db, "SELECT rowid FROM mcp_servers WHERE id = 'fetch'");
    m.name = "Fetch 2";
    ASSERT_TRUE(dao::mcp::save_mcp_server(*db, m));
    EXPECT_EQ(dbtest::integer(*db, "SELECT rowid FROM mcp_servers WHERE id = 'fetch'"), rowid);
    EXPECT_EQ(dbtest::text(*db, "SELECT server_config || tags FROM mcp_servers"),
              R"({"type":"stdio","command":"uvx"}["web"])");
    // Two kinds of bad column: 'nope' is not JSON at all, while '{}' parses but is an object where
    // tags need an array. Neither may fail the whole read; the server comes back as null and the
    // tags as empty, with the good row beside them intact.
    dbtest::exec(*db, "INSERT INTO mcp_servers (id, name, server_config, tags) VALUES ('bad', 'A', 'nope', '{}')");
    auto all = dao::mcp::get_all_mcp_servers(*db);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(all->begin()->first, "bad");
    EXPECT_TRUE(all->find("bad")->server.is_null());
    EXPECT_TRUE(all->find("bad")->tags.empty());
    EXPECT_TRUE(all->find("fetch")->apps.claude);
}

TEST_F(CatalogTest, SkillReplaceResetsUntrackedColumnsAndReposSeedOnce) {
    brindle::core::InstalledSkill k;
    k.id = "s";
    k.name = "S";
    k.directory = "s";
    ASSERT_TRUE(dao::skills::save_skill(*db, k));
    // Written straight to the table, so the next save of the unchanged `k` shows whether a value
    // it does not carry survives. It does not: content_hash reads back as NULL.
    dbtest::exec(*db, "UPDATE skills SET content_hash = 'h', updated_at = 5");
    ASSERT_TRUE(dao::skills::save_skill(*db, k));
    EXPECT_EQ(dbtest::text(*db, "SELECT content_hash FROM skills"), std::nullopt);
    // Deleting an unknown id is a success that holds false, not an error; the dereference relies
    // on that.
    EXPECT_FALSE(*dao::skills::delete_skill(*db, "ghost"));
    EXPECT_TRUE(*dao::skills::delete_skill(*db, "s"));
    // Stored as disabled before the seeding, so the last check can show that seeding does not
    // switch an existing repository back on.
    ASSERT_TRUE(dao::skills::save_skill_repo(*db, {"anthropics", "skills", "main", false}));
    testsupport::LogCapture log;
    EXPECT_EQ(*dao::skills::seed_default_skill_repos(*db), 3u);
    // The colon after the shared prefix matters: the closing summary line has other text at that
    // point, so this counts the three per-repository lines alone.
    EXPECT_EQ(log.count("[brindle_lib::database::dao::skills] 补充默认 Skill 仓库: "), 3u) << log.text();
    EXPECT_EQ(log.count("[brindle_lib::database::dao::skills] 补充默认 Skill 仓库完成，新增 3 个"), 1u);
    EXPECT_EQ(*dao::skills::seed_default_skill_repos(*db), 0u);
    EXPECT_EQ(dbtest::integer(*db, "SELECT enabled FROM skill_repos WHERE owner = 'anthropics'"), 0);
}

TEST_F(CatalogTest, PromptsPerAppOrderedByCreationWithNullFirst) {
    brindle::core::Prompt a{"a", "A", "x", std::nullopt, true, 5, std::nullopt};
    // No creation time here, against 5 for `a`. SQLite sorts NULL before any number, so `b` comes
    // first although it was saved second and its id sorts later.
    brindle::core::Prompt b{"b", "B", "y", "d", false, std::nullopt, std::nullopt};
    ASSERT_TRUE(dao::prompts::save_prompt(*db, "claude", a));
    ASSERT_TRUE(dao::prompts::save_prompt(*db, "claude", b));
    // The same id under another app is a separate row: deleting claude's "a" below must leave this
    // one.
    ASSERT_TRUE(dao::prompts::save_prompt(*db, "codex", a));
    auto list = dao::prompts::get_prompts(*db, "claude");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->begin()->first, "b");
    ASSERT_TRUE(dao::prompts::delete_prompt(*db, "claude", "a"));
    EXPECT_EQ(dao::prompts::get_prompts(*db, "codex")->size(), 1u);
}

// A provider with an empty id cannot be told apart from none: a legacy file
// that holds one has that entry left out (and listed), and every other
// provider of it is stored.
TEST_F(CatalogTest, LegacyImportLeavesOutOnlyAnEmptyProviderId) {
    // An id of a single blank counts as empty too, so both must be left out.
    for (const char* id : {"", " "}) {
        SCOPED_TRACE(std::string("'") + id + "'");
        // Clears what the previous round imported, so the counts below belong to this round's id
        // alone.
        ASSERT_TRUE(db->lock()->conn().exec("DELETE FROM providers"));
        auto config = brindle::json::from_text<brindle::core::MultiAppConfig>(
            std::string(R"({"version": 2, "claude": {"providers": {"a": {"id": "a", "name": "A", "settingsConfig": {}},
            ")") +
            id + R"(": {"id": ")" + id + R"(", "name": "E", "settingsConfig": {}}}, "current": "a"}})");
        ASSERT_TRUE(config) << config.error().to_string();
        std::vector<brindle::database::LeftOut> left_out;
        auto st = brindle::database::migrate_from_json(*db, *config, &left_out);
        ASSERT_TRUE(st) << brindle::error::error_text(st.error());
        ASSERT_EQ(left_out.size(), 1u);
        EXPECT_EQ(left_out[0].app, "claude");
        EXPECT_EQ(left_out[0].name, "E");
        // Leaving out one entry must not disturb the others: "a" is stored and is still the
        // current provider.
        EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM providers WHERE name = 'A' AND is_current = 1"), 1);
        EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM providers WHERE name = 'E'"), 0);
    }
}

TEST_F(CatalogTest, LegacyImportCopiesEverythingOnceAndReplacesOnRerun) {
    auto config = brindle::json::from_text<brindle::core::MultiAppConfig>(R"({
      "version": 2,
      "claude": {"providers": {
          "a": {"id": "a", "name": "A", "settingsConfig": {"env": {}}},
          "b": {"id": "b", "name": "B", "settingsConfig": {}, "meta": {"custom_endpoints": {
              "https://one": {"url": "https://one", "addedAt": 1},
              "https://two": {"url": "https://two", "addedAt": 2, "lastUsed": 3}}}}},
        "current": "b"},
      "codex": {"providers": {"a": {"id": "a", "name": "A2", "settingsConfig": {}}}, "current": ""},
      "mcp": {"servers": {"m": {"id": "m", "name": "M", "server": {"command": "x"}, "apps": {"claude": true,
              "codex": false, "gemini": false, "opencode": false, "hermes": false}}}},
      "prompts": {"hermes": {"prompts": {"h": {"id": "h", "name": "H", "content": "c", "enabled": true}}},
                  "openclaw": {"prompts": {"o": {"id": "o", "name": "O", "content": "c", "enabled": true}}}},
      "common_config_snippets": {"claude": "{}", "opencode": "x"}
    })");
    ASSERT_TRUE(config) << config.error().to_string();
    // An older provider under the same id and app, with a health row attached. The import must
    // replace the first, and the health row must be gone afterwards.
    dbtest::exec(*db, "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('a', 'claude', 'old', '{}');"
                      "INSERT INTO provider_health (provider_id, app_type, updated_at) VALUES ('a', 'claude', 'x')");
    // The second run meets its own rows; the exact counts below would show duplicates if it added
    // instead of replacing.
    for (int run = 0; run < 2; ++run) {
        auto st = brindle::database::migrate_from_json(*db, *config);
        ASSERT_TRUE(st) << brindle::error::error_text(st.error());
    }
    EXPECT_EQ(dbtest::text(*db, "SELECT group_concat(id || ':' || is_current, ',') FROM (SELECT * FROM providers WHERE "
                                "app_type = 'claude' ORDER BY id)"),
              "a:0,b:1");
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM providers WHERE app_type = 'codex'"), 1);
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM provider_endpoints"), 2);
    // The custom endpoints move out of the provider's meta into two provider_endpoints rows, which
    // leaves the stored meta as an empty object.
    EXPECT_EQ(dbtest::text(*db, "SELECT meta FROM providers WHERE id = 'b'"), "{}");
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM provider_health"), 0);
    EXPECT_EQ(dbtest::integer(*db, "SELECT COUNT(*) FROM mcp_servers"), 1);
    // The input has a prompt for hermes and one for openclaw, and just the latter is stored.
    // Likewise, of the two snippets below, claude's gets a settings key and opencode's does not.
    EXPECT_EQ(dbtest::text(*db, "SELECT group_concat(app_type) FROM prompts"), "openclaw");
    EXPECT_EQ(dbtest::text(*db, "SELECT group_concat(key) FROM settings WHERE key LIKE 'common_config_%'"),
              "common_config_claude");
}
