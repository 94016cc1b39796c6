// The text clipboard.
#pragma once

#include <optional>
#include <string>

namespace tk {

// Replaces the clipboard's content with `text` (kept as one literal text).
void clipboard_set(const std::string& text);
// The clipboard's text, or nullopt when it holds none.
std::optional<std::string> clipboard_get();

} // namespace tk
