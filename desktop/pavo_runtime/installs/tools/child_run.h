// The installers' child processes: owned children (pavo_process) started from
// separate arguments (no shell) in a process group of their own, input from
// the null device, output and errors into one descriptor; a time-out stops the
// whole group.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pavo_process/owned_process.h"

namespace pavo_runtime::installs::tools {

struct ChildSpec {
    std::vector<std::string> argv;                         // the program first
    std::optional<std::map<std::string, std::string>> env; // nothing: the user's own, on purpose
    std::optional<std::filesystem::path> cwd;
    int output_fd = -1; // -1: the null device
};

using Child = std::shared_ptr<pavo_process::OwnedProcess>;

// Throws std::system_error when the program cannot start.
Child start_child(const ChildSpec& spec);
// The exit code (128 + signal for a killed child); after `timeout_seconds`
// (0: none) the group is killed and nothing is returned.
std::optional<int> wait_child(const Child& child, int timeout_seconds);
// Stops the child's group and reaps the child.
void stop_child(const Child& child);

} // namespace pavo_runtime::installs::tools
