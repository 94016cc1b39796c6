#pragma once
// Small text helpers with the white-space and case rules the converters use.
#include <string>
#include <string_view>

#include "text/text.h"

namespace brindle::proxy_transform::text {

// The converters trim Unicode White_Space through text::unicode_trim and its
// kin (console/src/text), which they call by name.
using ::brindle::text::ascii_lower;

// Removes every '/' at the end / at the start.
std::string_view strip_trailing_slashes(std::string_view s);
std::string_view strip_leading_slashes(std::string_view s);

// Replaces every occurrence of `from` by `to` (one left-to-right pass).
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

bool parse_u64_decimal(std::string_view digits, unsigned long long& out);

} // namespace brindle::proxy_transform::text
