// The agent picker window extension: the composer's plain agent menu becomes
// the agent selector (agent_selector.h) whenever the chat page is shown (and
// again 120 ms later, for a menu that a later extension puts back), a click
// on it opens the agent catalog pop-up (agent_popup.h), and 1.5 s after the
// window stands the first update check of the installed optional agents
// starts. Installed agents can be selected; a missing one stays a download
// entry and never changes the selection.
#pragma once

#include "pavo_app/agent_picker/picker_window.h"

namespace pavo_app::agent_picker {

// Installs the extension once per process (a second call does nothing).
void install(window::WindowFaces<window::WindowExtensions, window::OwnerWindow, window::ConversationAccess,
                                 window::ComposerAccess>
                 window);

} // namespace pavo_app::agent_picker
