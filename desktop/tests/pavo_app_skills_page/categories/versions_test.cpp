// The three earlier page versions hold the very values their pages were drawn
// with: every field of each, side by side, as text. The values are built from
// shared records and named differences, so a slip in one of those shows here
// as the fields it moved.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pavo_app/skills_page/categories/versions.h"

using namespace pavo_app::skills_page::categories;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string text(const std::string& s) {
    return s;
}
std::string text(int n) {
    return std::to_string(n);
}
std::string text(std::size_t n) {
    return std::to_string(n);
}
std::string text(EntryKind k) {
    return std::to_string(static_cast<int>(k));
}
std::string text(CatalogForms f) {
    return std::to_string(static_cast<int>(f));
}
std::string text(const ctk::Pad& p) {
    return "(" + text(p.first) + "," + text(p.second) + ")";
}
std::string text(const std::optional<ctk::Pad>& p) {
    return p ? text(*p) : "none";
}

std::string text(const ctk::Opt& o) {
    if (const int* n = std::get_if<int>(&o)) return text(*n);
    if (const std::string* s = std::get_if<std::string>(&o)) return *s;
    if (const ctk::Pad* p = std::get_if<ctk::Pad>(&o)) return text(*p);
    return "<other kind>";
}

std::string text(const ctk::Options& options) {
    std::string out;
    for (const auto& [name, value] : options) out += (out.empty() ? "" : " ") + name + "=" + text(value);
    return out;
}

struct Dump {
    Fields fields;
    void operator()(std::string name, const auto& value) { fields.emplace_back(std::move(name), text(value)); }
};

// Each record is taken apart whole: a field added to one breaks this build
// until it is named here too.
Fields fields_of(const PageVersion& v) {
    Dump put;
    const auto& [name, mark, kind, forms, palette, entry, category, usage, frame] = v;
    put("name", name);
    put("mark", mark);
    put("kind", kind);
    put("forms", forms);

    const auto& [sidebar, card, card2, card3, card4, border, border_soft, text, text2, muted, dim, accent,
                 accent_hover] = palette;
    put("palette.sidebar", sidebar);
    put("palette.card", card);
    put("palette.card2", card2);
    put("palette.card3", card3);
    put("palette.card4", card4);
    put("palette.border", border);
    put("palette.border_soft", border_soft);
    put("palette.text", text);
    put("palette.text2", text2);
    put("palette.muted", muted);
    put("palette.dim", dim);
    put("palette.accent", accent);
    put("palette.accent_hover", accent_hover);

    const auto& [height, icon_size, icon_radius, icon_grid, glyph_size, name_size, name_grid, desc_limit, desc_size,
                 desc_grid, plugin_limit, plugin_size, plugin_grid, button_width, button_height, button_radius,
                 button_font, button_grid, empty_size, empty_pad] = entry;
    put("entry.height", height);
    put("entry.icon_size", icon_size);
    put("entry.icon_radius", icon_radius);
    put("entry.icon_grid", icon_grid);
    put("entry.glyph_size", glyph_size);
    put("entry.name_size", name_size);
    put("entry.name_grid", name_grid);
    put("entry.desc_limit", desc_limit);
    put("entry.desc_size", desc_size);
    put("entry.desc_grid", desc_grid);
    put("entry.plugin_limit", plugin_limit);
    put("entry.plugin_size", plugin_size);
    put("entry.plugin_grid", plugin_grid);
    put("entry.button_width", button_width);
    put("entry.button_height", button_height);
    put("entry.button_radius", button_radius);
    put("entry.button_font", button_font);
    put("entry.button_grid", button_grid);
    put("entry.empty_size", empty_size);
    put("entry.empty_pad", empty_pad);

    const auto& [title_size, c_glyph_size, glyph_padx, explanation, explanation_size, explanation_pady, search_height,
                 search_radius, search_fill, search_size, search_pads, count_size, count_pads, note_size, note_padx,
                 list_radius, list_pads] = category;
    put("category.title_size", title_size);
    put("category.glyph_size", c_glyph_size);
    put("category.glyph_padx", glyph_padx);
    put("category.explanation", explanation);
    put("category.explanation_size", explanation_size);
    put("category.explanation_pady", explanation_pady);
    put("category.search_height", search_height);
    put("category.search_radius", search_radius);
    put("category.search_fill", search_fill);
    put("category.search_size", search_size);
    put("category.search_pads", search_pads);
    put("category.count_size", count_size);
    put("category.count_pads", count_pads);
    put("category.note_size", note_size);
    put("category.note_padx", note_padx);
    put("category.list_radius", list_radius);
    put("category.list_pads", list_pads);

    const auto& [u_title_size, subtitle_size, subtitle_pady, card_radius, card_pady, card_padx, u_name_size,
                 u_count_size, label_padx, label_pady] = usage;
    put("usage.title_size", u_title_size);
    put("usage.subtitle_size", subtitle_size);
    put("usage.subtitle_pady", subtitle_pady);
    put("usage.card_radius", card_radius);
    put("usage.card_pady", card_pady);
    put("usage.card_padx", card_padx);
    put("usage.name_size", u_name_size);
    put("usage.count_size", u_count_size);
    put("usage.label_padx", label_padx);
    put("usage.label_pady", label_pady);

    const auto& [side_width, side_radius, side_padx, side_pady, back_height, back_radius, back_font, back_padx,
                 back_pady, entry_height, entry_radius, entry_font, entry_padx, entry_pady, usage_pady, scrollbar,
                 scrollbar_hover, main_padx, main_pady] = frame;
    put("frame.side_width", side_width);
    put("frame.side_radius", side_radius);
    put("frame.side_padx", side_padx);
    put("frame.side_pady", side_pady);
    put("frame.back_height", back_height);
    put("frame.back_radius", back_radius);
    put("frame.back_font", back_font);
    put("frame.back_padx", back_padx);
    put("frame.back_pady", back_pady);
    put("frame.entry_height", entry_height);
    put("frame.entry_radius", entry_radius);
    put("frame.entry_font", entry_font);
    put("frame.entry_padx", entry_padx);
    put("frame.entry_pady", entry_pady);
    put("frame.usage_pady", usage_pady);
    put("frame.scrollbar", scrollbar);
    put("frame.scrollbar_hover", scrollbar_hover);
    put("frame.main_padx", main_padx);
    put("frame.main_pady", main_pady);
    return put.fields;
}

} // namespace

TEST(EarlierSkillsPageVersions, EachFieldHoldsItsValueInEveryVersion) {
    struct Row {
        const char *field, *compact, *tall, *round;
    };
    // Taken once from the page as the three versions drew it.
    const Row rows[] = {
        {"name", "pavo_skill_categories_patch", "pavo_skill_layout_patch", "pavo_skill_round_font_patch"},
        {"mark", "skill_categories_patch", "skill_layout_patch", "skill_round_font_patch"},
        {"kind", "0", "1", "2"},
        {"forms", "1", "0", "0"},
        {"palette.sidebar", "#2B2B2D", "#2B2B2D", "#2B2B2D"},
        {"palette.card", "#242426", "#252527", "#252527"},
        {"palette.card2", "#2D2D30", "#303034", "#303034"},
        {"palette.card3", "#37373A", "#3A3A3E", "#3A3A3E"},
        {"palette.card4", "#414146", "#44444A", "#44444A"},
        {"palette.border", "#3B3B40", "#45454B", "#45454B"},
        {"palette.border_soft", "", "#35353A", ""},
        {"palette.text", "#E6E6E8", "#EDEDEF", "#F0F0F2"},
        {"palette.text2", "#D1D1D4", "#D9D9DD", "#DEDEE3"},
        {"palette.muted", "#9B9BA1", "#A1A1AA", "#A8A8B2"},
        {"palette.dim", "#73767D", "#757982", "#7D818B"},
        {"palette.accent", "#878AA3", "#9699B3", "#9699B3"},
        {"palette.accent_hover", "#9CA0BC", "#A7AAC4", "#A7AAC4"},
        {"entry.height", "58", "86", "102"},
        {"entry.icon_size", "30", "42", "44"},
        {"entry.icon_radius", "15", "21", "22"},
        {"entry.icon_grid", "row=0 column=0 rowspan=2 padx=(0,12) pady=6",
         "row=0 column=0 rowspan=2 sticky=w padx=(0,18) pady=8",
         "row=0 column=0 rowspan=2 sticky=w padx=(22,18) pady=28"},
        {"entry.glyph_size", "10", "13", "14"},
        {"entry.name_size", "12", "14", "16"},
        {"entry.name_grid", "row=0 column=1 sticky=w pady=(3,0)", "row=0 column=1 sticky=w pady=(4,2)",
         "row=0 column=1 sticky=sw pady=(24,2)"},
        {"entry.desc_limit", "68", "78", "90"},
        {"entry.desc_size", "9", "11", "13"},
        {"entry.desc_grid", "row=1 column=1 sticky=w pady=(0,4)", "row=1 column=1 sticky=w pady=(0,4)",
         "row=1 column=1 sticky=nw pady=(0,20)"},
        {"entry.plugin_limit", "22", "26", "28"},
        {"entry.plugin_size", "10", "12", "13"},
        {"entry.plugin_grid", "row=0 column=2 rowspan=2 padx=(12,10)", "row=0 column=2 rowspan=2 sticky=e padx=(20,16)",
         "row=0 column=2 rowspan=2 sticky=e padx=(24,18)"},
        {"entry.button_width", "58", "66", "74"},
        {"entry.button_height", "28", "32", "36"},
        {"entry.button_radius", "14", "16", "18"},
        {"entry.button_font", "10", "11", "13"},
        {"entry.button_grid", "row=0 column=3 rowspan=2 padx=(0,4)", "row=0 column=3 rowspan=2 sticky=e",
         "row=0 column=3 rowspan=2 sticky=e padx=(0,24)"},
        {"entry.empty_size", "11", "12", "13"},
        {"entry.empty_pad", "18", "24", "24"},
        {"category.title_size", "23", "25", "28"},
        {"category.glyph_size", "0", "16", "17"},
        {"category.glyph_padx", "(0,0)", "(12,14)", "(12,16)"},
        {"category.explanation", "按旧版 skill_catalog.json 的分类展示技能，保留所参照设计的视觉风格。",
         "管理项目级与用户级技能。启用后可在聊天里通过 Skill 使用。",
         "管理项目级与用户级技能。启用后可在聊天里通过 Skill 使用。"},
        {"category.explanation_size", "11", "12", "13"},
        {"category.explanation_pady", "(10,18)", "(14,20)", "(16,22)"},
        {"category.search_height", "38", "42", "46"},
        {"category.search_radius", "10", "14", "16"},
        {"category.search_fill", "", "", "#2B2B2E"},
        {"category.search_size", "11", "12", "13"},
        {"category.search_pads", "pady=(0,16)", "pady=(0,22)", "pady=(0,24) padx=(0,12)"},
        {"category.count_size", "11", "13", "14"},
        {"category.count_pads", "pady=(0,8)", "pady=(0,10)", "pady=(0,12) padx=(0,12)"},
        {"category.note_size", "0", "11", "12"},
        {"category.note_padx", "(0,0)", "(12,12)", "(12,0)"},
        {"category.list_radius", "13", "18", "0"},
        {"category.list_pads", "pady=(0,20)", "pady=(0,24) padx=(0,10)", "pady=(0,26) padx=(0,12)"},
        {"usage.title_size", "23", "25", "28"},
        {"usage.subtitle_size", "11", "12", "13"},
        {"usage.subtitle_pady", "(10,20)", "(12,22)", "(14,24)"},
        {"usage.card_radius", "12", "16", "18"},
        {"usage.card_pady", "6", "7", "8"},
        {"usage.card_padx", "none", "(0,10)", "(0,12)"},
        {"usage.name_size", "12", "13", "14"},
        {"usage.count_size", "18", "20", "22"},
        {"usage.label_padx", "18", "20", "22"},
        {"usage.label_pady", "14", "16", "18"},
        {"frame.side_width", "230", "236", "252"},
        {"frame.side_radius", "18", "18", "20"},
        {"frame.side_padx", "(10,0)", "(10,0)", "(12,0)"},
        {"frame.side_pady", "10", "10", "12"},
        {"frame.back_height", "34", "34", "38"},
        {"frame.back_radius", "8", "8", "11"},
        {"frame.back_font", "0", "11", "13"},
        {"frame.back_padx", "10", "10", "12"},
        {"frame.back_pady", "(12,14)", "(12,14)", "(14,16)"},
        {"frame.entry_height", "34", "36", "42"},
        {"frame.entry_radius", "8", "9", "12"},
        {"frame.entry_font", "11", "11", "14"},
        {"frame.entry_padx", "10", "10", "12"},
        {"frame.entry_pady", "(2,2)", "(2,2)", "(3,3)"},
        {"frame.usage_pady", "(14,2)", "(14,2)", "(16,3)"},
        {"frame.scrollbar", "#696A72", "#6D6E76", "#6D6E76"},
        {"frame.scrollbar_hover", "#8C8D96", "#8E909A", "#8E909A"},
        {"frame.main_padx", "(32,2)", "(30,2)", "(34,2)"},
        {"frame.main_pady", "(34,8)", "(28,8)", "(28,8)"},
    };
    const Fields compact = fields_of(compact_rows_version());
    const Fields tall = fields_of(tall_rows_version());
    const Fields round = fields_of(round_cards_version());
    ASSERT_EQ(compact.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        ASSERT_EQ(compact[i].first, r.field) << "fields in the records' order";
        EXPECT_EQ(compact[i].second, r.compact) << "compact rows: " << r.field;
        EXPECT_EQ(tall[i].second, r.tall) << "tall rows: " << r.field;
        EXPECT_EQ(round[i].second, r.round) << "round cards: " << r.field;
    }
}
