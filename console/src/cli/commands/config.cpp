#include "cli/commands/commands.h"

namespace brindle::cli::commands::config_command {

error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the configuration command handler"); }

}  // namespace brindle::cli::commands::config_command
