// Starting the update system's helper programs: detached (pavo_process), in
// a session of their own, with only the standard streams inherited, the
// caller's environment and working folder unchanged. Nothing waits for them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pavo_update {

// The started process's id; throws std::system_error when it cannot start.
// `working_folder`, when given, is the child's working folder.
pid_t start_detached(const std::vector<std::string>& argv,
                     const std::optional<std::filesystem::path>& working_folder = std::nullopt);

// True while a process of that id exists (asks only; sends nothing).
bool process_alive(long pid);

// The first word of a live process's command line, "" when unreadable.
std::string process_program(long pid);

} // namespace pavo_update
