#include "cli/commands/commands.h"

namespace brindle::cli::commands::prompts {

error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the prompt service"); }

}  // namespace brindle::cli::commands::prompts
