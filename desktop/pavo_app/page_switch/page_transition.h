// The cover a page change hides behind: an opaque panel over the content area
// while the next page is built, removed shortly after the pending idle tasks
// ran, so the user sees the old page, the cover colour or the finished page
// and never one half drawn.
#pragma once

#include <functional>
#include <memory>

#include "ctk/ctk.h"
#include "pavo_ui/palette.h"

namespace pavo_app::page_switch {

struct PageTransitionTimings {
    int uncover_ms = 18; // the cover stays this long after the page is drawn
};

inline constexpr const char* TRANSITION_COVER_COLOR = pavo_ui::palette::PANEL;

class PageTransition {
public:
    explicit PageTransition(PageTransitionTimings timings = {}) : timings_(timings) {}
    PageTransition(const PageTransition&) = delete;
    PageTransition& operator=(const PageTransition&) = delete;
    ~PageTransition() { *alive_ = false; }
    // Runs `build` under a cover over `content`. When `build` throws, the
    // cover goes at once (the window never stays blank) and the error goes on.
    void run(ctk::CTkFrame& content, const std::function<void()>& build);
    // True while a cover is over the content area.
    bool covered() const { return cover_ && cover_->exists(); }
    std::shared_ptr<ctk::CTkFrame> cover() const { return cover_; }

private:
    void remove_cover();

    PageTransitionTimings timings_;
    std::shared_ptr<ctk::CTkFrame> cover_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::page_switch
