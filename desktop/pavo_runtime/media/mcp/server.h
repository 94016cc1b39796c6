// The media MCP server: the media tools (tools.h) on the program's stdio MCP
// server, their results with inline media replaced and the display note of a
// completed result.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_mcp/stdio_server.h"

namespace pavo_runtime::media::mcp {

inline constexpr std::string_view SERVER_INSTRUCTIONS =
    "Pavo Media MCP uses the image/video/music models selected in the Pavo media menu. For one output, call one "
    "generate tool exactly once, then call pavo_wait_for_media once with its task_id. Never resubmit to poll. "
    "Attached reference images/videos are forwarded automatically when requested. After a completed media result, "
    "do not call view_image or reopen the generated local file; the Pavo host displays the artifact from its task "
    "store. When the user asks to show an existing media artifact again, call pavo_present_media with its stable "
    "reference. For imitate/adapt/continue video requests, keep use_attached_references=true.";

// The media tools on the stdio MCP server (pavo_mcp/stdio_server.h).
class MCPServer : public pavo_mcp::StdioServer {
public:
    explicit MCPServer(std::FILE* in = stdin, std::FILE* out = stdout);
};

// {"content": [{"type": "text", "text": pretty}], "structuredContent", "isError"}
// with inline media replaced and the display note of a completed result.
pavo_base::Dict tool_result(const pavo_base::Dict& value, bool is_error = false);
// Long Base64, data URIs and bytes become short placeholder texts.
pavo_base::Value replace_inline_media(const pavo_base::Value& value);

// The auxiliary task "pavo_media_mcp_server.py".
int media_mcp_server_main(const std::vector<std::string>& argv);

} // namespace pavo_runtime::media::mcp
