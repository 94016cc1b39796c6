// Each section of the skills page is drawn once into a frame of its own and
// shown again from the cache; the pager row under the content area.
//
// 切换技能领域时不清空重建整个页面；已有分类直接显示缓存 Frame。
#include "pavo_app/skills/palette.h"
#include "pavo_app/skills/skills_page.h"
#include "tk/tk.h"

using pavo_base::Dict;
using pavo_base::List;

namespace pavo_app::skills {
namespace {

Dict category_for(const std::string& section, const List& cats, const CategoryMap& cat_map) {
    auto it = cat_map.find(section);
    if (it != cat_map.end() && !it->second.empty()) return it->second;
    if (!cats.empty() && cats[0].if_dict()) return *cats[0].if_dict();
    return Dict{{"name", "技能"}, {"skills", List()}};
}

} // namespace

void SkillsCatalogPage::render_skill_main_cached(const std::string& section, const List& cats,
                                                 const CategoryMap& cat_map) {
    try {
        if (current_frame_ && current_frame_->exists()) current_frame_->grid_forget();
        auto& frame = content_cache_[section];
        if (!frame || !frame->exists()) {
            frame = ctk::CTkFrame::create(*skill_main_, {{"fg_color", "transparent"}});
            frame->grid_columnconfigure(0, {{"weight", 1}});
            auto keep = frame;
            draw_target_ = frame;
            try {
                ops.render_category_skills(category_for(section, cats, cat_map));
            } catch (...) {
                draw_target_ = skill_main_;
                throw;
            }
            draw_target_ = skill_main_;
        }
        frame->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
        current_frame_ = frame;
        ops.render_fixed_pager(section);
        try {
            skill_main_->yview_moveto(0);
        } catch (const std::exception&) {}
    } catch (const std::exception&) {
        // Drawn directly into the content frame; the cache's frames are gone
        // with its children and are drawn anew when their section shows.
        try {
            for (const std::string& child : skill_main_->winfo_children()) tk::try_call({"destroy", child});
            draw_target_ = skill_main_;
            ops.render_category_skills(category_for(section, cats, cat_map));
        } catch (const std::exception&) {}
        draw_target_ = skill_main_;
    }
}

void SkillsCatalogPage::render_fixed_pager(const std::string& section) {
    if (!pager_host_ || !pager_host_->exists()) return;
    try {
        for (const std::string& child : pager_host_->winfo_children()) tk::call({"destroy", child});
    } catch (const std::exception&) {
        return;
    }
    auto it = pager_specs_.find(section);
    if (it == pager_specs_.end()) return;
    const PagerSpec spec = it->second;
    if (spec.total <= 1) return;
    pager_host_->grid_columnconfigure(0, {{"weight", 1}});
    pager_host_->grid_columnconfigure(4, {{"weight", 1}});
    auto button = [&](const char* text, int column, int target, bool enabled) {
        auto b = ctk::CTkButton::create(*pager_host_, {{"text", std::string(text)},
                                                       {"width", 82},
                                                       {"height", 30},
                                                       {"corner_radius", 15},
                                                       {"fg_color", std::string(CARD2)},
                                                       {"hover_color", std::string(CARD3)},
                                                       {"state", enabled ? "normal" : "disabled"},
                                                       {"command", ctk::Command([go = spec.goto_page, target] {
                                                            if (go) go(target);
                                                        })}});
        b->grid({{"row", 0}, {"column", column}});
    };
    button("上一页", 1, spec.page - 1, spec.page > 0);
    ctk::CTkLabel::create(*pager_host_,
                          {{"text", "第 " + std::to_string(spec.page + 1) + " / " + std::to_string(spec.total) + " 页"},
                           {"font", ctk::Font{std::string(FONT), 11}},
                           {"text_color", std::string(MUTED)}})
        ->grid({{"row", 0}, {"column", 2}, {"padx", 16}});
    button("下一页", 3, spec.page + 1, spec.page < spec.total - 1);
}

} // namespace pavo_app::skills
