// Key events and the decoder of raw terminal input: UTF-8 text, control
// characters, CSI/SS3 sequences with modifiers, function keys and SGR mouse
// wheel reports (read as Up and Down). A lone Escape is told from the start of
// a sequence by the gap after it: the caller flushes when no byte followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::cli::tui::terminal {

enum class KeyCode : std::uint8_t {
    Backspace,
    Enter,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Tab,
    BackTab,
    Delete,
    Insert,
    F,
    Char,
    Null,
    Esc
};

enum Modifier : std::uint8_t { kShift = 1, kControl = 2, kAlt = 4 };

struct KeyEvent {
    KeyCode code = KeyCode::Null;
    char32_t ch = 0; // Char: the character; F: the number
    std::uint8_t mods = 0;
    bool operator==(const KeyEvent&) const = default;
    bool is_char(char32_t c, std::uint8_t m = 0) const { return code == KeyCode::Char && ch == c && mods == m; }
};

// The gap after a lone Escape before it counts as the Escape key.
inline constexpr int kEscapeGapMs = 50;

class KeyDecoder {
public:
    void push(std::string_view bytes) { pending_.append(bytes); }
    // The next complete key; none when the input is used up or ends inside a
    // sequence. With `flush` (no byte arrived within the gap) a pending Escape
    // and whatever follows it are decoded as they stand.
    std::optional<KeyEvent> next(bool flush = false);
    bool has_pending() const { return !pending_.empty(); }

private:
    std::string pending_;
};

} // namespace brindle::cli::tui::terminal
