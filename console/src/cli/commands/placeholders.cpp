#include "cli/commands/commands.h"

namespace brindle::cli::commands {

error::Status provider(const Matches& m, OptionalApp) { return not_built(m, "the provider command handler"); }
error::Status proxy(const Matches& m, OptionalApp) { return not_built(m, "the proxy service"); }
error::Status env(const Matches& m, OptionalApp) { return not_built(m, "the environment checks"); }
error::Status settings(const Matches& m) { return not_built(m, "the settings command handler"); }

}  // namespace brindle::cli::commands
