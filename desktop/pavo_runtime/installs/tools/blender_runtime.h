// The Blender MCP tools: the uv runner (pinned, from the uv project's x86_64
// Linux archive, checked against its SHA-256 setting) and the `blender-mcp`
// server that uv installs with a Python 3.11 of its own, all under
// <data dir>/runtimes/blender-mcp. manifest.json, written last, marks the
// installation complete. The Blender add-on stays the user's to enable.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "pavo_base/errors.h"

namespace pavo_runtime::installs::tools::blender_runtime {

inline constexpr std::string_view UV_VERSION = "0.11.30";
inline constexpr std::string_view UV_ARCHIVE = "uv-x86_64-unknown-linux-gnu.tar.gz";
inline constexpr std::size_t MAX_UV_ARCHIVE_BYTES = 67108864;

struct BlenderRuntimePaths {
    std::filesystem::path root, uv_dir, uv_executable, tool_dir, bin_dir, server_executable, python_dir, cache_dir,
        manifest;
    bool operator==(const BlenderRuntimePaths&) const = default;
};

// A file the installation needs is missing (from the archive, or after uv).
class ToolFileMissing : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

using Progress = std::function<void(const std::string&)>;

// From the data folder at the moment of the call; touches nothing.
BlenderRuntimePaths runtime_paths();
// Only reads; never fails.
bool is_ready(const BlenderRuntimePaths& paths = runtime_paths());
// Blocks until the tools are ready; throws with a user-facing message.
BlenderRuntimePaths install(const Progress& progress = {});

// The address of the pinned archive, from the release base setting.
std::string uv_archive_url();
// The child environment of uv: the program's own plus the uv folders.
std::map<std::string, std::string> tool_environment(const BlenderRuntimePaths& paths);

} // namespace pavo_runtime::installs::tools::blender_runtime
