// Per-user folders of the desktop program on this platform.
#pragma once

#include <filesystem>

namespace platform {

// The folder that stands for %LOCALAPPDATA%: $LOCALAPPDATA trimmed of white
// space when that leaves something, else $XDG_DATA_HOME, else ~/.local/share. Every caller that needs the
// per-user data location goes through this one function.
std::filesystem::path local_app_data();

// The user's home folder: $HOME when set and not empty, else the password database.
std::filesystem::path home_dir();

} // namespace platform
