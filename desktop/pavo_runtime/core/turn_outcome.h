// What a composer turn's worker hands the window when the turn has run.
//
// The worker (turn_worker.h) runs the turn off the window; its outcome goes
// to the window as plain values, behind the turn's last event on its
// manager's road (AgentEventRoad::end_turn), and the window completes the
// turn it keeps under that run (AgentWindow::turn_ended).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pavo_runtime/core/agent_provider.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

// What the worker hands the window: plain values only (the window thread
// makes the handles of the media it attaches).
struct TurnOutcome {
    AgentResult result;
    std::vector<pavo_state::MediaItem> media_records;
    // What end_composer_turn needs from the worker's part.
    bool agnes = false;
    bool stopped = false;
    // The Office task's delivered file (none: no file).
    std::optional<pavo_state::MediaItem> office_record;
    // An error after the agent ran (the media store): the turn fails with it.
    std::string late_error;
};

// A composer turn's end as its worker hands it to the window, behind the
// turn's last event on its manager's road (AgentEventRoad::end_turn): which
// turn (its conversation and run) and how it went, plain values. The window
// keeps the turn it started under its run and completes it
// (AgentWindow::turn_ended).
struct TurnEnded {
    std::string conversation_id;
    std::string run_id;
    TurnOutcome outcome;
    // A failed turn found no model key to go with (read by the worker, off
    // the window: the lookup reads the environment and files).
    bool model_key_missing = false;
};

} // namespace pavo_runtime::core
