/*
 * Reads the agent chosen in the conversation's state and repairs it there when it names neither
 * Codex nor an installed optional agent. An empty selection counts as Codex in both functions, so
 * it causes no repair.
 */
#include "pavo_app/agent_picker/agent_choice.h"

#include <set>

#include "pavo_base/errors.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_state/choices.h"
#include "pavo_state/refs.h"

namespace pavo_app::agent_picker {

namespace dm = pavo_runtime::installs::agents;

std::string active_agent_name(PickerWindow app) {
    const std::string active = app.conversation().app_state().text(&pavo_state::AccountState::active_agent);
    return active.empty() ? "Codex" : active;
}

void fix_state(PickerWindow app) {
    try {
        std::set<std::string> allowed{"Codex"};
        // The stored selection is compared by display name, so each installed id is turned into
        // its spec's name first.
        for (const std::string& id : dm::installed_optional_agents())
            allowed.insert(dm::find_agent_spec(id)->display_name);
        bool changed = false;
        {
            pavo_state::StateRef state = app.conversation().app_state();
            const std::string stored = state.text(&pavo_state::AccountState::active_agent);
            const std::string active = stored.empty() ? "Codex" : stored;
            if (!allowed.contains(active)) {
                pavo_state::choose_agent(state, "codex");
                changed = true;
            }
        }
        // The inner block ends the StateRef before the save, and an unchanged selection saves
        // nothing.
        if (changed) app.conversation().save_state();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "a repair cut short keeps what it wrote; the next refresh repairs again");
    }
}

} // namespace pavo_app::agent_picker
