// Stopping a takeover that still answers on its loopback port.
#pragma once

#include <span>
#include <sys/types.h>

namespace pavo_runtime::bridge {

// Stops the processes listening on the loopback `port` that are among `ours`
// (children this program started) or descend from one of them. Listeners of
// other programs are left alone. Silent on ordinary errors.
void kill_local_takeover(int port, std::span<const pid_t> ours);

} // namespace pavo_runtime::bridge
