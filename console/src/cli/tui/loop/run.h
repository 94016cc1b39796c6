// The interactive terminal UI: its entry (refusals first, then the loop) and
// the run loop that owns the terminal, draws every tick and reads keys.
#pragma once

#include <functional>
#include <optional>

#include "core/enums.h"
#include "error/errors.h"

namespace brindle::cli::tui::loop {

// `startup_import` is work the start-up leaves to the UI (the session-log
// usage import): run on a worker once the first frame is on screen, the data
// reloaded after it; at once where there is no screen to take.
error::Status run_interactive(std::optional<core::AppType> app, std::function<void()> startup_import = {});
error::Status run_event_loop(std::optional<core::AppType> app, std::function<void()> startup_import = {});

} // namespace brindle::cli::tui::loop
