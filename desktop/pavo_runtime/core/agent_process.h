// Owned child processes of the agent adapters and their whole trees: the
// program's one child starter (pavo_process) under the names the adapters use,
// and the few helpers around a started agent (health wait, log tail).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pavo_base/loopback.h"
#include "pavo_process/owned_process.h"
#include "pavo_process/process_tree.h"

namespace pavo_runtime::core {

using pavo_process::OwnedProcess;
using pavo_process::process_alive;
using pavo_process::process_running;
using pavo_process::process_tree;
using pavo_process::ProcessId;
using pavo_process::ProcessTimeout;
using pavo_process::StdioPipes;
using pavo_process::terminate_owned_process;
using pavo_process::terminate_owned_process_nowait;
using SpawnOptions = pavo_process::ProcessOptions;

// 0: Linux needs no flag to keep a child without a console window; kept so the
// adapters read as on every platform.
int creation_flags();

// Kills a running child's whole tree at once, waiting for nothing: its group
// first (while a member is known to be in it), then the descendants that left it. What
// reads the child's pipes then sees them end. Nothing for a child that ended.
void kill_tree_now(const std::shared_ptr<OwnedProcess>& process) noexcept;

// A free TCP port on 127.0.0.1, released again before returning.
inline int reserve_loopback_port() {
    return pavo_base::free_loopback_port();
}

// Polls `check` every 0.12 s until it answers true (true), the process ends or
// the time is up (false). Errors of `check` count as "not yet".
bool wait_for_health(const std::function<bool()>& check, OwnedProcess& process, double timeout);

// The last `max_chars` code points of a log file, U+FFFD for broken bytes, CR LF
// as LF, trimmed; empty when it cannot be read.
std::string tail_text(const std::filesystem::path& path, std::size_t max_chars = 2400);

// Writes `content` to a temporary of this write's own beside the target
// (folders created) and renames it over the target. Errors reach the caller;
// the temporary goes with a failed write.
void atomic_write_text(const std::filesystem::path& path, std::string_view content);

} // namespace pavo_runtime::core
