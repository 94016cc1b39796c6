// Writing every tool's current provider (and the live-managed providers of the
// additive-mode tools) back into the live files. All of them or none: the live
// files of every tool are copied first, and a failed write puts back the files
// already written. Then prompts, MCP servers and skills are synced (their
// failures only logged).
#pragma once

#include "app_state/app_state.h"

namespace brindle::services::provider {

error::Status sync_current_to_live(app_state::AppState& state);
// Writes the live-managed OpenClaw providers, in stored order, into the
// OpenClaw file of the folder now in effect, and touches no other tool's
// files; the first failed write ends it. Unlike the full sync it writes a
// provider the file does not hold yet (the folder may be a new one).
error::Status sync_openclaw_providers_to_live(app_state::AppState& state);
// Rewrites the Codex live files (or, while the proxy holds Codex, its stored
// backup) from the current Codex provider when that is the official one, after
// a Codex-related setting changed; true when something was rewritten.
error::Result<bool> reapply_official_codex_provider(app_state::AppState& state);

} // namespace brindle::services::provider
