// The real brindle in tmux against text that would break a screen: every
// control character in the texts the pages show (names, notes, messages,
// memory files, request models), a resize before quitting, the prompt form's
// external editor. What is checked is the pane a user sees.
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "console/tests/tui/pages_session.h"
#include "cli/tui/terminal/buffer.h"

using namespace pages_tmux;
namespace fs = std::filesystem;
using tmux_test::quote;

namespace {

// Each control character 0x01–0x1f, then 0x7f and 0x00, after a token naming
// it ("zq0a" before the line feed), so a piece of it is told on screen.
std::string control_text() {
    std::string s;
    for (int c = 1; c < 0x20; ++c) s += fmt::format("zq{:02x}", c) + static_cast<char>(c);
    s += "zq7f\x7f";
    s += "zq00";
    s += '\0';
    s += "zqend";
    return s;
}

// The same text as a JSON string's body.
std::string control_json() {
    std::string s;
    for (char c : control_text()) {
        const auto u = static_cast<unsigned char>(c);
        s += u < 0x20 || u == 0x7f ? fmt::format("\\u{:04x}", u) : std::string(1, c);
    }
    return s;
}

// A captured row as display cells: a wide character's cell, then an empty
// cell for its right half.
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < row.size();) {
        const auto lead = static_cast<unsigned char>(row[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        const std::string ch = row.substr(i, n);
        i += n;
        const int w = brindle::cli::tui::terminal::text_width(ch);
        if (w == 0 && !out.empty()) {
            out.back() += ch;
            continue;
        }
        out.push_back(ch);
        if (w == 2) out.emplace_back();
    }
    return out;
}

bool box_glyph(const std::string& cell) {
    // U+2500–U+257F, the box-drawing block: E2 94 80 – E2 95 BF.
    return cell.size() == 3 && static_cast<unsigned char>(cell[0]) == 0xe2 &&
           (static_cast<unsigned char>(cell[1]) == 0x94 || static_cast<unsigned char>(cell[1]) == 0x95);
}

// The frame holds: every row above the footer ends on a box border at the
// right edge, the menu keeps both its borders, no piece of the control text
// stands in the menu, and where its tab is shown the text goes on one cell
// later (a tab that moved the cursor would leave what was behind in between).
void expect_intact(const std::string& screen, int w, int h, const std::string& where) {
    SCOPED_TRACE(where + "\n" + screen);
    const auto rows = screen_rows(screen);
    ASSERT_EQ(static_cast<int>(rows.size()), h);
    // The menu box, left of every page: its top right corner ends it.
    const auto top = cells(rows[3]);
    const auto corner = std::find(top.begin(), top.end(), "┐");
    ASSERT_NE(corner, top.end()) << "no menu box";
    const auto menu_right = static_cast<std::size_t>(corner - top.begin());
    for (int y = 0; y + 1 < h; ++y) {
        const auto c = cells(rows[static_cast<std::size_t>(y)]);
        ASSERT_EQ(static_cast<int>(c.size()), w) << "row " << y << " does not reach the right border";
        EXPECT_TRUE(box_glyph(c.back())) << "row " << y << " ends in '" << c.back() << "'";
        if (y < 3) continue;
        EXPECT_TRUE(box_glyph(c[0])) << "row " << y << " lost the menu's left border";
        EXPECT_TRUE(box_glyph(c[menu_right])) << "row " << y << " lost the menu's right border";
        std::string menu;
        for (std::size_t x = 0; x <= menu_right; ++x) menu += c[x];
        EXPECT_EQ(menu.find("zq"), std::string::npos) << "row " << y << " has text over the menu";
    }
    for (const auto& row : rows)
        for (std::size_t at = row.find("zq09"); at != std::string::npos; at = row.find("zq09", at + 1)) {
            const std::string rest = row.substr(at + 4);
            // One space, then the text goes on (maybe cut: "z…"), or the cell ends there.
            const auto next = rest.find_first_not_of(' ');
            const bool goes_on =
                next == std::string::npos || rest.starts_with("…") || next == 1 || box_glyph(rest.substr(next, 3));
            EXPECT_TRUE(goes_on) << "the tab is not one cell: " << row;
        }
}

// Below the header (which names the current provider on every page).
void expect_nothing_left(const std::string& screen, const std::string& where) {
    const auto rows = screen_rows(screen);
    for (std::size_t y = 3; y < rows.size(); ++y)
        EXPECT_EQ(rows[y].find("zq"), std::string::npos) << "after leaving " << where << ", row " << y << ":\n"
                                                         << screen;
}

namespace sqlite = brindle::database::sqlite;

// The control text in every stored and on-disk text the pages show.
void seed_controls(PagesSession& s) {
    const std::string text = control_text();
    {
        auto db = sqlite::Connection::open((s.config() / "brindle.db").string(),
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
        ASSERT_TRUE(db) << db.error().message;
        auto run = [&](std::string_view sql, auto&&... args) {
            auto r = db->execute(sql, args...);
            ASSERT_TRUE(r) << sql << ": " << r.error().message;
        };
        run("UPDATE providers SET name = ?, notes = ?, website_url = ? WHERE id = 'packy'", text, text, text);
        run("UPDATE proxy_request_logs SET model = ? WHERE request_id = 'req-0-0'", text);
        run("INSERT INTO prompts (id, app_type, name, content, description, enabled) VALUES ('ctl', 'claude', ?, ?, ?, "
            "0)",
            text, text, text);
        run("INSERT INTO skills (id, name, description, directory, readme_url) VALUES ('ctl', ?, ?, 'ctl-skill', ?)",
            text, text, text);
        run("INSERT INTO mcp_servers (id, name, server_config, description) VALUES ('ctl', ?, ?, ?)", text,
            "{\"command\":\"" + control_json() + "\",\"args\":[]}", text);
    }
    const fs::path claude = s.home() / ".claude" / "projects" / "-work-ctl";
    fs::create_directories(claude);
    const std::string when = iso_utc(now_seconds() - 60);
    std::ofstream(claude / "dddd4444-0000-0000-0000-000000000004.jsonl")
        << "{\"type\":\"user\",\"sessionId\":\"dddd4444-0000-0000-0000-000000000004\",\"cwd\":\"/work/ctl\","
           "\"timestamp\":\""
        << when << "\",\"message\":{\"role\":\"user\",\"content\":\"" << control_json() << "\"}}\n";
    fs::create_directories(s.home() / ".openclaw" / "workspace" / "memory");
    std::ofstream(s.home() / ".openclaw" / "openclaw.json") << "{\n  models: { mode: 'merge', providers: {} },\n}\n";
    std::ofstream(s.home() / ".openclaw" / "workspace" / "memory" / "2025-01-31.md") << text;
    fs::create_directories(s.home() / ".hermes" / "memories");
    std::ofstream(s.home() / ".hermes" / "config.yaml") << "model:\n  default: x\n";
    std::ofstream(s.home() / ".hermes" / "memories" / "MEMORY.md") << text;
}

} // namespace

class ControlCharacters : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ControlCharacters, NoPageShowingOutsideTextBreaksTheScreen) {
    const auto [w, h] = GetParam();
    // The Workspace page wraps its folders: a HOME of a fixed length leaves
    // the daily entry its rows at 80×24.
    const auto session = session_in_tmp();
    PagesSession& s = *session;
    seed_controls(s);
    s.start(w, h);
    auto check = [&](const std::string& where) { expect_intact(s.settled(), w, h, where); };
    // Each page that shows the text, reached from the menu, then left for
    // a page without it.
    auto leave_to_settings = [&](const std::string& where) {
        s.open_page(kSettings, "Visible Apps Mode");
        expect_nothing_left(s.settled(), where);
    };

    s.wait_for("zq01");
    check("Home");
    leave_to_settings("Home");

    s.open_page(1, "zq01");
    check("Providers");
    // The seeded provider's row, below the official one.
    for (int i = 0; i < 4; ++i) {
        s.keys("Enter");
        if (s.settled().find("ID: packy") != std::string::npos) break;
        s.keys("Escape Down");
    }
    s.wait_for("ID: packy");
    check("Provider Detail");
    leave_to_settings("Provider Detail");

    s.open_page(2, "zq01");
    check("MCP Servers");
    leave_to_settings("MCP Servers");

    s.open_page(3, "zq01");
    check("Skills");
    s.keys("Enter");
    s.wait_for("Directory");
    check("Skill Detail");
    leave_to_settings("Skills");

    s.open_page(kSessions, "zq01");
    check("Sessions");
    s.keys("Enter");
    s.wait_for("Messages");
    s.keys("Right");
    s.keys("Enter");
    s.wait_for("Message ·");
    check("the message box");
    s.keys("Escape");
    leave_to_settings("Sessions");

    s.open_page(5, "zq01");
    check("Prompts");
    s.keys("Enter");
    s.wait_for("Prompt: ");
    check("the prompt box");
    s.keys("Escape");
    leave_to_settings("Prompts");

    s.open_page(kUsage, "Usage Statistics");
    s.keys("L");
    s.wait_for("Usage Details");
    s.keys("Tab Tab");
    s.wait_for("request logs");
    check("Usage Details");
    s.keys("Enter");
    s.wait_for("Usage Log Detail");
    check("Usage Log Detail");
    s.keys("Escape Escape");
    leave_to_settings("Usage");

    // OpenClaw: Home, Providers, Sessions, Workspace Files.
    s.keys("[");
    s.wait_for("Workspace Files");
    s.open_page(3, "2025-01-31.md");
    check("Workspace Files");
    s.open_row(9);
    s.wait_for("Memory directory");
    s.wait_for("zq01");
    check("Daily Memory");
    s.open_menu_entry(0);
    expect_nothing_left(s.settled(), "Daily Memory");

    // Hermes: Home, Providers, MCP, Skills, Sessions, Memory.
    s.keys("[");
    s.wait_for("Memory");
    s.open_page(5, "Hermes Memory");
    s.wait_for("zq01");
    check("Hermes Memory");
    s.open_menu_entry(0);
    expect_nothing_left(s.settled(), "Hermes Memory");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ControlCharacters, ::testing::ValuesIn(kSizes), [](const auto& param_info) {
    return std::to_string(param_info.param.first) + "x" + std::to_string(param_info.param.second);
});

// Quitting gives the shell its screen back, also after the terminal was
// resized while the UI ran (larger and smaller).
TEST(LeavingTheScreen, QuitAfterAResizeRestoresTheShellsScreen) {
    struct Case {
        int w, h, to_w, to_h;
    } cases[] = {{80, 24, 120, 36}, {120, 36, 80, 24}, {80, 24, 80, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} to {}x{}", c.w, c.h, c.to_w, c.to_h));
        PagesSession s;
        // The shell's own screen first, then brindle; the pane's terminal is tmux's own.
        const std::string inner = "env -u COLORTERM -u BRINDLE_COLOR_MODE HOME=" + quote(s.home().string()) +
                                  " BRINDLE_CONFIG_DIR=" + quote(s.config().string()) +
                                  " sh -c 'clear; echo SHELL SCREEN BEFORE; \"$0\"; echo EXITED rc=$?; sleep 600' " +
                                  quote(BRINDLE_BIN);
        s.open_pane(inner, c.w, c.h, s.work().string());
        s.wait_for("Provider:");
        s.wait_gone("Loading brindle data");
        s.wait_data_shown();
        s.answer_question_shown();
        if (c.to_w != c.w) {
            s.resize(c.to_w, c.to_h);
            s.wait_for("Proxy:");
            s.settled();
        }
        s.keys("C-c");
        s.wait_for("EXITED rc=0");
        const std::string shown = s.capture();
        EXPECT_NE(shown.find("SHELL SCREEN BEFORE"), std::string::npos) << shown;
        EXPECT_TRUE(hides(shown, {"Provider:", "┌", "│"}));
    }
}

// Ctrl+O in the prompt form hands the external editor what the form holds:
// nothing while the starting text is only offered, else the text with a
// final line feed; what the editor saves comes back without it.
TEST(ExternalEditor, GetsTheFormsContentNotThePlaceholder) {
    PagesSession s;
    const fs::path got = s.work() / "editor-got";
    const fs::path script = s.work() / "record.sh";
    // Records the file it was given (one copy per call), then writes its own text.
    std::ofstream(script) << "#!/bin/sh\nn=$(ls " << quote(got.string()) << ".* 2>/dev/null | wc -l)\ncp \"$1\" "
                          << quote(got.string()) << ".$n\nprintf 'from the editor\\n' > \"$1\"\n";
    chmod(script.c_str(), 0755);
    s.extra_env = "EDITOR=" + quote(script.string()) + " VISUAL=" + quote(script.string()) + " ";
    s.start(120, 36);
    s.open_page(5, "prompts");
    s.keys("a");
    s.wait_for("Create Prompt");
    s.wait_for("# Write your prompt here");
    // Into the content pane, where Ctrl+O is offered.
    for (int i = 0; i < 3 && s.capture().find("Ctrl+O") == std::string::npos; ++i) {
        s.keys("Tab");
        s.settled();
    }
    ASSERT_NE(s.capture().find("Ctrl+O=external editor"), std::string::npos) << s.capture();
    s.keys("C-o");
    ASSERT_TRUE(s.wait_file(fs::path(got.string() + ".0")));
    s.wait_for("from the editor");
    EXPECT_EQ(testing_support::read_file(fs::path(got.string() + ".0")), "");
    EXPECT_EQ(s.capture().find("# Write your prompt here"), std::string::npos) << s.capture();
    // The second time the editor gets the text it wrote, ended by one line feed.
    s.keys("C-o");
    ASSERT_TRUE(s.wait_file(fs::path(got.string() + ".1")));
    s.settled();
    EXPECT_EQ(testing_support::read_file(fs::path(got.string() + ".1")), "from the editor\n");
    s.keys("C-s");
    s.wait_for("Prompt edit finished");
    const auto listed = s.run({"prompts", "list", "--app", "claude"});
    EXPECT_EQ(listed.out.find("Write your prompt here"), std::string::npos) << listed.out;
}
