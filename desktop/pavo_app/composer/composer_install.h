// The composer extension: the chat page's composer becomes the full one (Enter
// sends, file chips with their notices, access modes, reasoning level, the
// send and pause button, the approval banner) in place of the window's plain
// composer. Installed once per window; without it the plain composer stands.
// The rows of the shown conversation waiting for the banner's answer are
// redrawn in every view as the banner comes and goes.
#pragma once

#include "pavo_app/window/window_parts.h"

namespace pavo_app::composer {

void install_access_composer(
    window::WindowFaces<window::WindowExtensions, window::ComposerAccess, window::ConversationAccess> window);

} // namespace pavo_app::composer
