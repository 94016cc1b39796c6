// The desktop program's side of the task store after an agent turn: the media
// the turn produced or showed again, as media records for the reply.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::media::mcp {

// Waits up to `wait_for_pending_seconds` (polling every 0.25 s) while the
// turn has unfinished tasks and `stop_requested` (may be empty) says go on;
// then one record per completed task and per presented asset whose file is a
// non-empty regular file inside the artifact folder, one per (kind, path).
std::vector<pavo_state::MediaItemRef> collect_completed_media_records(const std::string& turn_id,
                                                                      double wait_for_pending_seconds = 0,
                                                                      const std::function<bool()>& stop_requested = {});

// The resolved path of a non-empty regular file inside the artifact folder, else "".
std::string safe_artifact_path(const pavo_base::Value& value);

} // namespace pavo_runtime::media::mcp
