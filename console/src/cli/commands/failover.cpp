#include "cli/commands/commands.h"

namespace brindle::cli::commands::failover {

error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the failover queue commands"); }

}  // namespace brindle::cli::commands::failover
