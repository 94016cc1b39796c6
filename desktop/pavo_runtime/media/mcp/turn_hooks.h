// The media side of a composer turn, as the window's turn path uses it: the
// instruction block, the in-process media route of a turn, the turn's tasks
// and its finished media, and the cancellation of a stopped turn's tasks.
#pragma once

#include <string>

#include "pavo_runtime/core/turn_worker.h"

namespace pavo_runtime::media::mcp {

// Fills the media hooks of a turn (the prompt block, the in-process submit,
// the turn's task list and the collection of its media).
void add_media_turn_hooks(core::TurnHooks& hooks);

// Asks the task store to cancel every unfinished task of the turn; true when
// at least one was asked.
bool cancel_media_tasks(const std::string& run_id);

// At quit: asks the task store to cancel every unfinished task of the turns
// this process prepared, so no worker goes on polling (and paying) for a
// window that is gone. The number of tasks asked.
std::size_t cancel_prepared_media_tasks();

} // namespace pavo_runtime::media::mcp
