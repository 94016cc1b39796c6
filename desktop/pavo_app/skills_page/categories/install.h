// The window extensions of the three earlier skills-page versions, entries
// `pavo_skill_categories_patch`, `pavo_skill_layout_patch` and
// `pavo_skill_round_font_patch` of the extension list (startup.cpp). Each sets
// the page's category list, `show_skills`, `show_skill_section`, the category
// page, its own entry builder and the usage view in the window's
// SkillPageMethods, replacing what the version before it set; the later
// skills-page extensions replace them in turn, and the page of these versions
// serves when those are missing or failed to install. Entry builders that a
// later version no longer calls stay set. Each install marks the window; a
// second install of a version does nothing.
#pragma once

#include "pavo_app/skills_page/categories/page_methods.h"

namespace pavo_app::skills_page::categories {

// Compact rows in one bordered list.
void install_compact_rows(PageWindow app);
// Tall rows in one large rounded container.
void install_tall_rows(PageWindow app);
// Rounded cards with larger fonts; also sets the widget scaling of 1.04 for
// every themed widget of the program (a refusal of the widget layer is
// ignored).
void install_round_cards(PageWindow app);

} // namespace pavo_app::skills_page::categories
