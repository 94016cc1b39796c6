/*
 * Works out where the window opens, when it may be revealed and how a session row looks, touching
 * no widget. Only the reveal rule keeps state, in the RevealState its caller passes to each check.
 */
#include "pavo_app/layout_rules.h"

#include <algorithm>

#include <fmt/format.h>

#include "pavo_app/app_state.h"
#include "pavo_app/palette.h"
#include "pavo_base/text.h"

namespace pavo_app {

Placement initial_placement(platform_window::Rect work, int screen_width, int screen_height) {
    if (work.width <= 0 || work.height <= 0) {
        work.width = screen_width;
        work.height = screen_height;
    }
    Placement p;
    p.width = std::min(DEFAULT_WINDOW_WIDTH, work.width);
    p.height = std::min(DEFAULT_WINDOW_HEIGHT, work.height);
    // Centred: a work area 1920 wide gives left + (1920 - 1340) / 2 = left + 290.
    p.x = work.left + std::max(0, (work.width - p.width) / 2);
    p.y = work.top + std::max(0, (work.height - p.height) / 2);
    return p;
}

std::string geometry_text(const Placement& p) {
    return fmt::format("{}x{}+{}+{}", p.width, p.height, p.x, p.y);
}

RevealDecision reveal_check(RevealState& s, const std::optional<std::string>& signature, bool chat_layout_pending) {
    if (signature && s.signature && *signature == *s.signature) {
        ++s.stable_passes;
    } else {
        // A missing signature never matches, so it restarts the count too.
        s.signature = signature;
        s.stable_passes = 0;
    }
    ++s.pass;
    // From zeroed counters, three equal signatures reveal on the third pass unless chat layout is
    // pending; the tenth pass reveals regardless.
    if (s.pass < 10 && (s.pass < 3 || s.stable_passes < 2 || chat_layout_pending)) return RevealDecision::CheckAgain;
    s.revealed = true;
    return RevealDecision::Reveal;
}

std::string session_row_title(const pavo_base::Value& title) {
    std::string text = pavo_base::truthy(title) ? (title.is_string() ? title.as_string() : pavo_base::to_str(title))
                                                : std::string(kNewTaskTitle);
    text = std::string(pavo_base::strip(text));
    // Counted in code points, so no character is split: 15 stay whole, 16 become 14 plus the
    // ellipsis.
    if (pavo_base::cp_length(text) <= 15) return text;
    return std::string(pavo_base::cp_slice(text, 0, 14)) + "…";
}

std::string_view spinner_background(bool active_row) {
    return active_row ? CARD3 : SIDEBAR;
}

} // namespace pavo_app
