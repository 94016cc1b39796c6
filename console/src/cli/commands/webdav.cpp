#include "cli/commands/commands.h"

namespace brindle::cli::commands::webdav {

error::Status execute(const Matches& m) { return not_built(m, "the WebDAV sync service"); }

}  // namespace brindle::cli::commands::webdav
