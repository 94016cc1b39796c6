// One builder per command group; each lives in the file of its group.
#pragma once

#include <string>
#include <vector>

#include "cli/grammar/definition.h"

namespace brindle::cli::grammar {

namespace values = core::cli_values;

Command auth_command();
Command provider_command();
Command mcp_command();
Command prompts_command();
Command skills_command();
Command config_command();
Command proxy_command();
Command settings_command();
Command failover_command();
Command sessions_command();
Command hermes_command();
Command env_command();
Command update_command();
Command completions_command();

} // namespace brindle::cli::grammar
