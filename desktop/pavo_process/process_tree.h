// The processes of a child's tree and their stop.
//
// A stop addresses the child's process group and, because a descendant may
// have left the group (setsid, setpgid), also every descendant found through
// /proc before the signals go out. Each process found is remembered with its
// start time, so a pid that the system hands to somebody else in the meantime
// is never signalled.
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "pavo_process/owned_process.h"
#include "pavo_process/process_table.h"

namespace pavo_process {

// Sends `sig` to `root`'s process group (while a member is known to be in it)
// and to every process of its tree (OwnedProcess::tree), each through a
// process descriptor of its own: a process that has ended meanwhile is never
// mistaken for another that took its number.
void signal_tree(OwnedProcess& root, int sig);
// Sends `sig` to each process of `ids` the same way, each through a
// descriptor of its own; one that has ended is left alone.
void signal_processes(const std::vector<ProcessId>& ids, int sig);

// Graceful stop of the process and its whole tree: SIGTERM to all of it, up to
// `grace` seconds for everything to end, then SIGKILL to what is left and up
// to 1 s more. Never reports an error.
void terminate_owned_process(const std::shared_ptr<OwnedProcess>& process, double grace = 1.0) noexcept;
// Immediate stop while the application closes: SIGKILL to the whole tree, no
// waiting (the root is reaped in the background).
void terminate_owned_process_nowait(const std::shared_ptr<OwnedProcess>& process) noexcept;

} // namespace pavo_process
