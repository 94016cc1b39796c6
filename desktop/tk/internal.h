// Hooks between the files of the binding (not for other modules).
#pragma once

#include <X11/Xlib.h>

namespace tk::detail {

void on_interp_created();    // interp.cpp -> dispatcher: the UI thread is known
void on_interp_destroying(); // before windows go: posts stop being accepted
void on_interp_destroyed();  // after windows went: timers, commands, handles forgotten

// Per-file parts of the hooks above.
void dispatcher_start();
void dispatcher_stop();
void timers_reset();
void commands_reset();
void handles_reset();

// fonts.cpp: how many fonts no widget uses any more Xft keeps open on
// `display`, a CJK one some 1 MB with its glyph table. A conversation's
// Markdown opens a font for every heading, emphasis and code size; two are
// kept while the window runs (a size that comes straight back opens without
// work), none once a conversation is left.
constexpr int kClosedFontsKept = 2;
void limit_closed_fonts(Display* display, int kept);

// tcl_heap.cpp: the heap Tcl allocates from is chosen (before Tcl's first block).
bool tcl_heap_ready();

} // namespace tk::detail
