/*
 * Calculations behind the window's placement, its reveal and its session rows; only reveal_check
 * keeps state, in the RevealState passed to it on each check.
 */
#include "pavo_app/window/layout_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "pavo_app/window_state/app_state.h"
#include "pavo_ui/palette.h"
#include "pavo_app/look/window_size.h"
#include "pavo_base/text.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::window {

Placement initial_placement(platform_window::Rect work, int screen_width, int screen_height) {
    if (work.width <= 0 || work.height <= 0) {
        work.width = screen_width;
        work.height = screen_height;
    }
    Placement p;
    p.width = std::min(look::DEFAULT_WINDOW_WIDTH, work.width);
    p.height = std::min(look::DEFAULT_WINDOW_HEIGHT, work.height);
    p.x = work.left + std::max(0, (work.width - p.width) / 2);
    p.y = work.top + std::max(0, (work.height - p.height) / 2);
    return p;
}

std::string geometry_text(const Placement& p) {
    return fmt::format("{}x{}+{}+{}", p.width, p.height, p.x, p.y);
}

RevealDecision reveal_check(RevealState& s, const std::optional<std::string>& signature, bool chat_layout_pending) {
    // A missing signature never matches, not even another missing one, so an unmeasurable layout
    // restarts the count.
    if (signature && s.signature && *signature == *s.signature) {
        ++s.stable_passes;
    } else {
        s.signature = signature;
        s.stable_passes = 0;
    }
    ++s.pass;
    // The same signature on checks 1 to 3 counts 0, 1, 2 and reveals on the third; a change on
    // check 3 delays that to check 5. From the tenth check on, neither instability nor a pending
    // chat layout holds it back.
    if (s.pass < 10 && (s.pass < 3 || s.stable_passes < 2 || chat_layout_pending)) return RevealDecision::CheckAgain;
    s.revealed = true;
    return RevealDecision::Reveal;
}

std::string session_row_title(std::string_view title) {
    const std::string text(pavo_base::strip(title.empty() ? window_state::kNewTaskTitle : title));
    // Fifteen code points stay whole; sixteen become 14 plus the ellipsis, so no result exceeds
    // 15.
    if (pavo_base::cp_length(text) <= 15) return text;
    return std::string(pavo_base::cp_slice(text, 0, 14)) + "…";
}

int spinner_phase(double monotonic_seconds) {
    // A full turn takes 0.8 s; at 1.0 s the phase is 15 % 12 = 3.
    return static_cast<int>(static_cast<long long>(monotonic_seconds * 15) % 12);
}

std::array<SpinnerSpoke, 12> spinner_spokes(int phase) {
    std::array<SpinnerSpoke, 12> spokes;
    for (int i = 0; i < 12; ++i) {
        const double angle = (i * 30 - 90) * std::numbers::pi / 180.0;
        // C++ remainders keep the sign, hence the added 12: spoke 0 at phase 5 gives -5, then step
        // 7 and shade 142 (#8e8e8e).
        const int step = ((i - phase) % 12 + 12) % 12;
        const int shade = std::min(72 + 10 * step, 182);
        spokes[static_cast<std::size_t>(i)] = {9 + 5 * std::cos(angle), 9 + 5 * std::sin(angle),
                                               9 + 7 * std::cos(angle), 9 + 7 * std::sin(angle),
                                               fmt::format("#{0:02x}{0:02x}{0:02x}", shade)};
    }
    return spokes;
}

std::string_view spinner_background(bool active_row) {
    return active_row ? palette::CARD3 : palette::SIDEBAR;
}

} // namespace pavo_app::window
