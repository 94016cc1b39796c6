// What the failover queue, the live-configuration conflicts, the
// confirmations and the skills pages show, drawn from an App whose records
// are given directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/base/i18n.h"
#include "cli/tui/navigation/app.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/pages/provider_actions.h"
#include "cli/tui/frame/views.h"
#include "console/tests/tui/screen_text.h"
#include "services/speedtest/speedtest.h"
#include "testing/http_server.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::terminal::Buffer, brindle::cli::tui::terminal::KeyCode,
    brindle::cli::tui::terminal::text_width;
using brindle::cli::tui::testing::screen_text;
using brindle::cli::tui::testing::shows;
using Kind = navigation::Overlay::Kind;

namespace {

using brindle::cli::tui::terminal::Buffer;

// Each test gets its own App and UiData, changes their records directly and calls screen() again
// to see the effect, so one test can walk through several states. Most texts are compared in
// English and literally.
class OverlayTexts : public ::testing::Test {
protected:
    // The language is set through a free function, not on the App, so a choice made by one test
    // would carry into the next. Setting it here keeps the literal English expectations
    // independent of test order.
    void SetUp() override {
        (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
        // ent() dereferences app_.entities without a check, so the records must be in place before
        // a test body runs. The app type matches the one app_ is built with.
        auto ent = std::make_shared<work::EntityData>();
        ent->app = core::AppType::Claude;
        app_.entities = ent;
    }
    // A reference into the records the App itself holds: what a test assigns here is what the next
    // screen() draws from.
    work::EntityData& ent() { return *app_.entities; }
    // Draws into a new buffer on each call, so nothing from an earlier drawing can satisfy a later
    // search. A width and height other than 120×36 are passed by tests that check wrapping.
    std::string screen(int w = 120, int h = 36) {
        Buffer b(w, h);
        frame::draw(b, app_, data_);
        return screen_text(b);
    }
    navigation::App app_{core::AppType::Claude, brindle::cli::tui::testing::test_table()};
    data::UiData data_;
};

// `sort` counts from 0 and may be empty, while `queued` alone decides membership of the failover
// queue. A provider can therefore have a sort index and still stand outside the queue.
core::Provider provider(std::string id, std::string name, bool queued, std::optional<std::size_t> sort) {
    core::Provider p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.in_failover_queue = queued;
    p.sort_index = sort;
    return p;
}

} // namespace

TEST_F(OverlayTexts, TheFailoverQueueShowsItsStateTheQueueAndWhatItMeans) {
    test_overlay(app_).kind = Kind::FailoverQueue;
    test_overlay(app_).title = "Failover Queue";
    auto shown = screen();
    EXPECT_NE(shown.find("No providers configured."), std::string::npos) << shown;
    // No managed session routes the app: f is not offered and the box says
    // what to do instead.
    EXPECT_NE(shown.find("Automatic failover: not available"), std::string::npos) << shown;
    // The sentence may be wrapped inside the box, and a plain find over the screen would miss it
    // where it runs over a row's end. box_shows is given the box's title as well as the text.
    EXPECT_TRUE(brindle::cli::tui::testing::box_shows(
        shown, "Failover Queue",
        "Failover needs a background proxy session (not in this build): switch providers by hand."))
        << shown;
    EXPECT_EQ(shown.find("enable/disable"), std::string::npos) << shown;

    // Alpha and Gamma are queued at sort indexes 0 and 2, with Beta between them left out. The
    // screen must hold #1 and #2, whereas sort index plus one would number the two queued
    // providers #1 and #3.
    ent().providers = {provider("a", "Alpha", true, 0), provider("b", "Beta", false, 1),
                       provider("c", "Gamma", true, 2)};
    // Together with the providers above, this flag turns the box from its \"not available\" state
    // to the enabled one, in which the f key is offered.
    data_.proxy.failover = true;
    shown = screen();
    EXPECT_TRUE(
        shows(shown, {"Automatic failover: enabled", "Auto failover uses only checked providers, in queue order."}));
    EXPECT_NE(shown.find("enable/disable"), std::string::npos) << shown; // f turns it off
    // These are searched over the whole screen, so the loop proves that each text is present, not
    // that a number stands beside a particular name.
    for (const char* cell : {"Queue", "API URL", "#1", "#2", "Alpha", "Gamma"})
        EXPECT_NE(shown.find(cell), std::string::npos) << cell << "\n" << shown;
}

TEST_F(OverlayTexts, ConflictsListWhatFitsAndCountTheRest) {
    test_overlay(app_).kind = Kind::LiveConfigConflict;
    test_overlay(app_).title = "Live configuration conflicts";
    // A conflict takes three consecutive lines: what it is about, the local value and brindle's
    // value. Six conflicts make 18 lines, and the box has to keep each group of three together
    // when it decides what fits.
    for (int i = 0; i < 6; ++i) {
        test_overlay(app_).lines.push_back("claude env KEY_" + std::to_string(i));
        test_overlay(app_).lines.push_back("local: l" + std::to_string(i));
        test_overlay(app_).lines.push_back("brindle: b" + std::to_string(i));
    }
    const auto shown = screen();
    // \"local: l1\" belongs to the second conflict, so finding it shows that the list goes beyond
    // the first one.
    EXPECT_TRUE(
        shows(shown, {"Choose which values should be written before brindle", "claude env KEY_0", "local: l1"}));
    EXPECT_EQ(shown.find("KEY_2"), std::string::npos) << "a 20-row box lists two";
    // The remainder is counted in conflicts, not lines: 6 given less 2 listed leaves 4, though 12
    // lines are left out.
    EXPECT_NE(shown.find("... and 4 more conflict(s)"), std::string::npos) << shown;
}

TEST(ConfirmHints, EachKindOfQuestionOffersItsKeys) {
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    using A = navigation::ConfirmAction;
    // Whole strings are compared, so the two spaces between hints and the order of the keys are
    // part of the expectation. Notice offers both Enter and Esc, while the two other notices name
    // Enter alone.
    const std::pair<A, std::string> cases[] = {
        {A::VisibleAppsDetected, "Enter use auto  N keep current  Esc keep current"},
        {A::VisibleAppsManual, "Enter switch to manual  Esc cancel"},
        {A::Notice, "Enter close  Esc close"},
        {A::CommonConfigNotice, "Enter close"},
        {A::UsageQueryNotice, "Enter close"},
        {A::CancelChatGptLogin, "Enter cancel login  Esc keep waiting"},
        {A::UnsavedForm, "Enter save & exit  N exit w/o save  Esc cancel"},
        {A::DeleteProvider, "Enter confirm  Esc cancel"},
    };
    for (const auto& [action, hint] : cases) EXPECT_EQ(frame::dialogs::confirm_hint(action), hint);
}

TEST_F(OverlayTexts, SkillsPagesCountAppsAndNameTheirColumns) {
    core::InstalledSkill pdf;
    pdf.id = "pdf";
    // Two spaces rather than an empty string: a name made of blanks has to count as missing, so
    // that the list falls back to the directory.
    pdf.name = "  ";
    pdf.directory = "pdf-tools";
    pdf.apps.claude = true;
    pdf.apps.codex = true;
    pdf.description = "Reads PDFs";
    pdf.repo_owner = "acme";
    pdf.repo_name = "tools";
    core::InstalledSkill notes;
    notes.id = "notes";
    notes.name = "Notes";
    notes.directory = "notes";
    notes.apps.claude = true;
    // The list receives copies, so changing `pdf` afterwards would not reach the screen; the
    // longer description further down is written through ent().skills[0]. The counts follow from
    // the flags: Claude is set on both skills, giving 2, and Codex on one, giving 1.
    ent().skills = {pdf, notes};
    app_.navigate({navigation::RouteKind::Skills});
    auto shown = screen();
    EXPECT_NE(shown.find("Installed · Claude: 2 · Codex: 1 · Gemini: 0 · OpenCode: 0 · Hermes: 0"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("pdf-tools"), std::string::npos) << "a blank name shows the directory\n" << shown;
    for (const char* col : {"claude", "codex", "gemini", "opencode", "hermes"})
        EXPECT_NE(shown.find(col), std::string::npos) << col;

    // The skill's id is \"pdf\" and its directory \"pdf-tools\", so this key can match only the
    // directory, and only if letter case is ignored.
    app_.navigate({navigation::RouteKind::SkillDetail, "PDF-TOOLS"});
    shown = screen();
    for (const char* line : {"Directory: pdf-tools", "Enabled: Claude, Codex", "Repo: acme/tools", "Reads PDFs"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    // A description longer than the pane wraps at its spaces: its last word shows.
    ent().skills[0].description =
        "Reads PDFs, splits them into pages, extracts their tables and text, and keeps the layout of every "
        "page it reads so that nothing of a long document is lost on the way";
    // The detail route is still open; drawing again is enough to pick up the changed description.
    shown = screen();
    EXPECT_NE(shown.find("lost on the way"), std::string::npos) << shown;
    // A key that matches no skill must still draw a page, with a message in place of the details.
    app_.navigate({navigation::RouteKind::SkillDetail, "gone"});
    EXPECT_NE(screen().find("Skill not found."), std::string::npos);

    app_.navigate({navigation::RouteKind::SkillsRepos});
    shown = screen();
    EXPECT_NE(shown.find("No skill repositories configured. Press a to add."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Skill discovery loads results from the repositories enabled here."), std::string::npos);
    app_.navigate({navigation::RouteKind::SkillsDiscover});
    shown = screen();
    EXPECT_NE(shown.find("Discover Skills — all"), std::string::npos) << shown;
}

TEST_F(OverlayTexts, TheUpdateBoxShowsBothVersionsAndItsTwoButtons) {
    // Restores the same starting state before each answer is tried. The old overlay is dismissed
    // first because a key press may have closed it or moved its selection.
    auto open = [&] {
        app_.dismiss_overlay();
        test_overlay(app_).kind = Kind::UpdateAvailable;
        test_overlay(app_).title = "Update Available";
        // The current version is given without a \"v\" and the latest with one, yet the screen
        // must read v5.1.0 and v5.9.0: the prefix is added where it is missing and not doubled
        // where it is present.
        test_overlay(app_).lines = {"5.1.0", "v5.9.0"};
        // What the box displays comes from `lines`, while the version handed on with the download
        // action is checked against this value.
        test_overlay(app_).args = {"v5.9.0"};
        // Selection 0 is the Update button, so Enter straight after opening starts the download
        // and one Right moves to Cancel.
        test_overlay(app_).selected = 0;
    };
    open();
    const auto shown = screen();
    for (const char* part : {"Current: v5.1.0  →  Latest: v5.9.0", "[ Update ]", "[ Cancel ]", "←→ select"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
    auto a = app_.handle_key(data_, {KeyCode::Enter});
    EXPECT_EQ(a.kind, navigation::ActionKind::StartUpdateDownload);
    EXPECT_EQ(a.args, std::vector<std::string>{"v5.9.0"});
    open();
    (void)app_.handle_key(data_, {KeyCode::Right});
    a = app_.handle_key(data_, {KeyCode::Enter});
    EXPECT_EQ(a.kind, navigation::ActionKind::None) << "Cancel downloads nothing";
    // Cancel returns no action but still has to close the box, which the action's kind alone would
    // not show.
    EXPECT_EQ(app_.overlay().kind, Kind::None);
    // Only Esc closes it without an answer; q is no key of this box.
    open();
    (void)app_.handle_key(data_, {KeyCode::Char, U'q'});
    EXPECT_EQ(app_.overlay().kind, Kind::UpdateAvailable);
    (void)app_.handle_key(data_, {KeyCode::Esc});
    EXPECT_EQ(app_.overlay().kind, Kind::None);
}

// Title, scroll hint and result lines are checked together, because the choice between the two
// layouts changes the first two and must not lose any of the last.
TEST_F(OverlayTexts, ASpeedTestOrStreamCheckResultFitsACompactBoxOrScrollsUnderTheProvidersName) {
    struct Case {
        Kind kind;
        std::string short_title, long_title;
        std::size_t lines;
        // Whether the small box is expected: it carries the short title and no scroll hint. Among
        // these cases 3 and 7 lines are compact, while 9 lines, and also an empty result, take the
        // scrolling layout with the provider's name in its title.
        bool compact;
    };
    const Case cases[] = {
        {Kind::SpeedtestResult, "Speedtest", "Speedtest: Alpha", 3, true},
        {Kind::StreamCheckResult, "Stream Check", "Stream Check: Alpha", 7, true},
        {Kind::StreamCheckResult, "Stream Check", "Stream Check: Alpha", 9, false},
        {Kind::SpeedtestResult, "Speedtest", "Speedtest: Alpha", 0, false},
    };
    for (const auto& c : cases) {
        // Without this, the lines pushed for one case would add to those of the case before: 3 and
        // then 7 would make 10, and the second case would no longer test a compact box.
        app_.dismiss_overlay();
        test_overlay(app_).kind = c.kind;
        test_overlay(app_).title = c.short_title;
        test_overlay(app_).subtitle = c.long_title;
        for (std::size_t i = 0; i < c.lines; ++i)
            test_overlay(app_).lines.push_back("result line " + std::to_string(i));
        const auto shown = screen();
        const std::string what = c.long_title + " with " + std::to_string(c.lines) + " lines";
        // Both sides are booleans, so one statement covers presence and absence. The corner before
        // the title and the border after it pin the whole title: \"┌Speedtest─\" cannot match a
        // box titled \"Speedtest: Alpha\".
        EXPECT_EQ(shown.find("┌" + c.long_title + "─") != std::string::npos, !c.compact) << what << "\n" << shown;
        EXPECT_EQ(shown.find("scroll") != std::string::npos, !c.compact) << what << "\n" << shown;
        EXPECT_NE(shown.find("Esc close"), std::string::npos) << what << "\n" << shown;
        if (c.compact) {
            EXPECT_NE(shown.find("┌" + c.short_title + "─"), std::string::npos) << what << "\n" << shown;
        }
        // Holds for both layouts: even the 9 lines of the scrolling case are visible at once on 36
        // rows. With 0 lines the loop checks nothing.
        for (std::size_t i = 0; i < c.lines; ++i)
            EXPECT_NE(shown.find("result line " + std::to_string(i)), std::string::npos) << what << "\n" << shown;
    }

    // The running box names the provider under the short title.
    app_.dismiss_overlay();
    test_overlay(app_).kind = Kind::SpeedtestRunning;
    test_overlay(app_).title = "Speedtest";
    test_overlay(app_).lines = {"Running: Alpha"};
    const auto running = screen();
    EXPECT_TRUE(shows(running, {"┌Speedtest─", "Running: Alpha"}));
    EXPECT_EQ(running.find("scroll"), std::string::npos) << running;
}

namespace {

// Only the Claude and Hermes flags are parameters; the others keep their defaults, which the
// page's counts expect to read as 0.
core::McpServer server(std::string id, std::string name, bool claude, bool hermes) {
    core::McpServer s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.apps.claude = claude;
    s.apps.hermes = hermes;
    return s;
}

core::Prompt prompt(std::string id, std::string name, bool enabled) {
    core::Prompt p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.enabled = enabled;
    return p;
}

// Returns the screen row that holds the first occurrence of `text`, without its line break, or an
// empty string if there is none. Because the first match wins, callers pick a text that occurs
// nowhere above the row they want.
std::string line_with(const std::string& screen, const std::string& text) {
    const auto at = screen.find(text);
    if (at == std::string::npos) return {};
    const auto start = screen.rfind('\n', at);
    // On the first row `start` is npos, and the unsigned arithmetic still gives the right length:
    // with the break at offset 3, 3 - npos - 1 wraps round to 3. On a last row without a break the
    // length is too large and substr cuts it at the end.
    return screen.substr(start == std::string::npos ? 0 : start + 1, screen.find('\n', at) - start - 1);
}

} // namespace

// The MCP page: its title, the installed counts of every server whatever the
// filter, a name column and five app columns; keys only with the content focused.
TEST_F(OverlayTexts, TheMcpPageCountsEveryServerAndMarksItsApps) {
    app_.navigate({navigation::RouteKind::Mcp});
    app_.content_focus = false;
    // \"ABC\" can match the second server only through its id, as its name is Search. Claude is
    // set on one server and Hermes on two, which gives the counts 1 and 2; Fetch belongs to no
    // app.
    ent().mcp = {server("fs", "Files", true, true), server("abc-id", "Search", false, true),
                 server("web", "Fetch", false, false)};
    auto shown = screen();
    EXPECT_NE(shown.find("🔌 MCP Servers"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Import Existing"), std::string::npos) << "no hints without the content focus";
    EXPECT_NE(shown.find("Installed · Claude: 1 · Codex: 0 · Gemini: 0 · OpenCode: 0 · Hermes: 2"), std::string::npos)
        << shown;
    // Lower-case \"opencode\" picks the column header, since the counts row above the table spells
    // it OpenCode.
    const std::string header = line_with(shown, "opencode");
    for (const char* col : {"Name", "claude", "codex", "gemini", "opencode", "hermes"})
        EXPECT_NE(header.find(col), std::string::npos) << header;
    // Files: ✓ under claude and hermes only.
    const std::string files = line_with(shown, "Files");
    // Stops here if the row is missing; otherwise the marks below would be read from an empty
    // string.
    ASSERT_FALSE(files.empty()) << shown;
    // Gives a column in display cells, not bytes. A border such as │ takes three bytes but one
    // cell, so byte offsets in the header and in a server's row would not line up.
    const auto col = [&](const char* name) { return text_width(header.substr(0, header.find(name))); };
    // Returns the character that starts at display column x. It steps over whole UTF-8 characters,
    // taking bytes of the form 10xxxxxx as continuations, so ✓ is read as one unit of three bytes.
    // The result is empty if the row ends before x or a wide character covers it.
    const auto mark_at = [&](const std::string& row, int x) {
        std::string cell;
        int w = 0;
        for (std::size_t i = 0; i < row.size();) {
            std::size_t n = 1;
            while (i + n < row.size() && (static_cast<unsigned char>(row[i + n]) & 0xC0) == 0x80) ++n;
            if (w == x) cell = row.substr(i, n);
            w += text_width(row.substr(i, n));
            i += n;
        }
        return cell;
    };
    EXPECT_EQ(mark_at(files, col("claude")), "✓") << files;
    EXPECT_EQ(mark_at(files, col("hermes")), "✓") << files;
    // A single space is expected, not an empty string, so the column has to exist in the row and
    // be blank.
    EXPECT_EQ(mark_at(files, col("codex")), " ") << files;
    // With the focus the keys show; a filter in capitals matches an id too,
    // and one that matches nothing leaves the header alone with the counts unchanged.
    app_.content_focus = true;
    app_.filter = "ABC";
    shown = screen();
    EXPECT_NE(shown.find("Import Existing"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Search"), std::string::npos);
    EXPECT_EQ(shown.find("Files"), std::string::npos);
    app_.filter = "zzz";
    shown = screen();
    EXPECT_NE(shown.find("opencode"), std::string::npos);
    // The table has no rows under this filter, yet Hermes still reads 2, because the counts are
    // taken over the unfiltered servers.
    EXPECT_NE(shown.find("Hermes: 2"), std::string::npos);
    EXPECT_EQ(shown.find("No MCP servers"), std::string::npos) << shown;
}

TEST_F(OverlayTexts, ThePromptsPageNamesTheAppAndTheActivePrompt) {
    app_.navigate({navigation::RouteKind::Prompts});
    app_.content_focus = true;
    // Two prompts are enabled on purpose: the title names Second, the earlier of them in the list,
    // while Third must still carry its own ✓.
    ent().prompts = {prompt("p1", "First", false), prompt("p2", "Second", true), prompt("p3", "Third", true)};
    auto shown = screen();
    EXPECT_TRUE(shows(shown, {"💬 Prompts · claude", "3 prompts · active: Second"}));
    // Each hint is looked for in the row that holds \"toggle\", so the keys have to stand together
    // on one line.
    for (const char* hint : {"toggle", "add", "view", "edit", "delete"})
        EXPECT_NE(line_with(shown, "toggle").find(hint), std::string::npos) << shown;
    EXPECT_NE(line_with(shown, "Third").find("✓"), std::string::npos);
    EXPECT_EQ(line_with(shown, "First").find("✓"), std::string::npos);
    ent().prompts = {prompt("p1", "First", false)};
    EXPECT_NE(screen().find("1 prompts · active: no active prompt"), std::string::npos);
}

// A confirmation wraps its message at spaces and grows to show all of it, at
// 120×36 and at 80×24; the box is centred on the content area right of the menu.
TEST_F(OverlayTexts, ALongConfirmationIsWrappedWholeAtEverySize) {
    // Contains a blank line between two paragraphs and is far wider than the box, so both forced
    // and natural line breaks are exercised.
    const std::string message =
        "Common Config is for plugin, environment, and tool settings shared by multiple claude providers.\n\n"
        "After adding plugins, hooks, or environment variables in this form, open Common Config, press F4 to "
        "extract from the current edits, then press Ctrl+S to save the snippet.";
    // Reduces a text to its words joined by single spaces, so padding, wrapping and paragraph
    // breaks do not affect the comparison: \"a  b\\nc\" becomes \"a b c\". The space appended to
    // the text makes the loop store the last word too.
    auto words_of = [](const std::string& text) {
        std::string out, word;
        for (char c : text + " ") {
            if (c == ' ' || c == '\n') {
                if (!word.empty()) out += (out.empty() ? "" : " ") + word;
                word.clear();
            } else word += c;
        }
        return out;
    };
    for (auto [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        app_.open_confirm(navigation::ConfirmAction::CommonConfigNotice, "About Common Config", message);
        Buffer b(w, h);
        frame::draw(b, app_, data_);
        const std::string shown = screen_text(b);
        // The screen as display columns, one text per cell ("" right of a wide character).
        auto cells = [](const std::string& row) {
            std::vector<std::string> out;
            for (std::size_t i = 0; i < row.size();) {
                std::size_t n = 1;
                while (i + n < row.size() && (static_cast<unsigned char>(row[i + n]) & 0xC0) == 0x80) ++n;
                out.push_back(row.substr(i, n));
                // The empty entry keeps an index into the row equal to its display column. Without
                // it, everything after a wide character would sit one place too far left, and box
                // edges on different rows would not match.
                if (text_width(out.back()) == 2) out.emplace_back();
                i += n;
            }
            return out;
        };
        std::vector<std::vector<std::string>> grid;
        for (std::size_t i = 0; i < shown.size();) {
            // The last row may have no line break; find then gives npos, and the minimum turns
            // that into the end of the text.
            const auto end = std::min(shown.find('\n', i), shown.size());
            grid.push_back(cells(shown.substr(i, end - i)));
            i = end + 1;
        }
        // The box: its top-left corner is where the title starts.
        std::size_t top = 0, left = 0, right = 0;
        // `right` doubles as the found flag: it stays 0 until the corner followed by \"Ab\" is
        // met, and then ends the outer loop. Matching the title's first letters keeps other boxes
        // on the screen, such as the menu, from being taken for the dialog.
        for (std::size_t y = 0; y < grid.size() && !right; ++y)
            for (std::size_t x = 0; x + 2 < grid[y].size(); ++x)
                if (grid[y][x] == "┌" && grid[y][x + 1] == "A" && grid[y][x + 2] == "b") {
                    top = y, left = x;
                    for (right = x + 1; right < grid[y].size() && grid[y][right] != "┐"; ++right) {}
                    break;
                }
        // If no corner matched, all three positions are still 0 and the test stops before they are
        // used as indexes.
        ASSERT_GT(right, left) << shown;
        std::vector<std::string> rows;
        for (std::size_t y = top + 1; y < grid.size() && grid[y][left] != "└"; ++y) {
            std::string row;
            for (std::size_t x = left + 1; x < right && x < grid[y].size(); ++x) row += grid[y][x];
            rows.push_back(row);
        }
        ASSERT_GE(rows.size(), 3u) << shown;
        EXPECT_NE(rows.front().find("close"), std::string::npos) << "keys on the first inner row\n" << shown;
        std::string body;
        // Starts at 1 because the first inner row holds the keys and is not part of the message.
        // The line break added to each row keeps its last word from joining the first word of the
        // next.
        for (std::size_t r = 1; r < rows.size(); ++r) body += rows[r] + "\n";
        // Equality of the word sequences covers several faults at once: a word split across rows,
        // one cut off at the bottom and one drawn twice would each make the two sides differ.
        EXPECT_EQ(words_of(body), words_of(message)) << w << "x" << h << "\n" << shown;
        // Centred on the content area: the box starts right of the menu.
        std::size_t menu = 0;
        while (menu < grid[3].size() && grid[3][menu] != "┐") ++menu;
        EXPECT_GT(left, menu) << shown;
        // Both borders count towards the width. The menu covers columns 0 to `menu`, leaving w -
        // menu - 1 for the content, and the box takes 60 of them or whatever there is. Were the
        // corner in column 29, 50 columns would remain at width 80 and 90 at width 120, giving
        // boxes of 50 and 60.
        EXPECT_EQ(right - left + 1, std::min<std::size_t>(60, static_cast<std::size_t>(w) - menu - 1));
    }
}

// A measurement that failed reads in the interface's language, worded from the
// speed test's reason: the service's own failures for a blank URL, one its
// parser refuses and a refused connection.
TEST_F(OverlayTexts, ASpeedTestFailureReadsInTheInterfacesLanguage) {
    testing_support::RefusedPort refused;
    // The results are read by position below: 0 is the blank URL, 1 the unparsable one and 2 the
    // refused connection.
    const auto results = services::speedtest::test_endpoints({"   ", "not a url", refused.base_url() + "/"}, 2);
    // The call as a whole succeeds although each of its URLs fails; a failure is recorded in that
    // URL's own result.
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 3u);
    struct Case {
        cli::base::i18n::Language language;
        std::size_t result;
        std::string line;
    } cases[] = {
        {cli::base::i18n::Language::English, 0, "Error:   URL cannot be empty"},
        {cli::base::i18n::Language::English, 2, "Error:   Connection failed"},
        {cli::base::i18n::Language::Chinese, 0, "错误:   URL 不能为空"},
        {cli::base::i18n::Language::Chinese, 2, "错误:   连接失败"},
    };
    // The measurements were taken once, under English, and are worded anew for each language. The
    // language must therefore be set before speedtest_result_lines is called, not before the test
    // runs.
    for (const Case& c : cases) {
        (void)cli::base::i18n::set_language(c.language);
        const auto lines = pages::provider_actions::speedtest_result_lines("u", {(*results)[c.result]});
        EXPECT_EQ(lines.back(), c.line);
    }
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    const auto invalid = pages::provider_actions::speedtest_result_lines("u", {(*results)[1]});
    // Only the beginning is compared, as the rest is the reason for this particular URL. The check
    // after it makes sure that no Chinese wording of \"invalid\" remains inside the English line.
    EXPECT_TRUE(invalid.back().starts_with("Error:   Invalid URL: ")) << invalid.back();
    EXPECT_EQ(invalid.back().find("无效"), std::string::npos) << invalid.back();
}

namespace {

// Whether every word of `text` stands whole on one row of `shown`.
void expect_words_whole(const std::string& shown, const std::string& text) {
    // Words are split at white space, so punctuation stays attached: \"(not\" and \"build):\" must
    // each be found as they are. The order of the words and their distance from each other are not
    // checked.
    std::stringstream rows(shown), words(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);) lines.push_back(line);
    for (std::string word; words >> word;) {
        const bool whole =
            std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(word) != std::string::npos; });
        EXPECT_TRUE(whole) << "\"" << word << "\" is broken\n" << shown;
    }
}

} // namespace

// The conflict box, the failover queue's note and a toast wrap their texts at
// spaces at 120×36 and at 80×24; the queue's hints are whole key hints.
TEST_F(OverlayTexts, BoxTextsWrapAtSpacesAtEverySize) {
    // Both sizes run on the same App, so each round has to undo what it opened.
    for (const auto& [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        app_.dismiss_overlay();
        test_overlay(app_).kind = Kind::LiveConfigConflict;
        test_overlay(app_).title = "Live configuration conflicts";
        test_overlay(app_).lines = {"claude env KEY", "local: l", "brindle: b"};
        expect_words_whole(screen(w, h), "Choose which values should be written before brindle saves this switch.");

        app_.dismiss_overlay();
        test_overlay(app_).kind = Kind::FailoverQueue;
        test_overlay(app_).title = "Failover Queue";
        data_.proxy.failover = false;
        auto shown = screen(w, h);
        expect_words_whole(shown,
                           "Failover needs a background proxy session (not in this build): switch providers by hand.");
        // Stays empty if no row has the select hint, and the check that follows then fails, since
        // neither of its texts can be found.
        std::string hints;
        std::stringstream rows(shown);
        for (std::string line; std::getline(rows, line);)
            if (line.find("↑↓ select") != std::string::npos) hints = line;
        // Whole hints, the ones that do not fit left out for "? more".
        EXPECT_TRUE(hints.find("Esc close") != std::string::npos || hints.find("? more") != std::string::npos) << shown;
        // Both sides must agree: the start of the move hint may appear only if the hint is there
        // to its end. A row cut in the middle of it would make the left side true and the right
        // side false.
        EXPECT_EQ(hints.find("</>/u/") != std::string::npos, hints.find("</>/u/d move") != std::string::npos) << hints;

        app_.dismiss_overlay();
        app_.push_toast("Failed to write the provider's live configuration because its folder is not writable.",
                        navigation::ToastLevel::Error);
        expect_words_whole(screen(w, h),
                           "Failed to write the provider's live configuration because its folder is not writable.");
        // The toast is not part of the overlay, so dismiss_overlay is not relied on to remove it.
        // It is cleared here so that the next size starts without it.
        app_.toast.reset();
    }
}
