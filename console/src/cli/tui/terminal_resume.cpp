/*
 * Opens a terminal emulator on a session's resume command by building one argument list and
 * starting it through setsid. The list grows from left to right: setsid, the terminal's resolved
 * path, the words that terminal wants before a command, then the command's own words. What can be
 * checked beforehand is checked before the process starts, so each failure returns its own
 * message; an empty optional means success.
 */
#include "cli/tui/terminal_resume.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "cli/commands/sessions_resume.h"
#include "process/child.h"

namespace brindle::cli::tui {

namespace {

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset.
bool has_text(const char* value) {
    return value && *value;
}

// The regular file test is needed because directories usually pass X_OK too. With the error_code
// overload a missing path gives false instead of an exception.
bool executable(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The program a name stands for: itself when it holds a '/', else the first
// executable of that name in PATH; none when there is none.
std::optional<std::string> find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return executable(name) ? std::optional(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    // An unset PATH becomes one empty entry, so the loop still runs once.
    std::string_view rest = path ? path : "";
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry means the current directory: ":/usr/bin" tries "./name" first, then
        // "/usr/bin/name".
        const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
        if (executable(candidate)) return candidate.string();
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

std::vector<std::string> terminal_launch_words(const std::string& name) {
    std::string program = name;
    if (name == "terminal") {
        const char* chosen = std::getenv("TERMINAL");
        program = has_text(chosen) ? chosen : "x-terminal-emulator";
    }
    // Compares the file name alone, so "/usr/bin/kitty" is recognised as kitty while the full path
    // stays in the result.
    const std::string base = fs::path(program).filename().string();
    if (base == "gnome-terminal" || base == "mate-terminal" || base == "ptyxis" || base == "kgx")
        return {program, "--"};
    if (base == "xfce4-terminal" || base == "terminator") return {program, "-x"};
    if (base == "kitty" || base == "foot") return {program};
    if (base == "wezterm") return {program, "start", "--"};
    return {program, "-e"};
}

std::optional<std::string> resume_session_in_terminal(const std::string& terminal, const std::string& command,
                                                      const std::optional<std::string>& working_dir) {
    const auto words = commands::sessions::split_command_line(command);
    if (!words) return "Resume command is empty";
    if (!has_text(std::getenv("DISPLAY")) && !has_text(std::getenv("WAYLAND_DISPLAY")))
        return "No graphical session to open a terminal in";
    auto argv = terminal_launch_words(terminal);
    const auto program = find_program(argv.front());
    if (!program) return "Terminal not found: " + argv.front();
    // Starts the very file that was checked instead of having the name looked up again.
    argv.front() = *program;
    argv.insert(argv.end(), words->begin(), words->end());
    process::Options options{.env_base = process::EnvBase::inherited};
    if (working_dir) {
        std::error_code ec;
        if (!fs::is_directory(*working_dir, ec)) return "Working directory not found: " + *working_dir;
        options.cwd = *working_dir;
    }
    // setsid forks the terminal into a session of its own and returns at
    // once: the window outlives the terminal UI and is nobody's zombie here.
    options.argv = {"setsid", "-f"};
    // With wezterm and the command "tool --resume 42" the list is now: setsid -f /usr/bin/wezterm
    // start -- tool --resume 42. Each word stays an argument of its own, so spaces or shell
    // characters inside one have no effect.
    options.argv.insert(options.argv.end(), argv.begin(), argv.end());
    auto child = process::Child::start(options);
    if (!child) return child.error().message();
    // Waits for setsid, not for the terminal window, so the status tells only how the launch went.
    const int status = (*child)->wait();
    if (!process::succeeded(status)) return "Terminal launcher exited with status " + process::status_text(status);
    return std::nullopt;
}

} // namespace brindle::cli::tui
