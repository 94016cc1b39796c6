// The real brindle in tmux against outside text that a screen could mislead
// with: emoji sequences and marks the terminal draws as one glyph, a name far
// wider than any page, long request details, a session log and a memory file
// that are not UTF-8. What is checked is the pane a user sees.
#include <algorithm>

#include "console/tests/tui/pages_session.h"
#include "cli/tui/terminal/buffer.h"

using namespace pages_tmux;
namespace fs = std::filesystem;
namespace sqlite = brindle::database::sqlite;

namespace {

// Runs statements on the session's database.
template <class... Args>
void db_run(PagesSession& s, std::string_view sql, Args&&... args) {
    auto db =
        sqlite::Connection::open((s.config() / "brindle.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
    ASSERT_TRUE(db) << db.error().message;
    auto r = db->execute(sql, std::forward<Args>(args)...);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

bool ends_on_border(const std::string& row) {
    return row.ends_with("│") || row.ends_with("┐") || row.ends_with("┘") || row.ends_with("┤");
}

// Every row above the footer ends on the right border: nothing pushed it out.
void expect_borders_hold(const std::string& screen, int h) {
    const auto rows = screen_rows(screen);
    ASSERT_EQ(static_cast<int>(rows.size()), h) << screen;
    for (int y = 0; y + 1 < h; ++y)
        EXPECT_TRUE(ends_on_border(rows[static_cast<std::size_t>(y)])) << "row " << y << ":\n" << screen;
}

std::string repeated(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// A family (joined by zero-width joiners), a flag, a skin tone and a
// combining accent: each one cluster.
const std::string kClusters = "Fam 👨‍👩‍👧 DE 🇩🇪 ok 👍🏽 cafe\u0301 end";

} // namespace

using GraphemeClusters = PaneSizes;

// The header and the Home page's box name the current provider. Switching
// app and back redraws them over other text; a full redraw (a resize there
// and back) must give the very same screen: nothing of the previous one is
// left between the clusters, and the borders stay where they are.
TEST_P(GraphemeClusters, HeaderAndBoxMatchAFullRedraw) {
    const auto [w, h] = GetParam();
    PagesSession s;
    db_run(s, "UPDATE providers SET name = ? WHERE id = 'packy'", kClusters);
    db_run(s, "UPDATE providers SET name = '供应商供应商供应商' WHERE id != 'packy'");
    s.start(w, h);
    s.wait_for("Fam 👨‍👩‍👧");
    s.keys("]");
    s.wait_gone("Fam 👨‍👩‍👧");
    s.keys("[");
    s.wait_for("Fam 👨‍👩‍👧");
    const std::string before = s.settled();
    s.resize(w - 10, h - 4);
    s.wait_gone(before);
    s.resize(w, h);
    s.settled();
    const std::string after = s.settled();
    EXPECT_EQ(before, after);
    for (const auto& row : screen_rows(before)) EXPECT_EQ(row.find("供"), std::string::npos) << before;
    expect_borders_hold(before, h);
    const auto rows = screen_rows(before);
    EXPECT_NE(rows[1].find(kClusters.substr(0, 20)), std::string::npos) << before;
    expect_golden("clusters_home_" + size(), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GraphemeClusters, ::testing::ValuesIn(kSizes), pane_size_name);

using LongName = PaneSizes;

// A name of 5 000 columns: the delete question keeps the id and the
// question mark, the name shortened in its middle, inside the page.
TEST_P(LongName, DeleteQuestionKeepsTheIdAndTheQuestion) {
    const auto [w, h] = GetParam();
    PagesSession s;
    db_run(s, "UPDATE providers SET name = ? WHERE id = 'packy'", "Head" + std::string(5000, 'L') + "Tail");
    db_run(s, "UPDATE providers SET is_current = 0");
    s.start(w, h);
    s.open_page(1, "HeadLL");
    s.keys("Down");
    s.keys("d");
    s.wait_for("Delete Provider");
    const std::string screen = s.settled();
    EXPECT_TRUE(shows(screen, {"LLL…LLL", "LTail'", "(packy)?"}));
    expect_borders_hold(screen, h);
    expect_golden("long_name_delete_" + size(), screen);
    s.keys("Escape");
    s.wait_gone("Delete Provider");
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongName, ::testing::ValuesIn(kSizes), pane_size_name);

using LogDetail = PaneSizes;

// A request's long model, session id and error wrap under their label,
// never past the border, and the rows scroll: at every size the failed
// request's whole error can be read, down to its last word. The request
// logs' cost cells show their whole value.
TEST_P(LogDetail, LongValuesWrapUnderTheirLabelAndTheRowsScrollToTheError) {
    const auto [w, h] = GetParam();
    PagesSession s;
    db_run(s,
           "UPDATE proxy_request_logs SET model = ?, session_id = ?, error_message = ? WHERE request_id = "
           "'req-0-1'",
           "model-" + std::string(300, 'm') + "-end", "session-" + std::string(300, 's') + "-end",
           "upstream said " + std::string(300, 'e') + " and then the last words");
    s.start(w, h);
    s.open_page(kUsage, "Usage Statistics");
    s.keys("L");
    s.wait_for("Usage Details");
    s.keys("Tab Tab");
    s.wait_for("request logs");
    const std::string logs = s.settled();
    EXPECT_NE(row_holding(logs, "502").find("$0.010"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("$0.0…"), std::string::npos) << logs;
    s.keys("Down Enter");
    s.wait_for("Usage Log Detail");
    const std::string screen = s.settled();
    for (const char* head : {"model-mmm", "session-sss", "upstream said eee"}) {
        const auto at = screen.find(head);
        if (at == std::string::npos) continue; // a short pane shows fewer rows
        const std::string row = screen.substr(at, screen.find('\n', at) - at);
        EXPECT_EQ(row.find("…"), std::string::npos) << row;
    }
    EXPECT_NE(screen.find("model-mmm"), std::string::npos) << screen;
    EXPECT_NE(row_holding(screen, "Usage Log Detail").size(), 0u);
    EXPECT_NE(screen.find("scroll"), std::string::npos) << screen;
    expect_borders_hold(screen, h);
    expect_golden("log_detail_long_" + size(), screen);
    // Down to the end: the error's label and its last words are on screen.
    s.press("Down", 40);
    const std::string end = s.settled();
    EXPECT_NE(row_holding(end, "Error").find("upstream said"), std::string::npos) << end;
    EXPECT_TRUE(shows(end, {"then the last words", "-end"}));
    expect_borders_hold(end, h);
    // And back to the top.
    s.keys("Home");
    EXPECT_TRUE(s.eventually([&] { return s.capture().find("Request        req-0-1") != std::string::npos; }))
        << s.capture();
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogDetail, ::testing::ValuesIn(kSizes), pane_size_name);

using TinyPanes = PaneSizes;

// On small screens a hint row is cut between words and ends in "…", and the
// provider table's header cells stay apart.
TEST_P(TinyPanes, HintsAndHeadersAreCutWhole) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.open_page(1, "Enter=");
    const std::string screen = s.settled();
    EXPECT_TRUE(hides(screen, {"NameAPI", "NamAPI"}));
    const auto hint = screen.substr(screen.find("Enter="), 30);
    EXPECT_TRUE(hint.find("…") != std::string::npos || hint.find("more") != std::string::npos) << screen;
    expect_golden("small_providers_" + size(), screen);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyPanes, ::testing::Values(std::pair{40, 10}, std::pair{60, 15}), pane_size_name);

using DamagedSession = PaneSizes;

// A Claude session line with a byte that is not UTF-8 is listed and opened
// with U+FFFD in its place, not as an empty session.
TEST_P(DamagedSession, MessageShowsWithAReplacementCharacter) {
    const auto [w, h] = GetParam();
    PagesSession s;
    const fs::path dir = s.home() / ".claude" / "projects" / "-work-bad";
    fs::create_directories(dir);
    std::ofstream(dir / "eeee5555-0000-0000-0000-000000000005.jsonl")
        << "{\"type\":\"user\",\"sessionId\":\"eeee5555-0000-0000-0000-000000000005\",\"cwd\":\"/work/bad\","
           "\"timestamp\":\""
        << iso_utc(now_seconds() - 30) << "\",\"message\":{\"role\":\"user\",\"content\":\"Broken \xff byte here\"}}\n";
    s.start(w, h);
    s.open_page(kSessions, "Broken \xEF\xBF\xBD");
    s.keys("Enter");
    s.wait_for("User ");
    const std::string screen = s.settled();
    EXPECT_EQ(screen.find("No messages available"), std::string::npos) << screen;
    expect_golden("damaged_session_" + size(), screen);
    // The message itself, opened whole.
    s.keys("Enter");
    s.wait_for("Message · User");
    EXPECT_NE(s.settled().find("Broken \xEF\xBF\xBD byte here"), std::string::npos) << s.capture();
}

INSTANTIATE_TEST_SUITE_P(Sizes, DamagedSession, ::testing::ValuesIn(kSizes), pane_size_name);

using LongNames = PaneSizes;

// Every question that quotes a name shortens it in its middle: the MCP
// server's and the prompt's delete questions keep their id, the question
// mark and the box's bottom border.
TEST_P(LongNames, McpAndPromptDeleteQuestionsKeepTheIdAndTheQuestion) {
    const auto [w, h] = GetParam();
    PagesSession s;
    const std::string name = "Head" + std::string(5000, 'L') + "Tail";
    db_run(s,
           "INSERT INTO mcp_servers (id, name, server_config, description, enabled_claude) VALUES ('srv', ?, ?, '', 1)",
           name, std::string("{\"command\":\"npx\",\"args\":[]}"));
    db_run(s,
           "INSERT INTO prompts (id, app_type, name, content, description, enabled) VALUES ('pr', 'claude', ?, 'x', "
           "'', 0)",
           name);
    s.start(w, h);
    struct Page {
        int entry;
        const char* shown;
        const char* title;
        const char* id;
    };
    for (const Page& p :
         {Page{2, "MCP Servers", "Delete MCP Server", "(srv)?"}, Page{5, "Prompts", "Delete Prompt", "(pr)?"}}) {
        s.open_page(p.entry, p.shown);
        s.wait_for("HeadLL");
        s.keys("d");
        s.wait_for(p.title);
        const std::string screen = s.settled();
        EXPECT_TRUE(shows(screen, {"LLL…LLL", "LTail'"}));
        EXPECT_NE(screen.find(p.id), std::string::npos) << screen;
        // The box is closed below its text.
        const auto rows = screen_rows(screen);
        const int title_row =
            static_cast<int>(std::find_if(rows.begin(), rows.end(),
                                          [&](const std::string& r) { return r.find(p.title) != std::string::npos; }) -
                             rows.begin());
        const bool closed = std::any_of(rows.begin() + title_row + 1, rows.end() - 1, [](const std::string& r) {
            return r.find("┘") != std::string::npos && r.find("└") != std::string::npos &&
                   r.find("└──────────────────────────┘") == std::string::npos;
        });
        EXPECT_TRUE(closed) << screen;
        expect_borders_hold(screen, h);
        s.keys("Escape");
        s.wait_gone(p.title);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongNames, ::testing::ValuesIn(kSizes), pane_size_name);

// A long current provider name (Latin or CJK) is shortened in the header to
// what the proxy badge and the current app's tab leave: the tab, the badge
// and the "Provider" label stay, the name ends in "…", the row keeps its
// border; a name that fits is whole and leaves the app tabs their room.
TEST(LongNameHeader, TheNameGivesWayAndTheBadgeAndLabelStay) {
    struct Case {
        const char* name;
        std::string stored;
        bool chinese;
        int w, h;
        bool cut; // shortened with "…"
    } cases[] = {
        {"Latin at 120", "Head" + std::string(200, 'N') + "Tail", false, 120, 36, true},
        {"Latin at 80", "Head" + std::string(200, 'N') + "Tail", false, 80, 24, true},
        {"Latin in Chinese at 80", "Head" + std::string(200, 'N') + "Tail", true, 80, 24, true},
        {"CJK at 120", repeated("长", 21), false, 120, 36, false},
        {"CJK at 80", repeated("长", 21), false, 80, 24, true},
        {"words at 80", "Company Relay Backup EU Region Second Account", false, 80, 24, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PagesSession s(c.chinese);
        db_run(s, "UPDATE providers SET name = ? WHERE id = 'packy'", c.stored);
        s.start(c.w, c.h);
        s.wait_for(c.stored.substr(0, 9));
        const std::string header = screen_rows(s.settled())[1];
        EXPECT_NE(header.find(c.chinese ? "  代理: 关  " : "  Proxy: Off  "), std::string::npos) << header;
        EXPECT_NE(header.find(c.chinese ? "供应商: " + c.stored.substr(0, 6) : "Provider: " + c.stored.substr(0, 6)),
                  std::string::npos)
            << header;
        EXPECT_EQ(header.find("…  │") != std::string::npos, c.cut) << header;
        EXPECT_EQ(brindle::cli::tui::terminal::text_width(header), c.w) << header;
        EXPECT_TRUE(header.ends_with("  │")) << header;
        EXPECT_TRUE(header.starts_with("│  brindle claude ")) << header;
        if (!c.cut) {
            EXPECT_NE(header.find(c.stored + "  │"), std::string::npos) << header;
        }
    }
}

// Bidirectional controls in outside text (U+202E and U+202C around a name,
// U+2066..U+2069, U+200F) would reorder the rest of a row on a terminal that
// applies them: none of their bytes reaches the pane, in the list, the
// header and the form, nor the console's own lines.
TEST(BidiControls, NeverReachThePaneNorTheConsolesLines) {
    const std::string hostile =
        "Mallory \u202Egnp.exe\u202C \u2066iso\u2069 \u2067r\u2068x\u200Fy\u200E\u061C\u202A\u202B\u202Dz";
    const char* const controls[] = {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                                    "\u2067", "\u2068", "\u2069", "\u200E", "\u200F", "\u061C"};
    for (auto [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        PagesSession s;
        db_run(s, "UPDATE providers SET name = ? WHERE id = 'packy'", hostile);
        const auto listed = s.run({"provider", "list"});
        EXPECT_NE(listed.out.find("Mallory gnp.exe"), std::string::npos) << listed.out << listed.err;
        s.start(w, h);
        s.open_page(1, "Mallory gnp.exe");
        std::vector<std::string> screens{s.settled()};
        s.keys("e");
        s.wait_for("Edit Provider");
        screens.push_back(s.settled());
        for (const auto& screen : screens)
            for (const char* c : controls) EXPECT_EQ(screen.find(c), std::string::npos) << screen;
        for (const char* c : controls) EXPECT_EQ(listed.out.find(c), std::string::npos) << listed.out;
    }
}

// A stored name whose bytes are not UTF-8 is edited as the table shows it
// (U+FFFD for each bad sequence, spaces kept) and the form saves.
TEST(InvalidUtf8Name, IsEditedAsShownAndSaved) {
    PagesSession s;
    db_run(s, "UPDATE providers SET name = CAST(? AS TEXT) WHERE id = 'packy'", std::string("end\xff\xfe\xe8 tail"));
    s.start(120, 36);
    s.open_page(1, "end\xef\xbf\xbd");
    s.keys("Right");
    s.keys("Down");
    s.keys("e");
    s.wait_for("Edit Provider");
    // An edited form opens on its first row, the name.
    s.keys("Enter");
    s.wait_for("Editing");
    const std::string editing = s.settled();
    EXPECT_NE(editing.find("end\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd tail"), std::string::npos) << editing;
    s.keys("End");
    s.type("!");
    s.keys("Enter");
    s.keys("C-s");
    s.wait_for("Provider edit flow finished.");
    auto db =
        sqlite::Connection::open((s.config() / "brindle.db").string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
    ASSERT_TRUE(db);
    auto st = db->prepare("SELECT name FROM providers WHERE id = 'packy'");
    ASSERT_TRUE(st) << st.error().message;
    auto row = st->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(std::string(st->text_view(0)), "end\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd tail!");
}

// A family of four joined by zero-width joiners: tmux 3.3 keeps at most 21
// bytes of a cluster in a cell and gives it two columns, as the program does;
// the frame stays whole.
TEST(JoinedFamily, KeepsTheFrameWhole) {
    for (auto [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        PagesSession s;
        db_run(s, "UPDATE providers SET name = ? WHERE id = 'packy'", std::string("Fam 👩‍👩‍👧‍👦 end"));
        s.start(w, h);
        s.wait_for("Fam 👩‍👩‍👧");
        s.open_page(1, "🔑 Providers");
        const std::string screen = s.settled();
        expect_borders_hold(screen, h);
        EXPECT_NE(row_holding(screen, "Fam ").find(" end"), std::string::npos) << screen;
    }
}
