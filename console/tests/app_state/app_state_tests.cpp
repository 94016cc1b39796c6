// The application state over a real configuration folder: the one-time legacy
// import, snapshot load and save, and the start-up sequence with stand-in services.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/dao/provider_store.h"
#include "database/dao/catalog.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "json/reader.h"
#include "json/writer.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "app_state/older_formats.h"
#include "console/tests/common/config_home.h"
#include "console/tests/common/no_proxy.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
namespace app_state = brindle::app_state;
using brindle::core::AppType;
using brindle::error::error_text;
using testing_support::write_file;

namespace {

const char* kLegacyConfig = R"({
  "version": 2,
  "claude": {"providers": {"relay": {"id": "relay", "name": "Relay", "settingsConfig": {"env": {}}}},
             "current": "relay"},
  "codex": {"providers": {"legacy": {"id": "legacy", "name": "Legacy",
            "settingsConfig": {"auth": {}, "config":
              "base_url = \"https://x/v1\"\nsandbox_mode = 'read-only' # kept\n[profiles.fast]\nmodel = \"m\"\n"}}},
            "current": ""},
  "mcp": {"claude": {"servers": {"fetch": {"server": {"command": "a"}}}},
          "codex": {"servers": {"fetch": {"server": {"command": "b"}, "enabled": false}}}}
})";

using StoreTest = ConfigHomeTest;

} // namespace

TEST_F(StoreTest, LegacyFilesAreImportedOnceAndMovedAside) {
    write_file(cfg / "config.json", kLegacyConfig);
    write_file(cfg / "config.json.migrated", "older");
    // The bare map of folder states, one folder named like a store's member.
    write_file(cfg / "skills.json", "\xEF\xBB\xBF{\"git\": {\"installed\": true, \"installedAt\": "
                                    "\"2024-01-01T00:00:00Z\"}, \"repos\": {\"installed\": true, "
                                    "\"installedAt\": \"2024-01-01T00:00:00Z\"}}");
    auto state = app_state::AppState::create(no_proxy_here());
    ASSERT_TRUE(state) << error_text(state.error());
    auto skills = brindle::database::dao::skills::get_all_installed_skills(*(*state)->db);
    ASSERT_TRUE(skills);
    EXPECT_TRUE(skills->find("local:git") && skills->find("local:repos"));
    auto config = (*state)->config();
    EXPECT_EQ(config.find_manager(AppType::Claude)->current, "relay");
    ASSERT_TRUE(config.mcp.servers);
    const brindle::core::McpServer* fetch = config.mcp.servers->find("fetch");
    ASSERT_TRUE(fetch);
    EXPECT_TRUE(fetch->apps.claude);
    EXPECT_FALSE(fetch->apps.codex);
    // The legacy Codex text gains a model_provider table.
    const auto* legacy = config.find_manager(AppType::Codex)->providers.find("legacy");
    std::string text = legacy->settings_config.find("config")->as_string();
    EXPECT_NE(text.find("model_provider = \"legacy\"\nmodel = \"gpt-5.4\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("wire_api = \"responses\"\nrequires_openai_auth = true\n"), std::string::npos) << text;
    // Other keys and tables stay as the user wrote them, ahead of the provider table.
    EXPECT_NE(text.find("sandbox_mode = 'read-only' # kept\n"), std::string::npos) << text;
    EXPECT_LT(text.find("[profiles.fast]\nmodel = \"m\"\n"), text.find("[model_providers.legacy]")) << text;
    EXPECT_FALSE(fs::exists(cfg / "config.json"));
    // The upgraded file was written before the import; the user's own text
    // stays in the .bak copy.
    EXPECT_EQ(testing_support::read_file(cfg / "config.json.bak"), kLegacyConfig);
    auto upgraded = brindle::json::parse(testing_support::read_file(cfg / "config.json.migrated.1"));
    ASSERT_TRUE(upgraded);
    for (const char* key : {"gemini", "opencode", "hermes", "openclaw"}) EXPECT_TRUE(upgraded->find(key)) << key;
    EXPECT_TRUE(upgraded->find("mcp")->find("servers")->find("fetch"));
    EXPECT_TRUE(fs::exists(cfg / "skills.json.migrated"));
    // A new legacy file next to an existing database is not imported.
    write_file(cfg / "config.json", R"({"version": 2, "claude": {"providers": {}, "current": ""}})");
    auto again = app_state::AppState::create(no_proxy_here());
    ASSERT_TRUE(again);
    EXPECT_TRUE(fs::exists(cfg / "config.json"));
    EXPECT_TRUE((*again)->config().find_manager(AppType::Claude)->providers.contains("relay"));
}

TEST_F(StoreTest, AnOlderSkillsFileWithRepositoriesIsImported) {
    // The older skills file as a store: folder states plus the repository list.
    write_file(cfg / "skills.json", R"({"skills": {
        "git": {"installed": true, "installedAt": "2024-01-01T08:00:00+08:00"},
        "old": {"installed": false, "installedAt": "2024-01-01T00:00:00Z"}},
      "repos": [{"owner": "someone", "name": "tools", "branch": "dev", "enabled": false}]})");
    auto state = app_state::AppState::create(no_proxy_here());
    ASSERT_TRUE(state) << error_text(state.error());
    auto& db = *(*state)->db;
    auto skills = brindle::database::dao::skills::get_all_installed_skills(db);
    ASSERT_TRUE(skills);
    ASSERT_EQ(skills->size(), 1u);
    const auto* git = skills->find("local:git");
    ASSERT_TRUE(git);
    EXPECT_EQ(git->directory, "git");
    EXPECT_EQ(git->installed_at, 1704067200);
    EXPECT_TRUE(git->apps.claude);
    EXPECT_FALSE(git->apps.codex);
    auto repos = brindle::database::dao::skills::get_skill_repos(db);
    ASSERT_TRUE(repos);
    EXPECT_TRUE(std::ranges::any_of(*repos, [](const brindle::core::SkillRepo& r) {
        return r.owner == "someone" && r.name == "tools" && r.branch == "dev" && !r.enabled;
    }));
    EXPECT_EQ(brindle::database::dao::settings::get_setting(db, "skills_ssot_migration_pending")->value_or(""), "true");
    EXPECT_TRUE(fs::exists(cfg / "skills.json.migrated"));
}

TEST_F(StoreTest, ASkillStoreMissingItsRepositoriesIsRefusedByName) {
    write_file(cfg / "skills.json", R"({"skills": {}})");
    auto state = app_state::AppState::create(no_proxy_here());
    ASSERT_FALSE(state);
    EXPECT_EQ(error_text(state.error()),
              "JSON 解析错误: " + (cfg / "skills.json").string() + ": missing field `repos`");
    EXPECT_TRUE(fs::exists(cfg / "skills.json"));
}

TEST_F(StoreTest, LoadingTheLegacyFileUpgradesItInPlace) {
    const fs::path file = cfg / "config.json";
    // Missing: created with the default configuration.
    auto fresh = app_state::load_legacy_config(file);
    ASSERT_TRUE(fresh) << error_text(fresh.error());
    auto written = brindle::json::parse(testing_support::read_file(file));
    ASSERT_TRUE(written);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written->as_object()) keys.push_back(key);
    EXPECT_EQ(keys.front(), "version");
    for (const char* app : {"claude", "codex", "gemini", "opencode", "hermes", "openclaw"})
        EXPECT_EQ(brindle::json::to_string(*written->find(app)), R"({"providers":{},"current":""})") << app;
    EXPECT_EQ(brindle::json::to_string(*written->find("skills")), R"({"skills":{},"repos":[]})");
    EXPECT_FALSE(fs::exists(cfg / "config.json.bak"));

    // Without a skills section it takes skills.json's store; the old Claude
    // snippet moves; missing tool sections are added, but not claude's.
    const std::string old_text =
        R"({"codex": {"providers": {}, "current": ""}, "mcp": {"servers": {}}, "claude_common_config_snippet": "{}",
            "common_config_snippets": {"claude": "{\"x\":1}"}})";
    write_file(file, old_text);
    write_file(cfg / "skills.json",
               R"({"skills": {"pdf": {"installed": true, "installedAt": "2024-01-01T00:00:00Z"}}, "repos": []})");
    auto upgraded = app_state::load_legacy_config(file);
    ASSERT_TRUE(upgraded) << error_text(upgraded.error());
    EXPECT_EQ(upgraded->skills.skills.size(), 1u);
    EXPECT_TRUE(upgraded->skills.repos.empty());
    EXPECT_EQ(upgraded->common_config_snippets.claude.value_or(""), "{}");
    EXPECT_FALSE(upgraded->claude_common_config_snippet);
    EXPECT_FALSE(upgraded->find_manager(AppType::Claude));
    EXPECT_TRUE(upgraded->find_manager(AppType::OpenClaw));
    EXPECT_EQ(testing_support::read_file(cfg / "config.json.bak"), old_text);
    auto reread = brindle::json::parse(testing_support::read_file(file));
    ASSERT_TRUE(reread);
    EXPECT_FALSE(reread->find("claude_common_config_snippet"));
    EXPECT_TRUE(reread->find("skills")->find("skills")->find("pdf"));

    // A file that needs nothing is left as it is, .bak included.
    const std::string settled = testing_support::read_file(file);
    write_file(cfg / "config.json.bak", "earlier");
    write_file(cfg / "skills.json", "not json");
    ASSERT_TRUE(app_state::load_legacy_config(file));
    EXPECT_EQ(testing_support::read_file(file), settled);
    EXPECT_EQ(testing_support::read_file(cfg / "config.json.bak"), "earlier");
}

// A config.json that exists but cannot be read is an I/O error naming the file
// and the system's reason, not a missing file or an empty text.
TEST_F(StoreTest, AnUnreadableLegacyFileIsAnIoErrorWithItsReason) {
    const fs::path file = cfg / "config.json";
    fs::create_directories(file);
    auto loaded = app_state::load_legacy_config(file);
    ASSERT_FALSE(loaded);
    const std::string text = error_text(loaded.error());
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
    EXPECT_EQ(text.find("JSON"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(StoreTest, AnUnusableSkillsFileDoesNotStopTheLegacyLoad) {
    const fs::path file = cfg / "config.json";
    for (const char* skills : {"{", R"({"skills": {}})"}) {
        write_file(file, R"({"gemini": {"providers": {}, "current": ""}})");
        write_file(cfg / "skills.json", skills);
        auto loaded = app_state::load_legacy_config(file);
        ASSERT_TRUE(loaded) << skills << ": " << error_text(loaded.error());
        // The record's own default section stays.
        EXPECT_EQ(loaded->skills, brindle::core::SkillStore::defaults()) << skills;
    }
}

TEST_F(StoreTest, FirstGenerationConfigIsRefused) {
    write_file(cfg / "config.json", R"({"providers": {}, "current": "x"})");
    auto state = app_state::AppState::create(no_proxy_here());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().key(), "config.unsupported_v1");
}

TEST_F(StoreTest, PersistingKeepsTheStoredCurrentOfSkippedApps) {
    write_file(cfg / "config.json", kLegacyConfig);
    auto state = app_state::AppState::create(no_proxy_here());
    ASSERT_TRUE(state);
    (*state)->edit_config([](brindle::core::MultiAppConfig& c) {
        auto& m = c.ensure_manager(AppType::Claude);
        brindle::core::Provider p;
        p.id = "second";
        p.name = "Second";
        m.providers.insert_or_assign("second", p);
        m.current = "second";
    });
    ASSERT_TRUE((*state)->persist_config_skipping_current({AppType::Claude}));
    auto& db = *(*state)->db;
    EXPECT_EQ(brindle::database::dao::providers::get_current_provider(db, "claude")->value_or(""), "relay");
    ASSERT_TRUE((*state)->persist_config_to_db());
    EXPECT_EQ(brindle::database::dao::providers::get_current_provider(db, "claude")->value_or(""), "second");
}

TEST_F(StoreTest, StaleDeviceCurrentProviderFallsBackToTheDatabase) {
    write_file(cfg / "config.json", kLegacyConfig);
    auto state = app_state::AppState::create(no_proxy_here());
    ASSERT_TRUE(state);
    ASSERT_TRUE(brindle::device_settings::set_current_provider(AppType::Claude, std::string("gone")));
    auto eff = brindle::app_state::get_effective_current_provider(*(*state)->db, AppType::Claude);
    ASSERT_TRUE(eff);
    EXPECT_EQ(eff->value_or(""), "relay");
    EXPECT_FALSE(brindle::device_settings::get_current_provider(AppType::Claude));
}

TEST_F(StoreTest, StartupRepairsTakeoversOnlyWhenNoProxySessionLivesOrRuns) {
    struct Case {
        bool live_session, running;
        int recoveries;
    };
    for (const Case c : {Case{true, false, 0}, Case{false, true, 0}, Case{false, false, 1}}) {
        std::vector<std::string> seen;
        auto proxy = std::make_shared<FakeProxy>();
        proxy->live_session = c.live_session;
        proxy->is_running = c.running;
        app_state::Services s;
        s.make_proxy_service = [&](brindle::database::DatabasePtr) -> std::shared_ptr<app_state::ProxyServiceHandle> {
            return proxy;
        };
        s = no_proxy_here(s);
        app_state::StartupTasks tasks;
        tasks.sync_and_backfill = [&](brindle::database::Database&, const std::string& reason) {
            seen.push_back(reason);
        };
        auto state = app_state::AppState::new_with_startup_tasks(s, tasks);
        ASSERT_TRUE(state) << error_text(state.error());
        EXPECT_EQ(proxy->recoveries, c.recoveries) << c.live_session << c.running;
        EXPECT_EQ(seen, std::vector<std::string>{"startup-recovery"});
        EXPECT_TRUE((*state)->config().find_manager(AppType::Claude)->providers.contains("claude-official"));
    }
}

TEST_F(StoreTest, ArchivingPicksTheFirstFreeName) {
    EXPECT_FALSE(*app_state::archive_imported_file(cfg / "none.json"));
    write_file(cfg / "a.json", "1");
    write_file(cfg / "a.json.migrated", "0");
    write_file(cfg / "a.json.migrated.1", "0");
    auto moved = app_state::archive_imported_file(cfg / "a.json");
    ASSERT_TRUE(moved && *moved);
    EXPECT_EQ(**moved, cfg / "a.json.migrated.2");
}

#include "app_state/prompt_files.h"

TEST_F(StoreTest, PromptFilesFollowTheEnabledPrompt) {
    fs::path live = home.home() / ".claude" / "CLAUDE.md";
    auto state = app_state::AppState::create(no_proxy_here());
    ASSERT_TRUE(state);
    brindle::core::Prompt off{"p1", "P", "text", std::nullopt, false, 1, std::nullopt};
    ASSERT_TRUE(brindle::app_state::write_prompt_file(**state, AppType::Claude, off));
    EXPECT_FALSE(fs::exists(live));
    off.enabled = true;
    ASSERT_TRUE(brindle::app_state::write_prompt_file(**state, AppType::Claude, off));
    EXPECT_EQ(testing_support::read_file(live), "text");
    auto renamed = brindle::app_state::rename_prompt_id(**state, AppType::Claude, "p1", " p2 ", " New ",
                                                        std::string("  "), std::nullopt);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->content, "text");
    EXPECT_FALSE(renamed->description);
    auto bad = brindle::app_state::rename_prompt_id(**state, AppType::Claude, "p2", "has space", "N", {}, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(error_text(bad.error()), "无效输入: 提示词 ID 只能包含字母、数字、点、下划线和连字符");
    ASSERT_TRUE(brindle::app_state::disable_prompt(**state, AppType::Claude, "p2"));
    EXPECT_EQ(testing_support::read_file(live), "");
    auto again = brindle::app_state::disable_prompt(**state, AppType::Claude, "p2");
    ASSERT_FALSE(again);
    EXPECT_EQ(error_text(again.error()), "无效输入: 提示词 p2 未激活");
}

TEST_F(StoreTest, AFailedSaveLeavesEveryRowAsItWas) {
    auto db = brindle::database::Database::init_at(cfg / "brindle.db");
    ASSERT_TRUE(db);
    brindle::core::MultiAppConfig config;
    auto& claude = config.ensure_manager(AppType::Claude);
    brindle::core::Provider a;
    a.id = "a";
    a.name = "A";
    a.settings_config = *brindle::json::parse("{}");
    claude.providers.insert_or_assign("a", a);
    claude.current = "a";
    ASSERT_TRUE(brindle::database::dao::provider_store::write_changes(**db, {}, config));
    const brindle::core::MultiAppConfig first = config;

    // Claude's rows are written before Gemini's, whose insert then fails.
    {
        auto guard = (*db)->lock();
        ASSERT_TRUE(
            guard->conn().exec("CREATE TRIGGER no_gemini BEFORE INSERT ON providers WHEN NEW.app_type = 'gemini' "
                               "BEGIN SELECT RAISE(ABORT, 'injected'); END;"));
    }
    brindle::core::Provider renamed = a;
    renamed.name = "Renamed";
    config.find_manager(AppType::Claude)->providers.insert_or_assign("a", renamed);
    config.ensure_manager(AppType::Gemini).providers.insert_or_assign("g", a);
    auto saved = brindle::database::dao::provider_store::write_changes(**db, first, config);
    ASSERT_FALSE(saved);
    auto rows = brindle::database::dao::providers::get_all_providers(**db, "claude");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->find("a")->name, "A");
}

TEST_F(StoreTest, AStateIsNeverOpenedWithAnEmptySlotAndTheErrorNamesIt) {
    app_state::Services s;
    EXPECT_EQ(app_state::unfilled_services(s).size(), 3u);
    s.recover_interrupted_switches = [](app_state::AppState&) {};
    auto unfilled = app_state::unfilled_services(s);
    EXPECT_EQ(unfilled.size(), 2u);
    EXPECT_EQ(std::count(unfilled.begin(), unfilled.end(), "recover_interrupted_switches"), 0);
    EXPECT_EQ(std::count(unfilled.begin(), unfilled.end(), "make_proxy_service"), 1);
    for (const auto& opened : {app_state::AppState::create(s), app_state::AppState::open_snapshot(s)}) {
        ASSERT_FALSE(opened);
        EXPECT_NE(error_text(opened.error()).find("make_proxy_service"), std::string::npos)
            << error_text(opened.error());
    }
    // A state built by hand without the migration cannot reload with it.
    auto db = brindle::database::Database::init();
    ASSERT_TRUE(db);
    app_state::AppState bare(*db, {});
    EXPECT_EQ(bare.proxy_service, nullptr);
    auto reloaded = bare.reload_with_migrations();
    ASSERT_FALSE(reloaded);
    EXPECT_NE(error_text(reloaded.error()).find("migrate_common_config_upstream_semantics"), std::string::npos);
}

TEST_F(StoreTest, AStateCarriesTheProxyServiceAndRunsTheStepsItIsOpenedWith) {
    int migrations = 0, recoveries = 0;
    app_state::Services s;
    s.migrate_common_config_upstream_semantics = [&](brindle::database::Database&,
                                                     brindle::core::MultiAppConfig&) -> brindle::error::Status {
        ++migrations;
        return {};
    };
    s.recover_interrupted_switches = [&](app_state::AppState&) { ++recoveries; };
    auto created = app_state::AppState::create(no_proxy_here(s));
    ASSERT_TRUE(created) << error_text(created.error());
    ASSERT_NE((*created)->proxy_service, nullptr);
    EXPECT_FALSE(*(*created)->proxy_service->takeover_active(AppType::Claude));
    EXPECT_EQ(migrations, 1);
    EXPECT_EQ(recoveries, 1);
    ASSERT_TRUE((*created)->reload_with_migrations());
    EXPECT_EQ(migrations, 2);
    // A failing migration stops the opening with its error.
    s.migrate_common_config_upstream_semantics = [](brindle::database::Database&,
                                                    brindle::core::MultiAppConfig&) -> brindle::error::Status {
        return std::unexpected(brindle::error::message_error("snippet rewrite failed"));
    };
    auto failed = app_state::AppState::create(no_proxy_here(s));
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_text(failed.error()), "snippet rewrite failed");
}
