/*
 * Draws the statistics section in one pass: it sums the skills over the categories, then lays a
 * title, a subtitle and one card per figure down a single grid column. The figures are plain text
 * fixed at drawing time, so a changed selection or catalog needs a new call.
 */
#include "pavo_app/skills_page/actions/usage_stats.h"

#include "pavo_app/skills_page/actions/palette.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

using pavo_base::List, pavo_base::Value;

namespace pavo_app::skills_page::actions {

// Adds to `main` without clearing it; earlier content has to be removed by the caller.
void render_usage_stats(ctk::CTkScrollableFrame& main, const List& cats, long selected) {
    long total = 0;
    for (const Value& c : cats) {
        const Value skills = c.get("skills");
        // A category whose "skills" is missing or no list adds nothing here but still counts as a
        // category. A skill listed in two categories counts twice.
        if (const List* l = skills.if_list()) total += static_cast<long>(l->size());
    }
    ctk::CTkLabel::create(main, {{"text", "使用统计"}, {"font", palette::font(25, "bold")}, {"text_color", col(TEXT)}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    ctk::CTkLabel::create(main, {{"text", "统计当前技能分类、技能数量和已选择技能数量。"},
                                 {"font", palette::font(12)},
                                 {"text_color", col(MUTED)}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{14, 24}}});
    const std::pair<const char*, long> cards[] = {
        {"分类数量", static_cast<long>(cats.size())}, {"Skill 总数", total}, {"已选择", selected}};
    // Rows 0 and 1 hold the title and subtitle, so the cards take rows 2, 3 and 4.
    int row = 2;
    for (const auto& [title, count] : cards) {
        auto card = ctk::CTkFrame::create(
            main, {{"fg_color", col(CARD)}, {"corner_radius", 18}, {"border_width", 1}, {"border_color", col(BORDER)}});
        card->grid({{"row", row++}, {"column", 0}, {"sticky", "ew"}, {"pady", 8}, {"padx", ctk::Pad{0, 12}}});
        // The title's column takes the spare width, which pushes the figure to the right edge.
        card->grid_columnconfigure(0, {{"weight", 1}});
        ctk::CTkLabel::create(*card, {{"text", title}, {"font", palette::font(13, "bold")}, {"text_color", col(TEXT2)}})
            ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", 22}, {"pady", 18}});
        ctk::CTkLabel::create(
            *card,
            {{"text", std::to_string(count)}, {"font", palette::font(20, "bold")}, {"text_color", col(ACCENT_HOVER)}})
            ->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", 22}, {"pady", 18}});
    }
}

} // namespace pavo_app::skills_page::actions
