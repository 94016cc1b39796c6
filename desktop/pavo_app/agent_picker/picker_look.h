// The agent picker's own colour; the rest of its look is the window's shared
// palette (pavo_ui/palette.h).
#pragma once

namespace pavo_app::agent_picker {
// A failed install's message.
inline constexpr const char* FAILED = "#FF8A80";
} // namespace pavo_app::agent_picker
