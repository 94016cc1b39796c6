// Terminal colour modes and the mapping of the UI's 24-bit palette to what
// the terminal can show.
#pragma once

#include <cstdint>
#include <string_view>

namespace brindle::cli::tui::terminal {

enum class ColorMode { None = 0, TrueColor = 1, Ansi256 = 2 };

// A colour as drawn: the terminal's default, 24-bit, or a palette index.
struct Color {
    enum class Kind : std::uint8_t { Default, Rgb, Indexed } kind = Kind::Default;
    std::uint8_t r = 0, g = 0, b = 0; // Indexed keeps its index in r
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, r, g, b}; }
    static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0}; }
    bool operator==(const Color&) const = default;
};

// Read from the environment every time: a changed environment shows at the next frame.
ColorMode detect_color_mode();
bool env_says_truecolor(const char* variable);
Color color_for_mode(ColorMode mode, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// "#RRGGBB" mapped for `mode`.
Color color_for_mode(ColorMode mode, std::uint32_t rgb);

} // namespace brindle::cli::tui::terminal
