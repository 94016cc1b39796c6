// Completion scripts for bash, elvish, fish, powershell and zsh, generated from
// the command definition: each shell gets the same table (command path ->
// words, options, option values) and a small walker over the typed words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/grammar/definition.h"

namespace brindle::cli::grammar {

enum class Shell { Bash, Elvish, Fish, PowerShell, Zsh };

std::optional<Shell> shell_from_name(std::string_view name);
std::string completion_script(const Command& root, Shell shell);

} // namespace brindle::cli::grammar
