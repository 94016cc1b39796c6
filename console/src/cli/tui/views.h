// Drawing of one frame: header with the app tabs, the left menu, the page
// (Home, provider list, provider detail, or a page not in this build), the
// footer with key hints and toasts, and the open overlay on top.
#pragma once

#include "cli/tui/app.h"
#include "cli/tui/buffer.h"
#include "cli/tui/data.h"

namespace brindle::cli::tui::ui {

void draw(Buffer& frame, const app::App& app, const data::UiData& data);

} // namespace brindle::cli::tui::ui
