// Where Claude Code keeps its own files: its folder (CLAUDE_CONFIG_DIR, else the
// device override, else ~/.claude), its settings file, its user file with MCP
// servers, and per-provider settings files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::device_settings {

std::filesystem::path get_claude_config_dir();
std::filesystem::path get_claude_settings_path();
std::filesystem::path get_claude_mcp_path();
std::filesystem::path get_default_claude_mcp_path();
std::string sanitize_provider_name(std::string_view name);
std::filesystem::path get_provider_config_path(std::string_view provider_id,
                                               const std::optional<std::string>& provider_name);

} // namespace brindle::device_settings
