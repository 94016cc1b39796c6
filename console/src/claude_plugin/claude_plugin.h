// Claude Code for VSCode: while a non-official Claude provider is current and
// the integration is on, Claude's config.json holds "primaryApiKey": "any".
// Also where each managed tool reads its prompt file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/enums.h"
#include "core/provider.h"
#include "error/errors.h"

namespace brindle::claude_plugin {

namespace fs = std::filesystem;

error::Result<fs::path> claude_dir();
error::Result<fs::path> claude_config_json_path();
error::Result<std::optional<std::string>> read_config_text();
// True when the file changed. A config.json that is not a JSON object is refused
// (its content would otherwise be lost).
error::Result<bool> write_primary_api_key();
error::Result<bool> clear_primary_api_key();
error::Status sync_for_provider(core::AppType app, const core::Provider& provider);
error::Status set_integration_enabled(bool enabled);

error::Result<std::filesystem::path> parent_dir_or_home(const std::filesystem::path& file, std::string_view fallback);
error::Result<std::filesystem::path> app_prompt_file_path(core::AppType app);
} // namespace brindle::claude_plugin
