// Turns the difference between the frame on screen and the next frame into
// terminal output: only changed cells are written, the cursor is moved
// explicitly (and always after a wide character, whose advance terminals
// disagree on), and styles are set only when they change.
#pragma once

#include <string>

#include "cli/tui/terminal/buffer.h"

namespace brindle::cli::tui::terminal {

// Appends to `out` what turns `shown` into `next`. A size change redraws all.
// Then the terminal's cursor: shown where `next` places it (after any cells
// written, which move it), hidden when `next` places none. `shown` tells how
// the terminal's cursor stands now (a fresh buffer: hidden, as the session
// leaves it on entering).
void diff_frames(const Buffer& shown, const Buffer& next, std::string& out);

} // namespace brindle::cli::tui::terminal
