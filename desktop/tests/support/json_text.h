// The value a JSON text of a test spells.
#pragma once

#include <string_view>

#include "pavo_base/json.h"

// One that does not parse is a fault of the test.
inline pavo_base::Value json(std::string_view text) {
    return *pavo_base::parse_json(text);
}
