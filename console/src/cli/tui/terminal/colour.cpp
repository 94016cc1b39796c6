/*
 * Picks a colour mode from environment variables and converts 24-bit colours to what that mode can
 * show. The caller passes the mode into each conversion, so detection and conversion share no
 * state. For 256 colours, a colour is matched against both the 6x6x6 cube and the grey ramp, and
 * the nearer one wins.
 */
#include "cli/tui/terminal/colour.h"
#include "text/text.h"
#include "text/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace brindle::cli::tui::terminal {

namespace {

using text::lower_trimmed;

// Borders lie halfway between levels: 114 gives 1 (95), 115 gives 2 (135). The step from 0 to 95
// is wider than the rest, so low values cannot use the division.
int cube_index(int v) {
    return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40;
}
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

} // namespace

bool env_says_truecolor(const char* variable) {
    const char* value = std::getenv(variable);
    // A value that is not valid text says nothing; a valid one is matched
    // as it is set, lower-cased but not trimmed.
    if (!value || !text::is_valid_utf8(value)) return false;
    const auto v = text::ascii_lower(value);
    return v.find("truecolor") != std::string::npos || v.find("24bit") != std::string::npos ||
           v.find("24-bit") != std::string::npos || v.find("-direct") != std::string::npos || v.ends_with("direct");
}

ColorMode detect_color_mode() {
    if (std::getenv("NO_COLOR")) return ColorMode::None;
    // A value not listed here is ignored and detection goes on below.
    if (const char* forced = std::getenv("BRINDLE_COLOR_MODE")) {
        auto v = lower_trimmed(forced);
        if (v == "none" || v == "no-color") return ColorMode::None;
        if (v == "truecolor" || v == "24bit" || v == "24-bit" || v == "rgb") return ColorMode::TrueColor;
        if (v == "256" || v == "ansi256" || v == "ansi-256" || v == "256color" || v == "256-color")
            return ColorMode::Ansi256;
    }
    const char* program = std::getenv("TERM_PROGRAM");
    // Tested before COLORTERM and TERM, so a truecolor claim there does not override it.
    if (program && std::string_view(program) == "Apple_Terminal") return ColorMode::Ansi256;
    if (env_says_truecolor("COLORTERM") || env_says_truecolor("TERM")) return ColorMode::TrueColor;
    const char* term = std::getenv("TERM");
    if (std::getenv("SSH_TTY") && term) {
        std::string t = term;
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The whole name must match: "xterm-256color" over SSH still ends in TrueColor.
        if (t == "xterm") return ColorMode::Ansi256;
    }
    return ColorMode::TrueColor;
}

Color color_for_mode(ColorMode mode, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (mode == ColorMode::None) return {};
    if (mode == ColorMode::TrueColor) return Color::rgb(r, g, b);
    const int ri = cube_index(r), gi = cube_index(g), bi = cube_index(b);
    auto sq = [](int d) { return d * d; };
    const int dc = sq(r - kCubeLevels[ri]) + sq(g - kCubeLevels[gi]) + sq(b - kCubeLevels[bi]);
    const int s = r + g + b;
    int k = 23;
    // Brighter sums keep k at 23, the last grey; for white the formula would give 25 and run past
    // the ramp.
    if (s <= 713) k = std::max(s / 3 - 3, 0) / 10;
    const int level = 8 + 10 * k;
    const int dg = sq(r - level) + sq(g - level) + sq(b - level);
    // A tie goes to the cube. (255, 135, 0) is exact there: 16 + 36 * 5 + 6 * 2 + 0 = 208. (128,
    // 128, 128) is off by 147 in the cube but exact at k = 12, so it becomes 244.
    if (dc <= dg) return Color::indexed(static_cast<std::uint8_t>(16 + 36 * ri + 6 * gi + bi));
    return Color::indexed(static_cast<std::uint8_t>(232 + k));
}

Color color_for_mode(ColorMode mode, std::uint32_t rgb) {
    return color_for_mode(mode, static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                          static_cast<std::uint8_t>(rgb));
}

} // namespace brindle::cli::tui::terminal
