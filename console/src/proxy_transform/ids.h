#pragma once
// Identifiers and digests the converters mint: random version-4 UUIDs and
// SHA-256 prefixes of long tool names.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindle::proxy_transform::ids {

// 16 bytes from the system's cryptographic random source with the version
// nibble set to 4 and the variant bits to binary 10.
std::array<std::uint8_t, 16> random_uuid_v4();
// 32 lower-case hexadecimal digits, no hyphens.
std::string uuid_v4_hex();
// Lower-case hyphenated form (36 characters).
std::string uuid_v4_hyphenated();

// SHA-256 digest of `data`.
std::array<std::uint8_t, 32> sha256(std::string_view data);

std::string hex_lower(const std::uint8_t* bytes, std::size_t n);

} // namespace brindle::proxy_transform::ids
