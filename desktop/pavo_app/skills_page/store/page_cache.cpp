// Each section of the skills page is drawn once into a frame of its own and
// shown again from the cache; the pager row under the content area.
//
// 切换技能领域时不清空重建整个页面；已有分类直接显示缓存 Frame。
#include "pavo_app/skills_page/store/palette.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

using pavo_base::Dict, pavo_base::List;

namespace pavo_app::skills_page::store {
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
        auto& frame = content_cache_[section];
        // The frame on screen stays there when it is the one drawn again.
        if (current_frame_ && current_frame_ != frame && current_frame_->exists()) current_frame_->grid_forget();
        const bool stale = stale_sections_.erase(section) > 0;
        if (!frame || !frame->exists() || stale) {
            if (!frame || !frame->exists()) {
                frame = ctk::CTkFrame::create(*skill_main_, {{"fg_color", "transparent"}});
                frame->grid_columnconfigure(0, {{"weight", 1}});
            } else {
                keep_only_section_widgets(*frame);
            }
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
        } catch (const tk::Error& caught) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
            pavo_base::drop_error(caught, "a gone widget needs no scroll");
        }
    } catch (const std::exception& cached_failure) {
        // Drawn directly into the content frame; the cache's frames are gone
        // with its children and are drawn anew when their section shows.
        // Silently: the page shows the section drawn afresh instead.
        pavo_base::drop_error(cached_failure, "the section is drawn afresh");
        try {
            for (const std::string& child : skill_main_->winfo_children()) tk::try_call({"destroy", child});
            draw_target_ = skill_main_;
            ops.render_category_skills(category_for(section, cats, cat_map));
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a section that cannot be drawn stays as it was");
        }
        draw_target_ = skill_main_;
    }
}

void SkillsCatalogPage::render_fixed_pager(const std::string& section) {
    if (!pager_host_ || !pager_host_->exists()) return;
    auto it = pager_specs_.find(section);
    const bool paged = it != pager_specs_.end() && it->second.total > 1;
    const bool built = pager_.prev && pager_.prev->exists() && pager_.next && pager_.next->exists() && pager_.label &&
                       pager_.label->exists();
    if (!paged || !built) {
        // No pager (one page, or none known), or its widgets gone: the row is emptied.
        pager_ = {};
        try {
            for (const std::string& child : pager_host_->winfo_children()) tk::call({"destroy", child});
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a pager that cannot be cleared gives up silently");
            return;
        }
        if (!paged) return;
    }
    const PagerSpec spec = it->second;
    // The row's three widgets are made once and set to each page: a page
    // change or a section shown again costs a few option changes.
    const auto shown = std::make_tuple(section, spec.page, spec.total);
    if (pager_.prev && pager_.shown == shown) return;
    auto command = [go = spec.goto_page](int target) {
        return ctk::Command([go, target] {
            if (go) go(target);
        });
    };
    const std::string text = "第 " + std::to_string(spec.page + 1) + " / " + std::to_string(spec.total) + " 页";
    if (!pager_.prev) {
        pager_host_->grid_columnconfigure(0, {{"weight", 1}});
        pager_host_->grid_columnconfigure(4, {{"weight", 1}});
        auto button = [&](const char* label, int column) {
            auto b = ctk::CTkButton::create(*pager_host_, {{"text", std::string(label)},
                                                           {"width", 82},
                                                           {"height", 30},
                                                           {"corner_radius", 15},
                                                           {"fg_color", std::string(CARD2)},
                                                           {"hover_color", std::string(CARD3)}});
            b->grid({{"row", 0}, {"column", column}});
            return b;
        };
        pager_.prev = button("上一页", 1);
        pager_.label = ctk::CTkLabel::create(
            *pager_host_, {{"text", text}, {"font", palette::font(11)}, {"text_color", std::string(MUTED)}});
        pager_.label->grid({{"row", 0}, {"column", 2}, {"padx", 16}});
        pager_.next = button("下一页", 3);
    } else {
        pager_.label->configure({{"text", text}});
    }
    pager_.prev->configure({{"state", spec.page > 0 ? "normal" : "disabled"}, {"command", command(spec.page - 1)}});
    pager_.next->configure(
        {{"state", spec.page < spec.total - 1 ? "normal" : "disabled"}, {"command", command(spec.page + 1)}});
    pager_.shown = shown;
}

} // namespace pavo_app::skills_page::store
