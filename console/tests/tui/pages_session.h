// The pages' tmux fixture: one brindle in a tmux server of its own over a
// seeded temporary HOME, and the golden comparison of its screens.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "testing/ci_skip.h"
#include "../cli/apache_dav.h"
#include "../common/tmux_driver.h"
#include "golden.h"
#include "home_driver.h"
#include "screen_text.h"
#include "../self_update/fixtures.h"
#include "../services_sign_in/fake_sign_in.h"
#include "database/sqlite.h"
#include "json/reader.h"
#include "json/writer.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "text/clock.h"

namespace fs = std::filesystem;

namespace pages_tmux {

using brindle::cli::tui::testing::hides;
using brindle::cli::tui::testing::shows;
using tmux_test::quote;
using tmux_test::sh;

inline std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::string iso_utc(std::int64_t t) {
    return brindle::text::format_time(t, "%Y-%m-%dT%H:%M:%S.000Z", brindle::text::Zone::Utc).value_or("");
}

// Digits of dates and clock times become "#": "2025/06/01 10:20", "2025-06-01", "06/01", "10:20".
inline std::string masked(std::string s) {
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
            // A time written on after the date ("2026-12-31-01-56", a new
            // prompt's id) goes with it.
            len = s[i + 4] == '-' && i + 16 <= s.size() && s[i + 10] == '-' && digits(i + 11, 2) && s[i + 13] == '-' &&
                          digits(i + 14, 2)
                      ? 16
                      : 10;
        else if (digits(i, 4) && i + 8 <= s.size() && (s[i + 4] == '/' || s[i + 4] == '-') && digits(i + 5, 2) &&
                 s[i + 7] == s[i + 4])
            len = 7; // a date cut to fit after its month ("2026/12/…")
        else if (i + 14 <= s.size() && digits(i, 2) && s[i + 2] == '-' && digits(i + 3, 2) && s[i + 5] == '-' &&
                 digits(i + 6, 2) && s[i + 8] == '-' && digits(i + 9, 2) && s[i + 11] == '-' && digits(i + 12, 2))
            len = 14; // the end of a date and time cut to fit ("26-12-31-01-56")
        else if (i + 15 <= s.size() && digits(i, 3) && s[i + 3] == '-' && digits(i + 4, 2) && s[i + 6] == '-' &&
                 digits(i + 7, 2) && s[i + 9] == '-' && digits(i + 10, 2) && s[i + 12] == '-' && digits(i + 13, 2))
            len = 15; // the same with three digits of the year ("026-12-31-01-56")
        else if (digits(i, 2) && i + 5 <= s.size() && (s[i + 2] == '/' || s[i + 2] == ':') && digits(i + 3, 2)) len = 5;
        for (std::size_t k = i; k < i + len; ++k)
            if (s[k] >= '0' && s[k] <= '9') s[k] = '#';
        if (len) i += len - 1;
    }
    return s;
}

inline void expect_golden(const std::string& name, const std::string& screen) {
    tmux_test::expect_golden(name, masked(screen));
}

inline const char* const kProvider =
    "INSERT INTO \"providers\" (\"id\", \"app_type\", \"name\", \"settings_config\", \"website_url\", "
    "\"category\", \"created_at\", \"sort_index\", \"notes\", \"icon\", \"icon_color\", \"meta\", "
    "\"is_current\", \"in_failover_queue\", \"cost_multiplier\", \"limit_daily_usd\", "
    "\"limit_monthly_usd\", \"provider_type\") VALUES ('packy', 'claude', 'PackyCode', "
    "'{\"env\":{\"ANTHROPIC_AUTH_TOKEN\":\"sk-packy-secret-0123456789\",\"ANTHROPIC_BASE_URL\":"
    "\"https://api.packycode.com\"}}', NULL, 'custom', 1, 1, NULL, NULL, NULL, '{}', 1, 0, '1.0', NULL, NULL, "
    "NULL);\n";

// Menu rows of Claude: Home 0, Providers 1, MCP 2, Skills 3, Sessions 4,
// Prompts 5, Usage 6, Configuration 7, Settings 8.
inline constexpr int kSessions = 4, kUsage = 6, kConfig = 7, kSettings = 8;

// Runs `command` (brindle with its environment words) in the driver's pane
// and waits until it shows its first data, a one-time question answered.
inline void start_pane(const tmux_test::TmuxDriver& d, const std::string& command, int w, int h,
                       const std::string& cwd) {
    d.open_pane(command, w, h, cwd);
    d.wait_for("brindle");
    d.wait_gone("Loading brindle data");
    d.wait_gone("正在加载 brindle 数据");
    d.wait_data_shown();
    d.answer_question_shown();
}

// One brindle in a tmux server of its own, in a temporary HOME with a real
// brindle.db holding a provider and request-log rows dated relative to now,
// and Claude and Codex session files.
class PagesSession : public tmux_test::HomeDriver {
public:
    // Claude, Codex, Hermes and OpenClaw are shown (manual mode); with
    // `fresh_visible_apps` the visible apps stay as a fresh device has them.
    explicit PagesSession(bool chinese = false, bool fresh_visible_apps = false) : HomeDriver("brindle-pages-test") {
        if (!fresh_visible_apps) setup({"settings", "visible-apps", "set", "claude", "codex", "hermes", "open-claw"});
        if (chinese) setup({"settings", "language", "zh"});
        std::ostringstream f;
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
        seed_database(f.str());
        seed_sessions(now);
        seeded_at_ = now;
    }
    // The moment the seeded rows and sessions are dated from (their ages count back from it).
    std::int64_t seeded_at() const { return seeded_at_; }

    void start(int w, int h) {
        const std::string inner =
            "env -u COLORTERM -u BRINDLE_COLOR_MODE -u TERM_PROGRAM -u SSH_TTY HOME=" + quote(home().string()) +
            " BRINDLE_CONFIG_DIR=" + quote(config().string()) + " BRINDLE_TEST_DISABLE_OPEN=1 TERM=xterm-256color " +
            colour + " " + extra_env + quote(binary) + program_args + "; echo EXITED rc=$?; sleep 600";
        start_pane(*this, inner, w, h, work().string());
    }
    // Ends this tmux server; the next start runs on a server of its own.
    void stop() { restart_server(); }
    // More NAME=value words for the program's environment (loopback services).
    std::string extra_env;
    // The terminal's colour words: none by default, so screens compare as text.
    std::string colour = "NO_COLOR=1";
    // The program run in tmux: the build's, or a copy a test may let be replaced.
    std::string binary = BRINDLE_BIN;
    // Words after the program's name (" --app gemini").
    std::string program_args;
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
        // Twice: on Sessions the first Left leaves the messages for the list.
        keys("Left Left");
        for (int i = 0; i < 12; ++i) keys("Up");
        for (int i = 0; i < n; ++i) keys("Down");
        keys("Enter");
    }
    // From anywhere: the menu entry `n`, once `shown` is on screen.
    void open_page(int n, const std::string& shown) const {
        open_menu_entry(n);
        wait_for(shown);
    }
    // Down `n` rows, and Enter on the row reached.
    void open_row(int n) const {
        press("Down", n);
        keys("Enter");
    }
    // From anywhere: Settings, then its Local Proxy row opened (the listen
    // address, the port and automatic failover).
    void open_local_proxy_page() const {
        open_page(kSettings, "Visible Apps Mode");
        keys("Right");
        open_row(7);
        wait_for("Listen Port");
    }
    // A pane at the size given, on the MCP page with the apps picker of the
    // server `id` (its row the first) open.
    void open_mcp_apps_picker(int w, int h, const std::string& id) {
        start(w, h);
        open_page(2, "🔌 MCP Servers");
        keys("Right");
        wait_for(id);
        keys("m");
        wait_for("Select MCP Apps: " + id);
    }

private:
    void seed_sessions(std::int64_t now) {
        auto line = [](std::ofstream& f, const std::string& s) { f << s << "\n"; };
        const fs::path claude = home() / ".claude" / "projects" / "-work-demo";
        fs::create_directories(claude);
        for (auto [id, text, age] :
             {std::tuple{"aaaa1111-0000-0000-0000-000000000001", "Explain the ai module", 5400},
              std::tuple{"bbbb2222-0000-0000-0000-000000000002", "Fix the build script", 100800}}) {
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

    std::int64_t seeded_at_ = 0;
};

// A session whose HOME lies in /tmp whatever TMPDIR says, so pages that show
// its folders draw rows of the same length on every machine.
inline std::unique_ptr<PagesSession> session_in_tmp() {
    testing_support::ScopedEnv env;
    env.set("TMPDIR", "/tmp");
    return std::make_unique<PagesSession>();
}

// The screen with the temporary folder's random letters masked.
inline std::string same_folder(std::string screen, const PagesSession& s) {
    const std::string name = s.work().filename().string();
    for (auto at = screen.find(name); at != std::string::npos; at = screen.find(name, at + 1))
        screen.replace(at + 7, name.size() - 7, std::string(name.size() - 7, '#'));
    return screen;
}

// The add form of the Providers page with the Custom template applied.
inline void open_custom_add_form(PagesSession& s) {
    s.open_menu_entry(1);
    s.settled();
    s.keys("a");
    s.wait_for("┌Add Provider");
    s.keys("Enter"); // the Custom template
    s.settled();
}

// Claude's live file with one stdio MCP server, "files" (npx fs), imported
// into the session's database; false (a test failure saying why) when the
// import fails.
inline bool import_files_server(const PagesSession& s) {
    std::ofstream(s.home() / ".claude.json")
        << R"({"mcpServers":{"files":{"type":"stdio","command":"npx","args":["fs"]}}})";
    return s.setup({"mcp", "import"});
}

// Runs statements on the session's database.
template <class... Args>
void db_exec(PagesSession& s, std::string_view sql, Args&&... args) {
    auto db = brindle::database::sqlite::Connection::open((s.config() / "brindle.db").string(),
                                                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
    ASSERT_TRUE(db) << db.error().message;
    auto r = db->execute(sql, std::forward<Args>(args)...);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

inline bool has(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
}

// The rows of a captured screen.
inline std::vector<std::string> screen_rows(const std::string& screen) {
    std::vector<std::string> rows;
    std::stringstream in(screen);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

// The row holding `text`, or "" when none does.
inline std::string row_holding(const std::string& screen, const std::string& text) {
    for (const auto& row : screen_rows(screen))
        if (row.find(text) != std::string::npos) return row;
    return {};
}

// A test run at each of some pane sizes: `w()` columns by `h()` rows;
// `size()` names the golden's size.
class PaneSizes : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    int w() const { return GetParam().first; }
    int h() const { return GetParam().second; }
    std::string size() const { return std::to_string(w()) + "x" + std::to_string(h()); }
};

// The two pane sizes the layout tests draw at, and a size's name (`120x36`).
inline constexpr std::pair<int, int> kSizes[] = {{120, 36}, {80, 24}};

inline std::string size_name(std::pair<int, int> s) {
    return std::to_string(s.first) + "x" + std::to_string(s.second);
}

inline std::string pane_size_name(const ::testing::TestParamInfo<std::pair<int, int>>& info) {
    return size_name(info.param);
}

} // namespace pages_tmux
