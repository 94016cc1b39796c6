// Switching the current provider of a tool under the commit protocol (for the
// additive-mode tools: putting the provider into the live file, and for Hermes
// pointing its model section at it): snapshot of the configuration, working copy, the
// live write prepared (merged and checked) before anything is stored, swap in
// memory, database save, live files written, and on any failure everything put
// back as it was (configuration, database rows and live files).
#pragma once

#include <functional>
#include <string>

#include "core/multi_app_config.h"
#include "services/provider/live.h"
#include "services/provider/live_merge.h"
#include "app_state/app_state.h"
#include "services/provider/rollback.h"

namespace brindle::services::provider {

// Whether the proxy reports holding the tool's files; an error when nothing
// installed the proxy's answer (a program without a proxy installs one that
// says so).
error::Result<bool> proxy_takeover_active(app_state::AppState& state, core::AppType app);

error::Status switch_provider(app_state::AppState& state, core::AppType app, const std::string& id,
                              const LiveConflictPolicy& policy);

} // namespace brindle::services::provider
