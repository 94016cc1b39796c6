// Asks the user, per conflicting key, whether a save keeps the value the
// tool's live file holds or writes the stored provider's value.
#pragma once

#include "services/provider/live_merge.h"
#include "error/errors.h"

namespace brindle::cli::commands::live_conflict {

// true: write the provider's value; false: keep the local one.
error::Result<bool> resolve_interactively(const services::provider::LiveConflict& conflict);
// The resolver the provider saves pass to the provider service. Without a
// terminal on standard input the provider's value is written, which is what
// the command asked for.
services::provider::LiveConflictPolicy interactive_policy();

} // namespace brindle::cli::commands::live_conflict
