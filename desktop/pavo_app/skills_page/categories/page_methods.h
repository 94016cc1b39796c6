// The skills page's replaceable operations as the earlier page versions and
// the later skills-page extensions share them: one window component holding a
// slot per operation, the page's main area and the section on show. Every
// operation calls the others through this table at the time of the call, so
// the version that set a slot last serves every caller, also callers that an
// earlier version installed.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_base/value.h"

namespace pavo_app::skills_page::categories {

inline constexpr const char* PAGE_METHODS = "skill_page_methods";

// What the table and the steps that reach the page only through it work with
// of the window: its component registry and slots, and the state document.
using TableWindow = window::WindowFaces<window::WindowExtensions, window::ConversationAccess>;
// What a whole page's drawing works with besides: the page switch and the
// window's frame.
using PageWindow =
    window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow, window::ConversationAccess>;

class SkillPageMethods : public window::WindowComponent {
public:
    using Row = std::function<void(ctk::Widget& parent, const pavo_base::Dict& skill, int idx)>;
    using TallRow = std::function<void(ctk::Widget& parent, const pavo_base::Dict& skill, int idx, bool is_last)>;

    explicit SkillPageMethods(TableWindow app);
    void build() override {}

    // The category list of the page (never empty).
    std::function<pavo_base::List()> catalog_categories;
    std::function<void()> show_skills;
    std::function<void(const std::string& section)> show_skill_section;
    std::function<void(const pavo_base::Dict& category)> render_category_skills;
    Row compact_skill_row;
    TallRow tall_skill_row;
    Row round_skill_card;
    std::function<void(const pavo_base::List& categories)> render_usage_stats;
    // The window's own selection toggle: the key taken out of "selected_skills"
    // or appended to it, the state saved and the section on show drawn again.
    std::function<void(const std::string& key)> toggle_skill;

    // The page's scrollable main area of the last build.
    std::shared_ptr<ctk::CTkScrollableFrame> skill_main;
    // The section asked for last ("skills" until the page is first shown).
    std::string skill_section = "skills";

    // Sets the install mark `name`; false when it was set already.
    bool mark(const std::string& name) { return marks_.insert(name).second; }
    bool marked(const std::string& name) const { return marks_.contains(name); }

private:
    std::set<std::string, std::less<>> marks_;
};

// The table of `app`, made and registered on first use.
SkillPageMethods& skill_page_methods(TableWindow app);

// The selected skill keys of the window's state ("selected_skills"; an empty
// list when it is missing or no list).
std::vector<std::string> selected_skills(window::ConversationAccess& conversation);

} // namespace pavo_app::skills_page::categories
