#include "cli/commands/commands.h"

namespace brindle::cli::commands {

namespace env { error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the environment checks"); } }

}  // namespace brindle::cli::commands
