// The skills page's rules that need no display: the hover card's width and
// place, the label clamp's cut, the wrap and height of adaptive labels, the
// searched text of a skill, icons and page keys.
#include <gtest/gtest.h>

#include "pavo_app/skills_page/store/hover_card.h"
#include "pavo_app/skills_page/store/labels.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "testing/quiet_stderr.h"

using namespace pavo_app::skills_page::store;
using pavo_base::Dict;
using pavo_base::List;

// Each row fixes one part of the width rule. The 640-pixel screen caps the card at 616, which is
// 24 less than the screen, although the same text gets 640 on a 1920-pixel one. 130 characters
// reach the 700 limit, and empty text still gets 440.
TEST(SkillHoverCard, WidthFollowsTheTextBetween440And700AndTheScreen) {
    const struct {
        std::string title, desc;
        int screen_w, expected;
    } cases[] = {
        {"abcd", std::string(20, 'x'), 1920, 480},
        {std::string(10, 't'), std::string(100, 'x'), 1920, 640},
        {std::string(10, 't'), std::string(100, 'x'), 640, 616},
        {"", std::string(130, 'x'), 1920, 700},
        {"", "", 1920, 440},
    };
    for (const auto& c : cases) EXPECT_EQ(tip_width(c.title, c.desc, c.screen_w), c.expected) << c.desc.size();
    std::string ten_lines;
    for (int i = 0; i < 10; ++i) ten_lines += std::string(40, 'y') + (i < 9 ? "\n" : "");
    EXPECT_EQ(tip_width("标题标题标题", ten_lines, 1920), 700);
}

// The card is 480 by 140 and the button 20 by 20. From bx 1000 the card opens at 1000 + 20 + 10 =
// 1030. From 1700 that would run past 1920, so it flips to the left: 1700 - 10 - 480 = 1210.
// Normally y is by - 8; it is held to at least 12, and near the bottom to 1080 - 140 - 60 = 880.
TEST(SkillHoverCard, PlacementStaysBesideTheButtonAndInsideTheScreen) {
    const struct {
        int bx, by, x, y;
    } cases[] = {{1000, 300, 1030, 292}, {1700, 300, 1210, 292}, {1000, 1000, 1030, 880}, {300, 5, 330, 12}};
    for (const auto& c : cases) {
        const TipPlacement at = tip_position(c.bx, c.by, 20, 20, 480, 140, 1920, 1080);
        EXPECT_EQ(at.x, c.x) << c.bx << "," << c.by;
        EXPECT_EQ(at.y, c.y) << c.bx << "," << c.by;
    }
}

TEST(SkillLabels, ClampCutsSeparatorsAndWrapAndHeightFollowTheScaling) {
    // The cut comes first and the separators left at its end go next: five characters give "abc,
    // ", which loses the comma and the space before the ellipsis is added.
    EXPECT_EQ(clamp_candidate("abc, def", 5), "abc…");
    // The limit counts characters, not bytes, and the full-width colon is a separator too.
    EXPECT_EQ(clamp_candidate("说明：内容", 3), "说明…");
    EXPECT_EQ(clamp_candidate("abc", 0), "…");
    EXPECT_EQ(adaptive_wrap_width(2, 1.0, 0, 0), 0) << "not laid out";
    // 300 - 16 - 190 leaves 94, so the lower limit of 140 applies. In the next case 1040 / 1.04 =
    // 1000 is taken first, and 16 and 154 are then subtracted unscaled, giving 830.
    EXPECT_EQ(adaptive_wrap_width(300, 1.0, 16, 190), 140);
    EXPECT_EQ(adaptive_wrap_width(1040, 1.04, 16, 154), 830);
    EXPECT_EQ(adaptive_wrap_width(500, 0.0, 0, 0), 500) << "a scaling of 0 counts as 1";
    EXPECT_EQ(adaptive_label_height(10, 1.0), 24);
    EXPECT_EQ(adaptive_label_height(41, 1.04), 42);
    EXPECT_EQ(short_text(std::string(120, 'a')), std::string(120, 'a'));
    // The limit of 120 applies to the text kept, so a shortened text is 123 characters long with
    // its dots.
    EXPECT_EQ(short_text(std::string(121, 'a')), std::string(120, 'a') + "...");
    EXPECT_EQ(short_text(""), "");
    EXPECT_EQ(short_text(" two\nlines "), "two lines");
    EXPECT_EQ(full_text(" a\r\nb\n "), "a\nb");
}

TEST(SkillSearch, SearchedTextHoldsTheFifteenValuesLowerCased) {
    const Dict s{{"id", "PDF-Tools"},       {"display_name", "PDF 工具"},  {"description", "Read PDF"},
                 {"tags", List{"Docs", 3}}, {"capabilities", List{"OCR"}}, {"repo_url", "https://github.com/o/r"}};
    // List values are joined with spaces and numbers become text, hence "docs 3". The two flags
    // add the words for installed and selected.
    const std::string text = searched_text(s, "办公", true, false);
    for (const char* part : {"pdf-tools", "pdf 工具", "read pdf", "docs 3", "ocr", "办公", "已安装", "github.com/o/r"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_EQ(text.find("已选择"), std::string::npos);
    EXPECT_NE(searched_text(s, "", false, true).find("未安装 已选择"), std::string::npos);
}

TEST(SkillSections, IconsAndPageKeys) {
    // A section name without an icon of its own falls back to "✣".
    EXPECT_EQ(section_icon("已选择"), "✓");
    EXPECT_EQ(section_icon("图片、3D 与视频"), "▥");
    EXPECT_EQ(section_icon("别的"), "✣");
    EXPECT_EQ(page_key("__search__"), "search");
    EXPECT_EQ(page_key(" PDF Tools! "), "pdf-tools");
}
