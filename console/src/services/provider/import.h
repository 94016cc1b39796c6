// Taking what a switch-mode tool's live files hold as its "default" provider when
// the user has no provider of their own yet.
#pragma once

#include "store/app_state.h"

namespace brindle::services::provider {

error::Result<bool> import_live_config_as_default(store::AppState& state, AppType app);

}  // namespace brindle::services::provider
