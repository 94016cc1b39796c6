// Where the media MCP side keeps its files. The main process and every media
// MCP server process answer alike: the server learns the per-conversation
// answers from PAVO_MEDIA_CONTEXT_FILE and PAVO_MEDIA_TASK_DB. Nothing is
// cached; folders are created as each operation says.
#pragma once

#include <filesystem>

namespace pavo_runtime::media::mcp {

// PAVO_MEDIA_MCP_ROOT, else <data>/runtimes/media-mcp; created.
std::filesystem::path runtime_root();
// The conversation's "media-context.json" beside its Codex home while one is
// bound on this thread; else PAVO_MEDIA_CONTEXT_FILE; else "current-turn.json"
// in the runtime root.
std::filesystem::path context_file();
// PAVO_MEDIA_TASK_DB, else "media-tasks.sqlite3" in the runtime root.
std::filesystem::path task_db_file();
// "logs" in the runtime root; created.
std::filesystem::path worker_log_dir();

} // namespace pavo_runtime::media::mcp
