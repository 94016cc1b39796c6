// What the agent picker works with of the main window: the window as the
// owner of its pop-up and dialogs, and the conversation state with the
// composer whose agent menu it replaces.
#pragma once

#include <concepts>

#include "pavo_app/window_parts.h"

namespace pavo_app::agent_picker {

struct PickerWindow {
    OwnerWindow& owner;
    ConversationAccess& conversation;

    template <class Window>
    requires std::derived_from<Window, OwnerWindow> && std::derived_from<Window, ConversationAccess>
    PickerWindow(Window& window) // NOLINT(google-explicit-constructor): the window's two faces
        : owner(window), conversation(window) {}
    PickerWindow(WindowParts window) // NOLINT(google-explicit-constructor)
        : owner(window.owner), conversation(window.conversation) {}
};

} // namespace pavo_app::agent_picker
