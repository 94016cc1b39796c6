/*
 * Writes cleaned lines to standard output and asks the user questions in one of two ways. Each
 * question function flushes pending output and then tests whether standard input is a terminal: if
 * so it hands over to the interactive prompts, otherwise it reads a plain line and ends the
 * question's line itself, as piped input is not echoed. The editor functions are a pair:
 * require_editor_terminal is the check to make before edit_in_editor, which does not make it
 * itself.
 */
#include "cli/commands/console_io.h"
#include "cli/ui/text.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/commands/prompt.h"
#include "cli/ui/colors.h"
#include "cli/ui/editor.h"
#include "cli/ui/prompt.h"

namespace brindle::cli::commands::console_io {

namespace {

// Looks at the input side only: with input from a terminal the interactive prompts are used even
// when the output is redirected.
bool interactive() {
    return ::isatty(STDIN_FILENO) == 1;
}

} // namespace

error::Status require_editor_terminal(const std::string& refusal, const std::string& chinese_refusal) {
    if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) return {};
    // One non-empty variable is enough; a variable set to the empty string counts as unset.
    for (const char* var : {"VISUAL", "EDITOR"})
        if (const char* v = std::getenv(var); v && *v) return {};
    return std::unexpected(
        core::CoreError::message(chinese_refusal +
                                 "。要在这里使用，请将 EDITOR（或 VISUAL）设为无需终端即可编辑文件的程序")
            .in_english(refusal +
                        ". Set EDITOR (or VISUAL) to a program that edits the file without a terminal to use it here"));
}

error::Result<std::string> edit_in_editor(std::string_view initial) {
    line(ui::colors::info("Opening external editor..."));
    // Standard output is buffered, so without the flush the notice could appear only after the
    // editor has closed.
    std::fflush(stdout);
    return ui::edit_in_external_editor(initial);
}

void line(std::string_view text) {
    const std::string shown = ui::clean_line(text);
    if (!shown.empty()) std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
}

void file_text(std::string_view text, bool end_line) {
    const std::string shown = ::isatty(STDOUT_FILENO) == 1 ? ui::clean_text(text) : std::string(text);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    // "a" gets a line break, "a\n" does not get a second one, and empty text prints nothing at
    // all.
    if (end_line && !shown.empty() && shown.back() != '\n') std::fputc('\n', stdout);
}

void heading(std::string_view text) {
    line(ui::colors::highlight(text));
    line(std::string(50, '='));
}

error::Result<bool> ask_yes_no(const std::string& question) {
    std::fflush(stdout);
    if (!interactive()) {
        // A piped answer is not echoed: end the question's line here.
        auto answer = confirm(question, false);
        if (answer) std::fputc('\n', stdout); // (an unanswered question ended its line itself)
        return answer;
    }
    auto answer = ui::confirm({question, false, {}});
    if (!answer) return std::unexpected(ui::confirm_failed(answer.error(), question));
    return *answer;
}

error::Result<std::string> ask_text(const std::string& question, const std::string& default_answer) {
    std::fflush(stdout);
    if (interactive()) {
        auto answer = ui::text({question, default_answer, {}, {}});
        if (!answer) return std::unexpected(ui::prompt_failed(answer.error()));
        return *answer;
    }
    std::printf("%s (%s) ", ui::clean_line(question).c_str(), ui::clean_line(default_answer).c_str());
    std::fflush(stdout);
    auto answer = read_line();
    // Done before the answer is tested, so the error at the end of input also starts on a fresh
    // line.
    std::fputc('\n', stdout);
    if (!answer)
        return std::unexpected(
            core::CoreError::message("输入失败: 输入已结束").in_english("Prompt failed: input ended"));
    return answer->empty() ? default_answer : *answer;
}

// The list is numbered from 1 for the reader, while the returned index counts from 0.
std::optional<std::size_t> choose(const std::string& question, const std::vector<std::string>& options) {
    std::fflush(stdout);
    if (interactive()) {
        auto index = ui::select({question, options});
        if (!index) return std::nullopt;
        return *index;
    }
    line(question);
    for (std::size_t i = 0; i < options.size(); ++i) line("  " + std::to_string(i + 1) + ") " + options[i]);
    std::fputs("> ", stdout);
    std::fflush(stdout);
    auto answer = read_line();
    std::fputc('\n', stdout);
    if (!answer || answer->empty()) return std::nullopt;
    // An answer of digits only is always a position, even if an option's text contains those
    // digits.
    if (answer->find_first_not_of("0123456789") == std::string::npos) {
        // std::stoul throws on a number out of range; nine digits at most always fit.
        if (answer->size() > 9) return std::nullopt;
        std::size_t n = std::stoul(*answer);
        // "2" gives index 1. "0" is refused, which also keeps n - 1 from wrapping round.
        if (n >= 1 && n <= options.size()) return n - 1;
        return std::nullopt;
    }
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i].find(*answer) != std::string::npos) {
            // A second match makes the answer ambiguous. With "red" and "dark red", "dark" gives
            // index 1 but "red" gives nothing, as an exact match has no priority.
            if (found) return std::nullopt;
            found = i;
        }
    return found;
}

} // namespace brindle::cli::commands::console_io
