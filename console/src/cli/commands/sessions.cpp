#include "cli/commands/commands.h"

namespace brindle::cli::commands::sessions {

error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the usage statistics and sessions service"); }

}  // namespace brindle::cli::commands::sessions
