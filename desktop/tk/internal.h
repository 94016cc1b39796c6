// Hooks between the files of the binding (not for other modules).
#pragma once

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

// tcl_heap.cpp: the heap Tcl allocates from is chosen (before Tcl's first block).
bool tcl_heap_ready();

} // namespace tk::detail
