// MCP servers in Gemini CLI's settings.json (`mcpServers`): Gemini spells an
// HTTP server `httpUrl` and wants one `timeout` in milliseconds.
#pragma once

#include "json/value.h"
#include "error/errors.h"

namespace brindle::gemini_mcp {

using ServerMap = json::Object;

// The entries converted to server specs.
error::Result<ServerMap> load_server_entries();
// Replaces `mcpServers` with the specs converted to Gemini entries.
error::Status store_server_entries(const ServerMap& servers);
// One spec as a Gemini entry.
error::Result<json::Value> gemini_entry(const std::string& id, const json::Value& spec);

} // namespace brindle::gemini_mcp
