// `officecli mcp`: the tool as an MCP server on its standard input and output
// (pavo_mcp/stdio_server.h), for the agents whose configuration names it as
// their Office tool server. It offers one tool, "officecli" (the name the
// agents' configuration enables), whose "command" argument picks one of the
// tool's own commands and whose other arguments are that command's, by name.
// Relative paths are taken in the server's home folder, where it runs. A
// failed command is a tool error with the command's explanation; the server
// ends when its input does.
#pragma once

#include "pavo_mcp/registry.h"

namespace officecli {

inline constexpr const char* MCP_TOOL_NAME = "officecli";

const pavo_mcp::ToolRegistry& mcp_tools();
int mcp_main();

} // namespace officecli
