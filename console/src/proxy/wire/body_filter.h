// Client-private members (keys beginning with "_") never go upstream; schema
// property names that merely begin with "_" are real parameters and stay.
#pragma once

#include <string_view>

#include "json/value.h"

namespace brindle::proxy::wire::body_filter {

json::Value filter_private_params(json::Value body);

// A member the filter leaves out, unless its object is one of the schema maps below.
inline bool is_private_key(std::string_view key) {
    return !key.empty() && key.front() == '_';
}
// The members of an object under this key are names of schema properties: all kept.
bool keeps_private_members(std::string_view parent_key);

} // namespace brindle::proxy::wire::body_filter
