// Small helpers shared by the two local demo conversations.
#pragma once

#include <cstdint>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::demo_support {

// Wall-clock seconds since the Unix epoch.
double now_seconds();

// The state's conversations: a new empty list is stored when they are absent
// or not a list. Window thread (it owns the state).
pavo_state::RefList<pavo_state::Session> sessions_of(pavo_state::StateRef& state);

// int(value or 0): unset counts as 0, numbers truncate, numeric text parses;
// anything else throws pavo_base::ArgumentError.
std::int64_t whole_number(const pavo_base::Value& value);

} // namespace pavo_runtime::demo_support
