#include "cli/commands/commands.h"

namespace brindle::cli::commands {

namespace env { error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the environment checks"); } }
namespace settings { error::Status execute(const Matches& m) { return not_built(m, "the settings command handler"); } }

}  // namespace brindle::cli::commands
