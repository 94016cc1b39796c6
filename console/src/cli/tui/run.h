// The interactive terminal UI: its entry (refusals first, then the loop) and
// the run loop that owns the terminal, draws every tick and reads keys.
#pragma once

#include <optional>

#include "core/enums.h"
#include "error/errors.h"

namespace brindle::cli::tui {

error::Status run_interactive(std::optional<core::AppType> app);
error::Status run_event_loop(std::optional<core::AppType> app);

} // namespace brindle::cli::tui
