// Puts the tool installers where the skill store finds them.
#pragma once

namespace pavo_runtime::installs::tools {

// The skill store's installers of the Blender tools and of the agent browser,
// its check whether the agent browser is ready, and the Codex route's lookup
// of the Blender MCP server.
void install_tool_installers();

} // namespace pavo_runtime::installs::tools
