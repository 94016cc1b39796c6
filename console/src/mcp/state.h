// MCP operations on the application state: switching the tools a server is
// enabled for (saved, then each changed tool's file updated).
#pragma once

#include <string_view>

#include "core/mcp.h"
#include "app_state/app_state.h"

namespace brindle::mcp {

error::Status sync_server_to_app_locked(app_state::AppState& state, const core::McpServer& server, core::AppType app);
// False when no server has that id.
error::Result<bool> set_server_apps(app_state::AppState& state, std::string_view id, const core::McpApps& apps);

} // namespace brindle::mcp
