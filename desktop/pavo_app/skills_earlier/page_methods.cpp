/*
 * Keeps the toggling of skills and the reading of the selection apart from the page that draws
 * them. The methods object is made on first request and then lives in the window's extensions,
 * where later calls find it.
 */
#include "pavo_app/skills_earlier/page_methods.h"

#include <algorithm>

#include "pavo_runtime/core/app_state_lock.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app::skills_earlier {

SkillPageMethods::SkillPageMethods(TableWindow app) {
    toggle_skill = [app](const std::string& key) {
        {
            // The inner block ends the lock before save_state and the redraw run.
            pavo_runtime::AppStateLock lock;
            Dict state = app.conversation().app_state();
            if (!state.get("selected_skills").is_list()) state.set("selected_skills", List());
            List selected = state.get("selected_skills").as_list();
            auto& items = selected.items();
            const Value wanted(key);
            // Present means unpick, absent means append at the end: with a and b picked, toggling
            // a leaves b, and toggling it again gives b, a.
            auto it = std::find(items.begin(), items.end(), wanted);
            if (it == items.end()) selected.push_back(wanted);
            else items.erase(it);
        }
        app.conversation().save_state();
        // Drawn again on the section on show, so the entries show the new
        // state where the user pressed.
        SkillPageMethods& methods = skill_page_methods(app);
        methods.show_skill_section(methods.skill_section);
    };
}

SkillPageMethods& skill_page_methods(TableWindow app) {
    if (auto* methods = dynamic_cast<SkillPageMethods*>(app.extensions().component(PAGE_METHODS))) return *methods;
    auto owned = std::make_unique<SkillPageMethods>(app);
    SkillPageMethods& methods = *owned;
    app.extensions().add_component(PAGE_METHODS, std::move(owned));
    return methods;
}

List selected_skills(ConversationAccess& conversation) {
    pavo_runtime::AppStateLock lock;
    const Value value = conversation.app_state().get("selected_skills");
    // A missing or non-list value reads as nothing selected.
    if (const List* list = value.if_list()) return *list;
    return List();
}

} // namespace pavo_app::skills_earlier
