// The Tk timer queue: after, after_idle and cancel.
#pragma once

#include <cstdint>
#include <functional>

namespace tk {

// 0 is never a timer id; it stands for "no timer".
using TimerId = std::uint64_t;

// Runs `fn` on the UI thread after `ms` milliseconds (0: as soon as the event loop
// runs). Timers with the same due time run in the order they were set.
TimerId after(int ms, std::function<void()> fn);
// Runs `fn` when the event loop is next idle (also by update_idletasks).
TimerId after_idle(std::function<void()> fn);
// Cancels a pending timer or idle call; unknown or finished ids are ignored.
void after_cancel(TimerId id);
// True while the timer has neither run nor been cancelled.
bool timer_pending(TimerId id);

} // namespace tk
