// The assistant message renderer under a real Tk on Xvfb: tables on one canvas,
// selection and clipboard, height fitting while an answer streams, screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../ctk_markdown/md_fixture.h"
#include "ctk_markdown/text.h"
#include "pavo_ui/markdown_message.h"
#include "tk/fonts.h"

namespace {

using namespace pavo_ui::markdown_message;

// Made to be awkward: "| --- | text |" looks like a separator but is data, the blank row and the
// repeated header must vanish, and Bob's row has one cell more than the header.
const char* kTableReply = "Results:\n\n| Name | Age |\n| --- | :---: |\n| --- | text |\n|  |  |\n| NAME | age |\n"
                          "| Alice | 30 |\n| Bob | 4 | extra |\n";

// The pointer and keyboard are driven with xdotool and the clipboard is read with xclip, so a test
// has to let the window settle before it works out screen coordinates.
class MessageView : public MdTest {
protected:
    std::shared_ptr<ctk::CTkScrollableFrame> page() {
        auto f = ctk::CTkScrollableFrame::create(root_, {{"fg_color", std::string(BG)}});
        f->pack({{"fill", "both"}, {"expand", true}});
        // Column 0 takes all the spare width, so replies gridded with "ew" stretch across the
        // page.
        f->grid_columnconfigure(0, {{"weight", 1}});
        return f;
    }
    // A reply holding one table, its "复制表格" clicked with the mouse.
    std::shared_ptr<MarkdownMessageView> copied_table(const std::string& markdown) {
        auto view = create_markdown_message(root_, markdown);
        view->pack({{"fill", "x"}});
        // The button's root coordinates mean something only once Tk has laid out and mapped the
        // window.
        settle(200);
        auto& table = *view->markdown->_rounded_tables.at(0);
        run({"xdotool", "mousemove", std::to_string(table.copy_button->winfo_rootx() + 10),
             std::to_string(table.copy_button->winfo_rooty() + 10)});
        run({"xdotool", "click", "1"});
        // The changed label shows that the click arrived, so a wrong clipboard afterwards is not
        // just a missed button.
        EXPECT_EQ(std::get<std::string>(table.copy_button->cget("text")), "已复制");
        return view;
    }
};

TEST_F(MessageView, TablesKeepTheirRowsAndParagraphsTakeThePavoTag) {
    auto view = create_markdown_message(root_, kTableReply);
    view->pack({{"fill", "x"}});
    settle();
    auto& md = *view->markdown;
    ASSERT_EQ(md._rounded_tables.size(), 1u);
    auto& table = *md._rounded_tables[0];
    // Rows keep the cells they came with, even past the header's two columns.
    EXPECT_EQ(table.headers, (std::vector<std::string>{"Name", "Age"}));
    EXPECT_EQ(table.rows,
              (std::vector<std::vector<std::string>>{{"---", "text"}, {"Alice", "30"}, {"Bob", "4", "extra"}}));
    // The text for selecting stops at the header's columns, so "extra" is missing here although
    // `rows` holds it; the copy button's export does include it.
    EXPECT_EQ(ctk_markdown::text::to_utf8(table._plain_text), "Name\tAge\n---\ttext\nAlice\t30\nBob\t4");
    // The table stands on a line of its own, below a line feed of its own.
    EXPECT_EQ(runs(md.textbox_path()), "<pavo_paragraph>Results:</>\n\n\n[win]\n");
    EXPECT_EQ(table.header_height, 48);
    // Three heights for the three rows that survived; the header's height is held apart.
    EXPECT_EQ(table.row_heights, (std::vector<int>{48, 48, 48}));
    EXPECT_GE(table.column_widths[0], 112);
    // Replacing the reply destroys the old tables first.
    std::string old_path = table.path();
    view->set_markdown("| x |\n|---|\n| y |");
    EXPECT_FALSE(tk::Handle::find(old_path).alive());
    EXPECT_EQ(md._rounded_tables.size(), 1u);
    // A reply that begins with its table has that line feed above it too.
    EXPECT_EQ(runs(md.textbox_path()), "\n[win]\n");
}

// Compares drawn widths rather than tags, so a bold tag whose font has no effect would fail too.
TEST_F(MessageView, BoldWordsShowBoldInParagraphsAndListItems) {
    // The same word, bold and plain: drawn bold it is wider.
    for (const char* reply : {"**WWWWWW** WWWWWW\n\n# h\n", "- **WWWWWW** WWWWWW\n\n# h\n"}) {
        SCOPED_TRACE(reply);
        auto view = create_markdown_message(root_, reply);
        view->pack({{"fill", "x"}});
        settle();
        const std::string text = view->markdown->textbox_path();
        const std::string bold_at = tk::call({text, "search", "WWWWWW", "1.0"}).str();
        // The second search starts six characters on, just past the bold word; from `bold_at`
        // itself it would find the same word again.
        const std::string plain_at = tk::call({text, "search", "WWWWWW", bold_at + " + 6 chars"}).str();
        // Measures from the left edge of the first letter to the left edge of what follows the
        // sixth. After the plain word that is the line end, which has a box as well. Both points
        // must lie on one display line, so the words are kept short.
        auto width = [&](const std::string& at) {
            return tk::call({text, "bbox", at + " + 6 chars"}).list()[0].to_int() -
                   tk::call({text, "bbox", at}).list()[0].to_int();
        };
        EXPECT_GT(width(bold_at), width(plain_at));
        // Removed so that the next reply is laid out in an empty window.
        view->destroy();
    }
}

TEST_F(MessageView, CellTextWrapsPerCharacterWithOffsets) {
    // A negative size is in pixels to Tk. The font is monospaced, so n characters are exactly n *
    // cw wide and the limits below can be hit precisely.
    FontMeter font(tk::font_description("DejaVu Sans Mono", -10));
    int cw = font.char_width(U'a');
    // Offsets index the cell's text with its line feeds counted: in "a\n\nb" the empty line starts
    // at 2 and "b" at 3.
    auto lines = RoundedMarkdownTable::_wrap_cell_lines(U"a\n\nb", 200, font);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, U"a");
    EXPECT_EQ(lines[1].offset, 2u);
    EXPECT_EQ(lines[2].offset, 3u);
    // A closing line feed opens one more, empty line.
    EXPECT_EQ(RoundedMarkdownTable::_wrap_cell_lines(U"a\n", 200, font).size(), 2u);
    // A line holds as many characters as fit in width - 26 px, the next starts after them.
    int width = 26 + cw * 10;
    auto wrapped = RoundedMarkdownTable::_wrap_cell_lines(U"abcdefghijklm", width, font);
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_EQ(wrapped[0].text, U"abcdefghij");
    EXPECT_EQ(wrapped[1].offset, 10u);
    // A position snaps to the nearest gap between characters. At 1.5 widths the pointer is on the
    // middle of "b" and goes to the gap after it, 2; at 1.49 it goes to the one before, 1.
    EXPECT_EQ(RoundedMarkdownTable::_character_offset(U"abc", cw * 1.5, font), 2u);
    EXPECT_EQ(RoundedMarkdownTable::_character_offset(U"abc", cw * 1.49, font), 1u);
    EXPECT_EQ(RoundedMarkdownTable::_character_offset(U"abc", 0, font), 0u);
    // One row of two cells: the three lines of the second set the height for both, 94, past the 48
    // passed in.
    EXPECT_EQ(RoundedMarkdownTable::_wrapped_height({U"x", U"a\nb\nc"}, {200, 200}, font, 48), 94);
}

TEST_F(MessageView, DragAndCtrlCCopyTheSelectedCellTextAndTheButtonExportsBothFormats) {
    auto view = create_markdown_message(root_, kTableReply);
    view->pack({{"fill", "x"}});
    settle(200);
    auto& table = *view->markdown->_rounded_tables.at(0);
    const std::string canvas = table.canvas;
    int cx = static_cast<int>(tk::call({"winfo", "rootx", canvas}).to_int());
    int cy = static_cast<int>(tk::call({"winfo", "rooty", canvas}).to_int());
    // From the start of "Alice" to the end of the row ("30").
    const auto& alice = table._cell_regions.at(4);
    const auto& age = table._cell_regions.at(5);
    // 13 px is half of the 26 px that wrapping leaves free, which puts the press at the first
    // letter.
    run({"xdotool", "mousemove", std::to_string(cx + alice.x1 + 13), std::to_string(cy + alice.y1 + 18)});
    // Press, move and release are sent apart so that the canvas sees a drag; a click would select
    // nothing.
    run({"xdotool", "mousedown", "1"});
    run({"xdotool", "mousemove", std::to_string(cx + age.x2 - 4), std::to_string(cy + age.y1 + 18)});
    run({"xdotool", "mouseup", "1"});
    EXPECT_EQ(table.selected_text(), "Alice\t30");
    run({"xdotool", "key", "ctrl+c"});
    // xclip is another process and gets the text through the X selection, so this tests what a
    // paste would receive. Cells are joined by a tab, as in selected_text().
    EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}), "Alice\t30");
    // The highlight stays on the canvas after copying.
    EXPECT_NE(tk::call({canvas, "find", "withtag", "table_selection"}).str(), "");

    int bx = table.copy_button->winfo_rootx() + 10, by = table.copy_button->winfo_rooty() + 10;
    run({"xdotool", "mousemove", std::to_string(bx), std::to_string(by)});
    run({"xdotool", "click", "1"});
    EXPECT_EQ(std::get<std::string>(table.copy_button->cget("text")), "已复制");
    // TARGETS asks the selection's owner which formats it offers; both must come from the same
    // click.
    std::string targets = run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
    EXPECT_NE(targets.find("text/html"), std::string::npos) << targets;
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    // Unlike the selectable text, the export uses CRLF between rows and keeps Bob's third cell.
    EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}),
              "Name\tAge\r\n---\ttext\r\nAlice\t30\r\nBob\t4\textra");
    std::string html = run({"xclip", "-selection", "clipboard", "-t", "text/html", "-o"});
    EXPECT_NE(html.find("<!--StartFragment--><table"), std::string::npos) << html;
    // The label goes back by itself after a while, and that needs the event loop to keep running,
    // hence the pumping wait.
    EXPECT_TRUE(pump_until([&] { return std::get<std::string>(table.copy_button->cget("text")) == "复制表格"; }));
}

// Another program reads the copied table in UTF-8 from both targets: Chinese
// and emoji whole, the HTML escaped and the text as the cells hold it.
TEST_F(MessageView, TheCopiedTableReachesOtherProgramsInUtf8) {
    auto view = copied_table("| 名称 | 说明 |\n| --- | --- |\n| 苹果 🍎 | a<b & c |\n"
                             "| “引号” 'x' | <script> |\n");
    EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}),
              "名称\t说明\r\n苹果 🍎\ta<b & c\r\n“引号” 'x'\t<script>");
    const std::string html = run({"xclip", "-selection", "clipboard", "-t", "text/html", "-o"});
    // The leading "> of most needles ties the text to the start of its cell, so a stray space
    // before it would fail.
    for (const char* cell : {"名称</th>", "说明</th>", "\">苹果 🍎</td>", "\">a&lt;b &amp; c</td>",
                             "\">“引号” &#x27;x&#x27;</td>", "\">&lt;script&gt;</td>"})
        EXPECT_NE(html.find(cell), std::string::npos) << cell << " in " << html;
    // A lossy conversion would put "?" where Chinese or emoji stood. No cell here holds a question
    // mark, so a single one is a failure.
    EXPECT_EQ(html.find('?'), std::string::npos) << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
}

// A program that asks only for TEXT or STRING pastes the table too: TEXT in
// UTF-8 whole, STRING in Latin-1 (what it can hold; the rest a "?").
TEST_F(MessageView, TheCopiedTableIsOfferedAsTextAndStringToo) {
    // The STRING result is kept as raw Latin-1 bytes, apart from the UTF-8 that TEXT and
    // UTF8_STRING give.
    struct Case {
        const char* markdown;
        const char* as_text;
        std::string as_string;
    };
    // "é" is the one byte E9 in Latin-1 and "ë" is EB. Each hex escape is followed by a backslash,
    // which ends it; a letter from a to f there would be read as part of the number. In the second
    // case each Chinese character becomes one "?", so 名称 gives two.
    const std::vector<Case> cases{
        {"| Name | Café |\n| --- | --- |\n| Zoë | 3 |\n", "Name\tCafé\r\nZoë\t3", "Name\tCaf\xE9\r\nZo\xEB\t3"},
        {"| 名称 | x |\n| --- | --- |\n| 苹果 | 1 |\n", "名称\tx\r\n苹果\t1", "??\tx\r\n??\t1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        auto view = copied_table(c.markdown);
        const std::string targets = run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
        // Whole lines are matched, by putting line feeds around both the list and the name: a
        // plain search for STRING would be satisfied by UTF8_STRING.
        for (const char* target : {"text/html", "UTF8_STRING", "TEXT", "STRING"})
            EXPECT_NE(("\n" + targets + "\n").find(std::string("\n") + target + "\n"), std::string::npos)
                << target << " in " << targets;
        EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-t", "TEXT", "-o"}), c.as_text);
        EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-t", "STRING", "-o"}), c.as_string);
        EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}), c.as_text);
        // The old table leaves before the next is packed, so the next case's click meets its own
        // button.
        view->destroy();
    }
}

TEST_F(MessageView, ShiftWheelScrollsAWideTableSideways) {
    std::string wide = "| a | b | c | d | e | f | g | h |\n|---|---|---|---|---|---|---|---|\n|";
    // Each cell is 40 copies of one letter, so the eight columns together are far wider than the
    // 600 px window.
    for (int i = 0; i < 8; ++i) wide += " " + std::string(40, static_cast<char>('a' + i)) + " |";
    root_->geometry("600x500+0+0");
    auto view = create_markdown_message(root_, wide);
    view->pack({{"fill", "x"}});
    settle(300);
    auto& table = *view->markdown->_rounded_tables.at(0);
    EXPECT_TRUE(tk::call({"winfo", "ismapped", table.scrollbar->path()}).to_bool());
    int x = static_cast<int>(tk::call({"winfo", "rootx", table.canvas}).to_int() + 40);
    int y = static_cast<int>(tk::call({"winfo", "rooty", table.canvas}).to_int() + 20);
    // X sends wheel events to the window under the pointer, so it must be over the canvas first.
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    EXPECT_EQ(tk::call({table.canvas, "xview"}).list().at(0).to_double(), 0.0);
    // Button 5 is one wheel step down in X. Shift is pressed and released around it in the same
    // command, so it does not stay held for later input.
    run({"xdotool", "keydown", "shift", "click", "5", "keyup", "shift"});
    EXPECT_GT(tk::call({table.canvas, "xview"}).list().at(0).to_double(), 0.0);
}

// Follows one answer from its first characters to its last fit: updates arrive faster than the
// layout can settle, then finalize_layout() must lead to one height that fits the whole text and
// no longer moves.
TEST_F(MessageView, StreamingSettlesAndTheFinalFitMatchesTheContent) {
    // The text is pure ASCII, so the cuts made below cannot split a character, though they do fall
    // inside markers, table rows and the code fence.
    std::string full = "# Plan\n\nSome **bold** text that is long enough to wrap a little in the view.\n\n";
    for (int i = 0; i < 12; ++i) full += "- step " + std::to_string(i) + " with `code`\n";
    full += "\n| k | v |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n```python\nprint('done')\n```\n";
    auto view = create_streaming_markdown_message(root_, full.substr(0, 10));
    view->pack({{"fill", "x"}, {"anchor", "n"}});
    settle(100);
    // A fake agent at 20 Hz: 50 ms between updates, faster than the fit's pause.
    std::vector<int> heights;
    for (std::size_t n = 10; n < full.size(); n += 40) {
        view->set_markdown(full.substr(0, n));
        tk::pump(50);
        heights.push_back(view->markdown->_last_applied_height);
    }
    view->set_markdown(full);
    // Called after the last text is set, so the fit it asks for covers the complete answer.
    view->finalize_layout();
    auto& md = *view->markdown;
    // An empty _fit_job alone could mean that no fit has begun; the count of measurements shows
    // that one has finished.
    ASSERT_TRUE(pump_until([&] { return md._fit_job == 0 && md.measurements() > 0; }));
    int settled = md._last_applied_height;
    // Keeps the event loop running a little longer so that a late fit would show itself.
    tk::pump(300);
    EXPECT_EQ(md._last_applied_height, settled) << "height kept changing after the final fit";
    long pixels = tk::call({md.textbox_path(), "count", "-ypixels", "1.0", "end-1c"}).to_int();
    // The view is the text's pixel height plus 18, and at least 38: 10 px of text would give 28
    // and be raised to 38, while from 20 px on the text decides.
    EXPECT_EQ(settled, std::max(38L, pixels + 18));
    // The frame must have taken the height of the newest layout, not one reported for an earlier
    // text.
    EXPECT_EQ(view->_last_applied_version, md._layout_version);
    EXPECT_EQ(view->winfo_reqheight() >= settled - 2, true);
}

TEST_F(MessageView, AVeryLongReplyIsCappedAndItsLastLineIsReachedByScrollingInside) {
    std::string longer = "# Long\n\n";
    for (int i = 0; i < 1800; ++i) longer += "- line " + std::to_string(i) + "\n";
    auto view = create_markdown_message(root_, longer);
    view->pack({{"fill", "x"}});
    view->finalize_layout();
    auto& md = *view->markdown;
    ASSERT_TRUE(pump_until([&] { return md._fit_job == 0 && md.measurements() > 0; }, 15000));
    EXPECT_EQ(md._last_applied_height, MAX_VIEW_HEIGHT);
    // The text window never asks for more than the view: every window is a
    // drawing surface, and one past the server's size limit ended the program.
    EXPECT_LE(tk::call({"winfo", "reqheight", md.textbox_path()}).to_int(), MAX_VIEW_HEIGHT + 100);
    // Nothing is cut: the text scrolls inside the view to its last line.
    tk::call({md.textbox_path(), "yview", "moveto", 1.0});
    // Lets the text widget redraw at its new position before it is asked what is visible.
    tk::update_idletasks();
    // Tk's bbox is empty for a character that is not on screen. The widget always ends in a line
    // feed of its own, so "end-2c" is the last character before it.
    EXPECT_FALSE(tk::call({md.textbox_path(), "bbox", "end-2c"}).str().empty()) << "the last line is in view";
    // Items are numbered from 0, so the last of 1800 is 1799.
    EXPECT_NE(md.get("end-2c linestart", "end-1c").find("line 1799"), std::string::npos);
}

TEST_F(MessageView, AnAnswerWhoseFirstStepIsFarPastTheTallestViewTakesItBeforeAnyFit) {
    // Sections of a line and a table each: a step draws far more than a
    // screen of them.
    std::string reply;
    for (int i = 0; i < 3000; ++i)
        reply += "第 " + std::to_string(i) + " 节的说明。\n\n| 名称 | 数值 |\n|---|---|\n| 甲 | " + std::to_string(i) +
                 " |\n\n";
    auto view = create_streaming_markdown_message(root_, reply);
    view->pack({{"fill", "x"}});
    auto& md = *view->markdown;
    // No events are pumped between creating the view and these checks, so the first step is drawn
    // and nothing later has run. With no measurement made yet, the height found below cannot come
    // from a fit.
    ASSERT_TRUE(md.rendering()) << "drawn in steps";
    ASSERT_NE(md._fit_job, 0u) << "its fit still to come";
    ASSERT_EQ(md.measurements(), 0);
    // Before its fit (and before its next step) the box is as tall as a view
    // gets: a box of a few lines showed such an answer one table at a time.
    tk::update_idletasks();
    EXPECT_EQ(md._last_applied_height, MAX_VIEW_HEIGHT);
    EXPECT_GE(tk::call({"winfo", "reqheight", md.textbox_path()}).to_int(), MAX_VIEW_HEIGHT - 100);
    // The outer frame has to ask for the height as well, since it is what the page lays out.
    EXPECT_GE(tk::call({"winfo", "reqheight", view->path()}).to_int(), MAX_VIEW_HEIGHT - 100);
}

// Each new text gets a new layout version, and a height is reported together with the version it
// was measured for. The frame refuses a height older than the last one it took, so a slow
// measurement cannot undo a newer one.
TEST_F(MessageView, VersionsKeepStaleHeightsOutAndTheSameTextDoesNotRerender) {
    auto view = create_markdown_message(root_, "# a");
    long v = view->markdown->_layout_version;
    view->set_markdown("# a");
    // Setting the same text again must not start a new layout.
    EXPECT_EQ(view->markdown->_layout_version, v);
    view->_apply_markdown_height(20, 1);
    EXPECT_EQ(view->_last_applied_version, 1);
    view->_apply_markdown_height(300, 4);
    // Version 3 arrives after version 4 and is dropped: the last applied version stays 4.
    view->_apply_markdown_height(200, 3);
    EXPECT_EQ(view->_last_applied_version, 4);
    // A probe for an outdated version hands back the height already applied instead of a new one.
    EXPECT_EQ(view->markdown->_probe_stable_layout(v - 1, false, std::nullopt, 0),
              view->markdown->_last_applied_height);
}

TEST_F(MessageView, AFitOnDemandKeepsTheVersionAndFitsWhatIsShown) {
    auto view = create_markdown_message(root_, "# Title\n\nline one\n\nline two\n");
    view->pack({{"fill", "x"}});
    auto& md = *view->markdown;
    ASSERT_TRUE(pump_until([&] { return md._fit_job == 0 && md.measurements() > 0; }));
    const long version = md._layout_version;
    // The first fit has already made the count positive, so the wait below has to compare with
    // this number to notice the second.
    const int measured = md.measurements();
    view->_fit();
    EXPECT_NE(md._fit_job, 0u) << "no fit scheduled";
    ASSERT_TRUE(pump_until([&] { return md._fit_job == 0 && md.measurements() > measured; }));
    // Fitting again is not a new text: a raised version would make the frame treat it as one.
    EXPECT_EQ(md._layout_version, version);
    long pixels = tk::call({md.textbox_path(), "count", "-ypixels", "1.0", "end-1c"}).to_int();
    EXPECT_EQ(md._last_applied_height, std::max(38L, pixels + 18));
    // With its view gone the frame asks nothing and reports nothing.
    md.destroy();
    // Both calls have to return quietly with the view destroyed; reaching the end of the test is
    // the check.
    view->_fit();
    view->finalize_layout();
}

TEST_F(MessageView, InlineRepliesShowTokensWithTheirTags) {
    // The two stars in "2 * 3 * 4" pair up and make " 3 " italic, spaces included. The ** pair
    // around a line break is left as written, because inline markers do not match across lines.
    auto view = create_inline_markdown_message(root_, "Some **bold**, *it*, ~~gone~~ and `code`. 2 * 3 * 4 **a\nb**");
    EXPECT_EQ(runs(view->textbox->textbox_path()),
              "Some <md_bold>bold</>, <md_italic>it</>, <md_strike>gone</> and <md_code>code</>. 2 <md_italic> 3 </> 4 "
              "**a\nb**");
}

TEST_F(MessageView, AReplyRenderedInStepsIsFittedToAllOfIt) {
    // About 60 KB with a table and code in every section: past one step.
    std::string reply;
    for (int i = 0; i < 600; ++i)
        reply += "## Part " + std::to_string(i) + "\n\nSome **bold** words.\n\n| k | v |\n|---|---|\n| a | " +
                 std::to_string(i) + " |\n\n```python\nx = " + std::to_string(i) + "\n```\n";
    auto view = create_markdown_message(root_, reply);
    view->pack({{"fill", "x"}});
    view->finalize_layout();
    auto& md = *view->markdown;
    // All three conditions are needed: drawing can end with a fit still waiting, and a fit made
    // between two steps has measured only the part drawn so far.
    ASSERT_TRUE(pump_until([&] { return !md.rendering() && md._fit_job == 0 && md.measurements() > 0; }, 120000));
    // One table and one code block for each section show that no step dropped or repeated
    // anything.
    EXPECT_EQ(md._rounded_tables.size(), 600u);
    EXPECT_EQ(md.code_blocks().size(), 600u);
    EXPECT_EQ(md._last_applied_height, MAX_VIEW_HEIGHT);
    EXPECT_EQ(view->_last_applied_version, md._layout_version);
}

TEST_F(MessageView, AnInlineReplyOfEndlessMarkersKeepsTheRestAsWritten) {
    // Five markers more than the limit are written, and those five must come out untouched.
    const int spans = static_cast<int>(ctk_markdown::CTkMarkdown::MAX_INLINE_SPANS);
    std::string text;
    for (int i = 0; i < spans + 5; ++i) text += "*a* ";
    auto view = create_inline_markdown_message(root_, text);
    const std::string tb = view->textbox->textbox_path();
    // Tk lists a start and an end for each tagged range, so the count is twice the spans. The
    // plain space between two spans keeps their ranges from running together.
    EXPECT_EQ(tk::call({tb, "tag", "ranges", "md_italic"}).str_list().size(), 2u * spans);
    // Each drawn span is "a" and a space, two characters, so the untouched rest begins at twice
    // the limit.
    EXPECT_EQ(tk::call({tb, "get", "1.0", "end-1c"}).str().substr(static_cast<std::size_t>(spans) * 2),
              "*a* *a* *a* *a* *a* ");
}

// A seeded conversation as the chat page shows it: complex, inline and plain
// replies, in both appearance modes. The pictures go to the build folder's screenshots/.
TEST_F(MessageView, ASeededConversationLooksRightInBothModes) {
    root_->geometry("960x790+0+0");
    for (const char* mode : {"light", "dark"}) {
        // The mode is set before the widgets are made, so they are built in its colours.
        ctk::set_appearance_mode(mode);
        auto frame = page();
        auto complex_reply = create_markdown_message(
            *frame, "## 计划\n\n先检查 **配置**，再运行 `make test`。\n\n1. 读取文件\n2. 修改 [文档](#计划)\n\n"
                    "| 模块 | 状态 |\n|---|---|\n| proxy | ✓ 通过 |\n| ui | 进行中 |\n\n```python\ndef main():\n    "
                    "return 42\n```\n> 注意：这是引用。");
        complex_reply->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 8}}});
        auto inline_reply = create_inline_markdown_message(*frame, "好的，已经把 **端口** 改成 `15721`，*无需* 重启。");
        inline_reply->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 8}}});
        // A plain reply needs no Markdown view and is shown as a simple label; the kind checked
        // further down confirms that this text counts as plain.
        auto plain = ctk::CTkLabel::create(*frame, {{"text", std::string("完成。")}, {"anchor", std::string("w")}});
        plain->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}});
        complex_reply->finalize_layout();
        pump_until(
            [&] { return complex_reply->markdown->_fit_job == 0 && complex_reply->markdown->measurements() > 0; });
        settle(300);
        EXPECT_EQ(markdown_render_kind("完成。"), "plain");
        auto dir = testing_support::screenshot_dir();
        // The mode is part of the file name, so the second picture does not overwrite the first.
        // How it looks is for a person to judge; the test checks that it has a real width.
        auto shot = testing_support::take_screenshot(dir / (std::string("markdown-message-") + mode + ".png"),
                                                     root_->winfo_id());
        EXPECT_GT(shot.width(), 100);
        // Clears the window so that the next mode starts with an empty page.
        frame->destroy();
    }
}

} // namespace
