// Resuming a session in a terminal window of its own: the terminal emulator
// the `preferredTerminal` setting names starts the session's resume command in
// the session's folder and keeps running after the terminal UI goes on.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brindle::cli::tui {

// The program and the words before the command for a terminal `name` (the
// `resume_terminal_name` of the setting): "terminal", the default, is the
// TERMINAL variable when set, else x-terminal-emulator. Most emulators take
// the command after -e; gnome-terminal and its kin after --, xfce4-terminal
// and terminator after -x, kitty and foot as their own words, wezterm after
// "start --".
std::vector<std::string> terminal_launch_words(const std::string& name);

// Starts the terminal with the resume command (split into words, never read
// by a shell: it comes from the tool's session files) in `working_dir` when
// given, detached from the terminal UI. Nothing when the terminal started,
// else why not: "Resume command is empty", no graphical session, the
// terminal not found, the folder missing.
std::optional<std::string> resume_session_in_terminal(const std::string& terminal, const std::string& command,
                                                      const std::optional<std::string>& working_dir);

} // namespace brindle::cli::tui
