// UTF-8 helpers shared by the text readers (JSON, JSON5, TOML).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindle::json {

// Appends the UTF-8 encoding of one code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);
// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

} // namespace brindle::json
