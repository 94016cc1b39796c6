// What the agent picker works with of the main window: the window as the
// owner of its pop-up and dialogs, and the conversation state with the
// composer whose agent menu it replaces.
#pragma once

#include "pavo_app/window/window_parts.h"

namespace pavo_app::agent_picker {

using PickerWindow = window::WindowFaces<window::OwnerWindow, window::ConversationAccess, window::ComposerAccess>;

} // namespace pavo_app::agent_picker
