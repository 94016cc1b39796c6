// Windows whose pixels stay on the screen until Tk draws over them.
//
// X paints a window's background into every part of it that a move, a resize
// or a map uncovers, at once, and Tk draws the part only once it has read the
// exposure and is idle again. A scrolled column that uncovers a whole view
// (a page up, a grown end brought into view) is the bare background for that
// moment, a frame a screen grab or a compositor shows. A window without a
// background (None) is left as it was instead: what it showed stays until Tk
// draws the new content over it.
#pragma once

#include <string>

namespace platform_window {

// The X windows of the Tk window `tk_path` and of every window below it, now
// and made later, have no background, whatever background Tk gives them
// (every configure of a frame, canvas or text sets it again): Tk's frames,
// canvases, labels and texts fill all of their area themselves when they
// draw. Holds until the window is destroyed. Only for a tree whose windows
// are all of these (a window that leaves part of itself undrawn would keep
// stale pixels there). Nothing without a display.
void keep_pixels_until_drawn(const std::string& tk_path);

} // namespace platform_window
