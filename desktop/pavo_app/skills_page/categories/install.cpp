/*
 * Fills the window's table of page operations with closures for one page version and points the
 * window's own slot at that table. The three public installs differ only in the version they pass
 * and in whether they set the scaling. The closures hold the version by reference, so it must live
 * as long as the table uses them.
 */
#include "pavo_app/skills_page/categories/install.h"

#include "ctk/appearance.h"
#include "ctk/theme.h"
#include "tk/tk.h"
#include "pavo_app/skills_page/categories/drawing.h"
#include "pavo_app/skills_page/categories/page_methods.h"

using pavo_base::Dict, pavo_base::List;

namespace pavo_app::skills_page::categories {
namespace {

// The version's six operations, set in this order.
void set_methods(PageWindow app, const PageVersion& v) {
    SkillPageMethods& m = skill_page_methods(app);
    // Runs at each call, so the catalog and the window's skills are those of the moment, not of
    // the install.
    m.catalog_categories = [app, &v] {
        return catalog_or_fallback(v.forms, app.conversation().skills(),
                                   catalog_folders(app.conversation().state_paths().app_dir));
    };
    m.show_skills = [app] { skills_page::categories::show_skills(app); };
    m.show_skill_section = [app, &v](const std::string& section) {
        skills_page::categories::show_skill_section(app, v, section);
    };
    m.render_category_skills = [app, &v](const Dict& cat) {
        skills_page::categories::render_category_skills(app, v, cat);
    };
    // Only the builder for this kind is set; repaint_list chooses by the same `kind` and so calls
    // the slot filled here.
    switch (v.kind) {
        case EntryKind::compact_row:
            m.compact_skill_row = [app, &v](ctk::Widget& parent, const Dict& sk, int idx) {
                draw_entry(app, v, parent, sk, idx, false);
            };
            break;
        case EntryKind::tall_row:
            m.tall_skill_row = [app, &v](ctk::Widget& parent, const Dict& sk, int idx, bool is_last) {
                draw_entry(app, v, parent, sk, idx, is_last);
            };
            break;
        case EntryKind::round_card:
            m.round_skill_card = [app, &v](ctk::Widget& parent, const Dict& sk, int idx) {
                draw_entry(app, v, parent, sk, idx, false);
            };
            break;
    }
    m.render_usage_stats = [app, &v](const List& cats) { skills_page::categories::render_usage_stats(app, v, cats); };
    // The window's "技能" entry opens the page through the table.
    app.extensions().slots.show_skills = [app] { skill_page_methods(app).show_skills(); };
}

void install_version(PageWindow app, const PageVersion& v, bool scale_widgets) {
    SkillPageMethods& m = skill_page_methods(app);
    // The mark stops a repeated install before it touches a slot: after compact, tall and compact
    // again, the tall version stays in force.
    if (!m.mark(v.mark)) return;
    // A tk::Error ends in the handler, so the operations are set even when the scaling is refused.
    if (scale_widgets) try {
            ctk::set_widget_scaling(1.04);
        } catch (const tk::Error&) {
            // The page keeps the scaling in force, unsaid.
        }
    set_methods(app, v);
}

} // namespace

void install_compact_rows(PageWindow app) {
    install_version(app, compact_rows_version(), false);
}

void install_tall_rows(PageWindow app) {
    install_version(app, tall_rows_version(), false);
}

void install_round_cards(PageWindow app) {
    install_version(app, round_cards_version(), true);
}

} // namespace pavo_app::skills_page::categories
