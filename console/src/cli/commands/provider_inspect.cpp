#include "cli/commands/commands.h"

namespace brindle::cli::commands::provider_inspect {

error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the provider network checks"); }

}  // namespace brindle::cli::commands::provider_inspect
