// Reading the clipboard's text straight from the X server.
//
// Tk reads a selection only when the owner hands it over in one property of at
// most a few hundred kilobytes; a longer text (copied from an editor or a
// browser) fails with "selection property too large". This reader takes both a
// whole property, read in pieces, and the incremental (INCR) transfer, on a
// display connection of its own, within a byte cap and a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace platform_window {

struct ClipboardText {
    enum class Outcome {
        Ok,        // `text` holds the clipboard's text
        Empty,     // nobody owns the clipboard or it holds no text
        TooLarge,  // the text is longer than the cap: nothing is kept
        Failed,    // no display, the owner did not answer in time, or broke off
        OwnedHere, // the owner is a window of the caller's own connection (read it there)
    };
    Outcome outcome = Outcome::Failed;
    std::string text;
};

// The CLIPBOARD selection as UTF-8 text, at most `max_bytes`, waiting at most
// `timeout` for the owner. `own_window`, a window of the caller's display
// connection: when the owner is a window of that same client (the caller's
// thread would have to answer its own request while it waits), nothing is
// asked and the outcome is OwnedHere.
ClipboardText read_clipboard_text(std::size_t max_bytes, std::chrono::milliseconds timeout,
                                  unsigned long own_window = 0);

} // namespace platform_window
