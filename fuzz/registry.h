// The targets linked into one program (the corpus runner), by name.
#pragma once

#include <map>
#include <string>

#include "fuzz.h"

namespace fuzz {
std::map<std::string, Body>& registry();
} // namespace fuzz
