/*
 * Turns key events into edit commands and applies them to a UTF-8 string whose cursor counts code
 * points, not bytes. A key goes through handle_key to edit_command_for_key and, if it maps to a
 * command, on to apply_edit. Word moves decode the whole text to UTF-32, where an index is already
 * a character position, while erasing and inserting turn character positions into byte offsets
 * with utf8_offset. The two ways of counting agree only on well-formed UTF-8, which set_text
 * provides for.
 */
#include "cli/tui/terminal/text_edit.h"
#include "text/utf8.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace brindle::cli::tui::terminal::text_edit {

// White space is tested first, so a non-ASCII space such as U+3000 is 0 as well. std::isalnum is
// reached only below 0x80, where its argument is in range. Above that ICU decides: "é" is
// alphabetic and "½" has a numeric type, so both are 1, and a run of Han characters counts as one
// word.
int char_class(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE)) return 0;
    if (c == U'_' || (c < 0x80 && std::isalnum(static_cast<int>(c)))) return 1;
    if (c >= 0x80 &&
        (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE))
        return 1;
    return 2;
}

std::optional<EditCommand> edit_command_for_key(const KeyEvent& key) {
    using K = EditKind;
    const bool ctrl = key.mods & kControl, alt = key.mods & kAlt;
    // With Ctrl or Alt a letter means the same whatever its case.
    const char32_t letter = key.ch >= U'A' && key.ch <= U'Z' ? key.ch - U'A' + U'a' : key.ch;
    // Ctrl is tested before Alt, so with both held "b" gives Left and not WordLeft. Ctrl with a
    // key that is no character, such as an arrow, is left to the caller.
    if (ctrl) {
        if (key.code != KeyCode::Char) return std::nullopt;
        switch (letter) {
            case U'a': return EditCommand{K::Home};
            case U'b': return EditCommand{K::Left};
            case U'd': return EditCommand{K::Delete};
            case U'e': return EditCommand{K::End};
            case U'f': return EditCommand{K::Right};
            case U'k': return EditCommand{K::DeleteToEnd};
            case U'u': return EditCommand{K::DeleteToStart};
            case U'w': return EditCommand{K::DeletePrevWord};
            default: return std::nullopt;
        }
    }
    if (alt) {
        if (key.code == KeyCode::Backspace) return EditCommand{K::DeletePrevWord};
        if (key.code != KeyCode::Char) return std::nullopt;
        if (letter == U'b') return EditCommand{K::WordLeft};
        if (letter == U'f') return EditCommand{K::WordRight};
        return std::nullopt;
    }
    switch (key.code) {
        case KeyCode::Backspace: return EditCommand{K::Backspace};
        case KeyCode::Left: return EditCommand{K::Left};
        case KeyCode::Right: return EditCommand{K::Right};
        case KeyCode::Home: return EditCommand{K::Home};
        case KeyCode::End: return EditCommand{K::End};
        case KeyCode::Delete: return EditCommand{K::Delete};
        case KeyCode::Char:
            // C0 controls, DEL and C1 controls are refused, so a control character that arrives as
            // a Char event is not typed into the text. U+0020 and everything from U+00A0 up is
            // inserted.
            if (key.ch < 0x20 || (key.ch >= 0x7F && key.ch <= 0x9F)) return std::nullopt;
            return EditCommand{K::Insert, key.ch};
        default: return std::nullopt;
    }
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length; a stray continuation byte counts as
        // one. For "é" (C3 A9), 0xC3 >> 5 is 6, so n is 2, the lead gives 3, and (3 << 6) | 0x29
        // is U+00E9.
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text is taken byte by byte, which keeps the inner
        // loop from reading past the end.
        if (i + static_cast<std::size_t>(n) > s.size()) n = 1;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += c;
        i += static_cast<std::size_t>(n);
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), that is, one for each code point of
// well-formed text.
std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// In "aé" index 1 gives byte 1, and index 2 finds no further start byte and gives 3, the byte
// length. A cursor at the end therefore needs no special case.
std::size_t utf8_offset(std::string_view s, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == index) return i;
            ++seen;
        }
    }
    return s.size();
}

// Skips white space to the left, then one run of a single class. In "foo.bar  " a cursor at 9 goes
// to 4, the next call stops at 3 before the ".", and a third reaches 0.
std::size_t prev_word_boundary(std::u32string_view text, std::size_t cursor) {
    std::size_t i = std::min(cursor, text.size());
    while (i > 0 && char_class(text[i - 1]) == 0) --i;
    if (i == 0) return 0;
    const int k = char_class(text[i - 1]);
    while (i > 0 && char_class(text[i - 1]) == k) --i;
    return i;
}

// Stops at the end of the next run, not at the start of the one after: in "  ab cd" a cursor at 0
// goes to 4.
std::size_t next_word_boundary(std::u32string_view text, std::size_t cursor) {
    std::size_t i = std::min(cursor, text.size());
    while (i < text.size() && char_class(text[i]) == 0) ++i;
    if (i >= text.size()) return text.size();
    const int k = char_class(text[i]);
    while (i < text.size() && char_class(text[i]) == k) ++i;
    return i;
}

std::optional<char32_t> digits_and_dot(char32_t c) {
    if ((c >= U'0' && c <= U'9') || c == U'.') return c;
    return std::nullopt;
}

// Upper case is folded rather than refused, so "A" is inserted as "a"; "_" and a space are
// refused.
std::optional<char32_t> provider_key_char(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-') return c;
    return std::nullopt;
}

bool TextInput::apply_edit(const EditCommand& command, const EditOptions& options) {
    using K = EditKind;
    const std::size_t n = char_count();
    // The cursor is a public field and may lie past the end of a text assigned directly, so it is
    // clamped before any offset is taken from it.
    const std::size_t c = std::min(cursor, n);
    const std::size_t before = c;
    cursor = c;
    // Takes both byte offsets before erasing, since the erase would shift the second. It leaves
    // the cursor alone; cases that remove text before the cursor move it themselves.
    auto erase_chars = [&](std::size_t from, std::size_t to) {
        const auto a = utf8_offset(text, from), b = utf8_offset(text, to);
        text.erase(a, b - a);
    };
    switch (command.kind) {
        case K::Left: cursor = c == 0 ? 0 : c - 1; return cursor != before;
        case K::Right: cursor = std::min(n, c + 1); return cursor != before;
        case K::Home: cursor = 0; return cursor != before;
        case K::End: cursor = n; return cursor != before;
        case K::WordLeft: cursor = prev_word_boundary(decode_utf8(text), c); return cursor != before;
        case K::WordRight: cursor = next_word_boundary(decode_utf8(text), c); return cursor != before;
        case K::Backspace:
            if (c == 0) return false;
            erase_chars(c - 1, c);
            cursor = c - 1;
            return true;
        case K::Delete:
            if (c >= n) return false;
            erase_chars(c, c + 1);
            return true;
        case K::DeleteToStart:
            if (c == 0) return false;
            erase_chars(0, c);
            cursor = 0;
            return true;
        case K::DeleteToEnd:
            if (c >= n) return false;
            // The cursor stays where it is, as that position is now the end of the text.
            text.resize(utf8_offset(text, c));
            return true;
        case K::DeletePrevWord: {
            const std::size_t b = prev_word_boundary(decode_utf8(text), c);
            if (b == c) return false;
            erase_chars(b, c);
            cursor = b;
            return true;
        }
        case K::Insert: {
            char32_t ch = command.ch;
            // The filter runs before the length check and may replace the character. Either
            // refusal returns false, which handle_key reports as 0, so a refused character still
            // counts as consumed.
            if (options.filter) {
                auto mapped = options.filter(ch);
                if (!mapped) return false;
                ch = *mapped;
            }
            if (options.max_chars && n >= *options.max_chars) return false;
            std::string enc;
            append_utf8(enc, ch);
            text.insert(utf8_offset(text, c), enc);
            cursor = c + 1;
            return true;
        }
    }
    return false;
}

// Backspace at position 0 gives 0, since the key is an edit command without effect; Enter gives 2
// and the caller may act on it.
int TextInput::handle_key(const KeyEvent& key, const EditOptions& options) {
    auto cmd = edit_command_for_key(key);
    if (!cmd) return 2;
    return apply_edit(*cmd, options) ? 1 : 0;
}

} // namespace brindle::cli::tui::terminal::text_edit
