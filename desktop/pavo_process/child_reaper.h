// Reaps the program's children as they end, whoever still holds them.
//
// One thread waits (epoll) on process descriptors (pidfd) of this program's
// children. A live handle's child is reaped through its handle as soon as it
// ends, so no finished child stays a zombie while its handle sits unpolled; a
// child whose handle is gone (dropped while it ran, a guardian let go) is
// reaped here directly. The thread starts on first use and lives with the
// program.
#pragma once

#include <sys/types.h>

#include <functional>

namespace pavo_process::child_reaper {

// A process descriptor (close-on-exec) of our child `pid`, -1 when none can be
// had. Open it while the child is unreaped, so it names that very process.
int open_pidfd(pid_t pid);

// Runs `ended` on the reaper's thread once the process of `pidfd` has ended
// (or at once when it already has). Takes over `pidfd` and closes it after
// the call. Returns false, closing `pidfd`, when it cannot be watched.
bool when_ended(int pidfd, std::function<void()> ended);

// Reaps the child of `pidfd` once it ends; nothing else will wait for it.
// Takes over `pidfd`. Falls back to a loop of its own when it cannot be
// watched; the program's end (pavo_jobs::end_background_for) stops and joins
// that loop, leaving a child that still runs to go with the program.
void reap_when_ended(int pidfd);

} // namespace pavo_process::child_reaper
