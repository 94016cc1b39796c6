#include "cli/commands/commands.h"

namespace brindle::cli::commands::internal {

error::Status execute(const Matches& m) { return not_built(m, "the Codex capture service"); }

}  // namespace brindle::cli::commands::internal
