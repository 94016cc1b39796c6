// The list highlight of each colour mode, the hint rows that end in "? more",
// and the preview lines a provider's attached common snippet marks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/tui/navigation/app.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/frame/pages_shared.h"
#include "cli/tui/provider_form/internal.h"
#include "cli/tui/frame/views.h"
#include "cli/tui/frame/widgets.h"
#include "console/tests/tui/screen_text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/text.h"
#include "console/tests/tui/held_table.h"

namespace {

using brindle::cli::tui::terminal::Buffer;

using namespace brindle::cli::tui;
namespace json = brindle::json;

// Draws into in-memory buffers, or calls the hint and marking functions directly, and compares the
// result as text. The row helper cuts one line out of screen_text, which ends every row with a
// line feed, so an expected row carries its blanks up to the full buffer width. The y passed in
// has to be a row of that buffer. Colour mode is set on the theme by hand in each test that
// depends on it.
std::string row(const Buffer& b, int y) {
    std::string text = brindle::cli::tui::testing::screen_text(b);
    std::size_t at = 0;
    for (int i = 0; i < y; ++i) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\n', at) - at);
}

TEST(ListSelection, ColourHighlightsAloneAndNoColourAddsTheMarker) {
    for (const bool no_color : {false, true}) {
        frame::Theme t = frame::make_theme(brindle::core::AppType::Claude);
        t.no_color = no_color;
        Buffer b(20, 3);
        frame::draw_rows(b, t, {0, 0, 20, 3}, {"speedtest", "stream check"}, 1);
        // Without colour the marker takes two columns on every row, blank on the rows not
        // selected, so the labels stay aligned: 2 + 9 letters + 9 blanks fill the 20 columns.
        if (no_color) {
            EXPECT_EQ(row(b, 0), "  speedtest         ");
            EXPECT_EQ(row(b, 1), "➤ stream check      ");
        } else {
            EXPECT_EQ(row(b, 0), "speedtest           ");
            EXPECT_EQ(row(b, 1), "stream check        ");
            // Column 19 lies well past the 12 characters of "stream check": the highlight has to
            // cover the row's whole width, not just its label.
            EXPECT_EQ(b.at(0, 1).style, t.selected());
            EXPECT_EQ(b.at(19, 1).style, t.selected());
        }
        EXPECT_EQ(frame::row_mark_width(t), no_color ? 2 : 0);
    }
}

TEST(HintRows, WhatDoesNotFitIsOneKeyAway) {
    EXPECT_EQ(frame::fit_hints("a add  c copy  e edit", 40), "a add  c copy  e edit");
    // All four hints need 31 columns. Three hints plus "  ? more" would take 29, still over 24, so
    // "e edit" gives way too and 21 columns remain. At 13 the shortened text fits exactly.
    EXPECT_EQ(frame::fit_hints("a add  c copy  e edit  d delete", 24), "a add  c copy  ? more");
    EXPECT_EQ(frame::fit_hints("a add  c copy  e edit  d delete", 13), "a add  ? more");

    frame::Theme t = frame::make_theme(brindle::core::AppType::Claude);
    t.no_color = true;
    Buffer b(30, 1);
    // In the key=label form the four hints are 31 columns wide, one more than the buffer, so the
    // last is replaced; the result is 29 columns and one blank.
    frame::draw_key_hints(b, {0, 0, 30, 1}, t, {{"a", "add"}, {"c", "copy"}, {"e", "edit"}, {"d", "delete"}});
    EXPECT_EQ(row(b, 0), "a=add  c=copy  e=edit  ?=more ");
}

// One table row: both JSON texts are parsed by the test, and the expected lines stand in the order
// they have in the printed settings.
struct MarkCase {
    const char* name;
    brindle::core::AppType app;
    const char* settings;
    const char* snippet;
    std::vector<std::string> marked; // the marked lines, trimmed
};

// Pretty-prints the settings, splits the text into lines and lets the marker collect line indexes.
// A nested object is only walked through, while a scalar, an array or an empty object is marked on
// the line where its key stands.
TEST(CommonConfigMarks, LeavesOfTheSnippetThatTheSettingsHold) {
    using brindle::core::AppType;
    const MarkCase cases[] = {
        {"gemini env key, not the same key at the top",
         AppType::Gemini,
         R"({"GEMINI_MODEL":"top","env":{"GEMINI_MODEL":"g","KEY":"k"}})",
         R"({"GEMINI_MODEL":"g"})",
         {R"("GEMINI_MODEL": "g",)"}},
        {"an object's leaves, never its own line",
         AppType::Claude,
         R"({"env":{"A":"1","B":"2"},"permissions":{"allow":["x"]}})",
         R"({"env":{"A":"1"},"permissions":{"allow":["x"]}})",
         {R"("A": "1",)", R"("allow": [)"}},
        {"an empty object is a leaf",
         AppType::Claude,
         R"({"hooks":{},"env":{}})",
         R"({"hooks":{}})",
         {R"("hooks": {},)"}},
        {"keys the settings lack are skipped with their subtree",
         AppType::Claude,
         R"({"env":{"A":"1"}})",
         R"({"model":"m","env":{"Z":"9"}})",
         {}},
    };
    for (const auto& c : cases) {
        auto settings = json::parse(c.settings);
        auto snippet = json::parse(c.snippet);
        ASSERT_TRUE(settings && snippet) << c.name;
        json::Value snip = c.app == AppType::Gemini ? json::Value::object({{"env", *snippet}}) : *snippet;
        const std::string text = json::to_pretty_string(*settings);
        std::vector<std::string> lines;
        for (std::size_t at = 0; at <= text.size();) {
            auto nl = text.find('\n', at);
            lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        // The set keeps the indexes ascending, so the marked lines come out from top to bottom
        // whatever order the walk found them in.
        std::set<std::size_t> marked;
        std::vector<std::string> path;
        provider_form::mark_common_config_lines(*settings, snip, path, lines, marked);
        std::vector<std::string> got;
        for (auto i : marked) got.push_back(brindle::text::trimmed(lines[i]));
        EXPECT_EQ(got, c.marked) << c.name << "\n" << text;
    }
}

// An error too long for the screen (a long path before the reason) keeps
// its end: the middle gives way.
TEST(ToastBox, ALongErrorKeepsItsEnd) {
    for (auto [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        navigation::App a(brindle::core::AppType::Claude, brindle::cli::tui::testing::test_table());
        a.width = w;
        a.height = h;
        a.push_toast("IO error: /tmp/" + std::string(4000, 'x') + "/out.sql: File name too long (os error 36)",
                     navigation::ToastLevel::Error);
        const data::UiData d;
        Buffer b(w, h);
        frame::draw(b, a, d);
        const std::string shown = brindle::cli::tui::testing::screen_text(b);
        // The box texts are compared without blanks, so the wrapping at either screen size does
        // not matter. Start and end must both survive; the ellipsis shows that something between
        // them was cut.
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(shown, "", "IO error:")) << shown;
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(shown, "", "File name too long (os error 36)")) << shown;
        EXPECT_NE(shown.find("…"), std::string::npos) << shown;
    }
}

} // namespace
