// Where Claude Code keeps its own files: its folder (CLAUDE_CONFIG_DIR, else the
// device override, else ~/.claude), its settings file, its user file with MCP
// servers, and per-provider settings files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::device_settings {

std::filesystem::path get_claude_config_dir();
std::filesystem::path get_claude_settings_path();
std::filesystem::path get_claude_mcp_path();
std::filesystem::path get_default_claude_mcp_path();
std::string sanitize_provider_name(std::string_view name);
std::filesystem::path get_provider_config_path(std::string_view provider_id,
                                               const std::optional<std::string>& provider_name);
// Sets "hasCompletedOnboarding" in Claude's user file (creating it) when
// `skip`, takes it out of an existing one otherwise, then stores the choice.
error::Status set_skip_claude_onboarding(bool skip);

} // namespace brindle::device_settings
