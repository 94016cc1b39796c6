// Replacing or clearing a tool's common config snippet and carrying the change
// through (providers normalised against the old and the new snippet, the
// current provider's flag decided, its live files rewritten, committed with
// rollback), the snippet taken from the current provider, and the one-time
// start-up migration that takes stored snippets out of stored providers.
#pragma once

#include <optional>
#include <string>

#include "database/database.h"
#include "services/provider/live_merge.h"
#include "app_state/app_state.h"

namespace brindle::services::provider {

error::Status set_common_config_snippet(app_state::AppState& state, core::AppType app,
                                        const std::optional<std::string>& snippet, const LiveConflictPolicy& policy);
error::Result<std::string> extract_common_config_snippet_from_current(app_state::AppState& state, core::AppType app);
error::Status migrate_common_config_upstream_semantics(database::Database& db, core::MultiAppConfig& config);

// The tool's current provider on this device: the device setting (checked
// against the database) for Claude, Codex and Gemini, Hermes' model section,
// none for OpenCode and OpenClaw.
error::Result<std::optional<std::string>> local_current_provider_id(app_state::AppState& state, core::AppType app);
// Like restore_config_snapshot, but the tool's current row in the database is left alone.
error::Status restore_config_snapshot_keeping_current(app_state::AppState& state, core::MultiAppConfig snapshot,
                                                      core::AppType app);

} // namespace brindle::services::provider
