// The frame's layout that the views and the editor both measure by: the
// menu's width and the size left to the page under the header, beside the
// menu and above the footer (and the filter bar while it shows).
#pragma once

#include <utility>

#include "cli/tui/frame/widgets.h"
#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui::frame {

// The menu's columns: the widest label of every app's menu in both languages.
int menu_width(const Theme& t);
// The width and height of the content area (right of the menu, under the
// filter bar when it shows) that `draw` gives the page, the editor or the
// form on the App's terminal: what their key handling lays text out in.
std::pair<int, int> content_size(const navigation::App& app);

} // namespace brindle::cli::tui::frame
