// Questions on the terminal and secrets that may come from the command line,
// a hidden prompt or standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/ui/prompt.h"
#include "error/errors.h"

namespace brindle::cli::commands {

// One line of standard input without its line end (a CR before the LF goes
// too); nothing at the end of input.
std::optional<std::string> read_line();
// A yes/no question answered by one line of standard input; Enter gives
// `default_yes`. Ended input is the prompt error of an unanswered question.
ui::PromptResult<bool> confirm_line(std::string_view question, bool default_yes);
// `confirm_line`, its failure "Prompt failed: " and the prompt's error.
error::Result<bool> confirm(std::string_view question, bool default_yes);
// A secret: the given value; "-" reads one line from standard input; absent
// with a terminal asks without echo. Never printed in clear.
error::Result<std::optional<std::string>> read_secret(const std::optional<std::string>& given, std::string_view label);
// "sk-abcde..." for long secrets, "***" for short ones.
std::string mask_secret(std::string_view secret);

} // namespace brindle::cli::commands
