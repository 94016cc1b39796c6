// SHA-256 of short texts and standard Base64, without a crypto library: what
// the window needs before anything has loaded one (a page's script hashes,
// the name of its update folder).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pavo_base {

std::array<unsigned char, 32> small_sha256(std::string_view bytes);
// Lower-case hex of small_sha256.
std::string small_sha256_hex(std::string_view bytes);
// Lower-case hex of any bytes (a digest, random bytes).
std::string hex_encode(std::string_view bytes);
// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// The value (0 to 63) of a standard Base64 digit; -1 for any other character
// ("=" among them): each decoder keeps its own rules for padding and strays.
int base64_digit(char c);

} // namespace pavo_base
