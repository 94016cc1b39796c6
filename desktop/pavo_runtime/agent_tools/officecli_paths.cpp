#include "pavo_runtime/agent_tools/officecli_paths.h"

#include "pavo_runtime/core/agent_provider.h"
#include "pavo_version/pavo_version.h"

namespace pavo_runtime::agent_tools {
using namespace pavo_runtime::core;

std::filesystem::path officecli_binary() {
    return pavo_version::app_root() / "runtime" / "tools" / "officecli" / "bin" / "officecli";
}

std::filesystem::path officecli_home() {
    return agent_data_root() / "officecli-home";
}

} // namespace pavo_runtime::agent_tools
