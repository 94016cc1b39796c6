// The terminal layer: colour mapping and detection, the key decoder, the cell
// buffer and the diff writer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/tui/terminal/buffer.h"
#include "cli/tui/terminal/colour.h"
#include "cli/tui/terminal/keys.h"
#include "cli/tui/terminal/text_edit.h"
#include "cli/tui/frame/widgets.h"
#include "cli/tui/terminal/writer.h"
#include "testing/temp_env.h"

using namespace brindle::cli::tui;

using brindle::cli::tui::terminal::Buffer, brindle::cli::tui::terminal::Color,
    brindle::cli::tui::terminal::color_for_mode, brindle::cli::tui::terminal::ColorMode,
    brindle::cli::tui::terminal::detect_color_mode, brindle::cli::tui::terminal::diff_frames,
    brindle::cli::tui::terminal::grapheme_clusters, brindle::cli::tui::terminal::kAlt,
    brindle::cli::tui::terminal::kControl, brindle::cli::tui::terminal::KeyCode,
    brindle::cli::tui::terminal::KeyDecoder, brindle::cli::tui::terminal::KeyEvent, brindle::cli::tui::terminal::kShift,
    brindle::cli::tui::terminal::Point, brindle::cli::tui::terminal::Style, brindle::cli::tui::terminal::text_width,
    brindle::cli::tui::terminal::truncate_to_width;

TEST(ColourMapping, Ansi256PicksTheNearestCubeOrGreyEntry) {
    struct Case {
        std::uint32_t rgb;
        int index;
    } cases[] = {{0x50FA7B, 84}, {0x6272A4, 61},  {0x44475A, 239}, {0xFFFFFF, 231}, {0x6C6C6C, 242},
                 {0x000000, 16}, {0x8BE9FD, 117}, {0x020202, 16},  {0x050505, 232}};
    for (const auto& c : cases) {
        Color got = color_for_mode(ColorMode::Ansi256, c.rgb);
        EXPECT_EQ(got.kind, Color::Kind::Indexed) << std::hex << c.rgb;
        EXPECT_EQ(got.r, c.index) << std::hex << c.rgb;
    }
    EXPECT_EQ(color_for_mode(ColorMode::TrueColor, 0x8BE9FD), Color::rgb(0x8B, 0xE9, 0xFD));
    EXPECT_EQ(color_for_mode(ColorMode::None, 0x8BE9FD), Color{});
}

TEST(ColourMapping, ModeComesFromTheEnvironmentInRuleOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        ColorMode mode;
    } cases[] = {
        {{{"NO_COLOR", ""}, {"BRINDLE_COLOR_MODE", "truecolor"}}, ColorMode::None},
        {{{"BRINDLE_COLOR_MODE", "  256 "}}, ColorMode::Ansi256},
        {{{"BRINDLE_COLOR_MODE", "AUTO"}, {"TERM_PROGRAM", "Apple_Terminal"}, {"COLORTERM", "truecolor"}},
         ColorMode::Ansi256},
        {{{"BRINDLE_COLOR_MODE", "none"}}, ColorMode::None},
        {{{"BRINDLE_COLOR_MODE", "rgb"}, {"TERM_PROGRAM", "Apple_Terminal"}}, ColorMode::TrueColor},
        {{{"SSH_TTY", "/dev/pts/1"}, {"TERM", "xterm"}}, ColorMode::Ansi256},
        {{{"SSH_TTY", "/dev/pts/1"}, {"TERM", "xterm-256color"}}, ColorMode::TrueColor},
        {{{"SSH_TTY", "/dev/pts/1"}, {"TERM", "xterm"}, {"COLORTERM", "24bit"}}, ColorMode::TrueColor},
        {{{"SSH_TTY", "/dev/pts/1"}, {"TERM", "xterm-direct"}}, ColorMode::TrueColor},
        // A terminal variable is read as it is set: not trimmed, and one that is
        // not valid text says nothing.
        {{{"SSH_TTY", "/dev/pts/1"}, {"TERM", "xterm"}, {"COLORTERM", "direct "}}, ColorMode::Ansi256},
        {{{"SSH_TTY", "/dev/pts/1"}, {"TERM", "xterm"}, {"COLORTERM", "truecolor\xff"}}, ColorMode::Ansi256},
        {{}, ColorMode::TrueColor},
    };
    for (const auto& c : cases) {
        testing_support::ScopedEnv env;
        for (const char* name : {"NO_COLOR", "BRINDLE_COLOR_MODE", "TERM_PROGRAM", "COLORTERM", "TERM", "SSH_TTY"})
            env.set(name, std::nullopt);
        for (const auto& [k, v] : c.env) env.set(k, v);
        EXPECT_EQ(detect_color_mode(), c.mode) << (c.env.empty() ? "(nothing set)" : c.env.front().first);
    }
}

namespace {

using brindle::cli::tui::terminal::KeyDecoder;
using brindle::cli::tui::terminal::KeyEvent;

std::vector<KeyEvent> decode(std::string_view bytes, bool flush = true) {
    KeyDecoder d;
    d.push(bytes);
    std::vector<KeyEvent> out;
    while (auto k = d.next(flush)) out.push_back(*k);
    return out;
}

} // namespace

TEST(KeyDecoder, DecodesTextControlsSequencesAndWheel) {
    struct Case {
        std::string bytes;
        KeyEvent key;
    } cases[] = {
        {"a", {KeyCode::Char, U'a'}},
        {"\xe4\xb8\xad", {KeyCode::Char, U'中'}},
        {"\r", {KeyCode::Enter}},
        {"\t", {KeyCode::Tab}},
        {"\x7f", {KeyCode::Backspace}},
        {"\x08", {KeyCode::Backspace}}, // Control+H
        {"\x03", {KeyCode::Char, U'c', kControl}},
        {"\x1b[A", {KeyCode::Up}},
        {"\x1b[1;5D", {KeyCode::Left, 0, kControl}},
        {"\x1b[1;3C", {KeyCode::Right, 0, kAlt}},
        {"\x1bOB", {KeyCode::Down}},
        {"\x1b[5~", {KeyCode::PageUp}},
        {"\x1b[6~", {KeyCode::PageDown}},
        {"\x1b[3~", {KeyCode::Delete}},
        {"\x1b[H", {KeyCode::Home}},
        {"\x1b[4~", {KeyCode::End}},
        {"\x1bOP", {KeyCode::F, 1}},
        {"\x1b[15~", {KeyCode::F, 5}},
        {"\x1b[24~", {KeyCode::F, 12}},
        {"\x1b[Z", {KeyCode::BackTab, 0, kShift}},
        {"\x1bx", {KeyCode::Char, U'x', kAlt}},
        {"\x1b[<64;10;5M", {KeyCode::Up}},
        {"\x1b[<65;10;5M", {KeyCode::Down}},
        {"\x1b", {KeyCode::Esc}},
    };
    for (const auto& c : cases) {
        auto keys = decode(c.bytes);
        ASSERT_EQ(keys.size(), 1u) << c.bytes;
        EXPECT_EQ(keys[0], c.key) << c.bytes;
    }
    // Clicks and releases of the mouse are not keys.
    EXPECT_TRUE(decode("\x1b[<0;10;5M\x1b[<0;10;5m").empty());
}

TEST(KeyDecoder, LoneEscapeWaitsForTheGapAndSplitSequencesJoin) {
    KeyDecoder d;
    d.push("\x1b");
    EXPECT_FALSE(d.next(false)); // more may follow
    d.push("[");
    EXPECT_FALSE(d.next(false));
    d.push("B");
    EXPECT_EQ(d.next(false), (KeyEvent{KeyCode::Down}));
    d.push("\x1b");
    EXPECT_EQ(d.next(true), (KeyEvent{KeyCode::Esc})); // the gap passed
    EXPECT_FALSE(d.has_pending());
    auto two = decode("\x1b\x1b");
    EXPECT_EQ(two.size(), 2u);
    auto typed = decode("q\x1b[Bj");
    ASSERT_EQ(typed.size(), 3u);
    EXPECT_EQ(typed[1], (KeyEvent{KeyCode::Down}));
}

TEST(CellBuffer, WideCharactersTakeTwoCellsAndNeverSplit) {
    Buffer b(5, 1);
    EXPECT_EQ(b.put(0, 0, "中文x", {}), 5);
    EXPECT_EQ(b.at(0, 0).symbol, "中");
    EXPECT_EQ(b.at(1, 0).width, 0);
    EXPECT_EQ(b.at(4, 0).symbol, "x");
    Buffer c(4, 1);
    EXPECT_EQ(c.put(0, 0, "a中文", {}), 3); // the second wide character does not fit
    EXPECT_EQ(c.at(3, 0).symbol, " ");
    // Writing over the right half of a wide character blanks its left half.
    b.put(1, 0, "y", {});
    EXPECT_EQ(b.at(0, 0).symbol, " ");
    EXPECT_EQ(b.at(1, 0).symbol, "y");
    EXPECT_EQ(text_width("🏠 Home"), 7);
    EXPECT_EQ(truncate_to_width("中文abc", 3), "中");
}

// Every control character of outside text, drawn between two letters: no cell
// holds it, what the terminal receives holds none of it, and the text takes
// as many cells as it is measured to.
TEST(CellBuffer, NoCellHoldsAControlCharacter) {
    auto controls = [] {
        std::vector<std::string> all;
        for (int c = 0; c < 0x20; ++c) all.emplace_back(1, static_cast<char>(c));
        all.emplace_back("\x7f");
        all.emplace_back("\xc2\x85"); // NEL
        all.emplace_back("\xc2\x9b"); // CSI
        return all;
    }();
    for (const auto& c : controls) {
        SCOPED_TRACE(::testing::Message()
                     << "control 0x" << std::hex << static_cast<int>(static_cast<unsigned char>(c.back())));
        const std::string text = "a" + c + "b";
        const bool blank = c == "\t" || c == "\n" || c == "\r" || c == "\v" || c == "\f";
        Buffer b(6, 1);
        const int end = b.put(1, 0, text, {});
        EXPECT_EQ(end, 1 + text_width(text));
        EXPECT_EQ(b.at(1, 0).symbol, "a");
        EXPECT_EQ(b.at(2, 0).symbol, blank ? " " : "b");
        EXPECT_EQ(b.at(3, 0).symbol, blank ? "b" : " ");
        EXPECT_EQ(truncate_to_width(text, 2), blank ? "a " : "ab"); // the text as cells show it
        std::string out;
        diff_frames(Buffer(6, 1), b, out);
        for (unsigned char ch : out) {
            const bool control = ch < 0x20 && ch != 0x1b;
            EXPECT_FALSE(control || ch == 0x7f) << "sent 0x" << std::hex << static_cast<int>(ch);
        }
        EXPECT_EQ(out.find("\xc2\x85"), std::string::npos);
        EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    }
    // A byte that is not UTF-8 is shown as the replacement character.
    Buffer b(4, 1);
    b.put(0, 0, "x\xffy", {});
    EXPECT_EQ(b.at(1, 0).symbol, "\xEF\xBF\xBD");
    EXPECT_EQ(b.at(2, 0).symbol, "y");
}

// A joined family, a flag, a skin tone, a combining accent, a Hangul
// syllable of jamo: each one cell holding the whole cluster, as wide as
// terminals draw it, and written over whole.
TEST(CellBuffer, AGraphemeClusterTakesOneCellOfItsWidth) {
    const std::vector<std::pair<std::string, int>> cases{
        {"👨‍👩‍👧", 2}, {"🇩🇪", 2}, {"👍🏽", 4}, {"e\u0301", 1}, {"\u1112\u1161\u11ab", 2}};
    for (const auto& [cluster, width] : cases) {
        SCOPED_TRACE(cluster);
        EXPECT_EQ(text_width(cluster), width);
        EXPECT_EQ(grapheme_clusters(cluster + "x"), (std::vector<std::string>{cluster, "x"}));
        Buffer b(8, 1);
        EXPECT_EQ(b.put(0, 0, cluster + "x", {}), width + 1);
        EXPECT_EQ(b.at(0, 0).symbol, cluster);
        EXPECT_EQ(b.at(0, 0).width, width);
        for (int x = 1; x < width; ++x) EXPECT_EQ(b.at(x, 0).width, 0);
        EXPECT_EQ(b.at(width, 0).symbol, "x");
        // A cluster that does not fit whole is left out.
        Buffer narrow(width, 1);
        EXPECT_EQ(narrow.put(0, 0, "a" + cluster, {}), 1);
        // Writing over its last cell blanks all of it.
        b.put(width - 1, 0, "y", {});
        for (int x = 0; x + 1 < width; ++x) EXPECT_EQ(b.at(x, 0).symbol, " ");
        EXPECT_EQ(b.at(width - 1, 0).symbol, "y");
    }
}

// A text being typed keeps each cluster in one cell; the terminal's cursor,
// which counts characters, stands before the cluster it is on (after one it
// is inside of), and no cell is drawn reversed for it.
TEST(CellBuffer, AnInputDrawsAClusterAsOneCellAndPlacesTheCursor) {
    brindle::cli::tui::terminal::text_edit::TextInput input;
    input.set_text("a👨‍👩‍👧🇩🇪b");
    struct Case {
        std::size_t cursor;
        int x;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {6, 3}, {7, 5}, {8, 5}, {9, 6}, {99, 6}};
    for (const auto& c : cases) {
        input.cursor = c.cursor;
        Buffer b(10, 1);
        frame::draw_input(b, 0, 0, 10, input, true);
        EXPECT_EQ(b.at(0, 0).symbol, "a");
        EXPECT_EQ(b.at(1, 0).symbol, "👨‍👩‍👧");
        EXPECT_EQ(b.at(3, 0).symbol, "🇩🇪");
        EXPECT_EQ(b.at(5, 0).symbol, "b");
        for (int x = 0; x < 10; ++x) EXPECT_FALSE(b.at(x, 0).style.reverse) << x;
        EXPECT_EQ(b.cursor(), (Point{c.x, 0})) << c.cursor;
        // Not being edited: no cursor.
        Buffer idle(10, 1);
        frame::draw_input(idle, 0, 0, 10, input, false);
        EXPECT_FALSE(idle.cursor());
    }
}

// The window scrolls only as far as keeps the cursor's column in it: at the
// end of a long text the cursor is on the last column, just after the last
// character shown; a wide character cut by the window's start is left out.
TEST(CellBuffer, AnInputScrollsJustFarEnoughForItsCursor) {
    struct Case {
        std::string text;
        std::size_t cursor;
        int width;
        std::string shown;
        int x;
    } cases[] = {
        {"abcdefghijklmnop", 16, 10, "hijklmnop", 9},
        {"abcdefghijklmnop", 3, 10, "abcdefghij", 3},
        {"六个宽字符啊", 6, 5, "符啊", 4},
        {"", 0, 4, "", 0},
    };
    for (const auto& c : cases) {
        brindle::cli::tui::terminal::text_edit::TextInput input(c.text);
        input.cursor = c.cursor;
        Buffer b(c.width, 1);
        frame::draw_input(b, 0, 0, c.width, input, true);
        std::string shown;
        for (int x = 0; x < c.width; ++x)
            if (b.at(x, 0).width != 0 && b.at(x, 0).symbol != " ") shown += b.at(x, 0).symbol;
        EXPECT_EQ(shown, c.shown) << c.text;
        EXPECT_EQ(b.cursor(), (Point{c.x, 0})) << c.text;
    }
}

// The writer shows the cursor where the frame places it, after the cells it
// wrote, and hides it in the first frame that places none.
TEST(DiffWriter, ShowsTheCursorWhereTheFramePlacesItAndHidesItAfter) {
    Buffer hidden(6, 2), at(6, 2), moved(6, 2);
    at.set_cursor(2, 1);
    moved.put(0, 0, "ab", {});
    moved.set_cursor(4, 1);
    std::string out;
    diff_frames(hidden, at, out);
    EXPECT_EQ(out, "\x1b[2;3H\x1b[?25h");
    out.clear();
    diff_frames(at, at, out);
    EXPECT_EQ(out, "");
    out.clear();
    diff_frames(at, moved, out);
    EXPECT_EQ(out, "\x1b[1;1H\x1b[0;39;49mab\x1b[0m\x1b[2;5H");
    out.clear();
    diff_frames(moved, hidden, out);
    EXPECT_TRUE(out.ends_with("\x1b[?25l")) << out;
    // A cell off the buffer is no place for it.
    Buffer off(6, 2);
    off.set_cursor(6, 0);
    EXPECT_FALSE(off.cursor());
}

// A cluster of several code points is sent whole over its blanked cells, and
// the rest of its row again after it, whatever the terminal made of it.
TEST(DiffWriter, AComposedClusterIsWrittenWholeAndItsRowAfterIt) {
    Buffer shown(6, 1), next(6, 1);
    shown.put(0, 0, "zzzzab", {});
    next.put(0, 0, "👨‍👩‍👧zzab", {});
    std::string out;
    diff_frames(shown, next, out);
    EXPECT_EQ(out, "\x1b[1;1H\x1b[0;39;49m  \x1b[1;1H👨‍👩‍👧\x1b[1;3Hzzab\x1b[0m");
}

TEST(DiffWriter, WritesOnlyChangedCellsAndNothingForAnUnchangedFrame) {
    Buffer shown(20, 3), next(20, 3);
    std::string out;
    diff_frames(Buffer(0, 0), next, out);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos); // a new size redraws all
    out.clear();
    diff_frames(shown, next, out);
    EXPECT_EQ(out, "");
    Style accent;
    accent.fg = Color::rgb(139, 233, 253);
    next.put(3, 1, "ab", accent);
    diff_frames(shown, next, out);
    EXPECT_EQ(out, "\x1b[2;4H\x1b[0;38;2;139;233;253;49mab\x1b[0m");
    out.clear();
    shown = next;
    next.put(0, 2, "中x", {});
    diff_frames(shown, next, out);
    // After the wide character the cursor is placed explicitly.
    EXPECT_EQ(out, "\x1b[3;1H\x1b[0;39;49m中\x1b[3;3Hx\x1b[0m");
    // Bold, italic and reverse each add their attribute; the reset before
    // every style change ends them again.
    out.clear();
    shown = next;
    Style hint;
    hint.italic = true;
    hint.bold = true;
    next.put(0, 0, "i", hint);
    next.put(1, 0, "n", {});
    diff_frames(shown, next, out);
    EXPECT_EQ(out, "\x1b[1;1H\x1b[0;1;3;39;49mi\x1b[0;39;49mn\x1b[0m");
}
