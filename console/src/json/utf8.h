// UTF-8 helpers shared by the text readers (JSON, JSON5, TOML).
#pragma once

#include <cstdint>
#include <string>

namespace brindle::json {

// Appends the UTF-8 encoding of one code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

} // namespace brindle::json
