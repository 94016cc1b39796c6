// Handlers of the command groups. Each takes the parsed command line of its
// group (the matched words and values) and, where the group acts on one tool,
// the optional app of the global --app option. Handlers print their own output.
#pragma once

#include <optional>
#include <string_view>

#include "cli/grammar/parser.h"
#include "core/enums.h"
#include "error/errors.h"

namespace brindle::cli::commands {

using grammar::Matches;
using OptionalApp = std::optional<core::AppType>;

// The app as typed on the command line ("open-code", "open-claw" ...).
std::optional<core::AppType> app_from_cli(std::string_view typed);

namespace completions {
error::Status execute(const Matches& m);
}
namespace provider {
error::Status execute(const Matches& m, OptionalApp app);
}
namespace proxy {
error::Status execute(const Matches& m, OptionalApp app);
}
namespace env {
error::Status execute(const Matches& m, OptionalApp app);
}
namespace mcp {
error::Status execute(const Matches& m, OptionalApp app);
}
namespace hermes {
error::Status execute(const Matches& m);
}
namespace settings {
error::Status execute(const Matches& m);
}
namespace update {
error::Status execute(const Matches& m);
}
namespace config_command {
error::Status execute(const Matches& m, OptionalApp app);
}
namespace webdav {
error::Status execute(const Matches& m);
}
namespace openclaw {
error::Status execute(const Matches& m);
}
namespace auth {
error::Status execute(const Matches& m);
}
namespace prompts {
error::Status execute(const Matches& m, OptionalApp app);
}
namespace skills {
error::Status execute(const Matches& m, OptionalApp app);
}
namespace failover {
error::Status execute(const Matches& m, OptionalApp app);
}
namespace sessions {
error::Status execute(const Matches& m, OptionalApp app);
}
namespace internal {
error::Status execute(const Matches& m);
}
// speedtest, stream-check, fetch-models, quota and usage-query of the
// provider group.
namespace provider_inspect {
error::Status execute(const Matches& m, OptionalApp app);
}
// A dispatcher's last answer, after every word it routes: the words parsed and
// the handler named. The grammar refuses any word it does not hold, and each
// word it holds is routed, so only a word added to the grammar without its
// handler gets here.
error::Status not_built(const Matches& m, std::string_view missing);

} // namespace brindle::cli::commands
