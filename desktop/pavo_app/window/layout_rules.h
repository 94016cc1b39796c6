// Small rules of the main window's layout that need no display: initial
// placement, the reveal decision, session-list texts and colours.
#pragma once

#include <optional>
#include <array>
#include <string>
#include <string_view>

#include "pavo_base/value.h"
#include "platform_window/window.h"

namespace pavo_app::window {

struct Placement {
    int width = 0, height = 0, x = 0, y = 0;
    bool operator==(const Placement&) const = default;
};

// Default size capped by the work area, centred in it; an unknown work area
// (width or height <= 0) counts as the screen at its reported origin.
Placement initial_placement(platform_window::Rect work, int screen_width, int screen_height);
// "WxH+X+Y" with signed positions ("+-280+40").
std::string geometry_text(const Placement& p);

// The reveal step's bookkeeping: the window is shown once the same layout
// signature was seen three checks in a row (two stable passes), and at the
// tenth check whatever the layout does.
struct RevealState {
    int pass = 0;
    std::optional<std::string> signature;
    int stable_passes = 0;
    bool revealed = false;
};
enum class RevealDecision { CheckAgain, Reveal };
RevealDecision reveal_check(RevealState& state, const std::optional<std::string>& signature, bool chat_layout_pending);

// The session row's title: "新建任务" when empty, trimmed, and cut to 14 code
// points plus "…" when longer than 15.
std::string session_row_title(std::string_view title);
// Background of a running row's spinner: the colour that shows behind the row.
std::string_view spinner_background(bool active_row);

// The running-row spinner: 12 grey spokes around (9, 9); the spoke at the
// phase is the darkest (#484848), each following one clockwise 10 levels
// lighter up to #b6b6b6. The phase steps 15 times a second on the monotonic
// clock, so every spinner shows the same one and late frames do not slow it.
struct SpinnerSpoke {
    double x0, y0, x1, y1;
    std::string colour;
};
int spinner_phase(double monotonic_seconds);
std::array<SpinnerSpoke, 12> spinner_spokes(int phase);

} // namespace pavo_app::window
