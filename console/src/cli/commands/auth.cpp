#include "cli/commands/commands.h"

namespace brindle::cli::commands::auth {

error::Status execute(const Matches& m) { return not_built(m, "the ChatGPT sign-in service"); }

}  // namespace brindle::cli::commands::auth
