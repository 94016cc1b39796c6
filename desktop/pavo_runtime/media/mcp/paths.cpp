#include "pavo_runtime/media/mcp/paths.h"

#include "pavo_runtime/agent_tools/media_mcp_config.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::agent_tools;

namespace fs = std::filesystem;

// The launch configuration of the agents reads the same rules; one place holds them.
fs::path runtime_root() {
    return media_mcp_runtime_root();
}

fs::path context_file() {
    return media_context_file();
}

fs::path task_db_file() {
    return media_task_db_file();
}

fs::path worker_log_dir() {
    const fs::path logs = runtime_root() / "logs";
    fs::create_directories(logs);
    return logs;
}

} // namespace pavo_runtime::media::mcp
