/*
 * Drives the MCP server service against real files under a test home. A test builds a state,
 * changes it through svc calls, then compares up to three places: the tools' own config files, the
 * list held by the state, and the list loaded from a newly opened database. Codex entries are
 * looked for by their TOML table header, Claude and Gemini entries by the quoted id. Because the
 * state and the later checks open the same database path, whatever a change persisted is visible
 * to them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "console/tests/common/live_home.h"
#include "database/database.h"
#include "json/reader.h"
#include "services/mcp_servers/mcp_service.h"
#include "app_state/app_state.h"
#include "testing/temp_env.h"

using brindle::core::AppType;
using brindle::core::McpServer;
using testing_support::read_file;
using testing_support::write_file;
namespace svc = brindle::services::mcp_servers;
namespace fs = std::filesystem;

namespace {

// Builds a server whose name equals its id and which is switched on for just the listed apps. An
// empty list gives a server that can be stored but is enabled nowhere. The parse result is
// dereferenced unchecked because the literal is fixed, valid JSON.
McpServer server(const char* id, std::initializer_list<AppType> apps) {
    McpServer s;
    s.id = id;
    s.name = id;
    s.server = *brindle::json::parse(R"({"command":"npx","args":["-y","x"]})");
    for (AppType a : apps) brindle::core::set_enabled(s.apps, a, true);
    return s;
}

class McpService : public LiveHome {
protected:
    void SetUp() override {
        LiveHome::SetUp();
        fs::create_directories(home() / ".claude");
        fs::create_directories(home() / ".codex");
        fs::create_directories(home() / ".gemini");
    }
    // A state with the unified list (or without it, the old layout).
    brindle::app_state::AppStatePtr state(bool unified = true) {
        // Each call opens the same path, so a second state in one test shares the stored rows. The
        // config beside it is built fresh and not loaded, so the list in memory starts empty
        // whatever the database holds.
        auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
        EXPECT_TRUE(db);
        brindle::core::MultiAppConfig config;
        // An empty list and no list are different states: emplace() gives a usable list with no
        // servers, while reset() leaves none at all, which is how the old layout is recognised.
        if (unified) config.mcp.servers.emplace();
        else config.mcp.servers.reset();
        return std::make_shared<brindle::app_state::AppState>(*db, config);
    }
    std::string codex() const { return read_or_empty(home() / ".codex" / "config.toml"); }
    std::string claude() const { return read_or_empty(home() / ".claude.json"); }
    std::string gemini() const { return read_or_empty(home() / ".gemini" / "settings.json"); }
    // A missing file and an empty one both read as "". A check that an entry is absent therefore
    // also passes when the whole file is gone.
    static std::string read_or_empty(const fs::path& p) { return fs::exists(p) ? read_file(p) : std::string(); }
    // What a freshly loaded state finds in the database.
    std::vector<std::string> stored_ids() {
        // Opens the database again instead of asking the state, so a change made in memory alone
        // would not show up here. A failed load also ends in an empty vector.
        auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
        auto config = brindle::app_state::load_config_from_database(**db);
        std::vector<std::string> ids;
        if (config && config->mcp.servers)
            for (const auto& [id, s] : *config->mcp.servers) ids.push_back(id);
        return ids;
    }
};

} // namespace

TEST_F(McpService, UpsertWritesEveryEnabledToolAndRemovesTheOnesSwitchedOff) {
    auto st = state();
    ASSERT_TRUE(svc::upsert_server(*st, server("s", {AppType::Claude, AppType::Codex})));
    EXPECT_NE(codex().find("[mcp_servers.s]"), std::string::npos);
    EXPECT_NE(claude().find("\"s\""), std::string::npos);
    // A tool that is not enabled gets no content written at all, not even an empty server table.
    EXPECT_EQ(gemini(), "");
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"s"});

    // Codex switched off, Gemini on: Codex loses it, Claude keeps it, Gemini gets it.
    ASSERT_TRUE(svc::upsert_server(*st, server("s", {AppType::Claude, AppType::Gemini})));
    // The second upsert replaces the set of apps and does not merge it. From {Claude, Codex} to
    // {Claude, Gemini}, Codex is in the old set only, so its entry has to go.
    EXPECT_EQ(codex().find("[mcp_servers.s]"), std::string::npos);
    EXPECT_NE(claude().find("\"s\""), std::string::npos);
    EXPECT_NE(gemini().find("\"s\""), std::string::npos);
}

TEST_F(McpService, DeleteRemovesOnlyFromEnabledToolsAndReportsUnknownIds) {
    auto st = state();
    ASSERT_TRUE(svc::upsert_server(*st, server("s", {AppType::Claude, AppType::Gemini})));
    // A hand-written Codex entry of the same id is not the service's to remove.
    write_file(home() / ".codex" / "config.toml", "[mcp_servers.s]\ncommand = \"own\"\n");

    // The result has two layers: the outer one tells whether the call failed, the inner bool
    // whether a server was removed. An unknown id is a success holding false.
    auto missing = svc::delete_server(*st, "nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    auto removed = svc::delete_server(*st, "s");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(claude().find("\"s\""), std::string::npos);
    EXPECT_EQ(gemini().find("\"s\""), std::string::npos);
    // The stored server has only Claude and Gemini switched on, so deleting it leaves the Codex
    // table alone even though the id is the same.
    EXPECT_NE(codex().find("[mcp_servers.s]"), std::string::npos);
    EXPECT_TRUE(stored_ids().empty());
}

TEST_F(McpService, SwitchingOneToolWritesOrRemovesThatToolOnly) {
    auto st = state();
    ASSERT_TRUE(svc::upsert_server(*st, server("s", {AppType::Claude})));
    ASSERT_TRUE(svc::set_server_app_enabled(*st, "s", AppType::Codex, true));
    EXPECT_NE(codex().find("[mcp_servers.s]"), std::string::npos);
    ASSERT_TRUE(svc::set_server_app_enabled(*st, "s", AppType::Claude, false));
    EXPECT_EQ(claude().find("\"s\""), std::string::npos);
    auto all = svc::get_all_servers(*st);
    ASSERT_TRUE(all);
    // Traces both switches: {Claude} becomes {Claude, Codex}, then {Codex}. Each call changes one
    // flag and keeps the others.
    EXPECT_EQ(all->find("s")->apps, brindle::core::only_app(AppType::Codex));

    // OpenClaw has no switch; unknown ids change nothing. Both succeed.
    EXPECT_TRUE(svc::set_server_app_enabled(*st, "s", AppType::OpenClaw, true));
    EXPECT_TRUE(svc::set_server_app_enabled(*st, "ghost", AppType::Claude, true));
    // Still one server, so switching "ghost" did not create an entry for it.
    EXPECT_EQ(svc::get_all_servers(*st)->size(), 1u);
}

TEST_F(McpService, AToolThatRefusesItsFileChangesNothingAnywhere) {
    // The header on the second line has no closing bracket, which makes the whole file invalid
    // TOML.
    const std::string broken = "model = \"m\"\n[mcp_servers\nx = 1\n";
    // Each change enables Codex, whose config.toml does not parse; Claude's
    // file, written first, gets its bytes back.
    struct Case {
        const char* what;
        // The common signature lets one loop run three different service calls; auto& in the
        // lambdas becomes AppState&.
        std::function<brindle::error::Status(brindle::app_state::AppState&)> change;
    } cases[] = {
        {"one switch", [](auto& st) { return svc::set_server_app_enabled(st, "s", AppType::Codex, true); }},
        {"an edit",
         [](auto& st) {
             return svc::upsert_server(st, server("s", {AppType::Claude, AppType::Codex}));
         }},
        {"a new server",
         [](auto& st) {
             return svc::upsert_server(st, server("t", {AppType::Claude, AppType::Codex}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the database and Claude's file so that a round does not inherit servers from the
        // round before.
        fs::remove_all(home() / ".brindle");
        fs::remove(home() / ".claude.json");
        auto st = state();
        // From the second round on, config.toml is still the broken one at this point. The setup
        // succeeds all the same because it enables Gemini only and has no need of Codex's file.
        ASSERT_TRUE(svc::upsert_server(*st, server("s", {AppType::Gemini})));
        // Written after the setup so that it is the exact state to return to. Comparing the full
        // text later would notice even a change in spacing.
        write_file(home() / ".claude.json", "{\"mcpServers\": {}, \"theme\": \"dark\"}");
        write_file(home() / ".codex" / "config.toml", broken);
        const std::string gemini_before = gemini();

        auto refused = c.change(*st);
        ASSERT_FALSE(refused);
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the parser's own detail free to vary.
        EXPECT_EQ(refused.error().to_string().rfind("TOML 解析错误: ", 0), 0u) << refused.error().to_string();
        EXPECT_EQ(codex(), broken);
        EXPECT_EQ(claude(), "{\"mcpServers\": {}, \"theme\": \"dark\"}");
        EXPECT_EQ(gemini(), gemini_before);
        // For the "a new server" case this also shows that "t" was not stored.
        EXPECT_EQ(stored_ids(), std::vector<std::string>{"s"});
        auto all = svc::get_all_servers(*st);
        ASSERT_TRUE(all);
        EXPECT_EQ(all->find("s")->apps, brindle::core::only_app(AppType::Gemini)) << "in memory too";
        // The ids alone would not reveal a flag saved too early, so the stored apps are read
        // through a separate database handle and compared as well.
        auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
        auto stored = brindle::app_state::load_config_from_database(**db);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->mcp.servers->find("s")->apps, brindle::core::only_app(AppType::Gemini)) << "in the database";
    }
}

TEST_F(McpService, OldLayoutRefusesReadsButUpsertCreatesTheList) {
    auto st = state(false);
    auto all = svc::get_all_servers(*st);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().to_string(), "检测到旧版 MCP 结构，请重启应用完成迁移 (Old MCP structure detected, please "
                                       "restart app to complete migration)");
    EXPECT_FALSE(svc::sync_all_enabled(*st));
    // The server is enabled nowhere, so this step is about creating the list and not about writing
    // tool files. The same sync that failed above succeeds after it.
    ASSERT_TRUE(svc::upsert_server(*st, server("a", {})));
    EXPECT_TRUE(svc::sync_all_enabled(*st));
}

TEST_F(McpService, SyncAllWritesEnabledAndRemovesDisabledEntries) {
    auto st = state();
    ASSERT_TRUE(svc::upsert_server(*st, server("on", {AppType::Codex})));
    ASSERT_TRUE(svc::upsert_server(*st, server("off", {})));
    // Replaces the file that the first upsert wrote, so the "on" table is gone and a disabled
    // "off" table is present. Sync must restore the one, remove the other and keep the unrelated
    // model key.
    write_file(home() / ".codex" / "config.toml", "model = \"m\"\n\n[mcp_servers.off]\ncommand = \"x\"\n");
    ASSERT_TRUE(svc::sync_all_enabled(*st));
    EXPECT_NE(codex().find("[mcp_servers.on]"), std::string::npos);
    EXPECT_EQ(codex().find("[mcp_servers.off]"), std::string::npos);
    EXPECT_NE(codex().find("model = \"m\""), std::string::npos);
}

TEST_F(McpService, CodexImportReadsBothTableFormsAndPersists) {
    write_file(home() / ".codex" / "config.toml",
               "[mcp.servers.nested]\ncommand = \"a\"\n\n[mcp_servers.top]\ncommand = \"b\"\n");
    auto st = state();
    auto n = svc::import_from_codex(*st);
    // The streamed error() is evaluated only when the assertion fails, so it is not called on a
    // result that holds a value.
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, 2u);
    auto ids = stored_ids();
    // Sorted because the test does not depend on the order in which the two tables are imported.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"nested", "top"}));
    // A second run finds nothing new.
    EXPECT_EQ(*svc::import_from_codex(*st), 0u);
}
