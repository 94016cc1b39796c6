// How a tool of the media MCP server is described and kept: the MCP server's
// own tool records (pavo_mcp/registry.h), the registry naming its tools
// "media" tools.
#pragma once

#include "pavo_mcp/registry.h"

namespace pavo_runtime::media::mcp {

using pavo_mcp::ToolCallContext;
using pavo_mcp::ToolDefinition;
using pavo_mcp::ToolHandler;

class ToolRegistry : public pavo_mcp::ToolRegistry {
public:
    ToolRegistry() : pavo_mcp::ToolRegistry("media") {}
};

} // namespace pavo_runtime::media::mcp
