/*
 * Recolours an already drawn buffer so that it eases from one colour into its own. Fade turns the
 * time since its start into a share of the fade length, eases it and hands it to the blend, so it
 * must be applied after the frame is drawn.
 */
#include "cli/tui/terminal/effect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brindle::cli::tui::terminal::effect {

double ease_sine_in_out(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return -(std::cos(std::numbers::pi * t) - 1.0) / 2.0;
}

namespace {

Color blend(Color from, Color to, double amount) {
    // Default and indexed colours have no components to mix, so such a cell shows its final colour
    // from the first frame.
    if (to.kind != Color::Kind::Rgb || from.kind != Color::Kind::Rgb) return to;
    auto mix = [&](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (static_cast<double>(b) - a) * amount));
    };
    return Color::rgb(mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b));
}

} // namespace

void fade_from(Buffer& b, Color from, double amount) {
    if (amount >= 1.0) return;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            auto& c = b.at(x, y);
            c.style.fg = blend(from, c.style.fg, amount);
            c.style.bg = blend(from, c.style.bg, amount);
        }
}

void Fade::apply(Buffer& b, Color from, std::chrono::steady_clock::time_point now) {
    if (!running_) return;
    const double t =
        std::chrono::duration<double>(now - start_).count() / std::chrono::duration<double>(kFadeLength).count();
    // The frame that finds the time used up is left as drawn, and later calls return at once.
    if (t >= 1.0) {
        running_ = false;
        return;
    }
    fade_from(b, from, ease_sine_in_out(t));
}

} // namespace brindle::cli::tui::terminal::effect
