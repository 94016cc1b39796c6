// MCP servers in every managed tool's live configuration: the server spec and
// its check, writing one server into one tool and taking it out again, and the
// import of the tools' servers into brindle's own list.
//
// Tool formats: Claude's user file and Gemini's settings.json (claude_mcp,
// gemini_mcp), Codex's `[mcp_servers.<id>]` tables (edited in place), OpenCode's
// `mcp` object, Hermes' `mcp_servers` section. OpenClaw takes no MCP servers.
#pragma once

#include <string>
#include <string_view>

#include "core/multi_app_config.h"
#include "core/mcp.h"
#include "json/value.h"
#include "error/errors.h"

namespace brindle::mcp {

using error::Result;
using error::Status;

Status check_server_spec(const json::Value& spec);

// Codex's own extension keys of a server entry (timeouts, logging, retries...).
bool is_known_extension(std::string_view key);
// " = value" for the log line of an extra field carried between formats; empty
// where the value may be a secret.
std::string logged_extra_value(std::string_view key, const json::Value& value);

// Whether servers are written into the tool's files at all: its folder exists
// (for Hermes its own folder too); OpenClaw takes none.
bool app_takes_servers(core::AppType app);

// Writes one server into one tool (nothing when the tool is not installed).
Status sync_server_to_app(const core::McpServer& server, core::AppType app);
Status remove_server_from_app(std::string_view id, core::AppType app);

Status write_server_to_claude(const std::string& id, const json::Value& spec);
Status drop_server_from_claude(const std::string& id);
Status write_server_to_gemini(const std::string& id, const json::Value& spec);
Status drop_server_from_gemini(const std::string& id);
// An unparseable config.toml is refused (never replaced by a new document).
Status write_server_to_codex(const std::string& id, const json::Value& spec);
Status drop_server_from_codex(const std::string& id);

Result<json::Value> opencode_entry(const json::Value& spec);
Result<json::Value> hermes_entry(const json::Value& spec);

// Imports into a configuration's server list; each returns the number of
// servers added or newly enabled for that tool.
Result<std::size_t> collect_from_claude(core::MultiAppConfig& config);
Result<std::size_t> collect_from_gemini(core::MultiAppConfig& config);
Result<std::size_t> collect_from_codex(core::MultiAppConfig& config);
std::size_t collect_codex_table(const json::Value& table, core::MultiAppConfig& config);
Result<std::size_t> collect_from_opencode(core::MultiAppConfig& config);
Result<std::size_t> collect_from_hermes(core::MultiAppConfig& config);
// All five in order: claude, codex, gemini, opencode, hermes.
Result<std::size_t> import_servers_from_apps(core::MultiAppConfig& config);

} // namespace brindle::mcp
