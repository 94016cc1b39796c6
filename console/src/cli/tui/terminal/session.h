// The terminal while the UI holds it: raw input, the alternate screen, mouse
// wheel reports and a hidden cursor; and its restoration on every way out —
// a normal return, an error, an exception, std::terminate, SIGTERM/SIGHUP/
// SIGINT (turned into a quit request) and fatal signals (restored from the
// handler with async-signal-safe calls only, then the default action).
#pragma once

#include <atomic>
#include <string>

#include "error/errors.h"

namespace brindle::cli::tui::terminal {

// The localised "tui_terminal_error" error.
core::CoreError terminal_error(const std::string& failure);

class TerminalSession {
public:
    TerminalSession() = default;
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession() { (void)leave(); }

    error::Status enter();
    error::Status leave();
    bool active() const { return active_; }
    // Writes to the terminal; a failed write is a terminal error.
    error::Status write(std::string_view bytes);
    error::Result<std::pair<int, int>> size() const;

private:
    bool active_ = false;
};

// Resuming a session in a terminal of its own: the screen is given back
// while the command would run, then taken again. This build runs no command:
// it answers "Resume command is empty" for a blank one and otherwise that
// only macOS can. A failure to leave or to re-enter the screen is the
// terminal error instead.
error::Status resume_session_in_terminal(TerminalSession& session, const std::string& command);
// What this build answers for `command` once the screen is given back.
core::CoreError resume_refusal(const std::string& command);

// Gives the terminal back unconditionally (raw mode off, cursor shown,
// alternate screen and mouse reports off).
error::Status restore_terminal();

// Installs the signal and terminate handlers for the life of the UI; the
// pipe's read end becomes readable on a resize or a termination signal.
void install_terminal_guards();
void remove_terminal_guards();
int wake_fd();
// The termination signal received (0: none).
int termination_signal();
// Wakes the loop from another thread (a worker answered).
void wake_loop();
// Drains the wake pipe.
void drain_wake_fd();

} // namespace brindle::cli::tui::terminal
