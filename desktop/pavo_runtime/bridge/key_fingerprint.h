// How the bridge names a key without showing it.
#pragma once

#include <string>
#include <string_view>

namespace pavo_runtime::bridge {

// "empty", or the first 12 hex digits of SHA-256 of the trimmed key.
std::string key_fingerprint(std::string_view value);

} // namespace pavo_runtime::bridge
