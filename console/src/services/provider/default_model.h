// The default of a tool: Hermes' current provider (a switch) or OpenClaw's
// default model (`agents.defaults.model`: primary and fallbacks).
#pragma once

#include <optional>
#include <string>

#include "app_state/app_state.h"

namespace brindle::services::provider {

error::Result<std::string> set_default_model(app_state::AppState& state, core::AppType app, const std::string& id,
                                             const std::optional<std::string>& model);

} // namespace brindle::services::provider
