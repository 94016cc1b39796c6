// Whether the worker of an unfinished task still runs, and the failure of a
// task whose worker is gone. A worker killed from outside (or by the system
// running out of memory) writes nothing more; without this look the task
// would stay "processing" for ever and a wait would sit out its whole limit.
//
// A worker is known by its process id and the start time the system gives
// that process, so a later process that happens to get the same id is not
// taken for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pavo_base/value.h"
#include "pavo_runtime/media/mcp/task_store.h"

namespace pavo_runtime::media::mcp {

inline constexpr std::string_view LOST_WORKER_INSTRUCTION =
    "The media worker of this task stopped before the task finished, so nothing was published. You may call the "
    "same generate tool once more to start a new task; if that one fails as well, report the failure to the user.";

// The start time of process `pid` in clock ticks since boot (field 22 of
// /proc/PID/stat), exited but unreaped processes included; nothing when there
// is no such process.
std::optional<std::int64_t> process_start_time(long pid);
// True while `pid` runs (an exited, unreaped process does not) and, when
// `start_time` is not 0, is the process that started then.
bool process_running(long pid, std::int64_t start_time);

// `task` as it stands after the look: an unfinished task with a recorded
// worker that no longer runs is failed (retryable, its request freed for a new
// task of the turn) and read again; any other task is returned unchanged.
pavo_base::Dict checked_task(MediaTaskStore& store, const pavo_base::Dict& task);
// Whether `task` was failed by checked_task.
bool worker_was_lost(const pavo_base::Dict& task);

} // namespace pavo_runtime::media::mcp
