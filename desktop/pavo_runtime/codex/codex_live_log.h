// The live run log of a running Codex message: raw agent output reduced to
// the lines worth reading (no control sequences, start-up header, prompt echo,
// role lines, token counts, diagnostics or streaming noise), folded to head and
// tail when very long; the runner hands it to the window as an event, which
// writes it into the message and redraws it without re-rendering the page.
//
// A caller passes the whole raw output gathered so far on every update. Each
// message keeps its compaction state, so an update that only adds text costs
// the new lines, not the whole log again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_event.h"
#include "pavo_runtime/core/turn_request.h"

namespace pavo_runtime::core {
class ConversationApp;
}

namespace pavo_runtime::codex {

inline constexpr std::string_view CODEX_ERROR_NOISE = "OutputTextDelta without active item";
inline constexpr std::size_t DEFAULT_LOG_LINES = 900;
inline constexpr std::size_t LIVE_LOG_LINES = 1200;
inline constexpr std::size_t FOLD_HEAD_LINES = 80;
inline constexpr std::size_t FOLD_TAIL_LINES = 80;
// The line that ends the user's prompt in what the agent is handed; the log
// leaves out everything before it that echoes the prompt.
inline constexpr std::string_view PAVO_PROMPT_END_MARKER = "[END_PAVO_CURRENT_USER_PROMPT_V1]";

// Without ECMA-48 control sequences and carriage returns.
std::string strip_ansi(std::string_view text);

// Kept for the one-shot runner's transcript parser; the live log uses the
// incremental form below.
// The compacted log of `text` (max_lines >= 160).
std::string compact_execution_log(std::string_view text, std::size_t max_lines = DEFAULT_LOG_LINES);
// True for lines the log leaves out on their own (blank, header, roles, counts,
// diagnostics).
bool is_codex_noise_line(std::string_view line);

// The same compaction fed piece by piece: append() takes text that follows
// what it has seen, text() gives what compact_execution_log gives for all of it.
class LogCompactor {
public:
    void append(std::string_view more);
    std::string text(std::size_t max_lines = DEFAULT_LOG_LINES) const;
    std::size_t consumed() const { return consumed_; }

private:
    struct State {
        std::size_t skipped = 0;
        bool skipping_user_prompt = false;
    };
    static void take_line(std::string_view line, State& state, std::vector<std::string>& kept);

    std::vector<std::string> kept_;
    State state_;
    std::string partial_; // the unterminated last line
    std::size_t consumed_ = 0;
};

// The run-log event of the running message `message` (its identity keys the
// compaction state): the compacted log (1200 lines at most) and the raw text. The window writes both into the
// newest segment of the run and the open flag with them.
core::AgentEvent live_log_event(const core::RunningMessage& message, std::string_view raw_text);

} // namespace pavo_runtime::codex
