// Turning what a tool's live files hold into stored providers: a switch-mode
// tool's live settings become its "default" provider when the user has none of
// their own yet; an additive-mode tool's file gives one provider per entry the
// database does not know yet (existing providers are never changed).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/openclaw.h"
#include "store/app_state.h"

namespace brindle::services::provider {

error::Result<bool> import_live_config_as_default(store::AppState& state, core::AppType app);
// Number of providers imported (for a switch-mode tool 1 when "default" was made).
error::Result<std::size_t> import_live_config(store::AppState& state, core::AppType app);

namespace live {
error::Result<std::size_t> import_opencode_live_providers(store::AppState& state);
error::Result<std::size_t> import_hermes_live_providers(store::AppState& state);
// The only import whose providers also enter the in-memory configuration.
error::Result<std::size_t> import_openclaw_live_providers(store::AppState& state);
// The OpenClaw file's providers that pass the OpenClaw checks, in file order
// (an empty list without reading anything when the file does not exist).
error::Result<std::vector<std::pair<std::string, core::OpenClawProviderConfig>>> read_valid_openclaw_live_providers();
} // namespace live

} // namespace brindle::services::provider
