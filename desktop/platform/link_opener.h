// Opening a web address in the user's default browser. The address reaches
// xdg-open as its only argument: no shell ever sees the text. Tests replace the
// opener to see which address a button hands over.
#pragma once

#include <functional>
#include <string>

namespace platform {

using LinkOpener = std::function<void(const std::string& url)>;

// Hands `url` to the opener in force; returns at once (the browser starts aside).
void open_link(const std::string& url);
// Replaces the opener (an empty function restores xdg-open); returns the previous one.
LinkOpener set_link_opener(LinkOpener opener);
// The xdg-open opener itself.
void open_with_xdg_open(const std::string& url);

} // namespace platform
