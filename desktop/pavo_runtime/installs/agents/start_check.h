// The start check of an installed agent: its program run once with
// "--version", as the last step of its install.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo_runtime::installs::agents {

// The start check: runs "<executable> --version" (25 s limit) and returns what
// it printed (standard output, else standard error, trimmed). Throws
// InstallError with the user-facing text when it cannot run or exits non-zero.
// `env` is the whole environment it starts in (nullopt: this process's), as
// the agent's adapter starts it.
std::string validate_agent_binary(std::string_view agent_id, const std::filesystem::path& executable,
                                  double timeout_seconds = 25.0,
                                  std::optional<std::vector<std::string>> env = std::nullopt);

} // namespace pavo_runtime::installs::agents
