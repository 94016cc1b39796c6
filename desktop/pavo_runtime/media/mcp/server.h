// The media MCP server: JSON-RPC 2.0 on standard input and output, one
// compact JSON message per line; "initialize", "ping", "tools/list",
// "tools/call". Messages are handled one after the other, each to its end (a
// tool call included) before the next; a reader thread only takes the lines
// in, so a wait learns at once that the client closed its end and the server
// ends with it. Every message is written under one re-entrant lock, so
// progress notifications never interleave with replies.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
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
    void read_input();
    // Waits up to `seconds`; false once the input has ended.
    bool client_still_there(double seconds);

    std::FILE* in_;
    std::FILE* out_;
    std::recursive_mutex write_lock_;
    std::mutex inbox_lock_;
    std::condition_variable inbox_changed_;
    std::deque<std::string> inbox_;
    bool input_ended_ = false;
};

// {"content": [{"type": "text", "text": pretty}], "structuredContent", "isError"}
// with inline media replaced and the display note of a completed result.
pavo_base::Dict tool_result(const pavo_base::Dict& value, bool is_error = false);
// Long Base64, data URIs and bytes become short placeholder texts.
pavo_base::Value replace_inline_media(const pavo_base::Value& value);

// The auxiliary task "pavo_media_mcp_server.py".
int media_mcp_server_main(const std::vector<std::string>& argv);

} // namespace pavo_runtime::media_mcp
