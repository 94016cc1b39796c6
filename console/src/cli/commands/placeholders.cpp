#include "cli/commands/commands.h"

namespace brindle::cli::commands {

namespace provider { error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the provider command handler"); } }
namespace proxy { error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the proxy service"); } }
namespace env { error::Status execute(const Matches& m, OptionalApp) { return not_built(m, "the environment checks"); } }
namespace settings { error::Status execute(const Matches& m) { return not_built(m, "the settings command handler"); } }

}  // namespace brindle::cli::commands
