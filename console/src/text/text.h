// ASCII text helpers: trimming and lower-casing. Text beyond ASCII passes
// through unchanged (bytes of a UTF-8 sequence are never white space or
// letters here).
#pragma once

#include <string>
#include <string_view>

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

} // namespace brindle::text
