// The configuration folder (BRINDLE_CONFIG_DIR, else ~/.brindle), the checks
// that keep it away from system folders and links, and the managed paths
// inside it. The files in it are written through `file_layer`.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::config_dir {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

// The user's home folder; stops the program with "无法获取用户主目录" when unknown.
fs::path home_dir();

fs::path get_app_config_dir();
fs::path get_app_config_path();
Status validate_config_dir_override();
Result<fs::path> resolve_config_dir(const fs::path& path);
Result<fs::path> canonicalize_config_dir(const fs::path& path);
// Nothing when the path lies outside the configuration folder.
Result<std::optional<fs::path>> resolve_managed_path(const fs::path& path);
bool is_root_path(const fs::path& path);
// "/" and the folders the system keeps for itself ("/etc", "/usr", "/var", ...),
// which never hold brindle's configuration folder.
bool is_system_folder(const fs::path& path);
// Component-wise prefix test (no string comparison).
bool path_is_inside(const fs::path& path, const fs::path& folder);

} // namespace brindle::config_dir
