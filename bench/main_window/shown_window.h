// A real program start timed to its main window being shown on an X display.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "testing/child_process.h"

// Milliseconds from just before the process is spawned to its main window
// being shown on `display`: a top-level window, mapped, on the screen, at least
// width x height and not transparent, as the X server reports it. The process
// must then end by itself with status 0. Throws std::runtime_error otherwise.
double start_to_shown_ms(const std::string& display, const testing_support::ChildOptions& options, int width,
                         int height);

// The same start timed to the window drawn: the first moment after it was
// shown at which the screen shows more than the root's black at its centre
// (a window that paints no background until it is drawn shows the root there
// until then). Its time is that of the picture's answer: a program that holds
// the server while it draws gets it once it let go.
double start_to_drawn_ms(const std::string& display, const testing_support::ChildOptions& options, int width,
                         int height);

// The same start, with the process's resident memory: the last sample taken
// (every 50 ms from the moment the window was shown until the process ended)
// is its idle figure, the largest its peak.
struct ShownStart {
    double shown_ms = 0;
    double idle_rss_mb = 0, peak_rss_mb = 0;
};
ShownStart start_and_show(const std::string& display, const testing_support::ChildOptions& options, int width,
                          int height);

// VmRSS of a live process in megabytes, or nothing once it is gone.
std::optional<double> resident_mb(pid_t pid);
