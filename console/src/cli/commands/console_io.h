// Console output and questions of the configuration, prompts and settings
// commands. On a terminal the questions use the interactive prompts; with
// piped input they read plain lines, so scripts can answer them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/errors.h"

namespace brindle::cli::commands::console_io {

void line(std::string_view text = {});
// A file's text as it is shown: to a terminal cleaned like outside text (its
// line breaks kept), to a pipe or a file the bytes as they are; a line break
// is added when `end_line` and the text does not end with one.
void file_text(std::string_view text, bool end_line);
// A heading in the accent colour over a rule of 50 "=".
void heading(std::string_view text);

// Yes/no, "no" by default. A failed or cancelled prompt is "Prompt failed: ...".
error::Result<bool> ask_yes_no(const std::string& question);
// A text answer; an empty piped answer takes the default.
error::Result<std::string> ask_text(const std::string& question, const std::string& default_answer);
// The index of the chosen option; nothing when the prompt failed or was
// cancelled, or (piped) the answer is neither a number nor a text only one
// option contains.
std::optional<std::size_t> choose(const std::string& question, const std::vector<std::string>& options);
// The fallback editors (sensible-editor, nano, vi) run on the terminal:
// without one on both input and output they cannot be shown (their screen
// codes would land in a pipe), so a command that would open one refuses at
// once with `refusal` (`chinese_refusal` in a Chinese session). An editor the user chose (VISUAL, EDITOR) runs: it
// may well be a program that edits the file without a terminal.
error::Status require_editor_terminal(const std::string& refusal, const std::string& chinese_refusal);
// The text the user's editor leaves of `initial`, the opening said first.
error::Result<std::string> edit_in_editor(std::string_view initial);

} // namespace brindle::cli::commands::console_io
