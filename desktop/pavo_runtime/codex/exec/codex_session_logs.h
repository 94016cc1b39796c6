// Readers of the session logs that the Codex agent keeps below "sessions" in
// the conversation's isolated Codex home (CODEX_HOME of its runtime state, which
// the caller hands in). JSON Lines files, read only, never locked:
// the agent may still be appending, and a half-written last line simply does
// not parse.
//
//   latest_codex_session_text    the answer, reasoning and tokens of the newest log that holds an answer
//   latest_codex_task_complete   the turn's completion record (the end of a one-shot run)
//   codex_session_identity       the session id in a log's header
//
// Kept for the one-shot runner (codex_exec_legacy.h), the only user of these readers.
#pragma once

#include <filesystem>
#include <string>

#include "pavo_base/value.h"

namespace pavo_runtime::codex::exec {

// {"assistant", "tokens", "reasoning", "log", "file"} of the first of the ten
// newest logs modified since `since_ts` - 30 s that holds answer text; else
// {"assistant": "", "tokens": "", "log": ""}. `since_ts` may be a number or
// the text of one; null or 0 sets no bound.
pavo_base::Dict latest_codex_session_text(const std::filesystem::path& codex_home,
                                          const pavo_base::Value& since_ts = {});

// The completion of the turn that started at `since_ts`: {} or {"assistant",
// "tokens", "file", "turn_id"} from the newest of the eight newest logs
// modified since `since_ts` - 2 s, looking at their last 300 lines only.
pavo_base::Dict latest_codex_task_complete(const std::filesystem::path& codex_home, double since_ts = 0.0);

// The session id in the session_meta record among the first 40 lines ("" when none).
std::string codex_session_identity(const std::filesystem::path& path);

// The last `count` lines of a file (every Unicode line boundary), read from
// its end; U+FFFD for broken bytes. Empty when it cannot be read.
std::vector<std::string> last_lines(const std::filesystem::path& path, std::size_t count);

} // namespace pavo_runtime::codex::exec
