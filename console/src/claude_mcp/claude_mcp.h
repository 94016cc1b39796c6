// Claude Code's user file (~/.claude.json, or the copy beside an override
// folder) and its `mcpServers` member; every other member stays as it is.
#pragma once

#include <filesystem>

#include "json/value.h"
#include "settings/errors.h"

namespace brindle::claude_mcp {

namespace fs = std::filesystem;
using ServerMap = json::Object;

fs::path user_config_path();
// An empty object when the file is missing; any JSON value otherwise.
error::Result<json::Value> read_json_value(const fs::path& path);
error::Status write_json_value(const fs::path& path, const json::Value& value);
error::Result<ServerMap> load_server_entries();
// Replaces `mcpServers` with the map (wrappers and record metadata removed).
error::Status store_server_entries(const ServerMap& servers);

// The entry as a tool file holds it: a `server` wrapper unwrapped, record
// metadata keys removed. Errors name the server.
error::Result<json::Value> entry_from_spec(const std::string& id, const json::Value& spec);

}  // namespace brindle::claude_mcp
