/*
 * Trims before hashing, so a key with stray surrounding whitespace gets the same fingerprint as
 * the bare key.
 */
#include "pavo_runtime/bridge/key_fingerprint.h"

#include "pavo_base/small_digest.h"
#include "pavo_base/text.h"

namespace pavo_runtime::bridge {

std::string key_fingerprint(std::string_view value) {
    const auto key = pavo_base::strip(value);
    if (key.empty()) return "empty";
    return pavo_base::small_sha256_hex(key).substr(0, 12);
}

} // namespace pavo_runtime::bridge
