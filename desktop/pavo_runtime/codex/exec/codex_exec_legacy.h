// The one-shot Codex path: one `codex exec` run per turn, without the
// app-server protocol of the chat road.
//
//   run_codex_exec_legacy   starts the agent (one or, with full control, two
//                           command forms), streams both output streams into
//                           the running message's live log (as events), ends the
//                           turn when the agent's session log marks it
//                           complete (also while a child keeps the process
//                           alive), and turns the output into (ok, text, log)
//   codex_exec_tail         model, reasoning, web search, fresh or resumed
//                           session, then "--" and the prompt
//   inject_codex_capture_args / read_output_file   the machine-readable capture
//   codex_cli_invocation_unsupported               an older CLI refused the form
//   find_executable         an agent's program in an installation folder or on PATH
//
// The agent runs as the leader of its own process group with standard input
// from the null device; every stop (the user's, the completion grace, an
// attempt that fails) ends the whole group, so no child of one attempt goes on
// working in the workspace while the next one starts.
//
// Kept as the fallback one-shot runner beside the chat road, which does not go
// through it; nothing in the program starts a turn this way now.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/codex/codex_agent_runner.h"

namespace pavo_runtime::core {
class ConversationApp;
}

namespace pavo_runtime::codex::exec {

inline constexpr std::string_view LEGACY_NO_EXECUTABLE_TEXT =
    "找不到 Codex CLI（codex）。请确认 runtime/agents/codex 内有 Codex CLI。";
inline constexpr std::string_view LEGACY_STOPPED_TEXT = "已停止生成。";
inline constexpr std::string_view LEGACY_EMPTY_ANSWER_TEXT = "Codex 执行完成，但没有输出内容。";

// The runner's clocks (seconds).
struct LegacyTimings {
    double poll_interval = 0.08;
    double completion_check_interval = 0.45;
    double completion_grace = 1.25;
    double exit_wait = 5.0;
    double reader_wait = 1.0;
    double publication_spacing = 0.22;
};
const LegacyTimings& legacy_timings();

// Runs Codex once for the turn; blocks until the run is over (a worker thread,
// never the UI thread). Errors of the preparation (the isolation guard of the
// child environment) reach the caller.
// The running message's changes (live log, session, logs) go through `turn`.
TurnResult run_codex_exec_legacy(core::ConversationApp& host, const std::string& prompt, const std::string& model,
                                 CodexTurn& turn, const CodexOptions& options);

// "-m" model ["-c" effort] ["--search"] "exec" ["resume"] "--skip-git-repo-check"
// [session id] "--" prompt.
// `reasoning` is the turn's policy (codex_reasoning_effort).
std::vector<std::string> codex_exec_tail(const std::string& model, const std::string& prompt,
                                         const std::string& resumed_session = {},
                                         const core::EffectiveReasoningConfig* reasoning = nullptr);
// The command with "--json" and "--output-last-message <file>" right after
// "exec", each only when not already given before the prompt separator.
std::vector<std::string> inject_codex_capture_args(const std::vector<std::string>& cmd, const std::string& output_file);
// The last-message file, trimmed ("" for any problem).
std::string read_output_file(const std::filesystem::path& path);
// True when a failed run's output is an option error together with usage text.
bool codex_cli_invocation_unsupported(std::string_view raw);

// The first of: root/<name>, root/bin/<name> (per name), a file of that name
// (letter case ignored) anywhere below root, the name along PATH; a candidate
// counts only as a regular file with an execute bit. Linked folders are not
// entered. "" when none.
std::string find_executable(const std::filesystem::path& root, const std::vector<std::string>& names);

} // namespace pavo_runtime::codex::exec
