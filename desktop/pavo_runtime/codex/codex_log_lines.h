// Codex run-log lines in the user's words.
//
// The Codex agent writes JSON event lines and plain console lines into a run
// log. translate_codex_log_line turns one of them into a short Chinese status
// line, hides the lines that are only noise and passes every other line
// through; compact_log_for_display does that for a whole log. The live run
// log does not use them: it shows the agent's kept lines as written. Pure
// functions: no state, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pavo_runtime::codex {

inline constexpr std::string_view MOJIBAKE_MARKER = "[已隐藏一段疑似乱码输出]";

// The line repaired when it is UTF-8 text that was shown through a Chinese
// code page (GBK, CP936, Big5, CP950 tried in turn), else unchanged.
std::string try_fix_mojibake(std::string_view line);
// Whether the line still looks like mis-decoded Chinese text.
bool looks_mojibake(std::string_view line);
// The command a PowerShell line runs: its quoted -Command argument, else the
// line trimmed of blanks and surrounding double quotes.
std::string extract_powershell_command(std::string_view line);

// One log line for the user: a text to show, "" to show nothing (a blank line
// or a rule), or nullopt for noise (the caller counts it as hidden).
std::optional<std::string> translate_codex_log_line(std::optional<std::string_view> line);

// A whole run log translated line by line: noise dropped and counted in a last
// line, repeated mojibake markers merged, folded to its first and last 100
// lines when more than `max_lines` remain.
std::string compact_log_for_display(std::string_view text, std::size_t max_lines = 700);

} // namespace pavo_runtime::codex
