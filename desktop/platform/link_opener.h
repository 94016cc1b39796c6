// Opening a web address in the user's default browser. The address reaches
// xdg-open (found on PATH) as its only argument: no shell ever sees the text.
#pragma once

#include <string>

namespace platform {

// Hands `url` to xdg-open; returns at once (the browser starts aside).
void open_link(const std::string& url);
// The xdg-open opener itself.
void open_with_xdg_open(const std::string& url);
// The same for a caller that decides what a link that does not open means:
// throws std::system_error when xdg-open cannot be started, and says nothing.
void start_link_opener(const std::string& url);

} // namespace platform
