// Small helpers shared by the two local demo conversations.
#pragma once

#include <cstdint>

#include "pavo_base/value.h"

namespace pavo_runtime::demo_support {

// Wall-clock seconds since the Unix epoch.
double now_seconds();

// state["sessions"] as a list: a new empty list is stored when it is absent or
// not a list. The caller holds the application-state lock.
pavo_base::List sessions_of(pavo_base::Dict& state);

// The first map of `sessions` whose id, as text, equals `id`; nullptr when none.
pavo_base::Dict* find_conversation(pavo_base::List& sessions, std::string_view id);

// int(value or 0): unset counts as 0, numbers truncate, numeric text parses;
// anything else throws pavo_base::ArgumentError.
std::int64_t whole_number(const pavo_base::Value& value);

} // namespace pavo_runtime::demo_support
