// Work that starts threads waits for the input method Tk opens with its
// display.
//
// Xlib reads the locale's compose table for that input method one character
// at a time through stdio, and once a process has a second thread the C
// library locks the stream for every character: the one open took ~30 ms
// instead of ~12 ms of Tk's start. The start-up's workers (the state read,
// the font configuration, the display's colours) are therefore started from
// the program's XOpenIM, right after Xlib's has returned, and still overlap
// the rest of Tk's start (its scripts).
#pragma once

#include <functional>

namespace app {

// `step` runs once: right after the next input method opened (on the UI
// thread, inside Tk's start), or from run_input_method_step, whichever
// comes first. What it throws inside Tk's start is thrown again by
// run_input_method_step.
void when_input_method_opened(std::function<void()> step);
// Runs the waiting step now if it has not run yet (Tk opened no input
// method), or throws what it threw.
void run_input_method_step();

} // namespace app
