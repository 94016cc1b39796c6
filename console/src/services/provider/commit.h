// The tail of every multi-store change of the provider service: the working copy
// swapped in memory, saved to the database, then the live files written. A failed
// save puts memory and database back; a failed live step also puts the tool's
// files back. When the restore itself fails, both errors are reported.
#pragma once

#include <functional>

#include "core/multi_app_config.h"
#include "services/provider/live.h"
#include "app_state/app_state.h"

namespace brindle::services::provider {

// `post_commit` (may be empty) runs after the save; `live_before` is the copy of
// the files it may change, restored when it fails.
error::Status commit_working_copy(app_state::AppState& state, const core::MultiAppConfig& snapshot,
                                  const core::MultiAppConfig& working,
                                  const std::function<error::Status()>& post_commit, const LiveSnapshot* live_before);

} // namespace brindle::services::provider
