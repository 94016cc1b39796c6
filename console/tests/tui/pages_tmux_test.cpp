// The configuration, settings, usage, sessions, OpenClaw and Hermes pages of
// the real brindle in tmux: screens against golden captures (times masked) and
// the actions reached through their keys, checked in the files they change.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/ci_skip.h"
#include "../cli/apache_dav.h"
#include "../common/tmux_driver.h"
#include "../self_update/fixtures.h"
#include "../services_sign_in/fake_sign_in.h"
#include "database/sqlite.h"
#include "json/reader.h"
#include "json/writer.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;

namespace {

using tmux_test::quote;
using tmux_test::sh;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_utc(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
}

// Digits of dates and clock times become "#": "2025/06/01 10:20", "2025-06-01", "06/01", "10:20".
std::string masked(std::string s) {
    auto digits = [&](std::size_t at, std::size_t n) {
        if (at + n > s.size()) return false;
        for (std::size_t i = at; i < at + n; ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        return true;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') continue;
        std::size_t len = 0;
        if (digits(i, 4) && i + 10 <= s.size() && (s[i + 4] == '/' || s[i + 4] == '-') && digits(i + 5, 2) &&
            s[i + 7] == s[i + 4] && digits(i + 8, 2))
            len = 10;
        else if (digits(i, 2) && i + 5 <= s.size() && (s[i + 2] == '/' || s[i + 2] == ':') && digits(i + 3, 2)) len = 5;
        for (std::size_t k = i; k < i + len; ++k)
            if (s[k] >= '0' && s[k] <= '9') s[k] = '#';
        if (len) i += len - 1;
    }
    return s;
}

void expect_golden(const std::string& name, const std::string& screen) {
    const fs::path path = fs::path(TUI_GOLDEN_DIR) / (name + ".txt");
    const std::string shown = masked(screen);
    if (std::getenv("TUI_UPDATE_GOLDENS")) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << shown;
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << "missing golden " << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(shown, want.str()) << "screen differs from " << name;
}

const char* kProvider =
    "INSERT INTO \"providers\" (\"id\", \"app_type\", \"name\", \"settings_config\", \"website_url\", "
    "\"category\", \"created_at\", \"sort_index\", \"notes\", \"icon\", \"icon_color\", \"meta\", "
    "\"is_current\", \"in_failover_queue\", \"cost_multiplier\", \"limit_daily_usd\", "
    "\"limit_monthly_usd\", \"provider_type\") VALUES ('packy', 'claude', 'PackyCode', "
    "'{\"env\":{\"ANTHROPIC_AUTH_TOKEN\":\"sk-packy-secret-0123456789\",\"ANTHROPIC_BASE_URL\":"
    "\"https://api.packycode.com\"}}', NULL, 'custom', 1, 1, NULL, NULL, NULL, '{}', 1, 0, '1.0', NULL, NULL, "
    "NULL);\n";

// One brindle in a tmux server of its own, in a temporary HOME with a real
// brindle.db holding a provider and request-log rows dated relative to now,
// and Claude and Codex session files.
class PagesSession : public tmux_test::TmuxDriver {
public:
    explicit PagesSession(bool chinese = false) : TmuxDriver("brindle-pages-test") {
        fs::create_directories(home());
        run({"settings", "visible-apps", "set", "claude", "codex", "hermes", "openclaw"});
        if (chinese) run({"settings", "language", "zh"});
        const auto sql = dir_.path() / "seed.sql";
        run({"config", "export", sql.string()});
        std::ofstream f(sql, std::ios::app);
        f << kProvider;
        const auto now = now_seconds();
        // Seven days of requests: two a day, the newest one failing.
        for (int day = 0; day < 7; ++day)
            for (int k = 0; k < 2; ++k) {
                const int status = day == 0 && k == 1 ? 502 : 200;
                f << "INSERT INTO \"proxy_request_logs\" (\"request_id\", \"provider_id\", \"app_type\", \"model\", "
                     "\"input_tokens\", \"output_tokens\", \"total_cost_usd\", \"latency_ms\", \"status_code\", "
                     "\"created_at\") VALUES ('req-"
                  << day << "-" << k << "', 'packy', 'claude', 'claude-sonnet-4', " << 1000 * (day + 1) << ", "
                  << 200 * (day + 1) << ", '" << 0.01 * (day + 1) << "', " << 700 + 10 * day << ", " << status << ", "
                  << now - day * 86400 - 1 - k << ");\n";
            }
        f.close();
        auto r = run({"config", "import", sql.string()}, "y\n");
        EXPECT_EQ(r.status.code, 0) << r.out << r.err;
        seed_sessions(now);
    }
    ~PagesSession() { kill_server(); }

    fs::path home() const { return dir_.path() / "home"; }
    fs::path config() const { return home() / ".brindle"; }
    fs::path work() const { return dir_.path(); }

    testing_support::ProcessResult run(std::vector<std::string> args, std::string input = {}) {
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"HOME", home().string()}, {"BRINDLE_CONFIG_DIR", config().string()}, {"NO_COLOR", "1"}};
        o.cwd = dir_.path();
        return testing_support::run_process(std::move(o), input);
    }

    void start(int w, int h) {
        const std::string inner =
            "env -u COLORTERM -u BRINDLE_COLOR_MODE -u TERM_PROGRAM -u SSH_TTY HOME=" + quote(home().string()) +
            " BRINDLE_CONFIG_DIR=" + quote(config().string()) +
            " BRINDLE_TEST_DISABLE_OPEN=1 TERM=xterm-256color NO_COLOR=1 " + extra_env + quote(binary) +
            "; echo EXITED rc=$?; sleep 600";
        open_pane(inner, w, h, work().string());
        wait_for("brindle");
        wait_gone("Loading brindle data");
        wait_gone("正在加载 brindle 数据");
        answer_question_shown();
    }
    // Ends this tmux server; the next start runs on a server of its own.
    void stop() { restart_server(); }
    // More NAME=value words for the program's environment (loopback services).
    std::string extra_env;
    // The program run in tmux: the build's, or a copy a test may let be replaced.
    std::string binary = BRINDLE_BIN;
    bool wait_file(const fs::path& p, bool present = true) const {
        for (int i = 0; i < 400; ++i) {
            if (fs::exists(p) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << p << (present ? " never appeared" : " never went away") << "\n" << capture();
        return false;
    }
    // From anywhere: back to the menu, then the entry `n` rows below Home.
    void open_menu_entry(int n) const {
        keys("Left");
        for (int i = 0; i < 12; ++i) keys("Up");
        for (int i = 0; i < n; ++i) keys("Down");
        keys("Enter");
    }

private:
    void seed_sessions(std::int64_t now) {
        auto line = [](std::ofstream& f, const std::string& s) { f << s << "\n"; };
        const fs::path claude = home() / ".claude" / "projects" / "-work-demo";
        fs::create_directories(claude);
        for (auto [id, text, age] :
             {std::tuple{"aaaa1111-0000-0000-0000-000000000001", "Explain the ai module", 5400},
              std::tuple{"bbbb2222-0000-0000-0000-000000000002", "Fix the build script", 90000}}) {
            std::ofstream f(claude / (std::string(id) + ".jsonl"));
            line(f, std::string("{\"type\":\"user\",\"sessionId\":\"") + id +
                        "\",\"cwd\":\"/work/demo\",\"timestamp\":\"" + iso_utc(now - age) +
                        "\",\"message\":{\"role\":\"user\",\"content\":\"" + text + "\"}}");
            line(f, std::string("{\"type\":\"assistant\",\"sessionId\":\"") + id + "\",\"timestamp\":\"" +
                        iso_utc(now - age + 5) +
                        "\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"Sure, "
                        "here is the answer.\"}]}}");
        }
        const fs::path codex = home() / ".codex" / "sessions" / "2025" / "01" / "02";
        fs::create_directories(codex);
        std::ofstream f(codex / "rollout-2025-01-02T10-00-00-cccc3333-0000-0000-0000-000000000003.jsonl");
        line(f, "{\"timestamp\":\"" + iso_utc(now - 600) +
                    "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"cccc3333-0000-0000-0000-000000000003\",\"cwd\":"
                    "\"/work/tool\",\"timestamp\":\"" +
                    iso_utc(now - 600) + "\"}}");
        line(f, "{\"timestamp\":\"" + iso_utc(now - 590) +
                    "\",\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":[{"
                    "\"type\":\"input_text\",\"text\":\"Codex question\"}]}}");
    }

    testing_support::TempDir dir_;
};

// Menu rows of Claude: Home 0, Providers 1, MCP 2, Skills 3, Sessions 4,
// Prompts 5, Usage 6, Configuration 7, Settings 8.
constexpr int kSessions = 4, kUsage = 6, kConfig = 7, kSettings = 8;

} // namespace

class PageScreens : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(PageScreens, EveryPageMatchesItsGolden) {
    const auto [w, h] = GetParam();
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    PagesSession s;
    s.start(w, h);
    s.open_menu_entry(kUsage);
    s.wait_for("Usage Statistics");
    s.keys("2");
    s.wait_for("7d ·");
    expect_golden("pages_usage_" + size, s.settled());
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

    s.open_menu_entry(kSessions);
    s.wait_for("Explain");
    expect_golden("pages_sessions_" + size, s.settled());

    s.open_menu_entry(kConfig);
    s.wait_for("Show Config Path");
    expect_golden("pages_config_" + size, s.settled());
    s.keys("Down Enter");
    s.wait_for("Show Full Config");
    // Scroll through the whole text: the key shows only as "[redacted]".
    bool redacted = false;
    for (int i = 0; i < 80 && !redacted; ++i) {
        const auto shown = s.capture();
        EXPECT_EQ(shown.find("sk-packy-secret"), std::string::npos) << shown;
        redacted = shown.find("\"ANTHROPIC_AUTH_TOKEN\": \"[redacted]\"") != std::string::npos;
        if (!redacted) {
            s.keys("Down");
            s.settled();
        }
    }
    EXPECT_TRUE(redacted) << s.capture();
    s.keys("Escape");
    s.wait_gone("\"version\"");
    for (int i = 0; i < 7; ++i) s.keys("Down");
    s.keys("Enter");
    s.wait_for("WebDAV Check Connection");
    expect_golden("pages_webdav_" + size, s.settled());

    s.open_menu_entry(kSettings);
    s.wait_for("Visible Apps Mode");
    expect_golden("pages_settings_" + size, s.settled());
    for (int i = 0; i < 7; ++i) s.keys("Down");
    s.keys("Enter");
    s.wait_for("Listen Address");
    expect_golden("pages_proxy_" + size, s.settled());
    s.keys("Escape");
    s.wait_for("Visible Apps Mode");
    for (int i = 0; i < 8; ++i) s.keys("Up");
    s.keys("Enter");
    s.wait_for("Account Details");
    expect_golden("pages_accounts_" + size, s.settled());
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageScreens, ::testing::Values(std::pair{80, 24}, std::pair{120, 40}),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param.first) + "x" +
                                    std::to_string(param_info.param.second);
                         });

TEST(PageScreens, ChinesePagesLineUp) {
    PagesSession s(true);
    s.start(100, 30);
    s.open_menu_entry(kUsage);
    s.wait_for("使用统计");
    s.keys("2");
    s.wait_for("7d ·");
    expect_golden("pages_usage_zh_100x30", s.settled());
    s.open_menu_entry(kSessions);
    s.wait_for("会话管理");
    expect_golden("pages_sessions_zh_100x30", s.settled());
    s.open_menu_entry(kConfig);
    s.wait_for("显示配置路径");
    expect_golden("pages_config_zh_100x30", s.settled());
    s.open_menu_entry(kSettings);
    s.wait_for("可见应用模式");
    expect_golden("pages_settings_zh_100x30", s.settled());
}

TEST(PagesInTmux, ConfigExportResetImportBackupRestoreAndValidate) {
    PagesSession s;
    s.start(120, 40);
    s.open_menu_entry(kConfig);
    s.wait_for("Export Config");
    // Export to the suggested path in the working folder.
    s.keys("Down Down Enter");
    s.wait_for("Export path:");
    s.keys("Enter");
    ASSERT_TRUE(s.wait_file(s.work() / "config-export.sql"));
    s.wait_for("Exported to");
    // Reset: a stale write-ahead log goes with the old database.
    { std::ofstream(s.config() / "brindle.db-wal") << "stale"; }
    for (int i = 0; i < 9; ++i) s.keys("Down");
    s.keys("Enter");
    s.wait_for("Reset to default configuration?");
    s.keys("y");
    s.wait_for("Config reset");
    if (fs::exists(s.config() / "brindle.db-wal")) {
        EXPECT_NE(testing_support::read_file(s.config() / "brindle.db-wal"), "stale");
    }
    EXPECT_EQ(s.run({"provider", "list", "--app", "claude"}).out.find("PackyCode"), std::string::npos);
    // Import the export back, confirmed; the live settings file follows.
    for (int i = 0; i < 9; ++i) s.keys("Up");
    s.keys("Down Down Down Enter");
    s.wait_for("Import from path:");
    s.keys("Enter");
    s.wait_for("Import configuration from");
    s.keys("y");
    s.wait_for("Imported (backup:");
    EXPECT_NE(s.run({"provider", "list", "--app", "claude"}).out.find("PackyCode"), std::string::npos);
    const auto live = testing_support::read_file(s.home() / ".claude" / "settings.json");
    EXPECT_NE(live.find("https://api.packycode.com"), std::string::npos) << live;
    // Backup with a name, then restore it through the picker.
    s.keys("Down Enter");
    s.wait_for("Optional name");
    s.type("mine");
    s.keys("Enter");
    s.wait_for("Backup created:");
    s.keys("Down Enter");
    s.wait_for("Restore Backup");
    s.keys("Enter");
    s.wait_for("? The current configuration is backed up first.");
    s.keys("y");
    s.wait_for("Restored (pre-backup:");
    // Validate.
    s.keys("Down Enter");
    s.wait_for("Config Validation");
    EXPECT_NE(s.capture().find("claude providers:  1"), std::string::npos) << s.capture();
}

TEST(PagesInTmux, SessionsAreListedOpenedSearchedAndDeleted) {
    PagesSession s;
    s.start(120, 40);
    s.open_menu_entry(kSessions);
    s.wait_for("Explain the ai module");
    EXPECT_NE(s.capture().find("Fix the build script"), std::string::npos);
    s.keys("Enter");
    s.wait_for("Sure, here");
    s.keys("Tab");
    // Search ("ai"): only the matching session stays.
    s.keys("/");
    s.type("ai");
    s.keys("Enter");
    s.wait_gone("Fix the build script");
    EXPECT_NE(s.capture().find("1 / 2 sessions"), std::string::npos) << s.capture();
    // No terminal of its own to open here: the command is shown to run by hand.
    s.keys("R");
    s.wait_for("showing the resume command instead");
    s.wait_for("Resume Command");
    EXPECT_NE(s.capture().find("claude --resume"), std::string::npos) << s.capture();
    s.keys("Escape");
    s.wait_gone("Resume Command");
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
    s.open_menu_entry(kSessions);
    s.wait_for("Scanning local sessions");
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
// instead of leaving it empty.
TEST(PagesInTmux, AFailingUsageLoadShowsItsError) {
    PagesSession s;
    s.start(120, 36);
    {
        auto db =
            brindle::database::sqlite::Connection::open((s.config() / "brindle.db").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db.has_value());
        // A view in the table's place keeps a later schema check of the
        // running program (its start-up import) from making the table again.
        auto moved = db->exec(
            "ALTER TABLE proxy_request_logs RENAME TO proxy_request_logs_moved; DROP TABLE proxy_request_logs_moved; "
            "CREATE VIEW proxy_request_logs AS SELECT * FROM proxy_request_logs_gone");
        ASSERT_TRUE(moved.has_value()) << moved.error().message;
    }
    s.open_menu_entry(kUsage);
    s.wait_for("Failed to load usage data");
    const auto screen = s.capture();
    EXPECT_NE(screen.find("proxy_request_logs"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Loading..."), std::string::npos) << screen;
}

TEST(PagesInTmux, SettingsLanguageProxyAddressPortAndFailover) {
    PagesSession s;
    s.start(120, 40);
    s.open_menu_entry(kSettings);
    s.wait_for("Visible Apps Mode");
    // Local proxy: the port and a listen address beyond loopback.
    for (int i = 0; i < 7; ++i) s.keys("Down");
    s.keys("Enter");
    s.wait_for("Listen Port");
    s.keys("Down Enter");
    s.wait_for("Enter listen port");
    s.keys("BSpace BSpace BSpace BSpace BSpace");
    s.type("16001");
    s.keys("Enter");
    s.wait_for("Local proxy settings saved.");
    s.keys("Up Enter");
    s.wait_for("Enter listen address");
    for (int i = 0; i < 12; ++i) s.keys("BSpace");
    s.type("0.0.0.0");
    s.keys("Enter");
    s.wait_for("other machines");
    const auto shown = s.run({"proxy", "show"}).out;
    EXPECT_NE(shown.find("0.0.0.0"), std::string::npos) << shown;
    EXPECT_NE(shown.find("16001"), std::string::npos) << shown;
    // Failover is refused without a queue.
    s.keys("Down Down Enter");
    s.wait_for("Failover queue is empty");
    // Language.
    s.keys("Escape");
    s.wait_for("Visible Apps Mode");
    for (int i = 0; i < 8; ++i) s.keys("Up");
    s.keys("Down Enter");
    s.wait_for("可见应用模式");
    const auto settings = testing_support::read_file(s.config() / "settings.json");
    EXPECT_NE(settings.find("\"zh\""), std::string::npos) << settings;
    // Visible apps picker: hide Codex.
    s.keys("Down Down Enter");
    s.wait_for("[x] codex");
    // The start-up question was answered "no": the mode is manual, so the
    // choice is saved at once.
    s.keys("Down Space Enter");
    s.wait_for("可见应用已保存。");
    const auto after = testing_support::read_file(s.config() / "settings.json");
    EXPECT_NE(after.find("\"codex\": false"), std::string::npos) << after;
}

TEST(PagesInTmux, HermesMemoryToggleAndEdit) {
    PagesSession s;
    fs::create_directories(s.home() / ".hermes");
    { std::ofstream(s.home() / ".hermes" / "config.yaml") << "model:\n  default: x\n"; }
    s.start(120, 40);
    s.keys("[ ["); // claude -> openclaw -> hermes
    s.wait_for("Memory");
    // Hermes menu: Home, Providers, MCP, Skills, Sessions, Memory.
    s.open_menu_entry(5);
    s.wait_for("Hermes Memory");
    s.keys("Space");
    s.wait_for("Disabled Agent Memory");
    const auto yaml = testing_support::read_file(s.home() / ".hermes" / "config.yaml");
    EXPECT_NE(yaml.find("memory_enabled: false"), std::string::npos) << yaml;
    s.keys("Enter");
    s.wait_for("Edit Agent Memory");
    s.type("remember this");
    s.keys("C-s");
    s.wait_for("Saved MEMORY.md");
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
    s.open_menu_entry(3);
    s.wait_for("AGENTS.md");
    s.keys("Enter");
    s.wait_for("Edit Workspace File: AGENTS.md");
    s.type("hello agents");
    s.keys("C-s");
    s.wait_for("Saved AGENTS.md");
    const fs::path ws = s.home() / ".openclaw" / "workspace";
    EXPECT_EQ(testing_support::read_file(ws / "AGENTS.md").find("hello agents"), 0u);
    s.wait_for("Exists");
    // Daily memory: created, edited, searched, deleted.
    for (int i = 0; i < 9; ++i) s.keys("Down");
    s.keys("Enter");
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
    s.open_menu_entry(4);
    s.wait_for("No environment variables configured");
    s.keys("Enter");
    s.wait_for("Edit Env Variables (JSON)");
    s.type("{\"FOO_URL\": \"https://x.example\"}");
    s.keys("Delete Delete C-s");
    s.wait_for("Env variables saved.");
    const auto json = testing_support::read_file(s.home() / ".openclaw" / "openclaw.json");
    EXPECT_NE(json.find("FOO_URL"), std::string::npos) << json;
    EXPECT_NE(json.find("// keep this comment"), std::string::npos) << json;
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
        s.open_menu_entry(5);
        s.wait_for("Rule Lists");
        expect_golden("pages_openclaw_tools_" + size, s.settled());
        s.open_menu_entry(6);
        s.wait_for("Runtime Parameters");
        expect_golden("pages_openclaw_agents_" + size, s.settled());
        s.stop();
    }
    s.start(120, 40);
    s.keys("[");
    s.wait_for("Tool Permissions");
    s.open_menu_entry(5);
    s.wait_for("Unsupported tools profile detected");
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
    s.open_menu_entry(6);
    s.wait_for("Legacy timeout detected");
    s.keys("Right Enter");
    s.wait_for("Default Model ─");
    s.keys("Down Enter");
    for (int i = 0; i < 400 && testing_support::read_file(file).find("deep/") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = testing_support::read_file(file);
    EXPECT_NE(text.find("\"primary\": \"deep/deep-chat\""), std::string::npos) << text;
    EXPECT_NE(text.find("timeoutSeconds"), std::string::npos) << "the legacy timeout migrates: " << text;
    EXPECT_NE(text.find("// keep this comment"), std::string::npos) << text;
    s.wait_for("Default Model:     Deep Chat / Deep Chat");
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
    s.open_menu_entry(4);
    s.wait_for("[redacted]");
    const std::string env = s.settled();
    EXPECT_EQ(env.find("sk-"), std::string::npos) << "no key is shown, nested ones included:\n" << env;
    expect_golden("pages_openclaw_env_zh_100x30", env);
    s.open_menu_entry(5);
    s.wait_for("规则列表");
    expect_golden("pages_openclaw_tools_zh_100x30", s.settled());
    s.open_menu_entry(6);
    s.wait_for("运行参数");
    expect_golden("pages_openclaw_agents_zh_100x30", s.settled());
}

TEST(PagesInTmux, LocalProxyPanelAndTKey) {
    PagesSession s;
    s.start(120, 40);
    s.open_menu_entry(kSettings);
    s.wait_for("Visible Apps Mode");
    // The Local Proxy row (row 7): `?` explains the proxy instead of help.
    s.keys("Right");
    for (int i = 0; i < 7; ++i) s.keys("Down");
    s.keys("?");
    s.wait_for("Managed proxy routing for the current app.");
    s.wait_for("Current provider: PackyCode");
    s.wait_for("Press T to start the managed proxy and route the current app through brindle.");
    expect_golden("pages_proxy_panel_120x40", s.settled());
    // T asks for the route; this build refuses managed sessions and says so.
    s.keys("T");
    s.wait_for("managed sessions");
    EXPECT_EQ(s.capture().find("Managed proxy routing"), std::string::npos);
}

// The panel at the small size and in Chinese.
TEST(PagesInTmux, LocalProxyPanelAtEverySize) {
    struct Case {
        bool chinese;
        int width, height;
        const char* shown;
        const char* golden;
    } cases[] = {
        {false, 80, 24, "Current provider: PackyCode", "pages_proxy_panel_80x24"},
        {true, 100, 30, "当前供应商: PackyCode", "pages_proxy_panel_zh_100x30"},
    };
    for (const auto& c : cases) {
        PagesSession s(c.chinese);
        s.start(c.width, c.height);
        s.open_menu_entry(kSettings);
        s.keys("Right");
        for (int i = 0; i < 7; ++i) s.keys("Down");
        s.keys("?");
        s.wait_for(c.shown);
        expect_golden(c.golden, s.settled());
    }
}

TEST(PagesInTmux, ManagedAccountsDeviceSignInAgainstLoopbackOAuth) {
    PagesSession s;
    sign_in_fakes::Services fake; // the loopback authorization server (its own home is not used)
    fake.in_order([&] {
        fake.user_code(R"({"device_auth_id":"dev-1","user_code":"CODE-1","interval":"0"})");
        fake.device_poll(403); // still pending once
        fake.approve();
    });
    fake.token_endpoint(200, sign_in_fakes::Services::token_reply("acct-1", "alice@example.com", 3600));
    s.extra_env = "BRINDLE_OPENAI_AUTH_URL=" + quote(fake.server.url("/auth")) +
                  " BRINDLE_CHATGPT_URL=" + quote(fake.server.url("/chatgpt")) + " ";
    s.start(120, 40);
    s.open_menu_entry(kSettings);
    s.wait_for("Visible Apps Mode");
    s.keys("Right Enter");
    s.wait_for("Not authenticated");
    s.keys("a");
    s.wait_for("CODE-1");
    EXPECT_NE(s.capture().find(fake.server.url("/auth/codex/device")), std::string::npos) << s.capture();
    s.wait_for("Signed in: alice@example.com");
    s.keys("Escape");
    s.wait_for("ChatGPT · 1 accounts");
    EXPECT_GE(fake.count("/auth/api/accounts/deviceauth/token"), 2u);
    const auto store = testing_support::read_file(s.config() / "codex_oauth_auth.json");
    EXPECT_NE(store.find("acct-1"), std::string::npos);
    EXPECT_EQ(s.capture().find("refresh-1"), std::string::npos) << "no token is shown";
}

TEST(PagesInTmux, WebDavCheckAndUploadAgainstLoopbackDav) {
    if (!cli_test::ApacheDav::available()) SKIP_UNLESS_CI() << "apache2 with mod_dav is not installed";
    cli_test::ApacheDav dav("alice", "s3cret");
    fs::create_directories(dav.root() / "dav");
    if (::geteuid() == 0)
        if (passwd* pw = ::getpwnam("www-data")) (void)::chown((dav.root() / "dav").c_str(), pw->pw_uid, pw->pw_gid);
    PagesSession s;
    auto set = s.run({"config", "webdav", "set", "--enable", "--base-url", dav.base_url(), "--username", "alice",
                      "--password", "-", "--profile", "team/laptop"},
                     "s3cret\n");
    ASSERT_EQ(set.status.code, 0) << set.err;
    s.start(120, 40);
    s.open_menu_entry(kConfig);
    s.wait_for("Show Config Path");
    // Configuration rows: ... Common Config Snippet (7), WebDAV Sync (8).
    s.keys("Right");
    for (int i = 0; i < 8; ++i) s.keys("Down");
    s.keys("Enter");
    s.wait_for("WebDAV Check Connection");
    // The settings editor never shows the stored password.
    s.keys("e");
    s.wait_for("Edit WebDAV Sync Settings");
    EXPECT_EQ(s.capture().find("s3cret"), std::string::npos) << s.capture();
    s.keys("Escape");
    s.wait_gone("Edit WebDAV Sync Settings");
    s.keys("Down Enter");
    s.wait_for("WebDAV connection check passed.");
    s.keys("Down Enter");
    const fs::path manifest =
        dav.root() / "dav" / "brindle-sync" / "v2" / "db-v6" / "team" / "laptop" / "manifest.json";
    ASSERT_TRUE(s.wait_file(manifest));
    s.wait_gone("Processing WebDAV request");
    const auto screen = s.settled();
    EXPECT_EQ(screen.find("s3cret"), std::string::npos);

    // The download brings the providers back and writes the tools' live
    // files from them: a Claude settings file that is gone comes back.
    const fs::path live = s.home() / ".claude" / "settings.json";
    fs::remove(live);
    s.keys("Down Enter");
    s.wait_for("WebDAV download completed");
    std::stringstream text;
    text << std::ifstream(live).rdbuf();
    EXPECT_NE(text.str().find("https://api.packycode.com"), std::string::npos) << text.str();
}

TEST(PagesInTmux, UpdateCheckAndDownloadAgainstASignedLoopbackRelease) {
    // A loopback release host with v5.9.0 signed by a key made for this test.
    self_update_test::Signer key;
    testing_support::HttpServer host;
    const std::string asset = "brindle-cli-linux-x64.zip";
    const std::string new_binary = "#!/bin/sh\necho new 5.9.0\n";
    const std::string archive = self_update_test::make_zip({{"brindle", new_binary}, {"README.md", "notes"}});
    std::map<std::string, testing_support::ScriptedResponse> routes;
    const std::string release = "{\"tag_name\":\"v5.9.0\",\"assets\":[{\"name\":\"" + asset +
                                "\",\"browser_download_url\":\"" + host.url("/dl/" + asset) + "\"}]}";
    routes["/api/v3/repos/owner/brindle-cli/releases/latest"] = testing_support::ScriptedResponse::json(200, release);
    routes["/api/v3/repos/owner/brindle-cli/releases/tags/v5.9.0"] =
        testing_support::ScriptedResponse::json(200, release);
    routes["/dl/" + asset] = testing_support::ScriptedResponse::text(200, archive, "application/zip");
    routes["/dl/" + asset + ".minisig"] = testing_support::ScriptedResponse::text(200, key.sign(archive));
    routes["/owner/brindle-cli/releases/download/v5.9.0/checksums.txt"] =
        testing_support::ScriptedResponse::text(200, self_update_test::sha256_hex(archive) + "  " + asset + "\n");
    host.enqueue([&routes](const testing_support::RecordedRequest& req) {
        auto it = routes.find(req.path());
        return it == routes.end() ? testing_support::ScriptedResponse::text(404, "not found") : it->second;
    });

    PagesSession s;
    // The copy that runs is the one the update replaces.
    const fs::path copy = s.work() / "install" / "brindle";
    fs::create_directories(copy.parent_path());
    fs::copy_file(BRINDLE_BIN, copy);
    s.binary = copy.string();
    const fs::path settings_file = s.config() / "settings.json";
    auto doc = brindle::json::parse(testing_support::read_file(settings_file));
    ASSERT_TRUE(doc && doc->is_object());
    doc->as_object().insert_or_assign("updateRepositoryUrl", host.url("/owner/brindle-cli"));
    doc->as_object().insert_or_assign("updatePublicKey", key.public_key_text());
    testing_support::write_file(settings_file, brindle::json::to_pretty_string(*doc));

    s.start(120, 40);
    s.open_menu_entry(kSettings);
    s.wait_for("Visible Apps Mode");
    s.keys("Right");
    for (int i = 0; i < 8; ++i) s.keys("Down");
    s.keys("Enter");
    s.wait_for("New version: v5.9.0");
    s.keys("Enter");
    s.wait_for("Updated to 5.9.0");
    EXPECT_EQ(testing_support::read_file(copy), new_binary);
    bool signature_fetched = false;
    for (const auto& r : host.requests()) signature_fetched |= r.path() == "/dl/" + asset + ".minisig";
    EXPECT_TRUE(signature_fetched);
}

// A sign-in waiting for the browser: Esc asks whether to call it off, and
// quitting while one waits ends the program at once instead of after the
// wait (the code lives 900 s and is polled every 600 s here).
TEST(PagesInTmux, PendingChatGptSignInIsCalledOffByEscAndByQuit) {
    PagesSession s;
    sign_in_fakes::Services fake;
    fake.user_code(R"({"device_auth_id":"dev-1","user_code":"CODE-1","interval":"600"})");
    fake.device_poll(403);
    s.extra_env = "BRINDLE_OPENAI_AUTH_URL=" + quote(fake.server.url("/auth")) +
                  " BRINDLE_CHATGPT_URL=" + quote(fake.server.url("/chatgpt")) + " ";
    s.start(120, 36);
    s.open_menu_entry(kSettings);
    s.wait_for("Visible Apps Mode");
    s.keys("Right Enter");
    s.wait_for("Not authenticated");
    s.keys("a");
    s.wait_for("CODE-1");
    s.keys("Escape"); // the code view goes; the sign-in still waits
    s.wait_gone("CODE-1");
    s.keys("Escape");
    s.wait_for("Cancel Login?");
    s.keys("Escape"); // keep waiting
    s.wait_gone("Cancel Login?");
    s.keys("Escape");
    s.wait_for("Cancel Login?");
    s.keys("Enter");
    s.wait_for("ChatGPT login cancelled.");
    // Once called off, Esc goes back as usual.
    s.keys("Escape");
    const auto after = s.settled();
    EXPECT_EQ(after.find("Cancel Login?"), std::string::npos) << after;

    // A new sign-in, then quit while it waits: the program is gone well
    // before the next poll would be due.
    s.open_menu_entry(kSettings);
    s.wait_for("Visible Apps Mode");
    s.keys("Right Enter");
    s.wait_for("Not authenticated");
    s.keys("a");
    s.wait_for("CODE-1");
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

// Home: p switches the current app's proxy route, and the answer shows.
TEST(PagesInTmux, POnHomeSwitchesTheAppsProxyRoute) {
    PagesSession s;
    s.start(120, 36);
    s.wait_for("Home");
    s.keys("p");
    // The route switch runs behind "Starting proxy"; its outcome is a toast
    // either way (the managed session may be refused on this machine).
    EXPECT_TRUE(s.eventually([&] {
        const auto screen = s.capture();
        return screen.find("now routes through brindle") != std::string::npos ||
               screen.find("managed sessions") != std::string::npos;
    })) << s.capture();
    EXPECT_EQ(s.capture().find("No handler takes the action"), std::string::npos) << s.capture();
}

// The failover queue manager: f with a queued provider and no proxy route
// asks to route the app too; the answer is carried out and told.
TEST(PagesInTmux, FailoverConfirmationIsCarriedOut) {
    PagesSession s;
    ASSERT_EQ(s.run({"failover", "add", "packy"}).status.code, 0);
    s.start(120, 36);
    s.open_menu_entry(1);
    s.wait_for("PackyCode");
    s.keys("Right f");
    s.wait_for("Failover Queue");
    s.keys("f");
    s.wait_for("Enable proxy takeover for the app first?");
    s.keys("Enter");
    std::string screen;
    EXPECT_TRUE(s.eventually([&] {
        screen = s.capture();
        return screen.find("Proxy routing and automatic failover enabled.") != std::string::npos ||
               screen.find("managed sessions") != std::string::npos;
    })) << screen;
    EXPECT_EQ(screen.find("No handler takes the action"), std::string::npos) << screen;
}

// On a fresh device nothing of Gemini, OpenCode, Hermes or OpenClaw is
// installed here, which differs from what a fresh device shows: the start
// asks whether the apps should follow what is installed, once the data is on
// screen. Yes hides the three apps that are not installed and is remembered.
TEST(PagesInTmux, StartAsksWhetherVisibleAppsFollowWhatIsInstalled) {
    PagesSession s;
    s.set_answer_questions(false);
    s.start(120, 36);
    s.wait_for("Visible App Auto Detection");
    EXPECT_NE(s.capture().find("Brindle can show installed apps and hide apps that are not installed."),
              std::string::npos)
        << s.capture();
    s.keys("y");
    s.wait_gone("Visible App Auto Detection");
    s.wait_gone("openclaw");
    const auto header = s.capture();
    EXPECT_EQ(header.find("opencode"), std::string::npos) << header;
    EXPECT_NE(header.find("codex"), std::string::npos) << header;
    const auto settings = testing_support::read_file(s.config() / "settings.json");
    EXPECT_NE(settings.find("\"autoPromptDecided\": true"), std::string::npos) << settings;
    // Asked once: the next start goes straight to Home.
    s.stop();
    s.start(120, 36);
    s.wait_for("Providers");
    EXPECT_EQ(s.settled().find("Visible App Auto Detection"), std::string::npos) << s.capture();
}

// The first provider form of Claude says what Common Config is for; once
// acknowledged it is not shown again.
TEST(PagesInTmux, FirstProviderFormShowsTheCommonConfigNoticeOnce) {
    PagesSession s;
    s.start(120, 40);
    s.open_menu_entry(1);
    s.wait_for("Providers");
    s.settled();
    s.set_answer_questions(false);
    s.keys("a");
    s.wait_for("About Common Config");
    EXPECT_NE(s.capture().find("Common Config is for plugin"), std::string::npos) << s.capture();
    s.keys("Enter");
    s.wait_gone("About Common Config");
    EXPECT_TRUE(s.eventually([&] {
        return testing_support::read_file(s.config() / "settings.json").find("\"commonConfigConfirmed\": true") !=
               std::string::npos;
    }));
    s.keys("Escape");
    s.settled();
    s.keys("a");
    s.wait_for("Add Provider");
    EXPECT_EQ(s.settled().find("About Common Config"), std::string::npos) << s.capture();
}
