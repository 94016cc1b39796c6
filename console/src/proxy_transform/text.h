#pragma once
// Small text helpers with the white-space and case rules the converters use.
#include <string>
#include <string_view>

namespace brindle::proxy_transform::text {

// Unicode White_Space at both ends / at the start / at the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline bool is_blank(std::string_view s) {
    return trim(s).empty();
}

std::string ascii_lower(std::string_view s);

// Removes every '/' at the end / at the start.
std::string_view strip_trailing_slashes(std::string_view s);
std::string_view strip_leading_slashes(std::string_view s);

// Replaces every occurrence of `from` by `to` (one left-to-right pass).
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

bool parse_u64_decimal(std::string_view digits, unsigned long long& out);

} // namespace brindle::proxy_transform::text
