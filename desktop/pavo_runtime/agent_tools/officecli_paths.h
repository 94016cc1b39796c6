// Where the local agents find the bundled OfficeCLI and keep its shared home.
#pragma once

#include <filesystem>

namespace pavo_runtime::agent_tools {

std::filesystem::path officecli_binary();
std::filesystem::path officecli_home();

} // namespace pavo_runtime::agent_tools
