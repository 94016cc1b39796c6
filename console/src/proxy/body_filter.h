// Client-private members (keys beginning with "_") never go upstream; schema
// property names that merely begin with "_" are real parameters and stay.
#pragma once

#include "json/value.h"

namespace brindle::proxy::body_filter {

json::Value filter_private_params(json::Value body);

} // namespace brindle::proxy::body_filter
