// The size the main window first opens at, where the screen leaves room for it.
#pragma once

namespace pavo_app::look {

inline constexpr int DEFAULT_WINDOW_WIDTH = 1340;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 880;

} // namespace pavo_app::look
