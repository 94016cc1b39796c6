// The page frame: a fixed-width category sidebar (back to the workspace, one
// entry per category with its icon and count, the usage entry) beside the
// scrollable main area. Every section change builds the whole page anew.
#include <map>

#include "pavo_app/window/chrome.h"
#include "pavo_app/skills_page/categories/drawing.h"
#include "pavo_app/skills_page/categories/page_methods.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace pavo_app::skills_page::categories {
namespace {

// The look shared by category and usage entries. It carries no command; each caller appends its
// own.
ctk::Options entry_look(const PageVersion& v, const std::string& text, bool active) {
    const Palette& p = v.palette;
    return {{"text", text},
            {"anchor", "w"},
            {"height", v.frame.entry_height},
            {"corner_radius", v.frame.entry_radius},
            {"fg_color", active ? p.card3 : std::string("transparent")},
            {"hover_color", p.card3},
            {"text_color", active ? p.text2 : p.muted},
            {"font", palette::font(v.frame.entry_font, active ? "bold" : "normal")}};
}

std::shared_ptr<ctk::CTkFrame> build_sidebar(TableWindow app, const PageVersion& v, ctk::CTkFrame& outer,
                                             const List& categories, const std::string& section) {
    const Palette& p = v.palette;
    const FrameLook& f = v.frame;
    auto side = ctk::CTkFrame::create(
        outer, {{"width", f.side_width}, {"fg_color", p.sidebar}, {"corner_radius", f.side_radius}});
    side->grid({{"row", 0}, {"column", 0}, {"sticky", "nsw"}, {"padx", f.side_padx}, {"pady", f.side_pady}});
    // Its entries are packed: both propagations off keep the fixed width.
    side->grid_propagate(false);
    side->pack_propagate(false);

    // The slot is looked up when the button is pressed, so whatever show_chat is set by then is
    // called.
    ctk::Options back{
        {"text", "‹  返回工作区"},   {"anchor", "w"},
        {"height", f.back_height},   {"corner_radius", f.back_radius},
        {"fg_color", "transparent"}, {"hover_color", p.card3},
        {"text_color", p.muted},     {"command", ctk::Command([app] { app.extensions().slots.show_chat(); })}};
    // With a size of 0 no font option is passed and the button keeps its default font.
    if (f.back_font > 0) back.emplace_back("font", palette::font(f.back_font));
    ctk::CTkButton::create(*side, back)->pack({{"fill", "x"}, {"padx", f.back_padx}, {"pady", f.back_pady}});

    for (const Value& c : categories) {
        // An item that is no record is drawn as an empty one, so the sidebar still has one button
        // per list item.
        const Dict cat = c.if_dict() ? *c.if_dict() : Dict();
        // Ids are compared as text: one stored as the integer 7 becomes "7" and matches the
        // section "7".
        const std::string id = text_of(cat.get("id"));
        const std::string name = text_of(cat.get("name"));
        const Value listed = cat.get("skills");
        const List* skills = listed.if_list();
        // A name without a symbol of its own and with three skills reads "✣  Name  3"; a missing
        // skill list counts as 0.
        const std::string text = section_icon(name) + "  " + name + "  " + std::to_string(skills ? skills->size() : 0);
        ctk::Options look = entry_look(v, text, id == section);
        // The id is captured by copy because it ends with this pass of the loop. The press
        // rebuilds the whole page, which also moves the highlight.
        look.emplace_back("command", ctk::Command([app, id] { skill_page_methods(app).show_skill_section(id); }));
        ctk::CTkButton::create(*side, look)->pack({{"fill", "x"}, {"padx", f.entry_padx}, {"pady", f.entry_pady}});
    }
    ctk::Options usage = entry_look(v, "▥  使用统计", section == "usage");
    usage.emplace_back("command", ctk::Command([app] { skill_page_methods(app).show_skill_section("usage"); }));
    ctk::CTkButton::create(*side, usage)->pack({{"fill", "x"}, {"padx", f.entry_padx}, {"pady", f.usage_pady}});
    return side;
}

} // namespace

// Only chooses the section; the drawing goes through the table and reads the catalog again for
// itself.
void show_skills(TableWindow app) {
    SkillPageMethods& m = skill_page_methods(app);
    const List categories = m.catalog_categories();
    std::string section = "usage";
    if (!categories.empty())
        if (const Dict* first = categories[0].if_dict()) section = text_of(first->get("id"));
    m.show_skill_section(section);
}

void show_skill_section(PageWindow app, const PageVersion& v, const std::string& section) {
    SkillPageMethods& m = skill_page_methods(app);
    // Kept for toggle_skill, which passes it back to redraw the same section. It holds the section
    // as asked for, even if no category has that id.
    m.skill_section = section;
    app.pages().set_page("skills"); // the window's page and its navigation mark
    app.pages().clear_content();
    const List categories = m.catalog_categories();
    // Items that are no records are left out. If two categories share an id, the later one
    // replaces the earlier here, while the sidebar highlights both.
    std::map<std::string, Dict, std::less<>> by_id;
    for (const Value& c : categories)
        if (const Dict* d = c.if_dict()) by_id[text_of(d->get("id"))] = *d;

    auto outer = window::page_outer_frame(app.owner().chrome().content());
    build_sidebar(app, v, *outer, categories, section);

    const FrameLook& f = v.frame;
    // Must be set before any of the render calls below, since they take the main area from the
    // table and not as an argument.
    m.skill_main = ctk::CTkScrollableFrame::create(*outer, {{"fg_color", "transparent"},
                                                            {"corner_radius", 0},
                                                            {"scrollbar_button_color", f.scrollbar},
                                                            {"scrollbar_button_hover_color", f.scrollbar_hover}});
    m.skill_main->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", f.main_padx}, {"pady", f.main_pady}});
    m.skill_main->grid_columnconfigure(0, {{"weight", 1}});

    // "usage" is tested first, so it takes precedence over a category with that id.
    if (section == "usage") return m.render_usage_stats(categories);
    if (auto it = by_id.find(section); it != by_id.end()) return m.render_category_skills(it->second);
    // An unknown section falls back to the first category: asked for "x" with categories "a" and
    // "b", the page draws "a", while neither sidebar entry is highlighted.
    if (!categories.empty() && categories[0].if_dict()) return m.render_category_skills(*categories[0].if_dict());
    // Reached when the list is empty or its first item is no record; the page then shows a count
    // of 0 and the empty state.
    m.render_category_skills(Dict{{"name", "技能"}, {"skills", List()}});
}

} // namespace pavo_app::skills_page::categories
