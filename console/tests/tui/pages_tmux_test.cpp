// The configuration, settings, usage, sessions, OpenClaw and Hermes pages of
// the real brindle in tmux: screens against golden captures (times masked) and
// the actions reached through their keys, checked in the files they change.
#include "console/tests/tui/pages_session.h"
#include "console/tests/tui/screen_text.h"
#include "console/tests/common/free_port.h"
#include "testing/child_process.h"

using namespace pages_tmux;
namespace fs = std::filesystem;
using tmux_test::quote;

class PageScreens : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(PageScreens, EveryPageMatchesItsGolden) {
    const auto [w, h] = GetParam();
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    PagesSession s;
    s.start(w, h);
    s.open_page(kUsage, "Usage Statistics");
    s.keys("2");
    s.wait_for("7d ·");
    const std::string usage = s.settled();
    // The cache-hit gauge is always there. At 120 columns every card's label
    // reads whole; at 80×24 the cards stay four a row (two a row would leave
    // the gauge no rows) and a label that does not fit ends in "…".
    EXPECT_TRUE(brindle::cli::tui::testing::box_shows(usage, "Overview", "Cache Hit")) << usage;
    if (w == 120) {
        for (const char* label :
             {"Real Tokens", "Requests", "Cost", "Success", "Cache Read", "Cache Write", "Avg Latency", "Cost / Req"})
            EXPECT_TRUE(brindle::cli::tui::testing::box_shows(usage, "Overview", label)) << label << "\n" << usage;
        EXPECT_EQ(usage.find("Co…"), std::string::npos) << usage;
    }
    expect_golden("pages_usage_" + size, usage);
    s.keys("L");
    s.wait_for("Usage Details");
    expect_golden("pages_usage_details_" + size, s.settled());
    s.keys("Tab Tab");
    s.wait_for("request logs");
    s.keys("Enter");
    s.wait_for("Usage Log Detail");
    expect_golden("pages_usage_log_" + size, s.settled());
    s.keys("Escape Escape");
    s.wait_for("Usage Statistics");
    s.keys("P");
    s.wait_for("Model Pricing");
    expect_golden("pages_pricing_" + size, s.settled());

    s.open_page(kSessions, "Explain");
    expect_golden("pages_sessions_" + size, s.settled());

    s.open_page(kConfig, "Show Config Path");
    expect_golden("pages_config_" + size, s.settled());
    s.keys("Down Enter");
    s.wait_for("Show Full Config");
    // Scroll through the whole text: the key shows only as "[redacted]".
    bool redacted = false;
    for (int i = 0; i < 80 && !redacted; ++i) {
        const auto shown = s.capture();
        EXPECT_EQ(shown.find("sk-packy-secret"), std::string::npos) << shown;
        // A narrow view wraps the line after the key's name.
        redacted = shown.find("\"ANTHROPIC_AUTH_TOKEN\":") != std::string::npos &&
                   shown.find("\"[redacted]\"") != std::string::npos;
        if (!redacted) {
            s.keys("Down");
            s.settled();
        }
    }
    EXPECT_TRUE(redacted) << s.capture();
    s.keys("Escape");
    s.wait_gone("\"version\"");
    // From Show Full Config (1) down to WebDAV Sync (9).
    s.open_row(8);
    s.wait_for("WebDAV Check Connection");
    expect_golden("pages_webdav_" + size, s.settled());

    s.open_page(kSettings, "Visible Apps Mode");
    expect_golden("pages_settings_" + size, s.settled());
    s.open_row(7);
    s.wait_for("Listen Address");
    const std::string proxy_page = s.settled();
    expect_golden("pages_proxy_" + size, proxy_page);
    // The note reads whole at every size: wrapped where one row cannot hold it.
    EXPECT_TRUE(brindle::cli::tui::testing::box_shows(
        proxy_page, "Local Proxy", "Changes to listen address or port require stopping and restarting the local proxy"))
        << proxy_page;
    s.keys("Escape");
    s.wait_for("Visible Apps Mode");
    s.press("Up", 8);
    s.keys("Enter");
    s.wait_for("Account Details");
    expect_golden("pages_accounts_" + size, s.settled());
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageScreens, ::testing::Values(std::pair{80, 24}, std::pair{120, 40}), pane_size_name);

TEST(PageScreens, ChinesePagesLineUp) {
    PagesSession s(true);
    s.start(100, 30);
    s.open_page(kUsage, "使用统计");
    s.keys("2");
    s.wait_for("7d ·");
    expect_golden("pages_usage_zh_100x30", s.settled());
    s.open_page(kSessions, "会话管理");
    expect_golden("pages_sessions_zh_100x30", s.settled());
    s.open_page(kConfig, "显示配置路径");
    expect_golden("pages_config_zh_100x30", s.settled());
    s.open_page(kSettings, "可见应用模式");
    expect_golden("pages_settings_zh_100x30", s.settled());
}

TEST(PagesInTmux, ConfigExportResetImportBackupRestoreAndValidate) {
    PagesSession s;
    s.start(120, 40);
    s.open_page(kConfig, "Export Config");
    // Export to the suggested path in the working folder.
    s.keys("Down Down Enter");
    s.wait_for("Export path:");
    s.keys("Enter");
    ASSERT_TRUE(s.wait_file(s.work() / "config-export.sql"));
    s.wait_for("Exported to");
    // Reset: a stale write-ahead log goes with the old database.
    { std::ofstream(s.config() / "brindle.db-wal") << "stale"; }
    s.open_row(9);
    s.wait_for("Reset to default configuration?");
    s.keys("y");
    s.wait_for("Config reset");
    if (fs::exists(s.config() / "brindle.db-wal")) {
        EXPECT_NE(testing_support::read_file(s.config() / "brindle.db-wal"), "stale");
    }
    EXPECT_EQ(s.run({"provider", "list", "--app", "claude"}).out.find("PackyCode"), std::string::npos);
    // Import the export back, confirmed; the live settings file follows.
    s.press("Up", 10);
    s.keys("Down Down Down Enter");
    s.wait_for("Import from path:");
    s.keys("Enter");
    s.wait_for("Import from '");
    s.keys("y");
    s.wait_for("Imported (backup:");
    EXPECT_NE(s.run({"provider", "list", "--app", "claude"}).out.find("PackyCode"), std::string::npos);
    const auto live = testing_support::read_file(s.home() / ".claude" / "settings.json");
    EXPECT_NE(live.find("https://api.packycode.com"), std::string::npos) << live;
    // Backup with a name, then restore it through the picker: the page lists
    // it at once, and first (the newest), though the reset's and the import's
    // backups were made within the same second.
    s.keys("Down Enter");
    s.wait_for("Optional name");
    s.type("mine");
    s.keys("Enter");
    s.wait_for("Backup created:");
    s.keys("Down Enter");
    s.wait_for("Select Backup (Enter to restore)");
    s.keys("Enter");
    s.wait_for("Restore from backup 'mine_");
    s.keys("y");
    s.wait_for("Restored (pre-backup:");
    // Validate: what "mine" held, the official entry and PackyCode.
    s.keys("Down Enter");
    s.wait_for("Config Validation");
    EXPECT_NE(s.capture().find("claude providers:  2"), std::string::npos) << s.capture();
    const auto listed = s.run({"provider", "list", "--app", "claude"}).out;
    EXPECT_TRUE(shows(listed, {"PackyCode", "claude-official"}));
}

TEST(PagesInTmux, SessionsAreListedOpenedSearchedAndDeleted) {
    PagesSession s;
    s.start(120, 40);
    s.open_page(kSessions, "Explain the ai module");
    EXPECT_NE(s.capture().find("Fix the build script"), std::string::npos);
    s.keys("Enter");
    s.wait_for("Sure, here");
    s.wait_for("➤ User");
    // The list filter, typed on the list: only the matching session stays.
    // The filter finds a session by its file's path too, which lies under a
    // temporary folder of random letters: the text holds a space, which no
    // such folder's name does, so the other session never matches by it.
    s.keys("Left");
    // The focus is on the list once the messages show no selection.
    s.wait_gone("➤ User");
    s.keys("/");
    s.type("the ai");
    s.keys("Enter");
    // Read once the program acted on the whole filter and its Enter: a row
    // already gone before the text is whole says nothing of the count it shows.
    s.settled();
    s.wait_for("1 / 2 sessions");
    EXPECT_EQ(s.capture().find("Fix the build script"), std::string::npos) << s.capture();
    // No terminal of its own to open here: the command is shown to run by hand.
    s.keys("R");
    s.wait_for("showing the resume command instead");
    s.wait_for("Resume Command");
    // The screen was given back for the resume and taken again (a fresh,
    // empty one): the whole frame is drawn again around the box.
    s.wait_for("supported on macOS");
    for (const char* part : {"Provider: PackyCode", "🚪 Exit", "[ ] switch app"})
        EXPECT_NE(s.capture().find(part), std::string::npos) << part << "\n" << s.capture();
    EXPECT_NE(s.capture().find("claude --resume"), std::string::npos) << s.capture();
    // The session's details name the resume command too: what goes is the box.
    s.keys("Escape");
    s.wait_gone("┌Resume Command");
    s.keys("d");
    s.wait_for("Delete Session");
    s.keys("y");
    const fs::path file =
        s.home() / ".claude" / "projects" / "-work-demo" / "aaaa1111-0000-0000-0000-000000000001.jsonl";
    ASSERT_TRUE(s.wait_file(file, false));
    s.wait_for("Session deleted.");
    // Codex sessions show under Codex.
    s.keys("]");
    s.wait_for("Codex question");
}

// Thousands of session logs are scanned on the sessions worker: the page
// says it is scanning, keys keep working meanwhile, and the list arrives.
TEST(PagesInTmux, SessionsPageAnswersKeysWhileThousandsOfSessionsLoad) {
    PagesSession s;
    const fs::path dir = s.home() / ".claude" / "projects" / "-work-many";
    fs::create_directories(dir);
    const auto now = now_seconds();
    for (int i = 0; i < 6000; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08d-0000-0000-0000-000000000000", i);
        std::ofstream f(dir / (std::string(id) + ".jsonl"));
        f << "{\"type\":\"user\",\"sessionId\":\"" << id << "\",\"cwd\":\"/work/many\",\"timestamp\":\""
          << iso_utc(now - 7200 - i) << "\",\"message\":{\"role\":\"user\",\"content\":\"Question " << i << "\"}}\n";
    }
    s.start(120, 36);
    s.open_page(kSessions, "Scanning local sessions");
    // The help overlay opens and closes while the scan runs.
    s.keys("?");
    s.wait_for("Help follows the focused item");
    s.keys("Escape");
    s.wait_gone("Help follows the focused item");
    s.wait_for("6002 sessions");
    // Opening a session loads its messages on the worker too.
    s.keys("Enter");
    s.wait_for("Sure, here");
}

// A usage load that fails says so on the Usage page (and in a toast)
// instead of leaving it empty: Codex, switched to after the request log
// broke, has no usage of its own to show but the load's error.
TEST(PagesInTmux, AFailingUsageLoadShowsItsError) {
    PagesSession s;
    s.start(120, 36);
    {
        auto db =
            brindle::database::sqlite::Connection::open((s.config() / "brindle.db").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db.has_value());
        // The program's start-up import may be writing: wait for its lock.
        ASSERT_TRUE(db->busy_timeout(60000).has_value());
        // A view in the table's place keeps a later schema check of the
        // running program (its start-up import) from making the table again;
        // one transaction, so no such check comes between the drop and the view.
        auto moved = db->exec("BEGIN IMMEDIATE; ALTER TABLE proxy_request_logs RENAME TO proxy_request_logs_moved; "
                              "DROP TABLE proxy_request_logs_moved; "
                              "CREATE VIEW proxy_request_logs AS SELECT * FROM proxy_request_logs_gone; COMMIT");
        ASSERT_TRUE(moved.has_value()) << moved.error().message;
    }
    s.keys("]");
    s.open_page(kUsage, "Failed to load usage data");
    const auto screen = s.capture();
    EXPECT_NE(screen.find("proxy_request_logs"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Loading..."), std::string::npos) << screen;
}

TEST(PagesInTmux, SettingsLanguageProxyAddressPortAndFailover) {
    PagesSession s;
    s.start(120, 40);
    s.open_page(kSettings, "Visible Apps Mode");
    // Local proxy: the port and a listen address beyond loopback.
    s.open_row(7);
    s.wait_for("Listen Port");
    s.keys("Down Enter");
    s.wait_for("Enter listen port");
    s.keys("BSpace BSpace BSpace BSpace BSpace");
    s.type("16001");
    s.keys("Enter");
    s.wait_for("Local proxy settings saved.");
    s.keys("Up Enter");
    s.wait_for("Enter listen address");
    s.press("BSpace", 12);
    s.type("0.0.0.0");
    s.keys("Enter");
    s.wait_for("other machines");
    const auto shown = s.run({"proxy", "show"}).out;
    EXPECT_TRUE(shows(shown, {"0.0.0.0", "16001"}));
    // Failover cannot start without a managed proxy session: the row says so.
    s.keys("Down Down");
    s.wait_for("Unavailable: switch by hand");
    // Language.
    s.keys("Escape");
    s.wait_for("Visible Apps Mode");
    s.press("Up", 8);
    s.keys("Down Enter");
    s.wait_for("可见应用模式");
    const auto settings = testing_support::read_file(s.config() / "settings.json");
    EXPECT_NE(settings.find("\"zh\""), std::string::npos) << settings;
    // Visible apps picker: hide Codex.
    s.keys("Down Down Enter");
    s.wait_for("✓  codex");
    // The start-up question was answered "no": the mode is manual, so the
    // choice is saved at once.
    s.keys("Down Space Enter");
    s.wait_for("可见应用已保存。");
    const auto after = testing_support::read_file(s.config() / "settings.json");
    EXPECT_NE(after.find("\"codex\": false"), std::string::npos) << after;
}

// The Local Proxy page's port is the current app's own (its managed route),
// while `brindle proxy serve` takes the shared port. Once the two differ the
// page says where a start listens, and a start listens exactly there.
TEST(PagesInTmux, LocalProxyPageSaysWhichPortAStartTakes) {
    PagesSession s;
    // The shared port: a free one, so the start below cannot meet another run.
    const std::string shared = std::to_string(test_common::free_port());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((s.config() / "brindle.db").c_str(), &db), SQLITE_OK);
    const std::string sql = "UPDATE proxy_config SET listen_port = " + shared;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string serve = "brindle proxy serve listens on 127.0.0.1:" + shared;
    const std::string own = "(--listen-port 25817 uses this app's port)";
    bool saved = false;
    for (auto [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        s.start(w, h);
        s.open_page(kSettings, "Visible Apps Mode");
        s.open_row(7);
        s.wait_for("Listen Port");
        if (!saved) {
            // While the ports agree there is nothing to tell apart.
            EXPECT_EQ(s.settled().find("proxy serve listens"), std::string::npos) << s.capture();
            s.keys("Down Enter");
            s.wait_for("Enter listen port");
            s.keys("BSpace BSpace BSpace BSpace BSpace");
            s.type("25817");
            s.keys("Enter");
            s.wait_for("Local proxy settings saved.");
            saved = true;
        }
        s.wait_for(serve);
        s.wait_for(own);
        EXPECT_NE(s.settled().find("25817"), std::string::npos) << "the Listen Port row: " << s.capture();
        s.stop();
    }
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN, "proxy", "serve"};
    o.env = {{"HOME", s.home().string()}, {"BRINDLE_CONFIG_DIR", s.config().string()}, {"NO_COLOR", "1"}};
    testing_support::ChildProcess child(std::move(o));
    EXPECT_TRUE(child.wait_for_stdout("Listening on http://127.0.0.1:" + shared, std::chrono::seconds(20)))
        << child.stdout_text() << child.stderr_text();
    child.kill(SIGINT);
    auto status = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << child.stderr_text();
}

// Setting the OpenClaw folder writes the OpenClaw providers into that
// folder's file and leaves every other tool's files as they are: a
// hand-written one-line Claude settings file stays byte for byte.
TEST(PagesInTmux, SettingTheOpenClawFolderWritesOnlyOpenClawsFile) {
    PagesSession s;
    const fs::path claude = s.home() / ".claude" / "settings.json";
    fs::create_directories(claude.parent_path());
    const std::string hand = R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-packy-secret-0123456789",)"
                             R"("ANTHROPIC_BASE_URL":"https://api.packycode.com"}})"
                             "\n";
    std::ofstream(claude) << hand;
    const fs::path folder = s.work() / "oc-folder";
    fs::create_directories(folder);
    std::ofstream(folder / "openclaw.json") << "{\n  models: { mode: 'merge', providers: {} },\n}\n";
    ASSERT_TRUE(tmux_test::setup_sh(
        "sqlite3 -cmd '.timeout 60000' " + quote((s.config() / "brindle.db").string()) +
        " \"INSERT INTO providers (id, app_type, name, settings_config, category, created_at, sort_index, meta, "
        "is_current, in_failover_queue) VALUES ('oc1', 'openclaw', 'OC One', "
        "'{\\\"baseUrl\\\":\\\"https://oc.example/v1\\\",\\\"apiKey\\\":\\\"sk-oc\\\",\\\"api\\\":"
        "\\\"openai-completions\\\",\\\"models\\\":[{\\\"id\\\":\\\"m1\\\"}]}', 'custom', 1, 1, '{}', 0, 0);\""));
    s.start(120, 36);
    s.open_page(kSettings, "OpenClaw Config Directory");
    s.keys("Right");
    s.open_row(4);
    s.wait_for("Enter the OpenClaw config directory");
    s.type(folder.string());
    s.keys("Enter");
    s.wait_for("OpenClaw config directory saved.");
    ASSERT_TRUE(s.eventually([&] {
        return testing_support::read_file(folder / "openclaw.json").find("oc.example") != std::string::npos;
    })) << testing_support::read_file(folder / "openclaw.json");
    EXPECT_EQ(testing_support::read_file(claude), hand);
    EXPECT_FALSE(fs::exists(s.home() / ".codex" / "config.toml"));
}

// A live file that cannot be read (openclaw.json that is no JSON5) is told
// in a warning, and everything else stays reachable: the app's page, the
// other apps, the stored provider. Were the unreadable file to end the load,
// as a failure of any provider read does, the first load would end the
// program and no page would open.
// The Providers page says it too, for as long as it is drawn, with the file and the line.
TEST(PagesInTmux, AnUnreadableLiveFileIsToldAndEveryPageStaysReachable) {
    for (const auto& [w, h] : kSizes) {
        SCOPED_TRACE(w);
        PagesSession s;
        fs::create_directories(s.home() / ".openclaw");
        std::ofstream(s.home() / ".openclaw" / "openclaw.json") << "{ broken";
        s.program_args = " --app open-claw";
        s.start(w, h);
        s.wait_for("Live config could not be read: ");
        s.wait_for("Workspace Files");
        s.wait_gone("Live config could not be read: "); // the toast
        s.open_page(1, "┌🔑 Providers");
        std::string screen = s.settled();
        const std::string told = row_holding(screen, "! Live config could not be read: ");
        EXPECT_FALSE(told.empty()) << screen;
        // Naming the user's file, however deep its folder, and where in it the reader stopped.
        const std::string file = (s.home() / ".openclaw" / "openclaw.json").string();
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "Providers", "read: " + file + ": Config error:"))
            << file << "\n"
            << screen;
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "Providers", "at line 1 column 9")) << screen;
        s.keys("]"); // openclaw -> claude
        s.wait_for("Prompts");
        s.open_page(1, "PackyCode");
        screen = s.settled();
        EXPECT_TRUE(hides(screen, {"EXITED", "Live config could not be read"}));
    }
}

// The frame that shows what a key did reaches the terminal once the key is
// read: the listen address's question is on the screen the moment the
// program has acted on each of twelve Enters, and gone after each Esc.
TEST(PagesInTmux, EveryEnterOnTheAddressRowShowsItsQuestionAtOnce) {
    PagesSession s;
    s.start(120, 36);
    s.open_local_proxy_page();
    ASSERT_NE(row_holding(s.settled(), "Listen Address").find("➤"), std::string::npos) << s.capture();
    const std::string question = "Enter listen address";
    for (int round = 0; round < 12; ++round) {
        s.keys("Enter");
        std::string shown = s.settled();
        EXPECT_NE(shown.find(question), std::string::npos) << "round " << round << "\n" << shown;
        s.keys("Escape");
        shown = s.settled();
        EXPECT_EQ(shown.find(question), std::string::npos) << "round " << round << "\n" << shown;
    }
}

TEST(PagesInTmux, HermesMemoryToggleAndEdit) {
    PagesSession s;
    fs::create_directories(s.home() / ".hermes");
    { std::ofstream(s.home() / ".hermes" / "config.yaml") << "model:\n  default: x\n"; }
    s.start(120, 40);
    s.keys("[ ["); // claude -> openclaw -> hermes
    s.wait_for("Memory");
    // Hermes menu: Home, Providers, MCP, Skills, Sessions, Memory.
    s.open_page(5, "Hermes Memory");
    s.keys("Space");
    s.wait_for("Disabled Agent Memory");
    const auto yaml = testing_support::read_file(s.home() / ".hermes" / "config.yaml");
    EXPECT_NE(yaml.find("memory_enabled: false"), std::string::npos) << yaml;
    s.keys("Enter");
    s.wait_for("Edit Agent Memory");
    s.type("remember this");
    s.keys("C-s");
    s.wait_for("Saved Agent Memory");
    EXPECT_EQ(testing_support::read_file(s.home() / ".hermes" / "memories" / "MEMORY.md").find("remember this"), 0u);
}

TEST(PagesInTmux, OpenClawWorkspaceFileAndDailyMemory) {
    PagesSession s;
    fs::create_directories(s.home() / ".openclaw");
    {
        std::ofstream(s.home() / ".openclaw" / "openclaw.json")
            << "{\n  // keep this comment\n  models: { mode: 'merge', providers: {} },\n}\n";
    }
    s.start(120, 40);
    s.keys("[");
    s.wait_for("Workspace Files");
    // OpenClaw menu: Home, Providers, Sessions, Workspace Files.
    s.open_page(3, "AGENTS.md");
    s.keys("Enter");
    s.wait_for("Edit Workspace File: AGENTS.md");
    s.type("hello agents");
    s.keys("C-s");
    s.wait_for("Saved workspace file: AGENTS.md");
    const fs::path ws = s.home() / ".openclaw" / "workspace";
    EXPECT_EQ(testing_support::read_file(ws / "AGENTS.md").find("hello agents"), 0u);
    s.wait_for("Exists");
    // Daily memory: created, edited, searched, deleted.
    s.open_row(9);
    s.wait_for("No daily memory files yet");
    s.keys("a");
    s.wait_for("YYYY-MM-DD.md");
    s.keys("Enter");
    s.wait_for("Edit Daily Memory:");
    s.type("ai notes for today");
    s.keys("C-s");
    s.wait_for("Saved ");
    fs::path daily;
    for (int i = 0; i < 200 && daily.empty(); ++i) {
        if (fs::exists(ws / "memory"))
            for (const auto& e : fs::directory_iterator(ws / "memory"))
                if (e.path().extension() == ".md") daily = e.path(); // not the write's temporary file
        if (daily.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(daily.empty());
    EXPECT_EQ(testing_support::read_file(daily).find("ai notes"), 0u);
    s.keys("/");
    s.type("notes");
    s.keys("Enter");
    s.wait_for(daily.filename().string());
    s.keys("d");
    s.wait_for("Delete Daily Memory");
    s.keys("y");
    ASSERT_TRUE(s.wait_file(daily, false));

    // Env variables: edited as JSON, written into openclaw.json keeping its comment.
    s.open_page(4, "No environment variables configured");
    s.keys("Enter");
    s.wait_for("Edit Env Variables (JSON)");
    s.type("{\"FOO_URL\": \"https://x.example\"}");
    s.keys("Delete Delete C-s");
    s.wait_for("Saved Env Variables");
    const auto json = testing_support::read_file(s.home() / ".openclaw" / "openclaw.json");
    EXPECT_TRUE(shows(json, {"FOO_URL", "// keep this comment"}));
}

TEST(PagesInTmux, OpenClawToolPermissionsAndAgentsConfig) {
    PagesSession s;
    fs::create_directories(s.home() / ".openclaw");
    const fs::path file = s.home() / ".openclaw" / "openclaw.json";
    std::ofstream(file) << "{\n  // keep this comment\n  models: {\n    mode: 'merge',\n    providers: {\n"
                           "      deep: { baseUrl: 'https://api.deep.example/v1', api: 'openai-completions',\n"
                           "              models: [ { id: 'deep-chat', name: 'Deep Chat' }, { id: 'deep-reason' } ] "
                           "},\n    },\n  },\n  tools: { profile: 'custom', allow: ['read'] },\n"
                           "  agents: { defaults: { timeout: 30, workspace: '~/w' } },\n}\n";
    for (auto [w, h] : {std::pair{120, 40}, std::pair{80, 24}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        s.start(w, h);
        s.keys("[");
        s.wait_for("Tool Permissions");
        // OpenClaw menu: Home, Providers, Sessions, Workspace Files, Env Variables, Tool Permissions, Agents Config.
        s.open_page(5, "Rule Lists");
        expect_golden("pages_openclaw_tools_" + size, s.settled());
        s.open_page(6, "Runtime Parameters");
        expect_golden("pages_openclaw_agents_" + size, s.settled());
        s.stop();
    }
    s.start(120, 40);
    s.keys("[");
    s.wait_for("Tool Permissions");
    s.open_page(5, "Unsupported tools profile detected");
    // Down: allow rule, allow add row, deny add row; Enter asks for the rule.
    s.keys("Right Down Down Down Enter");
    s.wait_for("Tool name or pattern");
    s.type("shell.rm");
    s.keys("Enter");
    for (int i = 0; i < 400 && testing_support::read_file(file).find("shell.rm") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto text = testing_support::read_file(file);
    EXPECT_NE(text.find("shell.rm"), std::string::npos) << text;
    EXPECT_NE(text.find("custom"), std::string::npos) << "the unsupported profile is kept: " << text;

    // Agents: the primary model picked from the providers' models.
    s.open_page(6, "Legacy timeout detected");
    s.keys("Right Enter");
    s.wait_for("┌Default Model─");
    s.keys("Down Enter");
    for (int i = 0; i < 400 && testing_support::read_file(file).find("deep/") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = testing_support::read_file(file);
    EXPECT_NE(text.find("\"primary\": \"deep/deep-chat\""), std::string::npos) << text;
    EXPECT_NE(text.find("timeoutSeconds"), std::string::npos) << "the legacy timeout migrates: " << text;
    EXPECT_NE(text.find("// keep this comment"), std::string::npos) << text;
    s.wait_for("Default Model:     Deep Chat / Deep Chat");
}

// The runtime parameters Timeout, Context Tokens and Max Concurrent are numbers
// in openclaw.json: a text is refused with the field's error, the input opens
// again with it, and the file keeps its value until a number is typed.
TEST(PagesInTmux, AgentsConfigNumberFieldsRefuseText) {
    const std::string before = "{\n  agents: { defaults: { timeoutSeconds: 30 } },\n}\n";
    struct Case {
        bool chinese;
        int w, h;
        int downs; // from the default model to the field's row
        std::string typed, refusal, saved;
    } cases[] = {
        // The file's own key keeps its spelling (bare, as written); a new key is quoted.
        {false, 120, 36, 2, "abc", "Timeout (seconds) must be a number.", "timeoutSeconds: 45"},
        {true, 80, 24, 3, "lots", "上下文 Token 数 必须是数字。", "\"contextTokens\": 45"},
    };
    for (const auto& c : cases) {
        PagesSession s(c.chinese);
        fs::create_directories(s.home() / ".openclaw");
        const fs::path file = s.home() / ".openclaw" / "openclaw.json";
        std::ofstream(file) << before;
        s.start(c.w, c.h);
        s.keys("[");
        s.wait_for(c.chinese ? "工具权限" : "Tool Permissions");
        s.open_page(6, c.chinese ? "运行参数" : "Runtime Parameters");
        s.keys("Right");
        s.open_row(c.downs);
        s.wait_for(c.chinese ? "输入" : "Input");
        s.keys("BSpace BSpace BSpace BSpace");
        s.type(c.typed);
        s.keys("Enter");
        // The refusal's box stands over the question until it goes.
        s.toast(c.refusal);
        // The input is open again with the refused text.
        EXPECT_NE(s.settled().find("│" + c.typed + " "), std::string::npos) << s.capture();
        EXPECT_EQ(testing_support::read_file(file), before);
        for (std::size_t i = 0; i < c.typed.size(); ++i) s.keys("BSpace");
        s.type("45");
        s.keys("Enter");
        for (int i = 0; i < 400 && testing_support::read_file(file).find(c.saved) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto text = testing_support::read_file(file);
        EXPECT_NE(text.find(c.saved), std::string::npos) << text;
        EXPECT_EQ(text.find(c.typed), std::string::npos) << text;
    }
}

TEST(PagesInTmux, OpenClawSectionPagesInChinese) {
    PagesSession s(true);
    fs::create_directories(s.home() / ".openclaw");
    std::ofstream(s.home() / ".openclaw" / "openclaw.json")
        << "{\n  env: { vars: { FOO_URL: 'https://x.example', OPENAI_API_KEY: 'sk-in-vars' }, API_TOKEN: 'sk-1' },\n"
           "  tools: { profile: 'full', allow: ['read'], deny: ['exec'], extra: 1 },\n"
           "  agents: { defaults: { model: { primary: 'gone/model' }, contextTokens: true } },\n}\n";
    s.start(100, 30);
    s.keys("[");
    s.wait_for("工具权限");
    s.open_page(4, "[redacted]");
    const std::string env = s.settled();
    EXPECT_EQ(env.find("sk-"), std::string::npos) << "no key is shown, nested ones included:\n" << env;
    expect_golden("pages_openclaw_env_zh_100x30", env);
    s.open_page(5, "规则列表");
    expect_golden("pages_openclaw_tools_zh_100x30", s.settled());
    s.open_page(6, "运行参数");
    expect_golden("pages_openclaw_agents_zh_100x30", s.settled());
}
