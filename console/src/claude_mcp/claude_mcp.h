// Claude Code's user file (~/.claude.json, or the copy beside an override
// folder) and its `mcpServers` member; every other member stays as it is.
#pragma once

#include <filesystem>
#include <functional>

#include "json/value.h"
#include "error/errors.h"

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
// Replaces the `mcpServers` member of the JSON file at `path` with each server
// converted by `to_entry`; the rest of the file is kept. `not_object` is the
// error text when the file's root is not an object.
error::Status
replace_mcp_servers(const fs::path& path, const ServerMap& servers,
                    const std::function<error::Result<json::Value>(const std::string&, const json::Value&)>& to_entry,
                    const std::string& not_object);

// The entry as a tool file holds it: a `server` wrapper unwrapped, record
// metadata keys removed. Errors name the server.
error::Result<json::Value> entry_from_spec(const std::string& id, const json::Value& spec);

} // namespace brindle::claude_mcp
