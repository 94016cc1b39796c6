// Where the optional agents (OpenCode, Hermes) and everything their installers
// produce live, and the agent manifest: "current.json" in each agent's folder
// names the active version. An optional agent is installed exactly when that
// file reads as a JSON object whose "install_dir" is a folder and whose
// "executable" is a file; nothing is cached, every call reads the file again.
//
// The roots lie below <local data>/Pavo (pavo_runtime::core::pavo_data_root), fixed at
// first use, outside the program folder, so replacing the program keeps the
// installed agents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents {

// The module's failures that reach the user: fixed Chinese messages.
class InstallError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// A step's program ran past its time and was stopped.
class InstallTimeout : public InstallError {
public:
    using InstallError::InstallError;
};

// One optional agent of the catalog.
struct AgentSpec {
    std::string agent_id;
    std::string display_name;
    std::string size_label;
    std::string description;
};

// "opencode", then "hermes".
const std::vector<AgentSpec>& agent_specs();
// The catalog entry of `agent_id`, or nullptr.
const AgentSpec* find_agent_spec(std::string_view agent_id);

const std::filesystem::path& agents_root();
const std::filesystem::path& agent_data_root();
const std::filesystem::path& downloads_root();
const std::filesystem::path& agent_tools_root();
const std::filesystem::path& node_runtime_root();
const std::filesystem::path& agent_install_logs_root();

// Creates the agents, agent-data, downloads and tools folders (not the node
// runtime or the logs folder: their writers do).
void ensure_agent_directories();

// Writes one JSON object: indent 2, non-ASCII kept, to a temporary of this
// write's own beside the target, then renamed over it. A reader sees the old
// or the new file, never a mix, also while another writer saves it. Throws
// std::filesystem::filesystem_error.
void write_json_atomic(const std::filesystem::path& path, const pavo_base::Dict& data);

// A regular file at `p` (false for an empty path and on any error).
bool is_file(const std::filesystem::path& p);
// A regular file at `p` that this process may run.
bool is_program(const std::filesystem::path& p);
// Removes `p` and everything below it; a failure is ignored.
void remove_quietly(const std::filesystem::path& p);

// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME below
// `folder` (config, data, cache, state): for a child that makes its folders
// there instead of in the user's home (OpenCode at its first start).
std::vector<std::pair<std::string, std::string>> xdg_folders_in(const std::filesystem::path& folder);

// SHA-256 of the file's bytes as 64 lower-case hex digits, read in 1 MiB chunks.
std::string sha256_file(const std::filesystem::path& path);

std::filesystem::path current_manifest_path(std::string_view agent_id);
// The active manifest, or nothing when the agent does not count as installed
// (missing, unreadable, not strict UTF-8, a byte-order mark, not an object,
// its folder or its executable gone). Never throws.
std::optional<pavo_base::Dict> read_installed_manifest(std::string_view agent_id);
bool is_agent_installed(std::string_view agent_id);
// The installed ids of the catalog, in catalog order.
std::vector<std::string> installed_optional_agents();

// The file-name form of a version or label: runs of characters other than
// [A-Za-z0-9._-] become "-", dots and hyphens trimmed at both ends; "latest"
// when nothing is left. Never holds a path separator.
std::string safe_version(std::string_view value);
// The runs of decimal digits of `value`, left to right.
std::vector<unsigned long long> version_numbers(std::string_view value);
// True when `latest` is numerically newer than `installed` (zero-padded
// element-wise comparison; an empty side is never newer).
bool is_newer_version(std::string_view installed, std::string_view latest);

// A text member in its text form: empty for missing, null, false, 0 or "".
std::string member_text(const pavo_base::Dict& d, std::string_view key);
// The first 8 hex digits of a random identifier (staging folder names).
std::string random_hex8();
// Whole seconds since the Unix epoch.
long long unix_now();

} // namespace pavo_runtime::installs::agents
