/*
 * Opens one borderless Tk toplevel beside a given widget, sizes it from its text and polls the
 * pointer to close it. show closes the previous card, then build creates the new window withdrawn,
 * measures and places it, and only afterwards maps it and starts watch. Each watch call arms a
 * single timer, whose callback calls watch again while the pointer is over the widget or the card.
 * window_, after_ and has_after_ tie these steps together: hide resets them, and a callback whose
 * card is no longer the current one stops.
 */
#include "pavo_app/skills_page/store/hover_card.h"

#include <algorithm>

#include "ctk/ctk.h"
#include "pavo_app/skills_page/store/palette.h"
#include "pavo_base/text.h"
#include "pavo_ui/palette.h"
#include "platform_window/window.h"
#include "tk/fonts.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

namespace pavo_app::skills_page::store {
namespace {

constexpr const char* kOutside = pavo_ui::palette::POPUP_TRANSPARENT;
constexpr const char* kFill = pavo_ui::palette::INSET;

int to_int(const std::string& path, const char* what) {
    return static_cast<int>(tk::call({"winfo", what, path}).to_int());
}
// The empty path is tested first, so no Tk command runs when no card is open.
bool exists(const std::string& path) {
    return !path.empty() && tk::call({"winfo", "exists", path}).to_int() != 0;
}
// The window's font as the card's plain Tk labels take it: its size in points.
std::string label_font(const ctk::Font& font) {
    return tk::font_description(tk::resolve_family(font.family), font.size,
                                font.weight == "bold" ? std::vector<std::string>{"bold"} : std::vector<std::string>{});
}

} // namespace

// Widths are estimated from code point counts, not measured. A 4-character title with one
// 60-character line gives max(32, 60) = 60, so 440 + 120 = 560. A 200-character line reaches the
// 260 cap and gives 700, or 616 on a screen 640 wide. The 440 floor is applied last and wins over
// the screen limit.
int tip_width(const std::string& title, const std::string& desc, int screen_w) {
    const long content_len = static_cast<long>(pavo_base::cp_length(title) + pavo_base::cp_length(desc));
    long longest = 0;
    for (std::string_view line : pavo_base::splitlines(desc))
        longest = std::max<long>(longest, static_cast<long>(pavo_base::cp_length(line)));
    const long desired = 440 + std::min<long>(260, 2 * std::max(content_len / 2, longest));
    return static_cast<int>(std::max<long>(440, std::min<long>(desired, std::min<long>(700, screen_w - 24))));
}

// Tries right of the button first, then left, and aligns the bottoms when the card would run off
// below. With a 30 x 30 button at (1800, 1000), a 560 x 200 card and a 1920 x 1080 screen, x =
// 1840 overruns 1908 and becomes 1230, and y = 992 overruns 1068 and becomes 830.
TipPlacement tip_position(int bx, int by, int bw, int bh, int tip_w, int tip_h, int screen_w, int screen_h) {
    bw = std::max(1, bw);
    bh = std::max(1, bh);
    int x = bx + bw + 10, y = by - 8;
    if (x + tip_w > screen_w - 12) x = bx - tip_w - 10;
    if (y + tip_h > screen_h - 12) y = by + bh - tip_h;
    // The outer max wins when the card is too large for both margins: it then starts at 12 and
    // overruns at the right or bottom, keeping the beginning of the text in view.
    x = std::max(12, std::min(x, screen_w - tip_w - 12));
    y = std::max(12, std::min(y, screen_h - tip_h - 12));
    return {x, y};
}

// May be called repeatedly: has_after_ tells whether after_ holds a pending timer, and window_ is
// emptied even when the destroy fails.
void HoverCard::hide() {
    if (has_after_) try {
            tk::after_cancel(after_);
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    has_after_ = false;
    try {
        if (exists(window_)) tk::call({"destroy", window_});
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    window_.clear();
}

// The old card is closed before the description is checked, so a blank description still closes
// whatever was open.
void HoverCard::show(const std::string& widget, const std::string& title, const std::string& desc_in) {
    try {
        hide();
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    const std::string desc(pavo_base::strip(desc_in));
    if (desc.empty()) return;
    // Under "." the first path is ".pavo_skill_tip1", under ".main" it is ".main.pavo_skill_tip1".
    // The counter gives successive cards different paths, so a watch left from an older card
    // cannot take the new one for its own.
    const std::string path =
        main_window_ + (main_window_ == "." ? "" : ".") + "pavo_skill_tip" + std::to_string(++counter_);
    try {
        build(path, widget, title, desc);
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a card that cannot be built is not shown");
        // build stores the path in window_ only near its end, so hide could not find a half-built
        // window; it is destroyed by path instead.
        tk::try_call({"destroy", path});
    }
}

void HoverCard::build(const std::string& path, const std::string& widget, const std::string& title,
                      const std::string& desc) {
    // Pending layout is settled first, as the button's position and size are read further down.
    tk::call({"update", "idletasks"});
    tk::call({"toplevel", path, "-background", kOutside, "-borderwidth", 0, "-highlightthickness", 0});
    // Withdrawn before the next idle pass, so the card is not seen at a default place while it is
    // being measured.
    tk::call({"wm", "withdraw", path});
    tk::call({"wm", "overrideredirect", path, 1});
    tk::try_call({"wm", "attributes", path, "-topmost", 1});
    const int screen_w = std::max(640, to_int(main_window_, "screenwidth"));
    const int screen_h = std::max(480, to_int(main_window_, "screenheight"));
    int tip_w = tip_width(title, desc, screen_w);
    auto frame = ctk::CTkFrame::create(ctk::Parent(path), {{"width", tip_w},
                                                           {"fg_color", kFill},
                                                           {"bg_color", kOutside},
                                                           {"corner_radius", 16},
                                                           {"border_width", 1},
                                                           {"border_color", std::string(BORDER)}});
    frame->pack({{"fill", "both"}, {"expand", true}});
    const std::string title_label = frame->inner_path() + ".title", body = frame->inner_path() + ".body";
    // Wrapping uses the card width less the 18 pixels of padding on both sides: 560 leaves 524.
    auto label = [&](const std::string& p, const std::string& text, const std::string& f, std::string_view fg) {
        tk::call({"label",
                  p,
                  "-text",
                  text,
                  "-font",
                  f,
                  "-foreground",
                  std::string(fg),
                  "-background",
                  kFill,
                  "-anchor",
                  "w",
                  "-justify",
                  "left",
                  "-wraplength",
                  tip_w - 36,
                  "-borderwidth",
                  0,
                  "-highlightthickness",
                  0});
    };
    label(title_label, title.empty() ? "完整介绍" : title, label_font(pavo_ui::palette::font(13, "bold")), TEXT2);
    label(body, desc, label_font(pavo_ui::palette::font(11)), MUTED);
    tk::call({"pack", title_label, "-fill", "x", "-padx", 18, "-pady", tk::Arg(std::vector<tk::Arg>{14, 5})});
    tk::call({"pack", body, "-fill", "x", "-padx", 18, "-pady", tk::Arg(std::vector<tk::Arg>{0, 16})});
    // The labels' wrapped height counts in the toplevel's requested height only after this layout
    // pass.
    tk::call({"update", "idletasks"});
    int requested_h = std::max(82, to_int(path, "reqheight"));
    // A card too tall for the screen is widened once to the full width less margins, then wrapped
    // and measured again. On 1920 x 1080 a request above 1056 makes it 1896 wide; text that is
    // still too tall is cut off by the height limit below.
    if (requested_h > screen_h - 24 && tip_w < screen_w - 24) {
        tip_w = screen_w - 24;
        frame->configure({{"width", tip_w}});
        for (const std::string& p : {title_label, body}) tk::call({p, "configure", "-wraplength", tip_w - 36});
        tk::call({"update", "idletasks"});
        requested_h = std::max(82, to_int(path, "reqheight"));
    }
    const int tip_h = std::min(requested_h, screen_h - 24);
    const TipPlacement at = tip_position(to_int(widget, "rootx"), to_int(widget, "rooty"), to_int(widget, "width"),
                                         to_int(widget, "height"), tip_w, tip_h, screen_w, screen_h);
    tk::call({"wm", "geometry", path,
              std::to_string(tip_w) + "x" + std::to_string(tip_h) + "+" + std::to_string(at.x) + "+" +
                  std::to_string(at.y)});
    tk::call({"wm", "deiconify", path});
    tk::call({"raise", path});
    // The rounded corners: the screen shows through outside the outline.
    tk::call({"update", "idletasks"});
    // The radius repeats the frame's corner_radius of 16; change both together or the outline and
    // the drawn corners part.
    platform_window::apply_round_shape(path, ctk::scaled(16));
    // Must be set before the first watch callback, which gives up unless window_ equals the path
    // it was started for.
    window_ = path;
    watch(widget, path);
}

void HoverCard::watch(const std::string& target, const std::string& window) {
    std::weak_ptr<bool> alive = alive_;
    after_ = tk::after(60, [this, alive, target, window] {
        // The callback holds a bare this pointer. alive_ expires with the HoverCard, so it has to
        // be tested before any member is touched.
        if (!alive.lock()) return;
        // This timer has fired; clearing the flag keeps hide from cancelling a spent id.
        has_after_ = false;
        if (window_ != window || !exists(window)) return;
        try {
            const tk::Value xy = tk::call({"winfo", "pointerxy", main_window_});
            const auto parts = pavo_base::split_whitespace(xy.str());
            // The reply is two numbers such as "812 440". A missing or non-numeric part throws,
            // and the handler below closes the card.
            const int px = std::stoi(std::string(parts.at(0))), py = std::stoi(std::string(parts.at(1)));
            auto inside = [&](const std::string& w) {
                const int x = to_int(w, "rootx"), y = to_int(w, "rooty");
                const int ww = std::max(1, to_int(w, "width")), wh = std::max(1, to_int(w, "height"));
                // The right and bottom edges are exclusive: a widget at x = 100 and 30 wide covers
                // 100 to 129.
                return x <= px && px < x + ww && y <= py && py < y + wh;
            };
            if (!inside(target) && !inside(window)) {
                hide();
                return;
            }
            watch(target, window);
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a watch that fails closes the card");
            hide();
        }
    });
    has_after_ = true;
}

} // namespace pavo_app::skills_page::store
