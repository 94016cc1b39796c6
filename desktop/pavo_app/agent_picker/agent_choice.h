// The agent the window has chosen, as the selector and the pop-up read it:
// the stored selection, kept to an agent that can be selected.
#pragma once

#include <string>

#include "pavo_app/agent_picker/picker_window.h"

namespace pavo_app::agent_picker {

// The stored selection ("active_agent") falls back to "Codex" when it names
// no selectable agent (saved at once). Never throws.
void fix_state(PickerWindow app);
// The stored selection, "Codex" when missing or empty.
std::string active_agent_name(PickerWindow app);

} // namespace pavo_app::agent_picker
