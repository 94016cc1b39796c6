// The generic dialogs of the terminal UI. Opening them goes through the App
// (`open_confirm`, `open_text_input`, `open_list_picker`); what Enter does is
// registered (`register_text_submit`, `register_list_picker`,
// `register_confirm`, registry.h).
#pragma once

#include <string>
#include <vector>

#include "cli/tui/app.h"

namespace brindle::cli::tui::dialogs {

void register_all();
// Opens a scrolling text overlay (TextView, SpeedtestResult, StreamCheckResult, ...).
void open_text_view(app::App& app, app::Overlay::Kind kind, std::string title, std::vector<std::string> lines);

} // namespace brindle::cli::tui::dialogs
