// The drawing of the earlier skills-page versions, each step for the version
// it is given. They reach the page's other operations only through the
// window's SkillPageMethods, at the time of the call.
#pragma once

#include <string>

#include "ctk/ctk.h"
#include "pavo_app/skills_page/categories/page_methods.h"
#include "pavo_app/skills_page/categories/versions.h"
#include "pavo_base/value.h"

namespace pavo_app::skills_page::categories {

// entries.cpp: one skill's row or card in the list container `parent`.
void draw_entry(TableWindow app, const PageVersion& v, ctk::Widget& parent, const pavo_base::Dict& skill, int idx,
                bool is_last);
// category_page.cpp: one category in the page's empty main area, its list
// drawn at once and again after every key release in its search box.
void render_category_skills(TableWindow app, const PageVersion& v, const pavo_base::Dict& category);
// The list of `skills` matching `query`, drawn into `container` with the
// window's entry builder of the version.
void repaint_list(TableWindow app, const PageVersion& v, ctk::CTkFrame& container, const pavo_base::List& skills,
                  const std::string& query);
// usage_view.cpp: the counts of categories, skills and selected skills.
void render_usage_stats(TableWindow app, const PageVersion& v, const pavo_base::List& categories);
// page_frame.cpp: the page opened on the first category ("usage" without one).
void show_skills(TableWindow app);
// The whole page built for `section`: sidebar, main area, and the category
// or the usage view in it.
void show_skill_section(PageWindow app, const PageVersion& v, const std::string& section);

} // namespace pavo_app::skills_page::categories
