// The --apps lists of the MCP commands: free words naming tools, separated by
// commas or given several times.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "error/errors.h"

namespace brindle::cli::commands::mcp {

// Distinct tools in first-seen order. Unknown words, openclaw (which takes no
// MCP servers) and an empty list are refused as invalid input.
error::Result<std::vector<core::AppType>> parse_app_targets(const std::vector<std::string>& items,
                                                            std::string_view label);
// The given list, or the current app alone when the list is empty.
error::Result<std::vector<core::AppType>> resolve_app_targets(const std::vector<std::string>& items,
                                                              core::AppType current, std::string_view label);

} // namespace brindle::cli::commands::mcp

namespace brindle::app_state {
class AppState;
}

namespace brindle::cli::commands::mcp {

// The shared body of `mcp enable` and `mcp disable`: the targets (the current
// app without --apps) switched one by one; the first failure is returned.
error::Status set_enabled_for_apps(app_state::AppState& state, std::optional<core::AppType> app, const std::string& id,
                                   const std::vector<std::string>& items, bool enabled);

} // namespace brindle::cli::commands::mcp
