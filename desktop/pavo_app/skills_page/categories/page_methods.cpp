/*
 * Creates the window's table of page operations on first request and gives it the selection
 * toggle, the one operation that needs no page version. The other slots stay empty until an
 * install sets them.
 */
#include "pavo_app/skills_page/categories/page_methods.h"

#include <algorithm>

#include "pavo_state/refs.h"

namespace pavo_app::skills_page::categories {

SkillPageMethods::SkillPageMethods(TableWindow app) {
    toggle_skill = [app](const std::string& key) {
        app.conversation().app_state().toggle_text(&pavo_state::AccountState::selected_skills, key);
        app.conversation().save_state();
        // Drawn again on the section on show, so the entries show the new
        // state where the user pressed.
        SkillPageMethods& methods = skill_page_methods(app);
        // Comes after the change to the state, because the entries read their selection from
        // there.
        methods.show_skill_section(methods.skill_section);
    };
}

SkillPageMethods& skill_page_methods(TableWindow app) {
    if (auto* methods = dynamic_cast<SkillPageMethods*>(app.extensions().component(PAGE_METHODS))) return *methods;
    auto owned = std::make_unique<SkillPageMethods>(app);
    // Taken before the move, which leaves `owned` empty; the table itself stays where it is.
    SkillPageMethods& methods = *owned;
    app.extensions().add_component(PAGE_METHODS, std::move(owned));
    return methods;
}

std::vector<std::string> selected_skills(window::ConversationAccess& conversation) {
    return conversation.app_state().shown_texts(&pavo_state::AccountState::selected_skills);
}

} // namespace pavo_app::skills_page::categories
