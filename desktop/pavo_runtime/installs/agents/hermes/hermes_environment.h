// The environment of every Hermes-related child (uv, Python, git and bash,
// node, the installer stages, hermes): the program's environment without the
// variables that would point Python or uv elsewhere, Python held to UTF-8 and
// no user site, and a PATH of the private runtimes (Git, then the managed
// Node.js) followed by the system folders only.
//
// On Linux Git is Debian's git and bash (no private copy): the Git folders
// are the folders that hold them. The folder lists handed to the installer's
// stages (PAVO_HERMES_GIT_PATHS, PAVO_HERMES_RUNTIME_PATHS) are joined with
// ";", the separator of the patched Sync-EnvPath.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pavo_runtime::installs::agents::hermes {

// The sixteen interpreter and uv variables removed from every child of the
// Hermes install (letter case ignored); the gateway child leaves out a shorter
// list of its own (hermes/hermes_adapter.h).
const std::vector<std::string>& install_interpreter_variables();

// The node executable of the managed Node.js below <home>/node, if any: of
// every "bin/node" at least one folder down, the last in descending order of
// lower-cased path components.
std::optional<std::filesystem::path> managed_hermes_node(const std::filesystem::path& hermes_home);

// A new environment ("NAME=value" entries); `extra` is set last and wins.
std::vector<std::string> isolated_hermes_python_env(const std::map<std::string, std::string>& extra = {},
                                                    const std::optional<std::filesystem::path>& hermes_home = {});

} // namespace pavo_runtime::installs::agents::hermes
