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

// Percent-encoded: ASCII letters, digits, "-._~" and the bytes of `keep` stay,
// every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view s, std::string_view keep = {});

} // namespace brindle::services::web_request::text
