#include "pavo_app/page_switch/page_transition.h"

#include "platform_window/window.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace pavo_app::page_switch {

void PageTransition::remove_cover() {
    if (cover_ && cover_->exists()) cover_->destroy();
    cover_.reset();
}

void PageTransition::run(ctk::CTkFrame& content, const std::function<void()>& build) {
    remove_cover();
    cover_ = ctk::CTkFrame::create(content,
                                   {{"fg_color", TRANSITION_COVER_COLOR}, {"corner_radius", 0}, {"border_width", 0}});
    cover_->place({{"x", 0}, {"y", 0}, {"relwidth", 1.0}, {"relheight", 1.0}});
    tk::try_call({"raise", cover_->path()});
    tk::try_call({"update", "idletasks"});
    try {
        build();
    } catch (...) {
        remove_cover();
        throw;
    }
    // The cover stays on top of the new page until it has been drawn.
    tk::try_call({"raise", cover_->path()});
    tk::try_call({"update", "idletasks"});
    std::weak_ptr<ctk::CTkFrame> cover = cover_;
    tk::after(timings_.uncover_ms, [this, cover, alive = alive_] {
        if (!*alive) return;
        // The page under the cover is painted in one go as the cover goes.
        if (auto c = cover.lock(); c && c == cover_) platform_window::uncover_and_repaint([this] { remove_cover(); });
    });
}

} // namespace pavo_app::page_switch
