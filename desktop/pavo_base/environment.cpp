/*
 * Copies a variable out of getenv's storage, so callers never handle its null pointer.
 */
#include "pavo_base/environment.h"

#include <cstdlib>

#include "pavo_base/text.h"

namespace pavo_base {

std::string env_trimmed(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(strip(value)) : std::string();
}

} // namespace pavo_base
