#pragma once
// Small text helpers with the white-space and case rules the converters use.
#include <string>
#include <string_view>

#include "text/text.h"

namespace brindle::proxy_transform::text {

// Unicode White_Space at both ends / at the start / at the end, as the
// converters trim (the rule lives in console/src/text).
inline std::string_view trim(std::string_view s) {
    return ::brindle::text::unicode_trim(s);
}
inline std::string_view trim_start(std::string_view s) {
    return ::brindle::text::unicode_trim_start(s);
}
inline std::string_view trim_end(std::string_view s) {
    return ::brindle::text::unicode_trim_end(s);
}
inline bool is_blank(std::string_view s) {
    return ::brindle::text::is_unicode_blank(s);
}

using ::brindle::text::ascii_lower;

// Removes every '/' at the end / at the start.
std::string_view strip_trailing_slashes(std::string_view s);
std::string_view strip_leading_slashes(std::string_view s);

// Replaces every occurrence of `from` by `to` (one left-to-right pass).
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

bool parse_u64_decimal(std::string_view digits, unsigned long long& out);

} // namespace brindle::proxy_transform::text
