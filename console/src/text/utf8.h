// UTF-8 helpers shared by the text readers (JSON, JSON5, TOML), the line
// editor and the script engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindle::text {

// Appends the UTF-8 encoding of one code point (at most U+10FFFF). Inline, so
// that the script engine's loadable module uses it without linking the module.
inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// The bytes as UTF-8: each byte that does not begin a well-formed sequence
// stands as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace brindle::text
