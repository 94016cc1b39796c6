// The default of a tool: Hermes' current provider (a switch) or OpenClaw's
// default model (`agents.defaults.model`: primary and fallbacks).
#pragma once

#include <optional>
#include <string>

#include "store/app_state.h"

namespace brindle::services::provider {

error::Result<std::string> set_default_model(store::AppState& state, core::AppType app, const std::string& id,
                                             const std::optional<std::string>& model);

} // namespace brindle::services::provider
