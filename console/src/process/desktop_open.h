// Opening a folder or file the way the desktop does (the freedesktop opener).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brindle::process {

// Runs `xdg-open <target>` (the target its one argument: no shell reads it)
// with the user's environment, which holds the desktop session, and waits for
// it. Nothing when it succeeded, else why not ("cannot start xdg-open: ...",
// "opener exited with status exit code: N").
std::optional<std::string> open_in_desktop(const std::filesystem::path& target);

} // namespace brindle::process
