// Writing every tool's current provider (and the live-managed providers of the
// additive-mode tools) back into the live files. All of them or none: the live
// files of every tool are copied first, and a failed write puts back the files
// already written. Then prompts, MCP servers and skills are synced (their
// failures only logged).
#pragma once

#include "store/app_state.h"

namespace brindle::services::provider {

error::Status sync_current_to_live(store::AppState& state);

}  // namespace brindle::services::provider
