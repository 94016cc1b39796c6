// MCP operations on the application state: a server's record and the tools'
// files change together or not at all.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/mcp.h"
#include "app_state/app_state.h"

namespace brindle::mcp {

error::Status sync_server_to_app_locked(app_state::AppState& state, const core::McpServer& server, core::AppType app);
inline constexpr core::AppType kServerApps[] = {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini,
                                                core::AppType::OpenCode, core::AppType::Hermes};

// A copy of the stored record, none when no server has that id.
std::optional<core::McpServer> find_server(app_state::AppState& state, std::string_view id);

// One tool's file: the server written into it, or taken out.
struct LiveStep {
    core::AppType app;
    bool write;
};
// Runs the steps on the tools' files (writing `after`), then stores `after`
// (none: the server is deleted) in place of `before`. When a step or the save
// fails, the files get back their bytes and the stored record stays `before`.
error::Status change_server(app_state::AppState& state, std::string_view id,
                            const std::optional<core::McpServer>& before, const std::optional<core::McpServer>& after,
                            const std::vector<LiveStep>& steps);

// False when no server has that id.
error::Result<bool> set_server_apps(app_state::AppState& state, std::string_view id, const core::McpApps& apps);

} // namespace brindle::mcp
