#include "cli/commands/commands.h"

namespace brindle::cli::commands::skills {

error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the skills service"); }

}  // namespace brindle::cli::commands::skills
