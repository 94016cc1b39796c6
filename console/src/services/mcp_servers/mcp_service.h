// The unified MCP server list of the application state. Every change edits the
// list under the state's write lock, releases it, persists the configuration,
// then brings each affected tool's live file in line through the per-tool
// writers in mcp/. Nothing is rolled back: what was persisted or written
// before a failure stays.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/mcp.h"
#include "app_state/app_state.h"

namespace brindle::services::mcp_servers {

using ServerMap = json::OrderedMap<core::McpServer>;

// A copy of every definition; the "mcp.old_structure" error while the
// configuration still has only the per-tool sections.
error::Result<ServerMap> get_all_servers(app_state::AppState& state);
// Inserts or replaces the definition, then removes it from the tools that the
// replaced definition had and this one has not, then writes every enabled tool.
error::Status upsert_server(app_state::AppState& state, core::McpServer server);
// False when there was no such definition (nothing persisted, nothing touched).
error::Result<bool> delete_server(app_state::AppState& state, std::string_view id);
// An unknown id changes nothing and succeeds.
error::Status set_server_app_enabled(app_state::AppState& state, std::string_view id, core::AppType app, bool enabled);
// Every definition written into (or removed from) every tool per its switches.
error::Status sync_all_enabled(app_state::AppState& state);

error::Result<std::size_t> import_from_claude(app_state::AppState& state);
error::Result<std::size_t> import_from_codex(app_state::AppState& state);
error::Result<std::size_t> import_from_gemini(app_state::AppState& state);
// Claude, Codex, Gemini, OpenCode and Hermes in this order, each saved before
// the next: the total added or newly enabled, or the first error.
error::Result<std::size_t> import_servers_from_apps(app_state::AppState& state);
// The same, tool by tool: the servers of every tool whose file reads are
// imported (their count returned), and each file that does not read gives its
// error (naming the file and, where known, the line) in `unread`.
std::size_t import_servers_from_each_app(app_state::AppState& state, std::vector<core::CoreError>& unread);

} // namespace brindle::services::mcp_servers
