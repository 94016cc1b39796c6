// A real program start timed to its main window being shown on an X display.
#pragma once

#include <string>

#include "testing/child_process.h"

// Milliseconds from just before the process is spawned to its main window
// being shown on `display`: a top-level window, mapped, on the screen, at least
// width x height and not transparent, as the X server reports it. The process
// must then end by itself with status 0. Throws std::runtime_error otherwise.
double start_to_shown_ms(const std::string& display, const testing_support::ChildOptions& options, int width,
                         int height);
