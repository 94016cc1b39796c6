// The aligned category navigation of the skills page's action version: rows
// of three fixed columns (icon, name, count), so names line up whatever the
// icon glyph's width, and a category switch that redraws only the content
// area and the highlight while the page stands, so the page does not flash.
#include "pavo_app/skills_page/actions/actions_page.h"
#include "pavo_app/skills_page/actions/catalog_file.h"
#include "pavo_app/skills_page/actions/install.h"
#include "pavo_app/skills_page/actions/palette.h"
#include "pavo_app/skills_page/store/nav_row.h"
#include "pavo_base/text.h"
#include "pavo_base/errors.h"
#include "tk/tk.h"

using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace pavo_app::skills_page::actions {
namespace {

// The navigation's icons: those of the page's sections, but for two names
// that share a glyph with another here.
std::string nav_icon(const Value& name) {
    const std::string text = pavo_base::to_str(name);
    if (text == "剪视频") return "▥";
    if (text == "电商") return "◇";
    return section_icon(name);
}

std::shared_ptr<ctk::CTkFrame> nav_row(ctk::Widget& parent, const std::string& icon, const std::string& name,
                                       std::optional<long> count, bool active, const std::function<void()>& command,
                                       int top_pad) {
    return skills_page::store::make_nav_row(parent, {col(CARD3), col(TEXT2), col(MUTED), 28}, icon, name, count, active,
                                            command, top_pad)
        .row;
}

void update_nav_active(SkillActionsPage& page, const std::string& section) {
    for (const auto& [key, row] : SkillActionsPage::NavRows(page.skill_nav_rows)) {
        const bool active = key == section;
        try {
            row->configure({{"fg_color", active ? col(CARD3) : std::string("transparent")}});
            for (const std::string& child : row->winfo_children()) try {
                    if (auto w = ctk::Widget::find(child)) w->configure({{"text_color", col(active ? TEXT2 : MUTED)}});
                } catch (const ctk::OptionError&) {
                    // A child of another kind (an icon, a frame) has no such option: it keeps its look.
                } catch (const tk::Error&) {
                    // The widget went meanwhile (closed or redrawn): nothing is left to change.
                }
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
}

void render_main_only(SkillActionsPage& page, const std::string& section, const List& cats,
                      const CategoryMap& cat_map) {
    try {
        for (const std::string& child : page.skill_main->winfo_children()) tk::try_call({"destroy", child});
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    try {
        page.skill_main->yview_moveto(0);
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    if (section == USAGE_SECTION) return page.ops.render_usage_stats(cats);
    auto it = cat_map.find(section);
    if (it != cat_map.end() && !it->second.empty()) return page.ops.render_category_skills(it->second);
    if (!cats.empty()) return page.ops.render_category_skills(cats[0].as_dict());
    page.ops.render_category_skills(Dict{{"name", "技能"}, {"skills", List()}});
}

void full_build(SkillActionsPage& page, const std::string& section, const List& cats, const CategoryMap& cat_map) {
    ActionsPageWindow app = page.app();
    app.pages().clear_content();
    page.skill_outer = page.make_outer();
    page.skill_page_ready = true;
    page.skill_nav_rows.clear();
    auto side =
        ctk::CTkFrame::create(*page.skill_outer, {{"width", 252}, {"fg_color", col(SIDEBAR)}, {"corner_radius", 20}});
    side->grid({{"row", 0}, {"column", 0}, {"sticky", "nsw"}, {"padx", ctk::Pad{12, 0}}, {"pady", 12}});
    side->grid_propagate(false);
    side->pack_propagate(false);
    auto& ops = page.ops;
    page.set_nav_row("__back__", ops.skill_nav_row(
                                     *side, "‹", "返回工作区", std::nullopt, false,
                                     [app] { app.extensions().slots.show_chat(); }, 14));
    ctk::CTkFrame::create(*side, {{"fg_color", "transparent"}, {"height", 8}})->pack({{"fill", "x"}});
    for (const Value& c : cats) {
        const Dict& cat = c.as_dict();
        const std::string id = pavo_base::to_str(cat.get("id"));
        const Value skills = cat.get("skills");
        const long count = skills.if_list() ? static_cast<long>(skills.if_list()->size()) : 0;
        page.set_nav_row(id, ops.skill_nav_row(
                                 *side, nav_icon(cat.get("name")), pavo_base::to_str(cat.get("name")), count,
                                 id == section, [&page, id] { page.ops.show_skill_section(id); }, 2));
    }
    page.set_nav_row(USAGE_SECTION,
                     ops.skill_nav_row(
                         *side, nav_icon(Value("使用统计")), "使用统计", std::nullopt, section == USAGE_SECTION,
                         [&page] { page.ops.show_skill_section(USAGE_SECTION); }, 16));
    page.skill_main = page.make_content_area(*page.skill_outer);
    ops.update_skill_nav_active(section);
    ops.render_skill_main_only(section, cats, cat_map);
}

void show_section(SkillActionsPage& page, const std::string& section) {
    page.skill_section = section;
    page.app().pages().set_page("skills");
    const List cats = page.ops.catalog_categories();
    CategoryMap cat_map;
    for (const Value& c : cats) cat_map[pavo_base::to_str(c.as_dict().get("id"))] = c.as_dict();
    if (page.skill_page_ready && page.skill_main) {
        try {
            if (page.skill_main->exists()) {
                page.ops.update_skill_nav_active(section);
                page.ops.render_skill_main_only(section, cats, cat_map);
                return;
            }
        } catch (const std::exception& caught) {
            // No message: the page is built in full instead.
            pavo_base::drop_error(caught, "the page is built in full instead");
        }
    }
    full_build(page, section, cats, cat_map);
}

} // namespace

void install_nav_align(window::WindowExtensions& window) {
    SkillActionsPage* page = skill_actions_page(window);
    if (!page) throw std::runtime_error("the skills page's action version is not installed");
    if (page->nav_align_installed) return;
    page->nav_align_installed = true;
    page->ops.skill_nav_row = nav_row;
    page->ops.update_skill_nav_active = [page](const std::string& section) { update_nav_active(*page, section); };
    page->ops.render_skill_main_only = [page](const std::string& section, const List& cats, const CategoryMap& m) {
        render_main_only(*page, section, cats, m);
    };
    page->ops.show_skill_section = [page](const std::string& section) { show_section(*page, section); };
}

} // namespace pavo_app::skills_page::actions
