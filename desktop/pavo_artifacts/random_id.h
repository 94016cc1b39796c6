// Random identities for artifact ids and staging-file names.
#pragma once

#include <string>

namespace pavo_artifacts {

// The 32 lower-case hexadecimal digits of a new random (version 4) UUID, without hyphens.
std::string random_uuid_hex();

} // namespace pavo_artifacts
