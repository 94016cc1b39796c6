// The display's colours, asked for before Tk needs them.
//
// Tk's photo images (every rounded corner and picture of the window) share a
// colour table that the first one shown fills with 256 grey levels, each
// through its own XAllocColor: 256 round trips to the display on the UI
// thread before anything is drawn, slow when the machine is busy. On a
// TrueColor display the answer for a colour never changes and is the same
// for every client, so a worker asks for all 256 levels on a connection of
// its own, in one pipelined batch, while Tk starts. The program's XAllocColor
// (which Tk's calls reach first) answers from that table the colours it can
// compose from it — every colour whose components are whole 8-bit levels,
// "#RRGGBB" colours included — on the display and colormap it was read from,
// and passes every other request to Xlib. Its XQueryColor answers the colour
// of such a pixel the same way (Tk asks before it draws text in a colour). Its
// XFreeColors frees at the server only the pixels the server handed out (the
// server refuses the others).
#pragma once

#include <string>

namespace app {

// Reads the table for the display named `display` (DISPLAY when empty) on a
// detached worker; nothing when the display cannot be reached or is not
// TrueColor.
void prefetch_display_colours(const std::string& display = {});
// The same on the calling thread; whether the table is now in use.
bool read_display_colours(const std::string& display = {});

} // namespace app
