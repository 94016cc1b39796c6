// Which provider a switch-mode tool's live files hold. The credentials and the
// address that the files carry (the provider's key and base URL) tell one
// provider's files from another's: a switch copies hand edits back into the
// outgoing provider only when the files still hold that provider, and reports
// success only when the files it wrote hold the target. The provider keys of
// each tool (the ones that leave the file when the next provider does not
// define them) are listed here too.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/multi_app_config.h"
#include "services/provider/live.h"
#include "services/provider/live_merge.h"

namespace brindle::services::provider {

// Key and address as named values ("key", "base_url", ...); empty for a
// provider that signs in instead of using a key.
using LiveIdentity = std::map<std::string, std::string>;

// From a live value: Claude settings.json, {"env": ...} for Gemini, {"auth",
// "config"} for Codex.
LiveIdentity identity_of(core::AppType app, const json::Value& live_value);
// Of the live files on disk now (missing files read as empty).
error::Result<LiveIdentity> identity_of_live_files(core::AppType app);

// The provider whose key and address the live files hold: `preferred` when it
// matches, else the first other provider that does; none when no provider
// matches (the files were edited by hand).
error::Result<std::optional<std::string>> find_live_holder(core::AppType app, const core::ProviderManager& providers,
                                                           const std::optional<std::string>& preferred);

// Fails when writing `plan` would leave the tool's files with another key or
// address than `provider` gives (a conflict answered "keep local" on one of
// them): the switch then stops before anything is written.
error::Status check_plan_holds(core::AppType app, const LiveWritePlan& plan, const core::Provider& provider,
                               const std::optional<std::string>& snippet, bool apply_common);

// The key paths of each tool's file that belong to a provider.
live_merge::OwnedPath provider_owned_paths(core::AppType app);
bool gemini_provider_env_key(std::string_view key);

} // namespace brindle::services::provider
