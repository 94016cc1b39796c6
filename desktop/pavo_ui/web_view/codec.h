// Small encodings of the web conversation view: random tokens, digests, the
// bridge's JSON text and file URIs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"
#include "pavo_base/url_text.h"

namespace pavo_ui::web_view {

// `n` bytes from the system's cryptographically secure source.
std::string random_bytes(std::size_t n);
// URL-safe Base64 without padding, and the standard alphabet with padding.
std::string base64url(std::string_view bytes);
std::string base64(std::string_view bytes);
// The bytes of standard Base64 text (padding optional, white space skipped);
// nullopt for any other character or when they would be more than `max_bytes`.
std::optional<std::string> from_base64(std::string_view text, std::size_t max_bytes);
// The SHA-256 digest: its 32 bytes, and in lower-case hexadecimal.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The bridge's text form: no whitespace, every non-ASCII character as a \u
// escape (surrogate pairs above U+FFFF).
std::string encode_bridge(const pavo_base::Value& message);

// ASCII letters in lower case; other bytes unchanged.
std::string lower_ascii(std::string_view text);
// Percent-encoding and file URIs (pavo_base/url_text.h).
using pavo_base::file_uri;
using pavo_base::percent_encode;

} // namespace pavo_ui::web_view
