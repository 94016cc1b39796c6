// Small helpers shared by the two local demo conversations.
#pragma once

#include <cstdint>
#include <string_view>

#include "pavo_state/refs.h"

namespace pavo_runtime::core::demo_support {

// Wall-clock seconds since the Unix epoch.
double now_seconds();

// The state's conversations: a new empty list is stored when they are absent
// or not a list. Window thread (it owns the state).
pavo_state::RefList<pavo_state::Conversation> sessions_of(pavo_state::StateRef& state);

// int(value or 0): numbers truncate (a non-finite one throws
// pavo_base::ArgumentError); an empty text counts as 0, a text that spells a
// whole decimal number (blanks around it) is that number, any other throws.
std::int64_t whole_number(const pavo_state::Number& number);
std::int64_t whole_number(std::string_view text);

} // namespace pavo_runtime::core::demo_support
