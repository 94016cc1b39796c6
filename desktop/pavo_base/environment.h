// What the program reads of its environment.
#pragma once

#include <string>

namespace pavo_base {

// The variable `name` without the white space at its ends; "" when it is not
// set (a blank value reads as unset to every caller).
std::string env_trimmed(const char* name);

} // namespace pavo_base
