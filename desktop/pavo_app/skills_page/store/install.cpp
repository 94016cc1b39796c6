/*
 * Adds the skills page to a window as a component and routes the window's slots to it.
 * install_skills_page has to run first, because install_skills_page_transition looks the page up
 * and returns without it; the latter then replaces show_skills and wraps the section handler. The
 * stored lambdas hold a plain page pointer, so they rely on the component outliving them.
 */
#include "pavo_app/skills_page/store/install.h"

#include <cstdio>

#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_base/errors.h"
#include "tk/tk.h"

namespace pavo_app::skills_page::store {

void install_skills_page(
    window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow, window::ConversationAccess>
        app) {
    if (skills_catalog_page(app)) return;
    auto owned = std::make_unique<SkillsCatalogPage>(app);
    // Taken before the move below, which leaves owned empty.
    SkillsCatalogPage* page = owned.get();
    if (!app.extensions().add_component(SKILLS_PAGE, std::move(owned))) return;
    app.extensions().slots.show_skills = [page] { page->ops.show_skills(); };
    try {
        app.conversation().set_skills(page->ops.load_skill_catalog());
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the catalog the page started with stays");
    }
    std::fprintf(stdout, "[restore-old-pavo-skills] installed\n");
    std::fflush(stdout);
}

void install_skills_page_transition(window::WindowFaces<window::WindowExtensions, window::WindowPages> app) {
    SkillsCatalogPage* page = skills_catalog_page(app);
    if (!page) return;
    app.extensions().slots.clear_content = [app, page] {
        std::vector<std::string> kept;
        // The frame is only taken off the grid, and its path is handed on as one to keep.
        if (auto outer = page->outer(); outer && outer->exists()) {
            outer->grid_forget();
            kept.push_back(outer->path());
        }
        app.pages().clear_content_keeping(kept);
    };
    // The page is shown over an emptied content area (the chat page hidden).
    app.extensions().slots.show_skills = [app, page] {
        app.pages().clear_content();
        page->ops.show_skills();
    };
    // The current handler is copied before the slot is overwritten; calling through the slot from
    // inside the new one would recurse without end.
    auto previous_show = page->ops.show_skill_section;
    page->ops.show_skill_section = [page, previous_show](const std::string& section) {
        previous_show(section);
        if (auto outer = page->outer(); outer && outer->exists()) {
            outer->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
            tk::try_call({"raise", outer->path()});
        }
    };
}

} // namespace pavo_app::skills_page::store
