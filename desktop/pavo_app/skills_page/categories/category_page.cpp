// One category in the main area: its title (with the action glyphs in the
// later versions), the explanation, the search box, the count and the list
// container, which the repaint fills with the skills matching the box's text.
#include "pavo_app/skills_page/categories/drawing.h"
#include "pavo_app/skills_page/categories/page_methods.h"
#include "pavo_base/text.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace pavo_app::skills_page::categories {
namespace {

// Appends `more` behind a copy of `base`, so the caller's lists stay unchanged. Nothing is merged:
// a key given in both would stand in the result twice.
ctk::Options with(ctk::Options base, const ctk::Options& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

void draw_title(const PageVersion& v, ctk::Widget& area, const std::string& name) {
    const Palette& p = v.palette;
    const CategoryLook& c = v.category;
    const ctk::Options title{{"text", name}, {"font", palette::font(c.title_size, "bold")}, {"text_color", p.text}};
    // A glyph size of 0 stands for a title without glyphs, gridded straight into row 0. Otherwise
    // a frame takes that row and holds both labels, so the rows below keep their numbers.
    if (c.glyph_size == 0) {
        ctk::CTkLabel::create(area, title)->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
        return;
    }
    auto header = ctk::CTkFrame::create(area, {{"fg_color", "transparent"}});
    header->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
    // The title's column takes all spare width, which pushes the glyphs to the right edge.
    header->grid_columnconfigure(0, {{"weight", 1}});
    ctk::CTkLabel::create(*header, title)->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    ctk::CTkLabel::create(*header,
                          {{"text", "＋   ⇩   ↻"}, {"font", palette::font(c.glyph_size)}, {"text_color", p.text2}})
        ->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", c.glyph_padx}});
}

void draw_count(const PageVersion& v, ctk::Widget& area, const std::string& name, std::size_t count) {
    const Palette& p = v.palette;
    const CategoryLook& c = v.category;
    // The count covers the whole category and does not follow the search: "Git" with 12 skills
    // reads "Git Skill  12" even while the box narrows the list to two.
    const ctk::Options label{{"text", name + " Skill  " + std::to_string(count)},
                             {"font", palette::font(c.count_size, "bold")},
                             {"text_color", p.text2}};
    // A note size of 0 leaves the note out; the count label then takes row 3 itself instead of
    // sharing it through a frame.
    if (c.note_size == 0) {
        ctk::CTkLabel::create(area, label)->grid(with({{"row", 3}, {"column", 0}, {"sticky", "w"}}, c.count_pads));
        return;
    }
    auto row = ctk::CTkFrame::create(area, {{"fg_color", "transparent"}});
    row->grid(with({{"row", 3}, {"column", 0}, {"sticky", "ew"}}, c.count_pads));
    row->grid_columnconfigure(0, {{"weight", 1}});
    ctk::CTkLabel::create(*row, label)->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    ctk::CTkLabel::create(*row, {{"text", "由插件注册，修改请到对应插件中进行。"},
                                 {"font", palette::font(c.note_size)},
                                 {"text_color", p.muted}})
        ->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", c.note_padx}});
}

void draw_empty_state(const PageVersion& v, ctk::CTkFrame& container) {
    const Palette& p = v.palette;
    const ctk::Options label{
        {"text", "没有匹配的技能。"}, {"font", palette::font(v.entry.empty_size)}, {"text_color", p.muted}};
    const ctk::Options place{{"anchor", "w"}, {"padx", v.entry.empty_pad}, {"pady", v.entry.empty_pad}};
    // The empty state uses the geometry manager of the version's entries: rows are packed into the
    // container, round cards are gridded. Tk refuses to mix pack and grid among the children of
    // one parent.
    if (v.kind != EntryKind::round_card) {
        ctk::CTkLabel::create(container, label)->pack(place);
        return;
    }
    auto empty = ctk::CTkFrame::create(
        container, {{"fg_color", p.card}, {"corner_radius", 18}, {"border_width", 1}, {"border_color", p.border}});
    empty->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"pady", 8}});
    ctk::CTkLabel::create(*empty, label)->pack(place);
}

} // namespace

void repaint_list(TableWindow app, const PageVersion& v, ctk::CTkFrame& container, const List& skills,
                  const std::string& query) {
    // The old entries go first, since every call builds the list from nothing and numbers its
    // entries from 0 again.
    for (const std::string& child : container.winfo_children()) tk::call({"destroy", child});
    // A query of blanks only becomes empty and so matches every record; "  Git " is sought as
    // "git".
    const std::string q = pavo_base::lower(pavo_base::strip(query));
    SkillPageMethods& m = skill_page_methods(app);
    // The first version builds each row the moment its record matches; the
    // later ones filter every record first and then build.
    const bool one_pass = v.kind == EntryKind::compact_row;
    std::vector<Dict> shown;
    for (const Value& item : skills) {
        const Dict* skill = item.if_dict();
        if (!skill) continue; // only records can be drawn
        const std::string blob =
            pavo_base::lower(skill_name(*skill) + " " + skill_desc(*skill) + " " + skill_plugin(*skill));
        if (!q.empty() && blob.find(q) == std::string::npos) continue;
        // The size before the push is the row's index among the matches: if records 0 and 2 match,
        // they become rows 0 and 1. Row 0 is the one drawn without a line above it.
        if (one_pass) m.compact_skill_row(container, *skill, static_cast<int>(shown.size()));
        shown.push_back(*skill);
    }
    // Both ways of building arrive here; in the one-pass version an empty `shown` means that no
    // row was built.
    if (shown.empty()) return draw_empty_state(v, container);
    if (one_pass) return;
    // Filtering is complete here, so the last entry is known: with three matches, i = 2 gives
    // is_last, and the tall row leaves out its lower line.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int idx = static_cast<int>(i);
        switch (v.kind) {
            case EntryKind::compact_row: m.compact_skill_row(container, shown[i], idx); break;
            case EntryKind::tall_row: m.tall_skill_row(container, shown[i], idx, i + 1 == shown.size()); break;
            case EntryKind::round_card: m.round_skill_card(container, shown[i], idx); break;
        }
    }
}

// Each part has a fixed grid row in the main area: 0 title, 1 explanation, 2 search box, 3 count,
// 4 list. The area is taken from the window's table, so `skill_main` must be set before the call,
// as show_skill_section does.
void render_category_skills(TableWindow app, const PageVersion& v, const Dict& category) {
    const Palette& p = v.palette;
    const CategoryLook& c = v.category;
    auto main = skill_page_methods(app).skill_main;
    ctk::Widget& area = *main;
    const std::string name = category.contains("name") ? text_of(category.get("name")) : "技能";
    // The local copy keeps the list alive that if_list points into. Without a list the category
    // counts as having no skills and shows the empty state.
    const Value listed = category.get("skills");
    const List skills = listed.if_list() ? *listed.if_list() : List();

    draw_title(v, area, name);
    ctk::CTkLabel::create(
        area, {{"text", c.explanation}, {"font", palette::font(c.explanation_size)}, {"text_color", p.muted}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", c.explanation_pady}});
    const std::string placeholder =
        v.kind == EntryKind::compact_row ? "搜索" + name + "技能..." : std::string("搜索技能...");
    auto search = ctk::CTkEntry::create(area, {{"placeholder_text", placeholder},
                                               {"height", c.search_height},
                                               {"corner_radius", c.search_radius},
                                               {"fg_color", c.search_fill.empty() ? p.card2 : c.search_fill},
                                               {"border_color", p.border},
                                               {"text_color", p.text},
                                               {"font", palette::font(c.search_size)}});
    search->grid(with({{"row", 2}, {"column", 0}, {"sticky", "ew"}}, c.search_pads));
    draw_count(v, area, name, skills.size());

    ctk::Options list_look{{"fg_color", "transparent"}};
    // A radius above 0 replaces the transparent look as a whole with a bordered card; at 0 the
    // entries stand directly on the page.
    if (c.list_radius > 0)
        list_look = {
            {"fg_color", p.card}, {"corner_radius", c.list_radius}, {"border_width", 1}, {"border_color", p.border}};
    auto list = ctk::CTkFrame::create(area, list_look);
    list->grid(with({{"row", 4}, {"column", 0}, {"sticky", "ew"}}, c.list_pads));
    list->grid_columnconfigure(0, {{"weight", 1}});

    // The key handler holds the list and the box weakly: they go with the page.
    std::weak_ptr<ctk::CTkFrame> weak_list = list;
    std::weak_ptr<ctk::CTkEntry> weak_search = search;
    // The handler owns a copy of `skills`, because the local list ends with this function. `v` is
    // held by reference and must outlive the box. On key release the entry already contains the
    // typed character, so get() returns the new text.
    search->bind("<KeyRelease>", [app, &v, skills, weak_list, weak_search](const tk::Event&) {
        auto box = weak_search.lock();
        auto container = weak_list.lock();
        // A successful lock shows only that the object is alive, so the container is also asked
        // whether its widget still exists before it is refilled.
        if (box && container && container->exists()) repaint_list(app, v, *container, skills, box->get());
    });
    // The first fill uses the empty query and therefore shows every record.
    repaint_list(app, v, *list, skills, "");
}

} // namespace pavo_app::skills_page::categories
