/*
 * Takes the terminal over for the UI and gives it back, on a normal exit as well as on a crash or
 * an uncaught exception. Entering saves the terminal's attributes in globals, which the signal
 * handlers and the terminate hook use to restore it without a session object. Quit and resize
 * signals do no work themselves: they write a byte to a pipe whose read end the event loop can
 * watch. Guards must be installed before that pipe exists, and removed to bring back the former
 * handlers.
 */
#include "cli/tui/terminal/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "cli/base/i18n.h"
#include "text/text.h"

namespace brindle::cli::tui::terminal {

namespace {

// Everything the signal handlers touch is prepared before they are installed.
struct Controls {
    char enter[256] = {};
    char leave[256] = {};
    std::size_t enter_len = 0;
    std::size_t leave_len = 0;
};
Controls g_controls;
struct termios g_saved;
// Set once g_saved is filled, and not cleared on leaving: later entries keep the attributes found
// by the first one, and a handler knows whether there is something to restore.
volatile sig_atomic_t g_saved_valid = 0;
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_termination = 0;
int g_pipe[2] = {-1, -1};
std::terminate_handler g_previous_terminate = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP};
constexpr int kQuitSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Indexed by signal number.
struct sigaction g_old_actions[65];

void append(char* buf, std::size_t& len, const char* s) {
    if (!s) return;
    std::size_t n = std::strlen(s);
    // A string that does not fit is left out whole, since half an escape sequence would garble the
    // screen.
    if (len + n >= 255) return;
    std::memcpy(buf + len, s, n);
    len += n;
}

// Terminfo strings, with the usual xterm forms where the entry lacks one.
const char* cap(const char* name, const char* fallback) {
    char* s = tigetstr(const_cast<char*>(name));
    // tigetstr gives null for a missing capability and -1 for a name that is not a string
    // capability.
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return fallback;
    return s;
}

void prepare_controls() {
    static bool ready = false;
    if (ready) return;
    int err = 0;
    // With a null err, setupterm would print a message and exit the program on failure; here the
    // fallbacks are used instead.
    const bool have_terminfo = setupterm(nullptr, STDOUT_FILENO, &err) == 0;
    auto get = [&](const char* name, const char* fallback) { return have_terminfo ? cap(name, fallback) : fallback; };
    g_controls = {};
    append(g_controls.enter, g_controls.enter_len, get("smcup", "\x1b[?1049h"));
    // Turns on mouse reports in their SGR form, the one the key decoder reads.
    append(g_controls.enter, g_controls.enter_len, "\x1b[?1000h\x1b[?1006h");
    append(g_controls.enter, g_controls.enter_len, get("civis", "\x1b[?25l"));
    append(g_controls.enter, g_controls.enter_len, "\x1b[0m\x1b[2J");
    // The UI's screen is blanked before the main one comes back: a terminal
    // resized meanwhile (tmux) fits the alternate screen to the main one's
    // old size on the way out, and a full last frame would spill into the
    // shell's screen.
    append(g_controls.leave, g_controls.leave_len, "\x1b[0m\x1b[H\x1b[2J");
    append(g_controls.leave, g_controls.leave_len, get("cnorm", "\x1b[?25h"));
    append(g_controls.leave, g_controls.leave_len, get("rmcup", "\x1b[?1049l"));
    append(g_controls.leave, g_controls.leave_len, "\x1b[?1006l\x1b[?1000l");
    ready = true;
}

bool write_all(const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, len);
        if (n < 0) {
            // A signal may interrupt the write before a byte is sent; that is no failure.
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Async-signal-safe: tcsetattr and write only.
void restore_raw() {
    if (g_saved_valid) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = 0;
    write_all(g_controls.leave, g_controls.leave_len);
}

void on_fatal(int sig) {
    // The screen is given back first, then the signal is raised again with its default action, so
    // the process still ends by that signal and its parent sees the true cause.
    restore_raw();
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_quit(int sig) {
    // Set before the wake byte, so a loop woken by it finds the signal number.
    g_termination = sig;
    if (g_pipe[1] >= 0) {
        // The write may change errno under the code that was interrupted.
        int saved = errno;
        (void)!::write(g_pipe[1], "q", 1);
        errno = saved;
    }
}

void on_winch(int) {
    if (g_pipe[1] >= 0) {
        int saved = errno;
        (void)!::write(g_pipe[1], "w", 1);
        errno = saved;
    }
}

void on_terminate() {
    // Done before the previous handler runs, so that what it prints lands on the main screen.
    restore_raw();
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

} // namespace

core::CoreError terminal_error(const std::string& failure) {
    return error::core_error_localized("tui_terminal_error", "终端错误: " + failure, "Terminal error: " + failure);
}

error::Status TerminalSession::enter() {
    if (active_) return {};
    prepare_controls();
    std::string first;
    struct termios raw;
    if (tcgetattr(STDIN_FILENO, &raw) != 0) {
        first = std::strerror(errno);
    } else {
        // Entering again must not replace the attributes saved first.
        if (!g_saved_valid) {
            g_saved = raw;
            g_saved_valid = 1;
        }
        cfmakeraw(&raw);
        // cfmakeraw turns output processing off; with these flags back, "\n" still moves to the
        // start of the next line.
        raw.c_oflag |= OPOST | ONLCR;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) first = std::strerror(errno);
        else g_raw = 1;
    }
    // Sent even if raw mode failed; the earlier error is the one kept.
    if (!write_all(g_controls.enter, g_controls.enter_len) && first.empty()) first = std::strerror(errno);
    // A half-made entry is undone here, because active_ is still false and leave() would do
    // nothing.
    if (!first.empty()) {
        (void)restore_terminal();
        return std::unexpected(terminal_error(first));
    }
    active_ = true;
    return {};
}

error::Status TerminalSession::leave() {
    if (!active_) return {};
    auto r = restore_terminal();
    // After a failure the session still counts as active, so leave() can be tried again.
    if (r) active_ = false;
    return r;
}

core::CoreError resume_refusal(const std::string& command) {
    if (text::trim(command, " \t\r\n").empty())
        return error::message_error("恢复命令为空").in_english("Resume command is empty");
    return error::message_error("仅 macOS 支持在终端中恢复会话")
        .in_english("Terminal resume is only supported on macOS");
}

error::Status resume_session_in_terminal(TerminalSession& session, const std::string& command) {
    // If the terminal cannot be given up, nothing else is attempted.
    if (auto left = session.leave(); !left) return left;
    const error::Status outcome = std::unexpected(resume_refusal(command));
    if (auto back = session.enter(); !back) {
        // One more try, so that the screen is taken again if it can be; the
        // first failure is the one told.
        (void)session.enter();
        return back;
    }
    return outcome;
}

error::Status TerminalSession::write(std::string_view bytes) {
    if (!write_all(bytes.data(), bytes.size())) return std::unexpected(terminal_error(std::strerror(errno)));
    return {};
}

error::Result<std::pair<int, int>> TerminalSession::size() const {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return std::unexpected(terminal_error(std::strerror(errno)));
    // Columns first, then rows.
    return std::pair<int, int>{ws.ws_col, ws.ws_row};
}

error::Status restore_terminal() {
    // Makes the call work without an earlier enter(): the leave sequence would otherwise be empty.
    prepare_controls();
    std::string first;
    if (g_saved_valid && tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved) != 0) first = std::strerror(errno);
    g_raw = 0;
    if (!write_all(g_controls.leave, g_controls.leave_len) && first.empty()) first = std::strerror(errno);
    if (!first.empty()) return std::unexpected(terminal_error(first));
    return {};
}

void install_terminal_guards() {
    // Must come before the handlers are installed: they cannot call terminfo themselves.
    prepare_controls();
    if (g_pipe[0] < 0 && pipe(g_pipe) == 0) {
        // Non-blocking at both ends: a handler does not hang on a full pipe, and draining stops
        // when it is empty. The pipe is made once and kept when guards are removed, so a later
        // install reuses it.
        for (int fd : g_pipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        for (int fd : g_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_fatal;
    // A second fault of the same kind inside the handler gets the default action instead of
    // looping.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : kFatalSignals) sigaction(sig, &sa, &g_old_actions[sig]);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_quit;
    for (int sig : kQuitSignals) sigaction(sig, &sa, &g_old_actions[sig]);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, &g_old_actions[SIGWINCH]);
    g_previous_terminate = std::set_terminate(on_terminate);
}

void remove_terminal_guards() {
    // Needs an earlier install, which filled the saved actions.
    for (int sig : kFatalSignals) sigaction(sig, &g_old_actions[sig], nullptr);
    for (int sig : kQuitSignals) sigaction(sig, &g_old_actions[sig], nullptr);
    sigaction(SIGWINCH, &g_old_actions[SIGWINCH], nullptr);
    std::set_terminate(g_previous_terminate);
}

// -1 until the guards have made the pipe.
int wake_fd() {
    return g_pipe[0];
}
// 0 until a quit signal arrives, then the number of the latest one.
int termination_signal() {
    return g_termination;
}

void wake_loop() {
    if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], "d", 1);
}

void drain_wake_fd() {
    char buf[64];
    // Takes all waiting bytes, so several wakes become one. The letters are discarded, so the
    // reason for waking must be found elsewhere, as from termination_signal().
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {}
}

} // namespace brindle::cli::tui::terminal
