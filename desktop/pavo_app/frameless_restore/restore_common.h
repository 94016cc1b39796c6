// What the window fixes share: the root window's path, its own events, and the
// frame and taskbar identity put back on it.
#pragma once

#include <functional>
#include <string>

#include "pavo_app/frameless_restore/frameless_restore.h"
#include "pavo_app/window/window_parts.h"
#include "tk/handle.h"

namespace pavo_app::frameless_restore::detail {

std::string root_path(const window::OwnerWindow& window);
// Runs `fn` with the root's handle after `ms` (idle when negative) while the
// window lives.
void later(const tk::Handle& window, int ms, std::function<void(tk::Handle)> fn);
// Frameless again when the flag was lost (the window is remapped for it),
// the flag for a restore after the next map cleared, the taskbar identity renewed.
void restore_frameless(const tk::Handle& window, FramelessFlags& flags);
// Binds `fn` to the root's own `sequence` events (not its children's), added to
// the bindings already there.
void bind_own(const tk::Handle& window, const std::string& sequence, std::function<void(tk::Handle)> fn);

} // namespace pavo_app::frameless_restore::detail
