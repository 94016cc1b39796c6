// The real brindle in tmux against outside text that a screen could mislead
// with: emoji sequences and marks the terminal draws as one glyph, a name far
// wider than any page, long request details, a session log and a memory file
// that are not UTF-8. What is checked is the pane a user sees.
#include <algorithm>

#include "console/tests/tui/pages_session.h"
#include "cli/tui/buffer.h"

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

INSTANTIATE_TEST_SUITE_P(Sizes, GraphemeClusters, ::testing::Values(std::pair{120, 36}, std::pair{80, 24}),
                         pane_size_name);

using LongName = PaneSizes;

// A name of 5 000 columns: the delete question keeps the id and the
// question mark, the name shortened in its middle, inside the page.
TEST_P(LongName, DeleteQuestionKeepsTheIdAndTheQuestion) {
    const auto [w, h] = GetParam();
    PagesSession s;
    db_run(s, "UPDATE providers SET name = ? WHERE id = 'packy'", "Head" + std::string(5000, 'L') + "Tail");
    db_run(s, "UPDATE providers SET is_current = 0");
    s.start(w, h);
    s.open_menu_entry(1);
    s.wait_for("HeadLL");
    s.keys("Down");
    s.keys("d");
    s.wait_for("Delete Provider");
    const std::string screen = s.settled();
    EXPECT_NE(screen.find("LLL…LLL"), std::string::npos) << screen;
    EXPECT_NE(screen.find("LTail'"), std::string::npos) << screen;
    EXPECT_NE(screen.find("(packy)?"), std::string::npos) << screen;
    expect_borders_hold(screen, h);
    expect_golden("long_name_delete_" + size(), screen);
    s.keys("Escape");
    s.wait_gone("Delete Provider");
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongName, ::testing::Values(std::pair{120, 36}, std::pair{80, 24}), pane_size_name);

using LogDetail = PaneSizes;

// A request's long model, session id and error end in "…" at the pane's edge.
TEST_P(LogDetail, LongValuesEndInAnEllipsis) {
    const auto [w, h] = GetParam();
    PagesSession s;
    db_run(s,
           "UPDATE proxy_request_logs SET model = ?, session_id = ?, error_message = ? WHERE request_id = "
           "'req-0-1'",
           "model-" + std::string(300, 'm') + "-end", "session-" + std::string(300, 's') + "-end",
           "upstream said " + std::string(300, 'e') + " end");
    s.start(w, h);
    s.open_menu_entry(kUsage);
    s.wait_for("Usage Statistics");
    s.keys("L");
    s.wait_for("Usage Details");
    s.keys("Tab Tab");
    s.wait_for("request logs");
    s.keys("Down Enter");
    s.wait_for("Usage Log Detail");
    const std::string screen = s.settled();
    for (const char* head : {"model-mmm", "session-sss", "upstream said eee"}) {
        const auto at = screen.find(head);
        if (at == std::string::npos) continue; // a short pane shows fewer rows
        const std::string row = screen.substr(at, screen.find('\n', at) - at);
        EXPECT_NE(row.find("…│"), std::string::npos) << row;
    }
    EXPECT_NE(screen.find("model-mmm"), std::string::npos) << screen;
    expect_borders_hold(screen, h);
    expect_golden("log_detail_long_" + size(), screen);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogDetail, ::testing::Values(std::pair{120, 36}, std::pair{80, 24}), pane_size_name);

using TinyPanes = PaneSizes;

// On small screens a hint row is cut between words and ends in "…", and the
// provider table's header cells stay apart.
TEST_P(TinyPanes, HintsAndHeadersAreCutWhole) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.open_menu_entry(1);
    s.wait_for("Enter=");
    const std::string screen = s.settled();
    EXPECT_EQ(screen.find("NameAPI"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("NamAPI"), std::string::npos) << screen;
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
    s.open_menu_entry(kSessions);
    s.wait_for("Broken \xEF\xBF\xBD");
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

INSTANTIATE_TEST_SUITE_P(Sizes, DamagedSession, ::testing::Values(std::pair{120, 36}, std::pair{80, 24}),
                         pane_size_name);
