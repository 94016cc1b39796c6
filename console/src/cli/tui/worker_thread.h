// What every worker thread of the terminal UI does first: it takes its name
// and steps below the UI thread in the scheduler's order.
#pragma once

#include <string_view>

namespace brindle::cli::tui {

// Names the calling thread (as top and perf show it: the first 15 bytes) and
// lowers its scheduling priority (a batch thread, nice raised by
// `kWorkerNiceRaise`), so that scanning thousands of files or importing
// usage never keeps a key press waiting: the process shares one scheduling
// group, in which a worker at the UI thread's priority takes most of the
// group's share and a loaded machine then delays the UI thread's wake-ups
// by tens of milliseconds. Threads the worker starts inherit the lower
// priority. Best effort: a platform that refuses keeps the defaults.
void enter_worker_thread(std::string_view name);

inline constexpr int kWorkerNiceRaise = 10;

} // namespace brindle::cli::tui
