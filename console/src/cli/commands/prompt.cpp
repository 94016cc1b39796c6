/*
 * Reads answers and secrets one line at a time from standard input. The yes/no functions and the
 * secret reader share read_line, whose empty optional means that input ended, as distinct from an
 * empty line. Questions go to standard output, while the secret's label goes to standard error, so
 * it does not mix with a command's output.
 */
#include "cli/commands/prompt.h"

#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "cli/ui/prompt.h"
#include "cli/ui/text.h"

namespace brindle::cli::commands {

std::optional<std::string> read_line() {
    std::string s;
    // A last line without a line end is still returned; getline fails when there is nothing left
    // to read.
    if (!std::getline(std::cin, s)) return std::nullopt;
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
}

ui::PromptResult<bool> confirm_line(std::string_view question, bool default_yes) {
    std::printf("%s %s ", ui::clean_line(question).c_str(), default_yes ? "(Y/n)" : "(y/N)");
    std::fflush(stdout);
    auto answer = read_line();
    if (!answer) {
        std::fputc('\n', stdout); // the question's line ends here
        return std::unexpected(ui::unanswered_error(question));
    }
    std::string a = *answer;
    for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (a.empty()) return default_yes;
    // Other words count as no even when the default is yes: "yep" gives false.
    return a == "y" || a == "yes";
}

error::Result<bool> confirm(std::string_view question, bool default_yes) {
    auto answer = confirm_line(question, default_yes);
    if (!answer) return std::unexpected(ui::prompt_failed(answer.error()));
    return *answer;
}

error::Result<std::optional<std::string>> read_secret(const std::optional<std::string>& given, std::string_view label) {
    if (given && *given != "-") return given;
    bool terminal = isatty(STDIN_FILENO) == 1;
    // Piped input is not read unless the caller gave "-"; the result is an empty optional, not an
    // error.
    if (!given && !terminal) return std::optional<std::string>{};
    if (terminal) {
        std::fprintf(stderr, "%s: ", ui::clean_line(label).c_str());
        std::fflush(stderr);
    }
    termios old{};
    // Echo is switched off only if the old settings could be read, since they are needed to
    // restore it.
    bool hidden = terminal && tcgetattr(STDIN_FILENO, &old) == 0;
    if (hidden) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    auto line = read_line();
    // Restoring comes before the check for ended input, so the error path also leaves the terminal
    // echoing.
    if (hidden) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fputc('\n', stderr);
    }
    if (!line)
        return std::unexpected(
            core::CoreError::message("输入失败: 输入已结束").in_english("Prompt failed: input ended"));
    return std::optional<std::string>(*line);
}

std::string mask_secret(std::string_view secret) {
    // Exactly 8 bytes still gives "***", because the prefix would be the whole secret.
    if (secret.size() > 8) return std::string(secret.substr(0, 8)) + "...";
    return "***";
}

} // namespace brindle::cli::commands
