// Putting the configuration back as a change found it: the state's copy and
// the database, and with them the tools' live files. A commit, a write job and
// a switch undo themselves through these; none of them is read here.
#pragma once

#include "app_state/app_state.h"
#include "core/multi_app_config.h"
#include "services/provider/live.h"

namespace brindle::services::provider {

// "App type not found: <name>".
core::CoreError app_not_found_error(core::AppType app);
error::Status restore_config_snapshot(app_state::AppState& state, core::MultiAppConfig snapshot);
error::Status rollback_config_and_live(app_state::AppState& state, core::MultiAppConfig snapshot,
                                       const LiveSnapshot& live);

} // namespace brindle::services::provider
