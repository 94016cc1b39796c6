/*
 * Builds what an agent needs to start the media MCP server: the command, the working folder and
 * the environment. media_mcp_launch calls the path functions, which let a set variable win over
 * the default place, and hands the resulting paths on as variables. The context file depends on
 * the conversation, while the task store does not. Folders are created along the way, so asking
 * for a path can throw.
 */
#include "pavo_runtime/agent_tools/media_mcp_config.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "pavo_base/environment.h"
#include "pavo_base/test_switch.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/own_program.h"
#include "pavo_version/pavo_version.h"

namespace pavo_runtime::agent_tools {
using namespace pavo_runtime::core;

namespace fs = std::filesystem;

fs::path media_mcp_program() {
    return own_program();
}

fs::path media_mcp_runtime_root() {
    const std::string configured = pavo_base::env_trimmed("PAVO_MEDIA_MCP_ROOT");
    const fs::path root =
        configured.empty() ? pavo_data::PavoDataPaths::defaults().runtimes / "media-mcp" : fs::path(configured);
    // A folder that already exists is no error here; one that cannot be made throws a
    // filesystem_error.
    fs::create_directories(root);
    return root;
}

fs::path media_context_file(const ConversationRuntimeState& runtime) {
    if (is_window_state(runtime)) return media_context_file();
    // A background conversation's context never falls back to the window's
    // file: the window's media server would read another conversation's turn.
    const fs::path home = runtime.values().CODEX_HOME;
    if (home.empty()) throw AgentRuntimeError("当前会话没有自己的 Codex 目录，无法准备媒体上下文。");
    // The file lies beside the home, not in it: a home of /a/c1/codex gives
    // /a/c1/media-context.json.
    const fs::path folder = home.parent_path();
    fs::create_directories(folder);
    return folder / "media-context.json";
}

fs::path media_context_file() {
    const std::string configured = pavo_base::env_trimmed("PAVO_MEDIA_CONTEXT_FILE");
    // A configured path is returned before the runtime root is asked for, so in that case no
    // folder is created.
    if (!configured.empty()) return fs::path(configured);
    return media_mcp_runtime_root() / "current-turn.json";
}

fs::path media_task_db_file() {
    const std::string configured = pavo_base::env_trimmed("PAVO_MEDIA_TASK_DB");
    if (!configured.empty()) return fs::path(configured);
    return media_mcp_runtime_root() / "media-tasks.sqlite3";
}

// Blank values are left out rather than handed on as empty settings, and the others are passed on
// stripped.
std::vector<std::pair<std::string, std::string>> media_worker_settings() {
    std::vector<std::pair<std::string, std::string>> out;
    if (std::string limit = pavo_base::env_trimmed("PAVO_MEDIA_DOWNLOAD_LIMIT"); !limit.empty())
        out.emplace_back("PAVO_MEDIA_DOWNLOAD_LIMIT", std::move(limit));
    // The test aids its workers honour as this program does.
    for (const char* name : {"PAVO_MEDIA_GATEWAY_OVERRIDE", "PAVO_MEDIA_KEY_OVERRIDE", "PAVO_AGNES_KEY_OVERRIDE"})
        if (const char* value = pavo_base::test_switch(name); value && !pavo_base::strip(value).empty())
            out.emplace_back(name, std::string(pavo_base::strip(value)));
    return out;
}

MediaMcpLaunch media_mcp_launch(const ConversationRuntimeState& runtime, const fs::path& program) {
    MediaMcpLaunch launch;
    launch.command = {(program.empty() ? media_mcp_program() : program).string(), std::string(MEDIA_MCP_SERVER_TASK)};
    launch.cwd = pavo_version::app_root();
    // Both paths are settled before the environment is filled, so a background conversation
    // without a home of its own, or a folder error, ends the launch before anything is returned.
    const fs::path context = media_context_file(runtime);
    const fs::path tasks = media_task_db_file();
    launch.env = {
        {"PAVO_MEDIA_CONTEXT_FILE", context.string()},
        {"PAVO_MEDIA_TASK_DB", tasks.string()},
        {"PYTHONUTF8", "1"},
        {"PYTHONIOENCODING", "utf-8"},
        // The agents give their children homes of their own: the server and
        // its workers find the user's data folder (stored login, artifact
        // folder) where this program does.
        {"LOCALAPPDATA", pavo_data::local_appdata().string()},
    };
    for (auto& setting : media_worker_settings()) launch.env.push_back(std::move(setting));
    return launch;
}

} // namespace pavo_runtime::agent_tools
