// The reasoning bridge: a versioned, checked and reversible edit of the
// installed Hermes API server (gateway/platforms/api_server.py) that queues the
// agent core's reasoning deltas on the Runs event stream as "reasoning.delta".
//
// Only a Hermes install inside the program's own agents folder is ever edited.
// Every source shape the edit does not recognise is refused before a file is
// touched; the edited text is compiled (never run) by the install's own Python
// before and after it replaces the source, with a roll-back to the backup.
// Starts on one install folder are serialised by an flock beside the source,
// and each writes its own temporary file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"

namespace pavo_runtime::hermes {

// The installed source cannot be bridged safely; what() names the cause.
class HermesCompatibilityError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

inline constexpr std::string_view BRIDGE_MARKER = "# PAVO_HERMES_REASONING_BRIDGE_V1";
inline constexpr std::string_view BACKUP_SUFFIX = ".pavo-upstream-backup";

namespace hermes_runtime_compat {

// The manifest's "install_dir", resolved; HermesCompatibilityError when it is not a folder.
std::filesystem::path install_root(const pavo_base::Dict& manifest);
// Refuses a root outside <data>/agents/hermes (components compared exactly).
void assert_pavo_owned(const std::filesystem::path& root);
// The pure transformation: (new text, changed).
std::pair<std::string, bool> bridge_source(const std::string& source);
std::string replace_in_function(const std::string& text, std::string_view function_name, std::string_view old_text,
                                std::string_view new_text, std::string_view label);
// Compiles `file` with `python` without running it; the compiler's error text, or "" when it compiles.
std::string compile_error(const std::filesystem::path& python, const std::filesystem::path& file);
// The interpreter of an install: <install>/venv/bin/python.
std::filesystem::path install_python(const std::filesystem::path& root);

} // namespace hermes_runtime_compat

// Applies the bridge when needed: {"changed", "path", ["backup"], "marker"}.
pavo_base::Dict ensure_hermes_reasoning_bridge(const pavo_base::Dict& manifest);

} // namespace pavo_runtime::hermes
