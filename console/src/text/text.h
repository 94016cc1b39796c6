// Text helpers: ASCII trimming, lower-casing and comparison (text beyond ASCII
// passes through unchanged: bytes of a UTF-8 sequence are never white space or
// letters there), and trimming of Unicode White_Space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brindle::text {

// The C locale's white space: space, tab, line feed, vertical tab, form feed,
// carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// Only the four that line-based formats produce.
inline constexpr std::string_view kLineSpace = " \t\r\n";

std::string_view trim(std::string_view s, std::string_view spaces = kAsciiSpace);
std::string_view trim_start(std::string_view s, std::string_view spaces = kAsciiSpace);
std::string_view trim_end(std::string_view s, std::string_view spaces = kAsciiSpace);
// The same as an owned string.
inline std::string trimmed(std::string_view s, std::string_view spaces = kAsciiSpace) {
    return std::string(trim(s, spaces));
}
inline bool is_blank(std::string_view s) {
    return trim(s).empty();
}

// 'A'..'Z' to 'a'..'z'; every other byte kept.
std::string ascii_lower(std::string_view s);
// Trimmed, then lower-cased: how names typed by hand are compared.
inline std::string lower_trimmed(std::string_view s, std::string_view spaces = kAsciiSpace) {
    return ascii_lower(trim(s, spaces));
}

// At least one byte, each an ASCII digit '0'..'9' (no sign, no blank).
inline bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Equal but for the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);

// The parts between the `sep` bytes, empty ones kept: "a,,b" is three parts and
// "" is one empty part. The views point into `s`.
std::vector<std::string_view> split(std::string_view s, char sep);

// The format characters that change the order in which a terminal that
// applies bidirectional rules lays out the rest of a row: the embeddings and
// overrides U+202A..U+202E, the isolates U+2066..U+2069, the marks U+200E,
// U+200F and U+061C. Outside text shown on a terminal goes without them.
constexpr bool is_bidi_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// Unicode White_Space: the ASCII white space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_space(char32_t c);
// Unicode White_Space taken off both ends / the start / the end of UTF-8 text.
// Only well-formed encodings count as space; other bytes end the trim.
std::string_view unicode_trim(std::string_view s);
std::string_view unicode_trim_start(std::string_view s);
std::string_view unicode_trim_end(std::string_view s);
inline bool is_unicode_blank(std::string_view s) {
    return unicode_trim(s).empty();
}

} // namespace brindle::text
