// The pavo executable that runs one of the program's own auxiliary tasks (the
// media server, a media worker, the download gateway) in a process of its own.
#pragma once

#include <filesystem>

namespace pavo_runtime::core {

// A packaged build's own pavo; from the build tree the running pavo, or this
// build's when another program of the build (a test) asks.
std::filesystem::path own_program();

} // namespace pavo_runtime::core
