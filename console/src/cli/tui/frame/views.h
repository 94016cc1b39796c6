// Drawing of one frame: header with the app tabs, the left menu, the page
// (the module table's view of the route, or a page not in this build), the
// footer with key hints and toasts, and the open overlay on top.
#pragma once

#include "cli/tui/navigation/app.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/data/data.h"
#include "cli/tui/navigation/modules.h"

namespace brindle::cli::tui::frame {

void draw(terminal::Buffer& frame, const navigation::App& app, const data::UiData& data);
// The pages drawn here: Home, the provider list and the provider detail.
void add_to(navigation::ModuleTable& table);

} // namespace brindle::cli::tui::frame
