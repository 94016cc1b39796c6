// What a turn hands the agent runtime manager: the conversation, the text the
// agent reads, the running answer the window draws, and the turn's own skills.
#pragma once

#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime {

struct TurnRequest {
    std::string conversation_id;
    // The text the agent reads (the composer's envelopes and instructions
    // already around the user's words).
    std::string prompt;
    // The running answer: the very record the conversation stores and the
    // window draws. Null for a turn nobody draws.
    pavo_base::Value message;
    // The turn's own skills (an Office task's), mounted into the prompt of
    // every agent but Codex together with the user's selected ones.
    std::vector<std::string> skills;
};

} // namespace pavo_runtime
