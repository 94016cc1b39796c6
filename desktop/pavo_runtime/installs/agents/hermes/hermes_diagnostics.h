// The records the Hermes install leaves in the install-log folder
// (<agent data>/logs/agent-installs), and the address lists that fill them.
// Records are JSON objects (indent 2, non-ASCII kept) written atomically;
// they are only ever added. No record copies a child environment whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents::hermes {

// Local time "%Y-%m-%dT%H:%M:%S%z" (the "created_at" of the records).
std::string diagnostic_created_at();

// "hermes-stage-<safe stage or unknown>-<stamp>-<8 hex>.json"; returns the path.
std::filesystem::path write_hermes_stage_diagnostic(const pavo_base::Dict& data);
// "hermes-aiohttp-<stamp>-<8 hex>.json"; returns the path.
std::filesystem::path write_hermes_dependency_diagnostic(const pavo_base::Dict& data);

// The http(s) addresses in `text`, first appearance first, without repeats;
// trailing ")" "," "." ";" "]" "}" ":" removed.
std::vector<std::string> urls_in_text(std::string_view text);

// The addresses stage `stage` of the installer script was configured with:
// for "python" the Python mirror and the package index of `env` first, then
// the script's addresses (python/uv ones for "python", git ones for "git",
// all for the other stages). An unreadable script counts as empty.
std::vector<std::string> hermes_stage_configured_urls(const std::string& stage, const std::filesystem::path& installer,
                                                      const std::vector<std::string>& env);

// The value of NAME in an environment ("NAME=value" entries), or nothing.
std::optional<std::string> env_entry(const std::vector<std::string>& env, std::string_view name);

} // namespace pavo_runtime::installs::agents::hermes
