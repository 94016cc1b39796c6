// The real brindle in tmux at 120×36 and 80×24: the provider form's titles,
// hint row, template block and usage-query page frame; the one-choice
// pickers with their keys on top; the Managed Accounts details; the pages'
// first range, the failover queue without a selected row and the texts of
// the confirmations that name what they change.
#include "console/tests/tui/pages_session.h"
#include "console/tests/tui/screen_text.h"

using namespace pages_tmux;

namespace {

// The row that holds `text`, or -1.
int row_with(const std::string& screen, const std::string& text) {
    const auto rows = screen_rows(screen);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

// The width in cells of the box whose top border carries `title`.
int box_width(const std::string& screen, const std::string& title) {
    const auto rows = screen_rows(screen);
    const int r = row_with(screen, title);
    if (r < 0) return -1;
    const std::string& row = rows[static_cast<std::size_t>(r)];
    const auto left = row.rfind("┌", row.find(title));
    const auto right = row.find("┐", row.find(title));
    if (left == std::string::npos || right == std::string::npos) return -1;
    int cells = 0;
    for (std::size_t i = left; i <= right; ++i)
        if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++cells;
    return cells;
}

// Two signed-in ChatGPT accounts in the session's store, the second
// ("acc-2", signed in at 50) the default.
void write_accounts(const PagesSession& s, const std::string& first_id, const std::string& first_email,
                    int first_signed_in, const std::string& default_email) {
    std::ofstream(s.config() / "codex_oauth_auth.json")
        << R"({"version":1,"default_account_id":"acc-2","accounts":{")" << first_id << R"(":{"account_id":")"
        << first_id << R"(","email":")" << first_email << R"(","refresh_token":"rt-1","authenticated_at":)"
        << first_signed_in << R"(},"acc-2":{"account_id":"acc-2","email":")" << default_email
        << R"(","refresh_token":"rt-2","authenticated_at":50}}})";
}

// The Managed Accounts page: the first row of Settings.
void open_accounts(PagesSession& s) {
    s.open_page(kSettings, "Visible Apps Mode");
    s.keys("Enter");
    s.wait_for("Account Details");
}

} // namespace

// Add mode: "Add Provider", the keys in the form's order (Tab, Ctrl+S, Esc,
// then those of the focused pane), the bordered "Templates" block. Edit mode:
// "Edit Provider: <name>" and no template block. The usage-query page: its
// title with the name trimmed, and no template block above its hint row.
TEST(ProviderFormFramesInTmux, AddEditAndUsageQueryPagesAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        s.start(size.first, size.second);
        s.open_page(1, "PackyCode");
        s.settled();
        s.keys("a");
        s.wait_for("┌Add Provider");
        // The first form of a fresh home comes with the Common Config notice
        // over it, which the driver acknowledges.
        s.wait_for("About Common Config");
        s.answer_question_shown();
        s.wait_gone("About Common Config");
        const std::string add = s.settled();
        EXPECT_EQ(add.find("Add Provider ·"), std::string::npos) << add;
        // At 80 columns the pane's keys give way to "?=more" (the help lists them).
        EXPECT_NE(add.find(size.first >= 120 ? "Tab=next pane  Ctrl+S=save  Esc=close  ←→=select  Enter=apply"
                                             : "Tab=next pane  Ctrl+S=save  Esc=close"),
                  std::string::npos)
            << add;
        const int templates = row_with(add, "┌Templates");
        ASSERT_GE(templates, 0) << add;
        EXPECT_NE(screen_rows(add)[static_cast<std::size_t>(templates + 1)].find(" Custom "), std::string::npos) << add;
        expect_golden("form_frame_add_" + size_name(size), add);
        s.keys("Escape");
        s.wait_gone("┌Add Provider");

        // The provider's name gets blanks around it; the titles show it trimmed.
        s.keys("Down e");
        s.wait_for("Edit Provider: PackyCode");
        const std::string edit = s.settled();
        EXPECT_EQ(edit.find("┌Templates"), std::string::npos) << edit;
        EXPECT_NE(edit.find(size.first >= 120 ? "Tab=next pane  Ctrl+S=save  Esc=close  ↑↓=select  Enter=edit"
                                              : "Tab=next pane  Ctrl+S=save  Esc=close"),
                  std::string::npos)
            << edit;
        expect_golden("form_frame_edit_" + size_name(size), edit);
        s.keys("Enter");
        s.keys("Home");
        s.type("  ");
        s.keys("End");
        s.type("  ");
        s.keys("Enter");
        s.wait_for("│  PackyCode  "); // the input strip holds the blanks
        s.open_row(30);
        s.wait_for("Configure Usage Query");
        s.keys("Enter");
        s.keys("Enter");
        s.wait_for("Script writing");
        const std::string usage = s.settled();
        // The title names the provider as typed, blanks and all.
        EXPECT_NE(usage.find("┌Configure Usage Query -   PackyCode  ─"), std::string::npos) << usage;
        EXPECT_EQ(usage.find("┌Templates"), std::string::npos) << usage;
        const int title = row_with(usage, "Configure Usage Query -   PackyCode");
        EXPECT_NE(screen_rows(usage)[static_cast<std::size_t>(title + 1)].find("Tab=next pane"), std::string::npos)
            << "the hint row is the first inner row\n"
            << usage;
        expect_golden("form_frame_usage_" + size_name(size), usage);
    }
}

// The Test picker is 50 × 8, the Managed Accounts actions 48 × 8, both with
// their keys on the first inner row and the list one row below.
TEST(PickersInTmux, TestAndAccountActionPickersHaveTheirKeysOnTop) {
    for (auto size : kSizes) {
        PagesSession s;
        write_accounts(s, "acc-1", "alice@example.com", 100, "bob@example.com");
        s.start(size.first, size.second);
        s.open_page(1, "PackyCode");
        s.keys("t");
        s.wait_for("↑↓=select  Enter=apply  Esc=close");
        const std::string test = s.settled();
        EXPECT_EQ(box_width(test, "┌Test─"), 50) << test;
        const int hints = row_with(test, "↑↓=select  Enter=apply  Esc=close");
        EXPECT_EQ(row_with(test, "┌Test─"), hints - 1) << test;
        EXPECT_EQ(row_with(test, "speedtest"), hints + 2) << test;
        EXPECT_EQ(row_with(test, "stream check"), hints + 3) << test;
        expect_golden("picker_test_" + size_name(size), test);
        s.keys("Escape");

        open_accounts(s);
        s.wait_for("2 accounts");
        s.keys("Enter");
        s.wait_for("set default");
        const std::string actions = s.settled();
        const int title = row_with(actions, "┌bob@example.com─");
        ASSERT_GE(title, 0) << actions;
        EXPECT_EQ(box_width(actions, "┌bob@example.com─"), 48) << actions;
        EXPECT_NE(screen_rows(actions)[static_cast<std::size_t>(title + 1)].find("↑↓=select"), std::string::npos)
            << actions;
        EXPECT_EQ(row_with(actions, "set default"), title + 3) << actions;
        expect_golden("picker_account_actions_" + size_name(size), actions);
        s.keys("Escape");

        // The backups' list takes 90 % of the content area: its rows carry long names.
        s.setup({"config", "backup"});
        s.open_page(kConfig, "Restore Config");
        const int content = box_width(s.settled(), "┌Configuration");
        s.open_row(5);
        s.wait_for("Select Backup (Enter to restore)");
        const std::string backups = s.settled();
        EXPECT_EQ(box_width(backups, "┌Select Backup"), content * 9 / 10) << backups;
        const int top = row_with(backups, "┌Select Backup");
        EXPECT_EQ(row_with(backups, "Enter=restore  Esc=cancel"), top + 1) << backups;
        EXPECT_EQ(row_with(backups, "(backup_"), top + 3) << backups;
    }
}

// With accounts the details name the service, the default account, the
// count, the id and the sign-in time; without, the default, "0 accounts"
// and that nobody is signed in.
TEST(ManagedAccountsInTmux, DetailsPanelWithAndWithoutAccountsAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        s.start(size.first, size.second);
        open_accounts(s);
        s.wait_for("not authenticated");
        const std::string none = s.settled();
        for (const char* text :
             {"Default Account ", ": None", "Account ", ": 0 accounts", "Status ", ": Not authenticated"})
            EXPECT_NE(none.find(text), std::string::npos) << text << "\n" << none;
        expect_golden("pages_accounts_none_" + size_name(size), none);
        s.stop();

        write_accounts(s, "acc-1", "alice@example.com", 0, "bob@example.com");
        s.start(size.first, size.second);
        open_accounts(s);
        s.wait_for("2 accounts");
        const std::string two = s.settled();
        // A narrow panel wraps a line whose value does not fit beside its label.
        for (const char* text : {" Service", ": ChatGPT", ": bob@example.com", ": 2 accounts", " Account ID"})
            EXPECT_NE(two.find(text), std::string::npos) << text << "\n" << two;
        if (size.first >= 120) {
            EXPECT_NE(two.find("Authenticated At: 19"), std::string::npos) << two;
        }
        expect_golden("pages_accounts_details_" + size_name(size), two);
    }
}

// A default account's long e-mail is cut shorter than the others' so that
// its " default " badge fits the list whole; the other e-mail is cut to the
// row, and the second line's id gives way before "ChatGPT · Authenticated".
TEST(ManagedAccountsInTmux, ALongDefaultEmailIsCutSoItsBadgeFitsAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        write_accounts(s, "acc-1-with-a-long-id", "another.rather.long.address.of.someone@example-company.com", 0,
                       "a.very.long.address.for.the.default@example-company.com");
        s.start(size.first, size.second);
        open_accounts(s);
        s.wait_for("2 accounts");
        const std::string screen = s.settled();
        const auto rows = screen_rows(screen);
        // Without colours every row starts with the selection symbol's column.
        const int def = row_with(screen, "➤ ✓  a.v");
        ASSERT_GE(def, 0) << screen;
        const std::string& row = rows[static_cast<std::size_t>(def)];
        // The badge's word whole (at 80 columns the e-mail keeps its least
        // four cells and the badge's closing space meets the border).
        const auto badge = row.find(size.first >= 120 ? "…   default  │" : "…   default");
        EXPECT_NE(badge, std::string::npos) << row;
        const int other = row_with(screen, "     another.");
        ASSERT_GE(other, 0) << screen;
        EXPECT_NE(rows[static_cast<std::size_t>(other)].find("… │"), std::string::npos)
            << rows[static_cast<std::size_t>(other)];
        EXPECT_NE(rows[static_cast<std::size_t>(def + 1)].find(size.first >= 120 ? "ChatGPT · Authenticated · ID"
                                                                                 : "ChatGPT · A"),
                  std::string::npos)
            << rows[static_cast<std::size_t>(def + 1)];
    }
}

// The Usage page opens on the last 7 days; `f` on a list whose filter hides
// every row still opens the failover queue, on its first row; a provider
// without an address shows "N/A".
TEST(PagesInTmux, UsageRangeFailoverWithoutSelectionAndMissingUrlAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        tmux_test::sh("sqlite3 " + quote((s.config() / "brindle.db").string()) + " " +
                      quote("INSERT INTO providers (id, app_type, name, settings_config, meta, sort_index) VALUES "
                            "('bare', 'claude', 'Bare', '{\"env\":{}}', '{}', 5);"));
        s.start(size.first, size.second);
        s.open_page(kUsage, "Usage");
        s.settled();
        EXPECT_NE(s.capture().find("7d · 14 requests"), std::string::npos) << s.capture();
        s.open_page(1, "PackyCode");
        const int bare = row_with(s.settled(), "Bare");
        ASSERT_GE(bare, 0) << s.capture();
        EXPECT_NE(screen_rows(s.capture())[static_cast<std::size_t>(bare)].find("N/A"), std::string::npos)
            << s.capture();
        s.keys("/");
        s.type("nothing-matches");
        s.keys("Enter");
        // The header still names the current provider; the table is its header alone.
        s.wait_gone("Bare");
        const std::string none = s.settled();
        const int head = row_with(none, "API URL");
        ASSERT_GE(head, 0) << none;
        const auto shown = screen_rows(none);
        for (std::size_t y = static_cast<std::size_t>(head) + 1; y < shown.size(); ++y)
            EXPECT_EQ(shown[y].find("PackyCode"), std::string::npos) << none;
        EXPECT_EQ(none.find("No providers"), std::string::npos) << none;
        s.keys("f");
        s.wait_for("Failover Queue");
        const std::string queue = s.settled();
        const int header = row_with(queue, "Queue    Name");
        ASSERT_GE(header, 0) << queue;
        EXPECT_NE(screen_rows(queue)[static_cast<std::size_t>(header + 1)].find("➤"), std::string::npos)
            << "the cursor is on row 0\n"
            << queue;
    }
}

// The skill-import box names each skill as its SKILL.md does (as `skills
// scan-unmanaged` prints it) and wraps its intro; the VS Code question names
// the file it writes; the provider's details offer no `o`.
TEST(TextsInTmux, ImportBoxVsCodeQuestionAndDetailKeysAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        const fs::path skill = s.home() / ".claude" / "skills" / "pdf-kit";
        fs::create_directories(skill);
        std::ofstream(skill / "SKILL.md") << "---\nname: PDF Toolkit\ndescription: Reads PDFs\n---\nBody\n";
        EXPECT_NE(s.run({"skills", "scan-unmanaged"}).out.find("PDF Toolkit"), std::string::npos);
        s.start(size.first, size.second);
        s.open_page(3, "🧩 Skills");
        s.keys("i");
        s.wait_for("Import Existing Skills");
        s.wait_for("PDF Toolkit");
        const std::string box = s.settled();
        EXPECT_NE(box.find("management."), std::string::npos) << "the intro is whole\n" << box;
        EXPECT_EQ(box.find("pdf-kit "), std::string::npos) << "the folder is not the name\n" << box;
        expect_golden("overlay_skill_import_" + size_name(size), box);
        s.keys("Escape");
        s.wait_gone("Import Existing Skills");

        s.open_page(kSettings, "Visible Apps Mode");
        s.open_row(6);
        s.wait_for("Enable Claude Code for VSCode integration?");
        s.wait_for("primaryApiKey=\"any\"");
        const std::string question = s.settled();
        // The path wraps inside the box and reads whole there.
        EXPECT_TRUE(
            brindle::cli::tui::testing::box_shows(question, "Confirm", (s.home() / ".claude" / "config.json").string()))
            << question;
        EXPECT_EQ(question.find("~/.claude"), std::string::npos) << question;
        s.keys("Escape");
        s.wait_gone("Enable Claude Code");

        s.open_page(1, "PackyCode");
        s.keys("Enter");
        s.wait_for("Provider Detail");
        // Its keys: no temporary launch is offered here, where none can start.
        const std::string detail = s.settled();
        EXPECT_EQ(detail.find("o=launch temp"), std::string::npos) << detail;
        if (size.first >= 120) {
            EXPECT_NE(detail.find("f=manage failover"), std::string::npos) << detail;
        }
    }
}
