// File drops onto widgets (the tkdnd extension).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tk {

// Loads tkdnd once; false when the extension is not installed.
bool dnd_available();

// Makes `widget` accept dropped files; `on_drop` receives their paths. Returns false
// when tkdnd is missing (the widget then simply accepts no drops).
bool dnd_register_file_drop(const std::string& widget, std::function<void(const std::vector<std::string>&)> on_drop);

} // namespace tk
