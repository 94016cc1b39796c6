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
#include "app_state/app_state.h"

namespace brindle::services::provider {

error::Result<bool> import_live_config_as_default(app_state::AppState& state, core::AppType app);
// Number of providers imported (for a switch-mode tool 1 when "default" was made).
error::Result<std::size_t> import_live_config(app_state::AppState& state, core::AppType app);

namespace live {
error::Result<std::size_t> import_opencode_live_providers(app_state::AppState& state);
error::Result<std::size_t> import_hermes_live_providers(app_state::AppState& state);
// The only import whose providers also enter the in-memory configuration.
error::Result<std::size_t> import_openclaw_live_providers(app_state::AppState& state);
// Copies the providers of openclaw.json into the store: new ones are added,
// stored ones take the live settings (a provider with nothing but id, name and
// settings also takes the live key as its name); malformed entries are logged
// and skipped; stored providers missing from the file stay. Returns the number
// of changes; the configuration is written to the database only when any.
error::Result<std::size_t> mirror_openclaw_live_providers(app_state::AppState& state);
// The OpenClaw file's providers that pass the OpenClaw checks, in file order
// (an empty list without reading anything when the file does not exist).
error::Result<std::vector<std::pair<std::string, core::OpenClawProviderConfig>>> read_valid_openclaw_live_providers();
} // namespace live

} // namespace brindle::services::provider
