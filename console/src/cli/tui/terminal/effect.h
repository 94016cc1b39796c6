// The short fade shown when the local proxy comes on: the screen starts in
// the surface colour and eases into its own colours over 500 ms.
#pragma once

#include <chrono>

#include "cli/tui/terminal/buffer.h"

namespace brindle::cli::tui::terminal::effect {

inline constexpr std::chrono::milliseconds kFadeLength{500};

// Sine in-out easing of t in [0, 1].
double ease_sine_in_out(double t);
// Blends every 24-bit colour of the buffer: `amount` 0 gives `from`, 1 the cell's own colour.
void fade_from(Buffer& b, Color from, double amount);

class Fade {
public:
    void start(std::chrono::steady_clock::time_point now) { start_ = now, running_ = true; }
    bool running() const { return running_; }
    // Applies the fade for `now`; ends it once its length has passed.
    void apply(Buffer& b, Color from, std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::time_point start_{};
    bool running_ = false;
};

} // namespace brindle::cli::tui::terminal::effect
