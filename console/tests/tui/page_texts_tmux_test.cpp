// The real brindle in tmux: what the provider form's value column and input
// strip say, the MCP environment overlays, moving between the Sessions
// page's panes, and the daily memory of OpenClaw's workspace.
#include <algorithm>

#include "console/tests/tui/pages_session.h"

using namespace pages_tmux;
namespace fs = std::filesystem;

namespace {

// Moves the form's selection down until the input strip shows `text`.
bool select_row_showing(PagesSession& s, const std::string& text) {
    for (int i = 0; i < 30; ++i) {
        if (s.settled().find(text) != std::string::npos) return true;
        s.keys("Down");
    }
    ADD_FAILURE() << "no row shows " << text << "\n" << s.capture();
    return false;
}

} // namespace

using ProviderFormTexts = PaneSizes;

// A new Claude provider: empty texts read "N/A", switches "[ ]", the snippet
// and usage rows "open"; the strip says what the selected row sets.
TEST_P(ProviderFormTexts, ValueColumnAndInputStrip) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.open_page(1, "PackyCode");
    s.keys("a");
    s.wait_for("Add Provider");
    const std::string form = s.settled();
    expect_golden("form_values_add_" + size(), form);
    EXPECT_NE(row_holding(form, "Website UR").find("N/A"), std::string::npos) << form;
    EXPECT_EQ(form.find("[ ] off"), std::string::npos) << form;
    s.keys("Tab");
    ASSERT_TRUE(select_row_showing(s, "Press Enter to conf"));
    // At 80 columns the value keeps its 10 cells: "Configure…".
    EXPECT_NE(row_holding(s.capture(), "Claude Mod").find("Configure"), std::string::npos) << s.capture();
    s.keys("Down");
    ASSERT_TRUE(select_row_showing(s, "attribution.commit/p"));
    EXPECT_NE(row_holding(s.capture(), "Hide AI At").find("[ ]"), std::string::npos) << s.capture();
    s.keys("Space");
    s.wait_for("[✓]");
    EXPECT_NE(row_holding(s.capture(), "Hide AI At").find("[✓]"), std::string::npos) << s.capture();
    ASSERT_TRUE(select_row_showing(s, "apply_common_config"));
    const std::string strip = s.settled();
    EXPECT_NE(row_holding(strip, "Common Con").find("open"), std::string::npos) << strip;
    expect_golden("form_values_strip_" + size(), strip);
    s.keys("Down");
    EXPECT_NE(row_holding(s.settled(), "Usage Query").find("open"), std::string::npos) << s.capture();
}

// The stored key is masked the one way on the detail page and in the form.
TEST_P(ProviderFormTexts, KeyIsMaskedAlikeOnDetailAndForm) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.open_page(1, "PackyCode");
    for (int i = 0; i < 4 && s.settled().find("ID: packy") == std::string::npos; ++i)
        s.keys(i == 0 ? "Enter" : "Escape Down Enter");
    s.wait_for("ID: packy");
    EXPECT_NE(row_holding(s.settled(), "API Key").find("sk-packy..."), std::string::npos) << s.capture();
    s.keys("e");
    s.wait_for("Edit Provider");
    const std::string form = s.settled();
    // A 10-cell value column at 80 columns ends the masked key in "…".
    EXPECT_NE(row_holding(form, "API Key").find(w >= 120 ? "sk-packy..." : "sk-packy."), std::string::npos) << form;
    EXPECT_TRUE(hides(form, {"secret-0123456789", "[redacted]\n"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProviderFormTexts, ::testing::ValuesIn(kSizes), pane_size_name);

using McpEnvOverlays = PaneSizes;

// "MCP Env": its keys on the first row, the list one row down; "Add Env
// Entry" and "Edit Env Entry": keys on the first row, boxes titled Key and
// Value.
TEST_P(McpEnvOverlays, HintsOnTopAndTitledBoxes) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.open_page(2, "MCP");
    s.keys("a");
    s.wait_for("Add MCP Server");
    // Fields: ID, Name, Transport, Command, Args, Env.
    s.keys("Tab");
    s.press("Down", 5);
    s.settled();
    s.keys("Enter");
    s.wait_for("MCP Env");
    std::string screen = s.settled();
    auto rows = screen_rows(screen);
    const auto title =
        std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.find("┌MCP Env") != std::string::npos; });
    ASSERT_NE(title, rows.end()) << screen;
    EXPECT_NE((title + 1)->find("↑↓=select"), std::string::npos) << screen;
    EXPECT_NE((title + 1)->find("a=add"), std::string::npos) << screen;
    EXPECT_NE(screen.find("No env entries yet. Press a to add one."), std::string::npos) << screen;
    expect_golden("mcp_env_empty_" + size(), screen);

    s.keys("a");
    s.wait_for("Add Env Entry");
    s.type("API_BASE");
    s.keys("Tab");
    s.type("https://x.example");
    screen = s.settled();
    rows = screen_rows(screen);
    const auto add = std::find_if(rows.begin(), rows.end(),
                                  [](const auto& r) { return r.find("Add Env Entry") != std::string::npos; });
    ASSERT_NE(add, rows.end()) << screen;
    EXPECT_NE((add + 1)->find("Tab=select  Enter=apply  Esc=cancel"), std::string::npos) << screen;
    EXPECT_NE((add + 2)->find("┌ Key "), std::string::npos) << screen;
    EXPECT_NE((add + 5)->find("┌ Value "), std::string::npos) << screen;
    s.keys("Enter");
    s.wait_for("API_BASE = https://x.example");
    // The list sits one row below the keys, the entry selected.
    screen = s.settled();
    rows = screen_rows(screen);
    const auto list =
        std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.find("┌MCP Env") != std::string::npos; });
    ASSERT_NE(list, rows.end());
    EXPECT_NE((list + 3)->find("API_BASE = https://x.example"), std::string::npos) << screen;
    expect_golden("mcp_env_list_" + size(), screen);
    s.keys("Enter");
    s.wait_for("Edit Env Entry");
    expect_golden("mcp_env_edit_" + size(), s.settled());
    s.keys("Escape");
    s.wait_for("┌MCP Env");
    s.keys("BSpace");
    s.wait_for("No env entries yet");
}

INSTANTIATE_TEST_SUITE_P(Sizes, McpEnvOverlays, ::testing::ValuesIn(kSizes), pane_size_name);

using SessionPanes = PaneSizes;

// Right and l open the selected session's messages, Left and h go back to
// the list, and from the list to the menu.
TEST_P(SessionPanes, ArrowsAndVimKeysMoveBetweenListAndMessages) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.open_page(kSessions, "2 sessions");
    EXPECT_NE(s.settled().find("←→/h/l=switch panel"), std::string::npos) << s.capture();
    auto message_selected = [&] { return row_holding(s.settled(), "User ").find("➤") != std::string::npos; };
    for (const char* right : {"Right", "l"}) {
        for (const char* left : {"Left", "h"}) {
            SCOPED_TRACE(std::string(right) + " then " + left);
            s.keys(right);
            s.wait_for("User ");
            EXPECT_TRUE(message_selected()) << s.capture();
            s.keys(left);
            EXPECT_FALSE(message_selected()) << s.capture();
            // Still on the page's list: its keys stay shown.
            EXPECT_NE(s.settled().find("switch panel"), std::string::npos) << s.capture();
        }
    }
    s.keys("Right");
    EXPECT_TRUE(message_selected());
    const std::string focused = s.settled();
    expect_golden("sessions_messages_focused_" + size(), focused);
    // The message's text keeps its column where the role, the text's 70 %
    // and a full time do not fit: the time gives way, its year first (at
    // 120 columns), then the whole column (at 80).
    const std::string user = row_holding(focused, "User ");
    EXPECT_NE(user.find("Explain"), std::string::npos) << focused;
    if (w >= 120) {
        EXPECT_NE(masked(user).find("##/## ##:##"), std::string::npos) << focused;
    }
    s.keys("h h");
    s.wait_gone("switch panel");
    // From the menu, Right comes back to the list.
    s.keys("l");
    s.wait_for("switch panel");
    EXPECT_FALSE(message_selected()) << s.capture();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SessionPanes, ::testing::ValuesIn(kSizes), pane_size_name);

using DailyMemory = PaneSizes;

// The first daily entry wraps in the Workspace Files page's daily box; a
// file that is not UTF-8 shows its text with U+FFFD, and opening it to edit
// says why it cannot be.
TEST_P(DailyMemory, FirstEntryWrapsAndDamagedFileIsReadable) {
    const auto [w, h] = GetParam();
    const auto session = session_in_tmp();
    PagesSession& s = *session;
    const fs::path memory = s.home() / ".openclaw" / "workspace" / "memory";
    fs::create_directories(memory);
    std::ofstream(s.home() / ".openclaw" / "openclaw.json") << "{\n  models: { mode: 'merge', providers: {} },\n}\n";
    std::ofstream(memory / "2025-02-01.md")
        << "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa "
           "quebec romeo sierra tango uniform";
    std::ofstream(memory / "2025-01-31.md") << "Damaged \xfe\xff notes";
    s.start(w, h);
    s.keys("[");
    s.wait_for("Workspace Files");
    s.open_page(3, "AGENTS.md");
    s.press("Down", 9);
    const std::string ws = s.settled();
    // The folders are shown whole, wrapped where the page is narrow; there
    // the box has no room left for the whole entry.
    EXPECT_EQ(ws.find("…/"), std::string::npos) << "a path shortened from the front:\n" << ws;
    if (w >= 120) {
        EXPECT_NE(ws.find("ta..."), std::string::npos) << "the entry is wrapped, not cut:\n" << ws;
    }
    expect_golden("daily_box_wrapped_" + size(), same_folder(ws, s));
    s.keys("Enter");
    s.wait_for("2025-01-31.md");
    const std::string list = s.settled();
    EXPECT_NE(list.find("Damaged \xEF\xBF\xBD\xEF\xBF\xBD notes"), std::string::npos) << list;
    expect_golden("daily_list_damaged_" + size(), same_folder(list, s));
    s.keys("Down Enter");
    s.wait_for("valid UTF-8");
}

INSTANTIATE_TEST_SUITE_P(Sizes, DailyMemory, ::testing::ValuesIn(kSizes), pane_size_name);
