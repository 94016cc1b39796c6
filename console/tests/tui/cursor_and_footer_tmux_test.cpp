// The real brindle in tmux at 120×36 and 80×24: the terminal's own cursor
// stands where a text is being edited (the filter bar, a form's input box,
// the editor) and is hidden everywhere else; the filter bar edits with the
// keys of every text input; the footer is two chip groups in their colours.
// The cursor is read back from the pane, as the terminal holds it.
#include <algorithm>

#include "console/tests/tui/pages_session.h"
#include "cli/tui/terminal/buffer.h"

using namespace pages_tmux;
using Cursor = tmux_test::TmuxDriver::Cursor;

namespace {

// The row of `screen` that holds `text` and the column (in cells) where it
// starts; -1, -1 when no row does.
std::pair<int, int> place_of(const std::string& screen, const std::string& text) {
    const auto rows = screen_rows(screen);
    for (std::size_t y = 0; y < rows.size(); ++y)
        if (const auto at = rows[y].find(text); at != std::string::npos)
            return {static_cast<int>(y), brindle::cli::tui::terminal::text_width(rows[y].substr(0, at))};
    return {-1, -1};
}

const Cursor kHidden{};

} // namespace

using CursorInTmux = PaneSizes;

// The filter bar: the cursor follows every editing key, the text changes
// where the cursor stands; leaving the bar hides the cursor.
TEST_P(CursorInTmux, TheFilterBarEditsWithTheKeysOfEveryInput) {
    PagesSession s;
    s.start(w(), h());
    s.wait_cursor(kHidden);
    s.open_page(1, "PackyCode");
    s.settled();
    s.wait_cursor(kHidden);
    s.keys("/");
    s.wait_for("Type to filter");
    s.type("alpha beta");
    s.wait_for("alpha beta");
    const auto [y, x0] = place_of(s.settled(), "alpha beta");
    ASSERT_GE(y, 0);
    s.wait_cursor({true, x0 + 10, y});
    struct Step {
        const char* keys; // tmux key names, or text to type after "type:"
        std::string text; // what the bar shows then
        int cursor;       // the cursor's place in it
    } steps[] = {
        {"C-a", "alpha beta", 0},
        {"M-f", "alpha beta", 5},
        {"Right", "alpha beta", 6},
        {"C-k", "alpha ", 6},
        {"type:gamma", "alpha gamma", 11},
        {"M-b", "alpha gamma", 6},
        {"Left", "alpha gamma", 5},
        {"type:X", "alphaX gamma", 6},
        {"Home", "alphaX gamma", 0},
        {"Delete", "lphaX gamma", 0},
        {"End", "lphaX gamma", 11},
        {"C-w", "lphaX ", 6},
        {"C-a", "lphaX ", 0},
        {"C-e", "lphaX ", 6},
        {"BSpace", "lphaX", 5},
        {"C-u", "", 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        const std::string k = step.keys;
        if (k.starts_with("type:")) s.type(k.substr(5));
        else s.keys(k);
        s.wait_cursor({true, x0 + step.cursor, y});
        const auto rows = screen_rows(s.capture());
        ASSERT_LT(static_cast<std::size_t>(y), rows.size());
        const std::string& row = rows[static_cast<std::size_t>(y)];
        if (!step.text.empty()) {
            EXPECT_EQ(place_of(row, step.text + " ").second, x0) << row;
        }
    }
    // Typed text again; Enter keeps the filter and ends the editing.
    s.type("Packy");
    s.wait_cursor({true, x0 + 5, y});
    s.keys("Enter");
    s.wait_gone("Type to filter");
    s.wait_cursor(kHidden);
    EXPECT_NE(s.capture().find("PackyCode"), std::string::npos);
    s.keys("/");
    s.wait_cursor({true, x0 + 5, y});
    s.keys("Escape");
    s.wait_gone("Type to filter");
    s.wait_cursor(kHidden);
}

// The provider form's input box while a field is edited, then the editor:
// the cursor stands after the typed text; a question over it hides it.
TEST_P(CursorInTmux, FormFieldsAndTheEditorPlaceItWhileEditing) {
    PagesSession s;
    s.start(w(), h());
    s.open_page(1, "PackyCode");
    s.settled();
    s.keys("e");
    s.wait_for("Edit Provider");
    s.settled();
    s.wait_cursor(kHidden);
    // The fields pane has the focus: its first field (the name) is edited
    // in the input box under the table.
    s.keys("Enter");
    s.wait_for("Editing");
    s.type("Zq");
    s.wait_for("Zq");
    const std::string editing = s.settled();
    const int y = place_of(editing, "Editing").first + 1;
    ASSERT_GT(y, 0) << editing;
    const auto rows = screen_rows(editing);
    const int x = place_of(rows[static_cast<std::size_t>(y)], "Zq").second;
    ASSERT_GE(x, 0) << editing;
    s.wait_cursor({true, x + 2, y});
    s.keys("Left Left");
    s.wait_cursor({true, x, y});
    s.keys("Enter");
    s.wait_gone("Editing");
    s.wait_cursor(kHidden);
    // The JSON preview's editor: the cursor starts on the first line.
    s.keys("Tab");
    s.settled();
    s.keys("Enter");
    s.wait_for("Ctrl+S");
    s.type("Q");
    s.wait_for("Q{");
    const auto [ey, ex] = place_of(s.settled(), "Q{");
    ASSERT_GE(ey, 0);
    s.wait_cursor({true, ex + 1, ey});
    s.keys("End");
    s.wait_cursor({true, ex + 2, ey});
    s.keys("Escape");
    s.wait_for("Unsaved Changes");
    s.wait_cursor(kHidden);
    s.keys("n");
    s.wait_gone("Unsaved Changes");
    s.wait_cursor(kHidden);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CursorInTmux, ::testing::ValuesIn(kSizes), pane_size_name);

using FooterInTmux = PaneSizes;

// In colour the footer is two chip groups: the global keys white on
// #6571A0, the context's #6C6C6C on #F8F8F8, each key bold; without colours
// one plain line.
TEST_P(FooterInTmux, TwoChipGroupsInTheirColoursOrOnePlainLine) {
    const auto [w, h] = GetParam();
    {
        PagesSession s;
        s.colour = "COLORTERM=truecolor";
        s.start(w, h);
        s.settled();
        const auto rows = screen_rows(s.capture(true));
        ASSERT_EQ(static_cast<int>(rows.size()), h);
        const std::string& footer = rows.back();
        const auto global = footer.find(" ←→ ");
        const auto context = footer.find(" [ ] ");
        ASSERT_NE(global, std::string::npos) << footer;
        ASSERT_NE(context, std::string::npos) << footer;
        // What styles a chip's text: the sequences since the last reset before it.
        auto styles_before = [&](std::size_t at) {
            const auto reset = footer.rfind("\x1b[0m", at);
            const std::size_t from = reset == std::string::npos ? 0 : reset;
            return footer.substr(from, at - from);
        };
        for (const auto& [at, fg, bg] : {std::tuple{global, "38;2;255;255;255", "48;2;101;113;160"},
                                         std::tuple{context, "38;2;108;108;108", "48;2;248;248;248"}}) {
            const std::string sgr = styles_before(at);
            EXPECT_NE(sgr.find(fg), std::string::npos) << sgr;
            EXPECT_NE(sgr.find(bg), std::string::npos) << sgr;
            EXPECT_NE(sgr.find("\x1b[1m"), std::string::npos) << "key not bold: " << sgr;
        }
        // The labels are not bold, in the same colours.
        const auto label = footer.find(" menu/content");
        ASSERT_NE(label, std::string::npos) << footer;
        const std::string plain = styles_before(label);
        EXPECT_EQ(plain.find("\x1b[1m"), std::string::npos) << plain;
        EXPECT_NE(plain.find("48;2;101;113;160"), std::string::npos) << plain;
        const std::string text = screen_rows(s.capture()).back();
        EXPECT_TRUE(text.starts_with(" ←→  menu/content   ↑↓  move  ")) << text;
        EXPECT_NE(text.find(" [ ]  switch app   /  filter"), std::string::npos) << text;
    }
    PagesSession s;
    s.start(w, h);
    const std::string text = screen_rows(s.settled()).back();
    EXPECT_TRUE(text.starts_with("←→ menu/content  ↑↓ move  ")) << text;
    EXPECT_NE(text.find("[ ] switch app  / filter"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FooterInTmux, ::testing::ValuesIn(kSizes), pane_size_name);
