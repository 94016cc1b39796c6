// How every agent starts the program's own media MCP server.
//
// The server is the pavo executable started with the task name
// "pavo_media_mcp_server.py"; it finds its per-turn context file and its task
// store through two variables, and speaks UTF-8 on its standard streams.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_runtime/core/conversation_state.h"

namespace pavo_runtime::agent_tools {

// The tools the media MCP server offers, in its order.
inline constexpr std::array<std::string_view, 8> MEDIA_TOOL_NAMES = {
    "pavo_list_media_context", "pavo_generate_image",   "pavo_generate_video", "pavo_generate_music",
    "pavo_present_media",      "pavo_get_media_status", "pavo_wait_for_media", "pavo_cancel_media",
};
inline constexpr std::string_view MEDIA_MCP_SERVER_TASK = "pavo_media_mcp_server.py";

struct MediaMcpLaunch {
    std::vector<std::string> command;
    std::filesystem::path cwd;
    // Laid over the caller's child environment, in this order.
    std::vector<std::pair<std::string, std::string>> env;
};

// The media server's runtime folder (PAVO_MEDIA_MCP_ROOT, else
// <data>/runtimes/media-mcp), created when missing.
std::filesystem::path media_mcp_runtime_root();
// The per-turn media context file of the conversation whose runtime state is
// `runtime`: for the window's conversation media_context_file(); for a
// background one beside its Codex home (AgentRuntimeError when it has none).
// The folder is created when needed.
std::filesystem::path media_context_file(const core::ConversationRuntimeState& runtime);
// The program-wide one, for the window's conversation and for the media server
// itself (it works for no conversation: it reads what its agent's settings
// name): PAVO_MEDIA_CONTEXT_FILE, else the runtime root's "current-turn.json".
std::filesystem::path media_context_file();
// PAVO_MEDIA_TASK_DB, else the runtime root's "media-tasks.sqlite3".
std::filesystem::path media_task_db_file();

// The pavo executable that serves the media tools: "pavo" in the program
// folder of a packaged build; else the running program when that is pavo, else
// the pavo of this build. Never another running program (a test binary would
// start itself again as the server of every agent it starts).
std::filesystem::path media_mcp_program();

// The settings of this program's environment that its media workers follow
// and that an agent would not hand on to the media server it starts: the
// download limit and, in a build that is not packaged, the media gateway
// override that tests use. Only those that are set.
std::vector<std::pair<std::string, std::string>> media_worker_settings();

// [`program` (empty: media_mcp_program()), "pavo_media_mcp_server.py"], the program folder,
// and PAVO_MEDIA_CONTEXT_FILE, PAVO_MEDIA_TASK_DB, PYTHONUTF8, PYTHONIOENCODING,
// LOCALAPPDATA (this program's data folder root), then media_worker_settings().
// Folder errors reach the caller.
MediaMcpLaunch media_mcp_launch(const core::ConversationRuntimeState& runtime,
                                const std::filesystem::path& program = {});

} // namespace pavo_runtime::agent_tools
