// One-line input commands and word motions; the multi-line editor's keys,
// wrapping, cursor position and scrolling.
#include <gtest/gtest.h>

#include "cli/tui/frame/editor.h"
#include "cli/tui/terminal/text_edit.h"

using namespace brindle::cli::tui;

using brindle::cli::tui::terminal::kAlt, brindle::cli::tui::terminal::kControl, brindle::cli::tui::terminal::KeyCode,
    brindle::cli::tui::terminal::KeyEvent;
using brindle::cli::tui::terminal::text_edit::TextInput;

namespace {

using brindle::cli::tui::terminal::KeyCode;
using brindle::cli::tui::terminal::KeyEvent;

// The character is a whole code point, so "é" or an emoji is one key event; without modifiers it
// is plain typing.
KeyEvent ch(char32_t c, std::uint8_t m = 0) {
    return {KeyCode::Char, c, m};
}

} // namespace

// Ctrl and Alt letters give their commands in either case; other letters,
// and Ctrl or Alt on a key that is no character, give none.
TEST(TextInput, ControlAndAltLettersInEitherCase) {
    using brindle::cli::tui::terminal::text_edit::edit_command_for_key;
    using K = brindle::cli::tui::terminal::text_edit::EditKind;
    const struct {
        char32_t letter;
        std::uint8_t mods;
        // nullopt means that the key gives no editing command, as for Ctrl+C.
        std::optional<K> kind;
    } cases[] = {
        {U'a', kControl, K::Home},          {U'b', kControl, K::Left},           {U'd', kControl, K::Delete},
        {U'e', kControl, K::End},           {U'f', kControl, K::Right},          {U'k', kControl, K::DeleteToEnd},
        {U'u', kControl, K::DeleteToStart}, {U'w', kControl, K::DeletePrevWord}, {U'c', kControl, std::nullopt},
        {U'z', kControl, std::nullopt},     {U'b', kAlt, K::WordLeft},           {U'f', kAlt, K::WordRight},
        {U'a', kAlt, std::nullopt},         {U'w', kAlt, std::nullopt},
    };
    // Each row runs twice, as written and shifted to upper case: U'b' - U'a' + U'A' is U'B'.
    for (const auto& c : cases)
        for (char32_t shown : {c.letter, static_cast<char32_t>(c.letter - U'a' + U'A')}) {
            SCOPED_TRACE(std::string(1, static_cast<char>(shown)) + (c.mods == kAlt ? " with Alt" : " with Ctrl"));
            const auto got = edit_command_for_key(ch(shown, c.mods));
            // The kind is read only when a command came back, so a missing command compares as
            // nullopt.
            EXPECT_EQ(got ? std::optional<K>(got->kind) : std::nullopt, c.kind);
        }
    EXPECT_EQ(edit_command_for_key({KeyCode::Left, 0, kControl}), std::nullopt);
    // Backspace is the exception among keys that are no character: with Alt it deletes the
    // previous word, as Ctrl+W does.
    EXPECT_EQ(edit_command_for_key({KeyCode::Backspace, 0, kAlt})->kind, K::DeletePrevWord);
    // A capital letter typed alone is inserted as it is.
    EXPECT_EQ(edit_command_for_key(ch(U'A'))->ch, U'A');
}

// Word motions skip blanks first, then one run of a single class. In "foo.bar  " Alt+B goes from 9
// over the blanks and "bar" to 4, then over "." to 3, then over "foo" to 0. Alt+F from 0 in "  foo
// bar" stops at 5, the end of "foo".
TEST(TextInput, CommandsAndTheirChangedResult) {
    struct Case {
        const char* text;
        // Counted in characters, not bytes: Ctrl+K at 2 in "中文abc" keeps both Chinese characters.
        // A cursor past the end counts as the end, so Backspace at 10 in "abc" removes the "c" and
        // leaves the cursor at 2.
        std::size_t cursor;
        KeyEvent key;
        const char* want_text;
        std::size_t want_cursor;
        // 0: an editing key that had nothing to do, such as Backspace at the start; 1: the text or
        // the cursor changed; 2: not an editing key, left for the caller.
        int result;
    } cases[] = {
        {"", 0, ch(U'é'), "é", 1, 1},
        {"a", 1, ch(U'😀'), "a😀", 2, 1},
        {"abc", 0, {KeyCode::Backspace}, "abc", 0, 0},
        {"abc", 0, ch('u', kControl), "abc", 0, 0},
        {"abc", 3, {KeyCode::Delete}, "abc", 3, 0},
        {"abc", 3, ch('k', kControl), "abc", 3, 0},
        {"abc", 0, {KeyCode::Left}, "abc", 0, 0},
        {"abc", 3, {KeyCode::Right}, "abc", 3, 0},
        {"abc", 10, {KeyCode::Backspace}, "ab", 2, 1},
        {"foo.bar  ", 9, ch('b', kAlt), "foo.bar  ", 4, 1},
        {"foo.bar  ", 4, ch('b', kAlt), "foo.bar  ", 3, 1},
        {"foo.bar  ", 3, ch('B', kAlt), "foo.bar  ", 0, 1},
        {"ab   ", 5, ch('w', kControl), "", 0, 1},
        {"  foo bar", 0, ch('f', kAlt), "  foo bar", 5, 1},
        {"中文abc", 2, ch('k', kControl), "中文", 2, 1},
        {"中文abc", 3, ch('u', kControl), "bc", 0, 1},
        {"abc", 1, {KeyCode::Left, 0, kControl}, "abc", 1, 2},
        {"abc", 1, ch('x', kAlt), "abc", 1, 2},
        {"abc", 1, ch('c', kControl), "abc", 1, 2},
        {"abc", 1, {KeyCode::Enter}, "abc", 1, 2},
        {"abc", 1, ch(0x7F), "abc", 1, 2},
        {"abc", 1, ch('a', kControl), "abc", 0, 1},
        {"abc", 1, ch('E', kControl), "abc", 3, 1},
    };
    for (const auto& c : cases) {
        TextInput in;
        in.text = c.text;
        // Set directly, so that a position past the end reaches handle_key as it is.
        in.cursor = c.cursor;
        EXPECT_EQ(in.handle_key(c.key), c.result) << c.text << " @" << c.cursor;
        EXPECT_EQ(in.text, c.want_text) << c.text << " @" << c.cursor;
        EXPECT_EQ(in.cursor, c.want_cursor) << c.text << " @" << c.cursor;
    }
}

TEST(TextInput, FiltersAndLimitRefuseWithoutPassingTheKeyOn) {
    // The cursor starts after the "ab", which is why the characters accepted below are appended.
    TextInput in("ab");
    brindle::cli::tui::terminal::text_edit::EditOptions limit;
    limit.max_chars = 2;
    // The two characters already there reach the limit. The answer is 0, not 2, so the caller does
    // not take the refused letter for a shortcut of its own.
    EXPECT_EQ(in.handle_key(ch('c'), limit), 0);
    brindle::cli::tui::terminal::text_edit::EditOptions digits;
    digits.filter = brindle::cli::tui::terminal::text_edit::digits_and_dot;
    EXPECT_EQ(in.handle_key(ch('x'), digits), 0);
    // The filter judges the typed character only; the letters already in the text stay.
    EXPECT_EQ(in.handle_key(ch('.'), digits), 1);
    brindle::cli::tui::terminal::text_edit::EditOptions key;
    key.filter = brindle::cli::tui::terminal::text_edit::provider_key_char;
    // A filter can also change what it accepts: "Q" goes in as "q", as the final text shows.
    EXPECT_EQ(in.handle_key(ch('Q'), key), 1);
    EXPECT_EQ(in.handle_key(ch('_'), key), 0);
    EXPECT_EQ(in.text, "ab.q");
}

// 0 is blank, 1 a word character and 2 other marks. Ideographic and no-break spaces count as
// blank, and digits of other scripts count as word characters.
TEST(TextInput, WordClassesCoverUnicode) {
    EXPECT_EQ(brindle::cli::tui::terminal::text_edit::char_class(U'\u3000'), 0);
    EXPECT_EQ(brindle::cli::tui::terminal::text_edit::char_class(U'\u00A0'), 0);
    EXPECT_EQ(brindle::cli::tui::terminal::text_edit::char_class(U'中'), 1);
    EXPECT_EQ(brindle::cli::tui::terminal::text_edit::char_class(U'٣'), 1);
    EXPECT_EQ(brindle::cli::tui::terminal::text_edit::char_class(U'_'), 1);
    EXPECT_EQ(brindle::cli::tui::terminal::text_edit::char_class(U'。'), 2);
}

TEST(Editor, OpeningSplitsLinesAndKeysEditAcrossThem) {
    using frame::editor::EditorState;
    // Empty text still gives one line, so the cursor has a line to stand on.
    EXPECT_EQ(frame::editor::split_lines(""), (std::vector<std::string>{""}));
    // The line break at the end closes "b" and adds no empty third line; the "\r" goes only when
    // "\n" follows it.
    EXPECT_EQ(frame::editor::split_lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(frame::editor::split_lines("a\rb"), (std::vector<std::string>{"a\rb"}));

    EditorState ed("t", frame::editor::EditorKind::Text, {}, "abcd");
    ed.cursor_col = 2;
    // The two numbers are the width and height of the box, which scrolling depends on.
    ed.handle_key({KeyCode::Enter}, 40, 10);
    EXPECT_EQ(ed.lines, (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(ed.cursor_row, 1u);
    EXPECT_EQ(ed.cursor_col, 0u);
    // At column 0 Backspace joins the line to the one above and leaves the cursor at the joint,
    // after "ab".
    ed.handle_key({KeyCode::Backspace}, 40, 10);
    EXPECT_EQ(ed.lines, (std::vector<std::string>{"abcd"}));
    EXPECT_EQ(ed.cursor_col, 2u);
    ed.cursor_col = 4;
    // With nothing left to delete the editor still takes the key and returns true; Esc below
    // returns false and is left to the caller.
    EXPECT_TRUE(ed.handle_key({KeyCode::Delete}, 40, 10));
    ed.cursor_col = 0;
    EXPECT_TRUE(ed.handle_key({KeyCode::Backspace}, 40, 10));
    EXPECT_EQ(ed.lines, (std::vector<std::string>{"abcd"}));
    EXPECT_FALSE(ed.handle_key({KeyCode::Esc}, 40, 10));

    EditorState words("t", frame::editor::EditorKind::Text, {}, "foo bar\nbaz");
    words.cursor_row = 1;
    // From column 0 the previous word lies across the line break: the break and "bar" both go, and
    // "baz" moves up behind "foo ".
    words.handle_key(ch('w', kControl), 40, 10);
    EXPECT_EQ(words.lines, (std::vector<std::string>{"foo baz"}));
    EXPECT_EQ(words.cursor_col, 4u);

    EditorState updown("t", frame::editor::EditorKind::Text, {}, "0123456789ab\nxyz\n0123456789ab");
    updown.cursor_col = 10;
    // Column 10 is cut to 3, the length of "xyz". The wider column is not remembered, so the next
    // Down stays at 3 on a long line.
    updown.handle_key({KeyCode::Down}, 40, 10);
    EXPECT_EQ(updown.cursor_col, 3u);
    updown.handle_key({KeyCode::Down}, 40, 10);
    EXPECT_EQ(updown.cursor_col, 3u);
    // A page stops at the last line, which then becomes the top line of the box.
    updown.handle_key({KeyCode::PageDown}, 40, 10);
    EXPECT_EQ(updown.cursor_row, 2u);
    EXPECT_EQ(updown.scroll, 2u);
    updown.handle_key({KeyCode::PageUp}, 40, 10);
    updown.handle_key({KeyCode::PageUp}, 40, 10);
    EXPECT_EQ(updown.cursor_row, 0u);
    EXPECT_EQ(updown.scroll, 0u);
    // Tab puts in two spaces at the cursor, still at column 3 after the page keys.
    updown.handle_key({KeyCode::Tab}, 40, 10);
    EXPECT_EQ(updown.lines[0], "012  3456789ab");
}

// Widths are screen columns, and "中" takes two: after "abc" it would need five of four, so it
// starts a new row. In a box one column wide it still gets a row, though it does not fit.
TEST(Editor, WrappingByDisplayWidthAndCursorPlace) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> rows;
    } cases[] = {
        {"abcdef", 4, {"abcd", "ef"}},
        {"abc中", 4, {"abc", "中"}},
        {"abc", 1, {"a", "b", "c"}},
        {"", 4, {""}},
        {"中", 1, {"中"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame::editor::wrap_display_rows(c.text, c.width), c.rows) << c.text;
        // The count has to agree with the rows themselves, including the single row of an empty
        // line.
        EXPECT_EQ(frame::editor::wrapped_row_count(c.text, c.width), c.rows.size()) << c.text;
    }
    frame::editor::EditorState ed("t", frame::editor::EditorKind::Text, {}, "abcd");
    ed.cursor_col = 4;
    // After a full row the cursor stays in the last column instead of moving to a row that does
    // not exist.
    EXPECT_EQ(ed.cursor_screen_position(4), (frame::editor::Position{0, 3}));
    ed.set_text("abcdefgh\nxy");
    ed.cursor_row = 1;
    ed.cursor_col = 1;
    // "abcdefgh" fills rows 0 and 1, so "xy" is on row 2.
    EXPECT_EQ(ed.cursor_screen_position(4), (frame::editor::Position{2, 1}));
}

// A JSON or TOML line wider than the box continues under its indentation
// after "↪"; the cursor shows after the character the user typed last, on
// the row that character is drawn on, and scrolling counts those rows.
TEST(Editor, CodeLinesContinueMarkedAndTheCursorFollowsTheirRows) {
    using frame::editor::EditorKind;
    // line_rows only tells where the line is cut; row_text then gives the row as drawn, with
    // indentation and mark.
    auto rows = [](const std::string& line, int width, EditorKind kind) {
        std::vector<std::string> out;
        for (const auto& r : frame::editor::line_rows(line, width, kind))
            out.push_back(frame::editor::row_text(line, r));
        return out;
    };
    const std::string url = R"(  "url": "https://x")";
    // The first row holds 8 columns. The next ones lose two to the indentation and one to the
    // mark, so they hold 5: 8 + 5 + 5 + 2 are the 20 characters. The quoted address is too long
    // for any such row and is cut.
    EXPECT_EQ(rows(url, 8, EditorKind::Json),
              (std::vector<std::string>{R"(  "url":)", R"(  ↪ "htt)", R"(  ↪ps://)", R"(  ↪x")"}));
    EXPECT_EQ(rows(url, 8, EditorKind::Text), (std::vector<std::string>{R"(  "url":)", R"( "https:)", R"(//x")"}));
    EXPECT_EQ(rows("key = 1", 20, EditorKind::Toml), (std::vector<std::string>{"key = 1"}));
    // A word that fits the next row moves down whole.
    EXPECT_EQ(rows(R"(  key = "value")", 12, EditorKind::Toml),
              (std::vector<std::string>{"  key = ", R"(  ↪"value")"}));
    EXPECT_EQ(rows("", 4, EditorKind::Json), (std::vector<std::string>{""}));
    // Without indentation only the mark takes room, leaving one column for "c".
    EXPECT_EQ(rows("abc", 2, EditorKind::Json), (std::vector<std::string>{"ab", "↪c"}));
    // Width 1 leaves no room after the mark: cut like plain text.
    EXPECT_EQ(rows("abc", 1, EditorKind::Json), (std::vector<std::string>{"a", "b", "c"}));

    frame::editor::EditorState ed("t", EditorKind::Json, {}, "{\n" + url + "\n}");
    struct {
        // These index the text: a line and a character in it. The wanted position counts screen
        // rows, and the "{" takes row 0.
        std::size_t row, col;
        frame::editor::Position want;
    } cursors[] = {
        {1, 0, {1, 0}},  {1, 8, {1, 7}},  // after the ":" that ends the first row: its last column
        {1, 9, {2, 4}},                   // after the " " that starts the second row, past "  ↪"
        {1, 13, {2, 7}},                  // "htt" typed: the second row is full
        {1, 14, {3, 4}}, {1, 20, {4, 5}}, // the end of the line
        {2, 1, {5, 1}},                   // the next line sits below all four rows
    };
    for (const auto& c : cursors) {
        ed.cursor_row = c.row;
        ed.cursor_col = c.col;
        EXPECT_EQ(ed.cursor_screen_position(8), c.want) << c.row << ":" << c.col;
    }
    // A word moved down whole: the cursor after it sits on its row.
    frame::editor::EditorState toml("t", EditorKind::Toml, {}, R"(  key = "value")");
    toml.cursor_col = 8;
    EXPECT_EQ(toml.cursor_screen_position(12), (frame::editor::Position{0, 8}));
    // One character into the moved word: two columns of indentation, the mark, then the opening
    // quote make column 4.
    toml.cursor_col = 9;
    EXPECT_EQ(toml.cursor_screen_position(12), (frame::editor::Position{1, 4}));
    // Typing at the end of the wrapped line keeps its last row on screen.
    ed.cursor_row = 1;
    ed.cursor_col = 20;
    // "{" and the four rows of the address need five rows of a box of four, so "{" scrolls off.
    ed.ensure_cursor_visible(8, 4);
    EXPECT_EQ(ed.scroll, 1u);
    ed.handle_key(ch(U'!'), 8, 4);
    EXPECT_EQ(ed.lines[1], url + "!");
    // Rows count from the top of the box after scrolling: the last row is 3, and the mark's three
    // columns plus three characters make column 6.
    EXPECT_EQ(ed.cursor_screen_position(8), (frame::editor::Position{3, 6}));
    ed.cursor_row = 2;
    ed.cursor_col = 1;
    // The address and "}" again need five rows. Scrolling drops a whole line, not one of its rows,
    // so "}" is then at the top.
    ed.ensure_cursor_visible(8, 4);
    EXPECT_EQ(ed.scroll, 2u);
    EXPECT_EQ(ed.cursor_screen_position(8), (frame::editor::Position{0, 1}));
}

TEST(Editor, LongWrappedLinesScrollByWholeLines) {
    // At width 5 each long line takes four rows, more than the three the box has.
    std::string text = std::string(20, 'x') + "\n" + std::string(20, 'y') + "\nend";
    frame::editor::EditorState ed("t", frame::editor::EditorKind::Text, {}, text);
    ed.cursor_row = 2;
    ed.ensure_cursor_visible(5, 3);
    EXPECT_EQ(ed.scroll, 2u);
    // The line of "y" does not fit whole, so it is put at the top, where the cursor's row shows.
    ed.handle_key({KeyCode::Up}, 5, 3);
    EXPECT_EQ(ed.scroll, 1u);
    EXPECT_EQ(frame::editor::trim_end("a \n\n"), "a");
    ed.set_text(text + "\n\n  ");
    // Blank space and empty lines at the end do not count as a change from the opening text.
    EXPECT_FALSE(ed.changed());
}
