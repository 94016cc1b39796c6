// Turns the difference between the frame on screen and the next frame into
// terminal output: only changed cells are written, the cursor is moved
// explicitly (and always after a wide character, whose advance terminals
// disagree on), and styles are set only when they change.
#pragma once

#include <string>

#include "cli/tui/buffer.h"

namespace brindle::cli::tui {

// Appends to `out` what turns `shown` into `next`. A size change redraws all.
void diff_frames(const Buffer& shown, const Buffer& next, std::string& out);

} // namespace brindle::cli::tui
