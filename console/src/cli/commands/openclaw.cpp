#include "cli/commands/commands.h"

namespace brindle::cli::commands::openclaw {

error::Status execute(const Matches& m) { return not_built(m, "the OpenClaw configuration commands"); }

}  // namespace brindle::cli::commands::openclaw
