// Running a session's saved resume command. The command text comes from the
// tool's own session files, so it is never handed to a shell: it is split into
// words the way a POSIX shell splits a plain command line (quotes and
// backslashes only, no expansion of any kind) and the program is started
// directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/errors.h"

namespace brindle::cli::commands::sessions {

// The words of a command line; nothing when a quote is left open or the line
// holds no word.
std::optional<std::vector<std::string>> split_command_line(std::string_view line);

// The words of a session's resume command. The commands the readers build are
// the tool's fixed words followed by the session id; the id (taken from the
// tool's files) then stays one word whatever it holds, so it can never add
// options of its own. Other texts are split as above.
std::optional<std::vector<std::string>> resume_argv(std::string_view command, std::string_view session_id);

// Starts argv[0] (looked up in PATH) with the standard streams inherited, in
// `cwd` when given, and waits for it. Interrupt and quit signals belong to the
// child while it runs. Fails when it cannot start or ends with a non-zero status.
error::Status run_resume_command(const std::string& command, const std::vector<std::string>& argv,
                                 const std::optional<std::string>& cwd);

} // namespace brindle::cli::commands::sessions
