// The three earlier page versions hold the very values their pages were drawn
// with: every field of each, side by side, against a table taken once from
// the pages as they were (goldens/page_versions.tsv). The values are built
// from shared records and named differences, so a slip in one of those shows
// here as the fields it moved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pavo_app/skills_page/categories/versions.h"
#include "testing/temp_env.h"

using namespace pavo_app::skills_page::categories;

namespace {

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

// One line a field: "record.field", a tab, the value.
struct Dump {
    std::vector<std::string> lines;

    // `names` is the fields' list as written, "a, b, c".
    template <class... T>
    void record(const std::string& record, const std::string& names, const T&... values) {
        std::istringstream in(names);
        std::string name;
        auto one = [&](const auto& value) {
            std::getline(in >> std::ws, name, ',');
            lines.push_back((record.empty() ? "" : record + ".") + name + "\t" + text(value));
        };
        (one(values), ...);
    }
};

// Each record is taken apart whole: a field added to one breaks this build
// until it is named here too.
#define FIELDS(prefix, value, ...)                                                                                     \
    {                                                                                                                  \
        const auto& [__VA_ARGS__] = value;                                                                             \
        dump.record(prefix, #__VA_ARGS__, __VA_ARGS__);                                                                \
    }

std::vector<std::string> fields_of(const PageVersion& v) {
    Dump dump;
    const auto& [name, mark, kind, forms, palette, entry, category, usage, frame] = v;
    dump.record("", "name, mark, kind, forms", name, mark, kind, forms);
    FIELDS("palette", palette, sidebar, card, card2, card3, card4, border, border_soft, text, text2, muted, dim, accent,
           accent_hover);
    FIELDS("entry", entry, height, icon_size, icon_radius, icon_grid, glyph_size, name_size, name_grid, desc_limit,
           desc_size, desc_grid, plugin_limit, plugin_size, plugin_grid, button_width, button_height, button_radius,
           button_font, button_grid, empty_size, empty_pad);
    FIELDS("category", category, title_size, glyph_size, glyph_padx, explanation, explanation_size, explanation_pady,
           search_height, search_radius, search_fill, search_size, search_pads, count_size, count_pads, note_size,
           note_padx, list_radius, list_pads);
    FIELDS("usage", usage, title_size, subtitle_size, subtitle_pady, card_radius, card_pady, card_padx, name_size,
           count_size, label_padx, label_pady);
    FIELDS("frame", frame, side_width, side_radius, side_padx, side_pady, back_height, back_radius, back_font,
           back_padx, back_pady, entry_height, entry_radius, entry_font, entry_padx, entry_pady, usage_pady, scrollbar,
           scrollbar_hover, main_padx, main_pady);
    return dump.lines;
}

#undef FIELDS

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    if (!line.empty() && line.back() == '\t') cells.emplace_back();
    return cells;
}

} // namespace

TEST(EarlierSkillsPageVersions, EachFieldHoldsItsValueInEveryVersion) {
    const std::filesystem::path table = std::filesystem::path(std::getenv("PROJECT_SOURCE_DIR")) /
                                        "desktop/tests/pavo_app_skills_page/categories/goldens/page_versions.tsv";
    std::istringstream golden(testing_support::read_file(table));
    std::string line;
    std::getline(golden, line);
    const std::vector<std::string> columns = split(line); // "field" and the versions' names
    ASSERT_EQ(columns.size(), 4u);
    const std::vector<std::string> versions[] = {fields_of(compact_rows_version()), fields_of(tall_rows_version()),
                                                 fields_of(round_cards_version())};
    std::size_t row = 0;
    for (; std::getline(golden, line); ++row) {
        const std::vector<std::string> cells = split(line);
        ASSERT_EQ(cells.size(), 4u) << line;
        ASSERT_LT(row, versions[0].size()) << "a field the versions no longer have: " << cells[0];
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(versions[i][row], cells[0] + "\t" + cells[i + 1]) << columns[i + 1];
    }
    EXPECT_EQ(row, versions[0].size()) << "every field has its row";
}
