// Where the Codex configuration finds the Blender MCP server: the tool
// installs, which this module cannot read, hand it a lookup at start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace pavo_runtime::codex_route {

// The Blender MCP server's launcher while its tools are ready, nothing
// otherwise. Until a lookup is set no configuration names the server.
using BlenderServerLookup = std::function<std::optional<std::filesystem::path>()>;
void set_blender_server_lookup(BlenderServerLookup lookup);
// What the lookup gives now (nothing without one).
std::optional<std::filesystem::path> ready_blender_server();

} // namespace pavo_runtime::codex_route
