// The value a JSON text of a test spells.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "pavo_base/json.h"

// One that does not parse is a fault of the test, said with the text.
inline pavo_base::Value json(std::string_view text) {
    auto v = pavo_base::parse_json(text);
    if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
    return *v;
}
