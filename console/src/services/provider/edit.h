// Adding a provider and replacing a stored one, under the same commit protocol as
// a switch: the provider is normalised and checked first, the change is made on a
// working copy, the live write (when one is due) is prepared before anything is
// stored, and a failed save or live write puts memory, database and files back.
#pragma once

#include "core/provider.h"
#include "services/provider/live_merge.h"
#include "app_state/app_state.h"

namespace brindle::services::provider {

error::Result<bool> add_provider(app_state::AppState& state, core::AppType app, core::Provider provider,
                                 const LiveConflictPolicy& policy);
error::Result<bool> update_provider(app_state::AppState& state, core::AppType app, core::Provider provider,
                                    const LiveConflictPolicy& policy);

} // namespace brindle::services::provider
