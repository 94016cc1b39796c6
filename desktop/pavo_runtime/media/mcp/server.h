// The media MCP server: JSON-RPC 2.0 on standard input and output, one
// compact JSON message per line; "initialize", "ping", "tools/list",
// "tools/call". Single-threaded: a line is handled to its end (a tool call
// included) before the next is read. Every message is written under one
// re-entrant lock, so progress notifications never interleave with replies.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::media_mcp {

inline constexpr std::string_view SERVER_INSTRUCTIONS =
    "Pavo Media MCP uses the image/video/music models selected in the Pavo media menu. For one output, call one "
    "generate tool exactly once, then call pavo_wait_for_media once with its task_id. Never resubmit to poll. "
    "Attached reference images/videos are forwarded automatically when requested. After a completed media result, "
    "do not call view_image or reopen the generated local file; the Pavo host displays the artifact from its task "
    "store. When the user asks to show an existing media artifact again, call pavo_present_media with its stable "
    "reference. For imitate/adapt/continue video requests, keep use_attached_references=true.";

class MCPServer {
public:
    explicit MCPServer(std::FILE* in = stdin, std::FILE* out = stdout) : in_(in), out_(out) {}
    // Reads until the input ends; 0.
    int run();
    void handle(const pavo_base::Dict& message);
    void send(const pavo_base::Dict& payload);

private:
    void call_tool(const pavo_base::Value& id, const pavo_base::Dict& params);

    std::FILE* in_;
    std::FILE* out_;
    std::recursive_mutex write_lock_;
};

// {"content": [{"type": "text", "text": pretty}], "structuredContent", "isError"}
// with inline media replaced and the display note of a completed result.
pavo_base::Dict tool_result(const pavo_base::Dict& value, bool is_error = false);
// Long Base64, data URIs and bytes become short placeholder texts.
pavo_base::Value replace_inline_media(const pavo_base::Value& value);

// The auxiliary task "pavo_media_mcp_server.py".
int media_mcp_server_main(const std::vector<std::string>& argv);

} // namespace pavo_runtime::media_mcp
