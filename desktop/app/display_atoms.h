// The atoms the main window asks for one at a time while it is built (the
// selection's targets, the window manager's protocols and states), interned
// in one batch as soon as Tk has its display: Xlib keeps what it learnt, so
// each later request is answered without a round trip to the display.
#pragma once

// Xlib's Display, without Xlib's macros in every includer.
struct _XDisplay;

namespace app {

void intern_window_atoms(_XDisplay* display);

} // namespace app
