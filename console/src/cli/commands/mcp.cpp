// The mcp group: `validate` here; the server list commands need the MCP server
// service, which this build does not have yet.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/local_env_check.h"
#include "cli/ui/colors.h"

namespace brindle::cli::commands::mcp {

error::Status execute(const Matches& m, OptionalApp) {
    if (m.word(1) != "validate") return not_built(m, "the MCP server service");
    const std::string command = m.get_or("command", "");
    std::puts(ui::colors::info("Validating command '" + command + "'...").c_str());
    if (local_env_check::find_on_path(command)) {
        std::puts(ui::colors::success("✓ Command '" + command + "' is available in PATH").c_str());
    } else {
        std::puts(ui::colors::error("✗ Command '" + command + "' not found in PATH").c_str());
        std::puts(ui::colors::info("Make sure the command is installed and accessible.").c_str());
    }
    return {};
}

}  // namespace brindle::cli::commands::mcp
