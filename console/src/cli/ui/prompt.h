// Interactive terminal prompts: a selection list with type-to-filter, a yes/no
// confirmation, a text line with placeholder and starting text, and a masked
// secret line. Prompts draw inline on standard error (standard output stays
// clean for piping) and read keys from standard input in raw mode; the
// terminal mode is restored however a prompt ends.
//
// A prompt never retries on its own: Escape, Ctrl-C, end of input or a
// standard input that is not a terminal come back as a PromptError, and the
// caller turns it into its own message (see input_failed / prompt_failed).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "error/errors.h"

namespace brindle::cli::ui {

inline constexpr const char* kSelectHelp = "↑↓ to move, enter to select, type to filter";
inline constexpr std::size_t kSelectPageSize = 7;

enum class PromptErrorKind {
    Canceled,    // Escape
    Interrupted, // Ctrl-C (or Ctrl-D on an empty line)
    NotTerminal, // standard input is not a terminal
    Io,          // reading or writing the terminal failed
};

struct PromptError {
    PromptErrorKind kind = PromptErrorKind::Io;
    std::string detail; // the system's text for Io; for NotTerminal, what could not be asked

    // Escape or Ctrl-C: the user chose to stop.
    bool user_aborted() const { return kind == PromptErrorKind::Canceled || kind == PromptErrorKind::Interrupted; }
    // "Operation was canceled by the user", "The input device is not a terminal", ...
    std::string text() const;
};

template <class T>
using PromptResult = std::expected<T, PromptError>;

struct SelectPrompt {
    std::string message;              // may span several lines
    std::vector<std::string> options; // labels, shown in this order
    std::size_t start = 0;            // cursor position (clamped)
    std::string help = kSelectHelp;
    std::size_t page_size = kSelectPageSize;
};
// The index, into `options`, of the chosen entry.
PromptResult<std::size_t> select(const SelectPrompt& prompt);

struct ConfirmPrompt {
    std::string message;
    bool default_yes = false; // what Enter on an empty answer gives
    std::string help;         // empty: none
};
PromptResult<bool> confirm(const ConfirmPrompt& prompt);

struct TextPrompt {
    std::string message;
    std::string initial;     // pre-filled, editable, cursor at its end
    std::string placeholder; // dimmed hint while the line is empty; never submitted
    std::string help;        // empty: none
};
// Exactly what is on the line when Enter is pressed (possibly empty).
PromptResult<std::string> text(const TextPrompt& prompt);

struct SecretPrompt {
    std::string message;
    std::string initial;     // pre-filled (shown masked), so Enter keeps it
    std::string placeholder; // dimmed hint while the line is empty
    std::string help;
    // How the answered line shows the value; default a fixed row of '*'.
    std::function<std::string(const std::string&)> answer_display;
};
// Typed characters echo as '*'.
PromptResult<std::string> secret(const SecretPrompt& prompt);

// "Input failed: <error>" / "输入失败: <error>" as a message error.
core::CoreError input_failed(const PromptError& error);
// "Prompt failed: <error>" as a message error.
core::CoreError prompt_failed(const PromptError& error);
// A question that nobody can answer here (no terminal, no answer on standard
// input): the prompt's error says what the command asks and that it needs a
// terminal, so each caller puts its own "... failed: " before it.
PromptError unanswered_error(std::string_view question);
// `prompt_failed` of `unanswered_error`.
core::CoreError unanswered(std::string_view question);
// A failed confirmation of `question`: `unanswered` without a terminal, else
// `prompt_failed`.
core::CoreError confirm_failed(const PromptError& error, std::string_view question);

// Where prompts read and draw: standard input and standard error (a test
// points those of its own process at a pseudo-terminal).
struct PromptDevice {
    int in_fd = 0;
    int out_fd = 2;
};

} // namespace brindle::cli::ui
