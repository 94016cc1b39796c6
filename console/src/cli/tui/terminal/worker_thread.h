// What every worker thread of the terminal UI does first: it takes its name
// and steps below the UI thread in the scheduler's order.
#pragma once

#include <string_view>

namespace brindle::cli::tui::terminal {

// Names the calling thread (as top and perf show it: the first 15 bytes) and
// makes it a batch thread, which the scheduler does not let preempt the UI
// thread on wake-up, so that scanning thousands of files or importing usage
// does not keep a key press waiting. Its nice value stays: a lower weight
// made the first Sessions list up to twice as slow on a loaded machine
// without a measurable gain for key presses. Threads the worker starts
// inherit the policy. Best effort: a platform that refuses keeps the default.
void enter_worker_thread(std::string_view name);

} // namespace brindle::cli::tui::terminal
