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

namespace pavo_process {

// The processes of a tree as /proc shows them now: the root, its process group
// and every descendant by parent id, each with its start time.
struct ProcessId {
    pid_t pid = 0;
    unsigned long long start_time = 0;
    bool operator==(const ProcessId&) const = default;
};
std::vector<ProcessId> process_tree(pid_t root);
// True while the process runs (a zombie counts as ended).
bool process_alive(const ProcessId& id);

// Graceful stop of the process and its whole tree: SIGTERM to all of it, up to
// `grace` seconds for everything to end, then SIGKILL to what is left and up
// to 1 s more. Never reports an error.
void terminate_owned_process(const std::shared_ptr<OwnedProcess>& process, double grace = 1.0) noexcept;
// Immediate stop while the application closes: SIGKILL to the whole tree, no
// waiting (the root is reaped in the background).
void terminate_owned_process_nowait(const std::shared_ptr<OwnedProcess>& process) noexcept;

} // namespace pavo_process
