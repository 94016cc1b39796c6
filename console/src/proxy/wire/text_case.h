// Unicode lower-casing for the request-shaping tests that compare model names
// and upstream error texts by substring.
#pragma once

#include <string>
#include <string_view>

namespace brindle::proxy::wire {

// Full Unicode lower-casing (root locale); invalid UTF-8 is replaced first.
std::string unicode_lower(std::string_view text);

} // namespace brindle::proxy::wire
