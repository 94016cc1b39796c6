// Deleting a provider: out of the configuration, the database and, for the
// additive-mode tools, their live file. Unlike a plain sequence of steps, a
// failed database save puts the live file and the configuration back.
#pragma once

#include <string>

#include "app_state/app_state.h"

namespace brindle::services::provider {

error::Status delete_provider(app_state::AppState& state, core::AppType app, const std::string& id);
// Takes an additive-mode provider out of its tool's file while keeping it stored
// (marked not live-managed); a failed save puts file and configuration back.
error::Status remove_from_live_config(app_state::AppState& state, core::AppType app, const std::string& id);

} // namespace brindle::services::provider
