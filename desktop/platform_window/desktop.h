// The program's windows on a Linux desktop: every top-level is one the window
// manager manages (so it gives it the keyboard and stacks it among other
// programs' windows), drawn without the manager's frame; dialogs stand above
// their owner; a drag of a window by its own bar goes to the manager where it
// moves windows itself. Without a window manager (a bare X server) the program
// gives the keyboard to its windows itself.
//
// The keyboard: X delivers a key to the window under the pointer when that
// window lies inside the focus window. A top-level holding the X focus itself
// would hand the keys to another program's window embedded in it (the web
// view's surface) whenever the pointer is over it. So a top-level that embeds
// such a window keeps the X focus on a 1x1 window of its own outside its
// visible area, and the keys and focus changes that window gets are handed to
// Tk as the top-level's own.
#pragma once

#include <string>

namespace platform_window {

// A window manager runs on the display (_NET_SUPPORTING_WM_CHECK names a live
// window that names itself).
bool window_manager_running();

// Asks the window manager to minimise the window to its taskbar entry; the
// frame stays off throughout. False without a window manager, which alone
// could give the window back: the window then stays where it is.
bool iconify_frameless(const std::string& toplevel);
// Minimises the window (iconify_frameless).
void minimize_frameless(const std::string& toplevel);

// Brings the window forward, as a user who starts the program again while it
// runs expects: shown again when minimised, moved to the desktop the user is
// on, raised above the other windows and holding the keyboard. Under a
// window manager through it (_NET_WM_DESKTOP, then _NET_ACTIVE_WINDOW as a
// pager or taskbar asks: no focus-stealing rule holds it back); without one
// the window is mapped, raised and given the keyboard itself.
void bring_forward(const std::string& toplevel);

// Makes `dialog` a dialog of `owner`: transient for it (the manager keeps it
// above the owner and without a taskbar entry), of the dialog type, and with
// `modal` in the modal state (_NET_WM_STATE_MODAL), which the manager honours
// by keeping the owner from taking the focus while the dialog is open. It
// carries the program's class (the caller gives it its title).
void make_dialog(const std::string& dialog, const std::string& owner, bool modal);
// Whether the window asks for the modal state.
bool dialog_modal(const std::string& dialog);

// Keeps the X focus of `toplevel` on its own focus window (see above).
void keep_keyboard_off_embedded_windows(const std::string& toplevel);
// Gives the keyboard to `toplevel`: the X focus to its focus window (or the
// window itself, a pop-up's too), Tk's focus to the widget that last had it
// in there.
void take_keyboard(const std::string& toplevel);
// The keyboard to `toplevel` with Tk's focus on `widget`, straight to its focus
// window: it never passes through the top-level's own window, where keys typed
// meanwhile would reach a window embedded under the pointer.
void take_keyboard_for(const std::string& toplevel, const std::string& widget);
// The X focus lies in `toplevel` (its own windows, not one embedded in it).
bool holds_keyboard(const std::string& toplevel);
// The keyboard comes back to where it was when `window` (a pop-up, picker or
// dialog, just made) opened, once it closes: to the widget that had Tk's
// focus then (the composer while the user was typing), with the X focus of
// its top-level, on a bare server and under a window manager alike (neither
// hands the keyboard on when an override-redirect pop-up goes). A widget
// inside another such window counts as that window's own return place, so a
// dialog opened from a pop-up gives the keyboard back past the pop-up. While
// a window opened after `window` is still open, that one has the keyboard and
// keeps it. Called once per window; what it records goes with the window.
void return_keyboard_on_close(const std::string& window);
// The widget the keyboard goes back to when `window` closes ("" when it was
// not handed to return_keyboard_on_close or is closed).
std::string keyboard_return_place(const std::string& window);

// From now on a click into one of the program's windows gives it the
// keyboard when no window manager does so (a bare X server), and takes it back
// from a window embedded in it. Installed once per interpreter.
void take_keyboard_on_click();

} // namespace platform_window
