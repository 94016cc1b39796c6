// Small text helpers shared by the inspection services and their commands.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace brindle::services::web_request::text {

// ASCII letters lower-cased.
inline std::string lower(std::string_view s) {
    return ::brindle::text::ascii_lower(s);
}

// Lower-cased by Unicode's rules (the Kelvin sign becomes "k"); text that is
// not UTF-8 has its broken bytes replaced.
std::string unicode_lower(std::string_view s);

} // namespace brindle::services::web_request::text
