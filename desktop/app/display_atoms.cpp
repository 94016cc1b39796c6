#include "display_atoms.h"

#include <X11/Xlib.h>

#include <iterator>

namespace app {

void intern_window_atoms(Display* display) {
    // Every one of them is made by the window anyway (none is asked for "only
    // if it exists").
    static const char* const names[] = {
        "MULTIPLE",
        "INCR",
        "TARGETS",
        "TIMESTAMP",
        "TEXT",
        "COMPOUND_TEXT",
        "TK_WINDOW",
        "CLIPBOARD",
        "ATOM_PAIR",
        "UTF8_STRING",
        "cursor",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_STATE",
        "_NET_WM_NAME",
        "WM_DELETE_WINDOW",
        "_NET_WM_PING",
        "WM_PROTOCOLS",
        "_NET_WM_STATE_ABOVE",
        "_NET_WM_STATE_MAXIMIZED_VERT",
        "_NET_WM_STATE_MAXIMIZED_HORZ",
        "_NET_WM_STATE_FULLSCREEN",
    };
    Atom atoms[std::size(names)];
    XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
}

} // namespace app
