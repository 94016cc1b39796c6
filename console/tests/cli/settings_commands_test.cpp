#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "json/reader.h"
#include "pty_driver.h"
#include "run_brindle.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;
using testing_support::write_file;

} // namespace

TEST(SettingsCommand, JsonOutputsKeepTheirKeysAndOrder) {
    Sandbox box;
    auto show = box.run({"settings", "show", "--json"});
    ASSERT_EQ(show.status.code, 0) << show.err;
    EXPECT_EQ(show.out, R"({
  "language": "en",
  "visibleApps": {
    "claude": true,
    "codex": true,
    "gemini": false,
    "opencode": true,
    "hermes": true,
    "openclaw": true
  },
  "visibleAppsMode": "auto",
  "skipClaudeOnboarding": false,
  "enableClaudePluginIntegration": false,
  "unifyCodexSessionHistory": false,
  "unifyCodexMigrateExisting": false,
  "hasCodexHistoryUnifyBackup": false,
  "openclawConfigDir": null
}
)");
    EXPECT_EQ(box.run({"settings", "codex-history", "show", "--json"}).out,
              "{\n  \"enabled\": false,\n  \"migrateExistingRequested\": false,\n  \"hasBackup\": false,\n"
              "  \"migration\": null\n}\n");
    ASSERT_EQ(box.run({"settings", "visible-apps", "set", "codex", "codex"}).status.code, 0);
    EXPECT_EQ(box.run({"settings", "visible-apps", "show", "--json"}).out,
              "{\n  \"mode\": \"manual\",\n  \"apps\": {\n    \"claude\": false,\n    \"codex\": true,\n"
              "    \"gemini\": false,\n    \"opencode\": false,\n    \"hermes\": false,\n    \"openclaw\": false\n"
              "  },\n  \"enabled\": [\n    \"codex\"\n  ]\n}\n");
}

TEST(SettingsCommand, TextOutputsAndChanges) {
    Sandbox box;
    struct Step {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } steps[] = {
        {{"settings", "language"}, 0, "Language: en\n", ""},
        {{"settings", "language", "zh"}, 0, "Language set to 中文\n", ""},
        {{"settings", "language"}, 0, "Language: zh\n", ""},
        {{"settings", "language", "en"}, 0, "Language set to English\n", ""},
        {{"settings", "visible-apps", "set", "claude"}, 0, "Visible apps updated\n", ""},
        {{"settings", "visible-apps", "disable", "claude"},
         1,
         "",
         "Error: Invalid input: At least one app must remain visible\n"},
        {{"settings", "visible-apps", "enable", "open-claw"}, 0, "Enabled openclaw\n", ""},
        {{"settings", "visible-apps", "show"}, 0, "Visible apps mode: manual\nVisible apps: claude, openclaw\n", ""},
        {{"settings", "claude-onboarding", "skip"}, 0, "Skip Claude onboarding enabled\n", ""},
        {{"settings", "claude-onboarding", "show"}, 0, "Skip Claude onboarding: yes\n", ""},
        {{"settings", "claude-plugin", "show"}, 0, "Claude plugin integration: no\n", ""},
        {{"settings", "codex-history", "migrate-existing"},
         1,
         "",
         "Error: Invalid input: Enable unified Codex session history before migrating existing sessions\n"},
        {{"settings", "codex-history", "show"},
         0,
         "Codex History\nUnified session history: no\nMigrate existing requested: no\nRestore backup available: no\n",
         ""},
        {{"settings", "codex-history", "enable"}, 0, "Unified Codex session history enabled\n", ""},
        {{"settings", "codex-history", "enable", "--migrate-existing"},
         0,
         "Unified Codex session history already enabled\n",
         ""},
        {{"settings", "show"},
         0,
         "Settings\nLanguage: en\nVisible apps mode: manual\nVisible apps: claude, openclaw\nSkip Claude onboarding: "
         "yes\n"
         "Claude plugin integration: no\nUnified Codex session history: yes\nOpenClaw config dir: (default)\n",
         ""},
    };
    for (const auto& s : steps) {
        auto r = box.run(s.args);
        std::string words;
        for (const auto& a : s.args) words += a + " ";
        EXPECT_EQ(r.status.code, s.code) << words << r.err;
        EXPECT_EQ(r.out, s.out) << words;
        EXPECT_EQ(r.err, s.err) << words;
    }
    EXPECT_NE(testing_support::read_file(box.home() / ".claude.json").find("\"hasCompletedOnboarding\": true"),
              std::string::npos);
}

TEST(SettingsCommand, AutomaticModeFollowsInstalledApps) {
    Sandbox box;
    const fs::path bin = box.dir.path() / "bin";
    write_file(bin / "hermes", "#!/bin/sh\n");
    fs::permissions(bin / "hermes", fs::perms::owner_all);
    auto r = box.run({"settings", "visible-apps", "mode", "auto"}, "", {{"PATH", bin.string()}});
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out, "Visible apps updated: OpenCode, OpenClaw\nVisible apps mode set to auto\n");
    EXPECT_EQ(box.run({"settings", "visible-apps", "show"}).out,
              "Visible apps mode: auto\nVisible apps: claude, codex, hermes\n");
    EXPECT_EQ(box.run({"settings", "visible-apps", "mode", "manual"}).out, "Visible apps mode set to manual\n");
}

namespace {

// With the proxy holding the Codex files, turning unified history on puts the
// official provider into the backup the proxy gives back: merged, so the
// user's own tables in that backup survive.
TEST(SettingsCommand, CodexHistoryRefreshesTheBackupOfATakenOverCodex) {
    Sandbox box;
    ASSERT_EQ(box.run({"settings", "show"}).status.code, 0);
    {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        brindle::core::Provider official;
        official.id = "o";
        official.name = "Official";
        official.category = "official";
        official.settings_config = *brindle::json::parse(
            R"({"auth":{"OPENAI_API_KEY":null,"tokens":{"access_token":"t"}},"config":"model = \"gpt-5\"\n"})");
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "codex", official).has_value());
        ASSERT_TRUE(brindle::database::dao::providers::set_current_provider(**db, "codex", "o").has_value());
    }
    write_file(box.home() / ".codex" / "config.toml",
               "model = \"old\"\n\n[projects.\"/work\"]\ntrust_level = \"trusted\"\n");
    write_file(box.home() / ".codex" / "auth.json", R"({"OPENAI_API_KEY":null,"tokens":{"access_token":"t"}})");

    const std::string port = std::to_string(cli_test::free_port());
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN,        "proxy",     "serve",         "--takeover", "codex",
              "--listen-address", "127.0.0.1", "--listen-port", port};
    o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
    testing_support::ChildProcess proxy(std::move(o));
    ASSERT_TRUE(proxy.wait_for_stdout("Listening on http://127.0.0.1:" + port, std::chrono::seconds(20)))
        << proxy.stdout_text() << proxy.stderr_text();

    auto r = box.run({"settings", "codex-history", "enable"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out, "Unified Codex session history enabled\n");

    auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
    ASSERT_TRUE(db.has_value());
    auto backup = brindle::database::dao::proxy::get_live_backup(**db, "codex");
    ASSERT_TRUE(backup && *backup);
    auto value = *brindle::json::parse((*backup)->original_config);
    const brindle::json::Value* text = value.find("config");
    const std::string config = text && text->is_string() ? text->as_string() : std::string();
    EXPECT_NE(config.find("model = \"gpt-5\""), std::string::npos) << config;
    EXPECT_NE(config.find("[projects.\"/work\"]"), std::string::npos) << config;

    proxy.kill(SIGINT);
    EXPECT_TRUE(proxy.wait(std::chrono::seconds(20)).has_value());
    const std::string restored = testing_support::read_file(box.home() / ".codex" / "config.toml");
    EXPECT_NE(restored.find("model = \"gpt-5\""), std::string::npos) << restored;
    EXPECT_NE(restored.find("trust_level = \"trusted\""), std::string::npos) << restored;
}

} // namespace

namespace {

// The plugin switch is stored and applied to Claude's config.json; a file that
// cannot take it leaves the switch stored and says so.
TEST(SettingsCommand, ClaudePluginSwitchReachesClaudesConfig) {
    Sandbox box;
    const fs::path config = box.home() / ".claude" / "config.json";
    auto on = box.run({"settings", "claude-plugin", "enable"});
    EXPECT_EQ(on.status.code, 0) << on.err;
    EXPECT_EQ(on.out, "Claude plugin integration enabled\n");
    EXPECT_NE(testing_support::read_file(config).find("\"primaryApiKey\": \"any\""), std::string::npos);

    auto off = box.run({"settings", "claude-plugin", "disable"});
    EXPECT_EQ(off.out, "Claude plugin integration disabled\n");
    EXPECT_EQ(testing_support::read_file(config).find("primaryApiKey"), std::string::npos);

    write_file(config, "[1]");
    auto refused = box.run({"settings", "claude-plugin", "enable"});
    EXPECT_EQ(refused.status.code, 0) << refused.err;
    EXPECT_NE(refused.out.find("Claude plugin integration setting saved, but plugin sync failed: "), std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("Claude plugin integration enabled\n"), std::string::npos) << refused.out;
    EXPECT_EQ(testing_support::read_file(config), "[1]");
    EXPECT_EQ(box.run({"settings", "claude-plugin", "show"}).out, "Claude plugin integration: yes\n");
}

} // namespace

namespace {

// The result lines of the settings actions follow the colour switches as every
// line of the command line does: CLICOLOR_FORCE colours a pipe, NO_COLOR keeps
// a terminal plain.
TEST(SettingsCommands, ActionLinesFollowTheColourSwitches) {
    struct Case {
        std::vector<std::string> args;
        std::string line, colour;
    } cases[] = {
        {{"settings", "claude-onboarding", "skip"}, "Skip Claude onboarding enabled", "\x1b[32m"},
        {{"settings", "codex-history", "disable"}, "Unified Codex session history already disabled", "\x1b[36m"},
        {{"settings", "codex-history", "restore"},
         "Codex official history restore skipped: no_backup_ledger",
         "\x1b[36m"},
        {{"settings", "language", "en"}, "Language set to English", "\x1b[32m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        cli_test::Sandbox box;
        auto forced = box.run(c.args, {}, {{"NO_COLOR", std::nullopt}, {"CLICOLOR_FORCE", "1"}});
        EXPECT_EQ(forced.status.code, 0) << forced.err;
        EXPECT_NE(forced.out.find(c.colour + c.line), std::string::npos) << forced.out;
        auto piped = box.run(c.args, {}, {{"NO_COLOR", std::nullopt}, {"CLICOLOR_FORCE", std::nullopt}});
        EXPECT_NE(piped.out.find(c.line + "\n"), std::string::npos) << piped.out;
        EXPECT_EQ(piped.out.find("\x1b["), std::string::npos) << piped.out;

        std::vector<std::string> argv{BRINDLE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        cli_test::PtyProcess tty(argv,
                                 {{"HOME", box.home().string()},
                                  {"BRINDLE_CONFIG_DIR", box.config().string()},
                                  {"NO_COLOR", "1"},
                                  {"CLICOLOR_FORCE", std::nullopt}},
                                 box.dir.path());
        ASSERT_TRUE(tty.expect(c.line)) << tty.screen();
        EXPECT_EQ(tty.wait(), 0);
        EXPECT_EQ(tty.raw().find(c.colour), std::string::npos) << tty.raw();
    }
}

} // namespace

namespace {

// Claude's config.json is replaced whole, never rewritten in place: a write cut
// short (here by a file-size limit below the document's size) leaves the
// user's file as it was, not half of it.
TEST(SettingsCommands, AClaudeConfigWriteCutShortLeavesTheFileWhole) {
    Sandbox box;
    ASSERT_EQ(box.run({"settings", "show"}).status.code, 0); // the database and settings exist beforehand
    const fs::path config = box.home() / ".claude" / "config.json";
    const std::string before = "{\n  \"padding\": \"" + std::string(2 << 20, 'x') + "\"\n}\n";
    write_file(config, before);
    testing_support::ChildOptions o;
    // 1024 blocks of 1 KiB: far above what the settings and the database write, below the document.
    o.argv = {"/bin/bash",     "-c",    "ulimit -f 1024; exec \"$0\" \"$@\"", BRINDLE_BIN, "settings",
              "claude-plugin", "enable"};
    o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
    auto r = testing_support::run_process(std::move(o), "");
    EXPECT_NE(r.status.code, 0) << r.out << r.err; // the write did not go through
    EXPECT_EQ(testing_support::read_file(config), before);
}

} // namespace
