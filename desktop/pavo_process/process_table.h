// The processes /proc shows: a process named by its id and start time, the
// members of a process group, the tree below a process, and whether one still
// runs. Reading only: what stops a tree is process_tree.h's.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace pavo_process {

// A process as /proc shows it: its id and its start time (clock ticks since
// boot), which together name it even after the id went to another process.
struct ProcessId {
    pid_t pid = 0;
    unsigned long long start_time = 0;
    bool operator==(const ProcessId&) const = default;
};

// One process's line of /proc/<pid>/stat: its parent, group, state and
// start time.
struct StatLine {
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = '?';
    unsigned long long start_time = 0;
};

// The stat line of `pid`, or nullopt when it cannot be read (the process ended).
std::optional<StatLine> read_stat(pid_t pid);

// The processes of a tree as /proc shows them now: the root, its process group
// and every descendant by parent id, each with its start time. Whatever holds
// the number `root` counts: call it for a child only while it is unreaped
// (OwnedProcess::tree does).
std::vector<ProcessId> process_tree(pid_t root);
// The members of process group `group` as /proc shows them now.
std::vector<ProcessId> process_group(pid_t group);
// True while the process runs (a zombie counts as ended).
bool process_alive(const ProcessId& id);
// True while the process runs and is a member of process group `group`.
bool in_group(const ProcessId& id, pid_t group);

} // namespace pavo_process
