// The usage statistics: the number of categories, of skills over all
// categories (a skill in two categories counts twice) and of selected skills
// as stored (keys that left the catalog still count).
#include "pavo_app/skills_page/categories/drawing.h"
#include "pavo_app/skills_page/categories/page_methods.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace pavo_app::skills_page::categories {

// Draws the title, the subtitle and one card per statistic into the main area, which must exist by
// then. The numbers are computed once per call and turned into label text, so a later change shows
// only when the view is drawn again.
void render_usage_stats(TableWindow app, const PageVersion& v, const List& categories) {
    const Palette& p = v.palette;
    const UsageLook& u = v.usage;
    std::size_t skills = 0;
    // A category that is not a dict, or whose "skills" is absent or not a list, adds nothing here,
    // yet categories.size() still counts it. With lists of 4 and 2 skills and a third category
    // without a list, the cards show 3 categories and 6 skills.
    for (const Value& c : categories)
        if (const Dict* d = c.if_dict())
            if (const Value* l = d->find("skills"); l && l->if_list()) skills += l->if_list()->size();
    const std::size_t selected = selected_skills(app.conversation()).size();

    auto main = skill_page_methods(app).skill_main;
    ctk::Widget& area = *main;
    ctk::CTkLabel::create(area,
                          {{"text", "使用统计"}, {"font", palette::font(u.title_size, "bold")}, {"text_color", p.text}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    ctk::CTkLabel::create(area, {{"text", "统计当前技能分类、技能数量和已选择技能数量。"},
                                 {"font", palette::font(u.subtitle_size)},
                                 {"text_color", p.muted}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", u.subtitle_pady}});
    const std::pair<const char*, std::size_t> stats[] = {
        {"分类数量", categories.size()}, {"Skill 总数", skills}, {"已选择", selected}};
    // Rows 0 and 1 hold the title and the subtitle, so the three cards take rows 2 to 4.
    int row = 2;
    for (const auto& [label, count] : stats) {
        auto card = ctk::CTkFrame::create(
            area,
            {{"fg_color", p.card}, {"corner_radius", u.card_radius}, {"border_width", 1}, {"border_color", p.border}});
        ctk::Options place{{"row", row++}, {"column", 0}, {"sticky", "ew"}, {"pady", u.card_pady}};
        // The compact rows have no inset and give no padx at all; the tall rows and round cards
        // leave 10 and 12 on the right.
        if (u.card_padx) place.emplace_back("padx", *u.card_padx);
        card->grid(place);
        // Column 0 takes the spare width, which pushes the count in column 1 to the card's right
        // edge.
        card->grid_columnconfigure(0, {{"weight", 1}});
        ctk::CTkLabel::create(
            *card,
            {{"text", std::string(label)}, {"font", palette::font(u.name_size, "bold")}, {"text_color", p.text2}})
            ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", u.label_padx}, {"pady", u.label_pady}});
        ctk::CTkLabel::create(*card, {{"text", std::to_string(count)},
                                      {"font", palette::font(u.count_size, "bold")},
                                      {"text_color", p.accent_hover}})
            ->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", u.label_padx}, {"pady", u.label_pady}});
    }
}

} // namespace pavo_app::skills_page::categories
