// The one-line editable text of the terminal UI: the text (UTF-8) and a
// cursor counted in characters, changed one edit command at a time. Every
// field, dialog prompt and each line of the multi-line editor edits through
// it; keys that are no edit command are left to the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/tui/terminal/keys.h"
#include "cli/ui/text.h"

#include "text/utf8.h"

namespace brindle::cli::tui::terminal::text_edit {

enum class EditKind {
    Insert,
    Left,
    Right,
    Home,
    End,
    WordLeft,
    WordRight,
    Backspace,
    Delete,
    DeleteToStart,
    DeleteToEnd,
    DeletePrevWord
};

struct EditCommand {
    EditKind kind = EditKind::Insert;
    char32_t ch = 0; // Insert only
    bool operator==(const EditCommand&) const = default;
};

struct EditOptions {
    std::optional<std::size_t> max_chars;
    // Applied to an inserted character first: its result is inserted, none refuses.
    std::function<std::optional<char32_t>(char32_t)> filter;
};

// 0 white space, 1 word character (letters, digits, "_"), 2 anything else.
int char_class(char32_t c);

// The command a key stands for; none for Enter, Esc, Tab, Up, Down and the like.
std::optional<EditCommand> edit_command_for_key(const KeyEvent& key);

std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
// One code point appended as UTF-8.
using text::append_utf8;
std::size_t utf8_length(std::string_view text);
// The byte offset of character `index` (the byte length past the end).
std::size_t utf8_offset(std::string_view text, std::size_t index);

std::size_t prev_word_boundary(std::u32string_view text, std::size_t cursor);
std::size_t next_word_boundary(std::u32string_view text, std::size_t cursor);

// Forms' filters: digits and "." only; a provider key (lower-case letters, digits, "-").
std::optional<char32_t> digits_and_dot(char32_t c);
std::optional<char32_t> provider_key_char(char32_t c);

class TextInput {
public:
    TextInput() = default;
    explicit TextInput(std::string_view initial) { set_text(initial); }
    // A new text, the cursor at its end.
    TextInput& operator=(std::string_view t) {
        set_text(t);
        return *this;
    }
    void clear() {
        text.clear();
        cursor = 0;
    }

    std::string text;
    std::size_t cursor = 0; // in characters

    // Bytes that are not UTF-8 become U+FFFD, as the screen shows them: what
    // is edited is what was on the screen.
    void set_text(std::string_view t) {
        text = ::brindle::cli::ui::valid_utf8_text(t);
        cursor = char_count();
    }
    std::size_t char_count() const { return utf8_length(text); }
    // True when the text or the cursor changed.
    bool apply_edit(const EditCommand& command, const EditOptions& options = {});
    // 2: not an editing key (nothing touched); 0 consumed, unchanged; 1 changed.
    int handle_key(const KeyEvent& key, const EditOptions& options = {});
    bool operator==(const TextInput&) const = default;
};

} // namespace brindle::cli::tui::terminal::text_edit
