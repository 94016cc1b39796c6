// The parse of one Codex console transcript. The one-shot runner makes it, and
// the turn members keep the last one for the turn that completes.
#pragma once

#include <string>

namespace pavo_runtime::core {

struct CodexPlainResult {
    std::string assistant;     // the visible answer
    std::string tokens;        // the token figure
    std::string execution_log; // the compacted log
    std::string raw_output;    // standard output and standard error combined
};

} // namespace pavo_runtime::core
