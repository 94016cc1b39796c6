// A trim that gives nothing when nothing is left: the one form for a value
// that counts only when it holds more than blanks. Blanks are those of
// text.h's trims.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace brindle::text {

// Trimmed, or nothing when nothing is left (a missing text gives nothing too).
inline std::optional<std::string> trimmed_or_none(std::string_view s, std::string_view spaces = kAsciiSpace) {
    const std::string_view t = trim(s, spaces);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}
inline std::optional<std::string> trimmed_or_none(const std::string* s) {
    return s ? trimmed_or_none(std::string_view(*s)) : std::nullopt;
}
// (A template, so that a plain string never takes this form.)
template <class Missing>
requires std::same_as<Missing, std::optional<std::string>> std::optional<std::string>
trimmed_or_none(const Missing& s) {
    return s ? trimmed_or_none(std::string_view(*s)) : std::nullopt;
}

// Unicode-trimmed, or nothing when nothing is left (a missing text gives nothing too).
inline std::optional<std::string> unicode_trimmed_or_none(std::string_view s) {
    const std::string_view t = unicode_trim(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}
inline std::optional<std::string> unicode_trimmed_or_none(const std::string* s) {
    return s ? unicode_trimmed_or_none(std::string_view(*s)) : std::nullopt;
}
// (A template, so that a plain string never takes this form.)
template <class Missing>
requires std::same_as<Missing, std::optional<std::string>> std::optional<std::string>
unicode_trimmed_or_none(const Missing& s) {
    return s ? unicode_trimmed_or_none(std::string_view(*s)) : std::nullopt;
}

} // namespace brindle::text
