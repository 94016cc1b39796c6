// The skills page's hover card: a borderless, always-on-top card with rounded
// corners (an X Shape outline) beside an info button, showing a bold title and
// the full description, sized to the text and kept inside the screen. A 60 ms
// pointer watch closes it once the pointer is over neither the button nor the
// card. At most one card is open; every opening builds a new one.
#pragma once

#include <memory>
#include <string>

#include "tk/timers.h"

namespace pavo_app::skills_page::store {

// The card's width for its title and text on a screen `screen_w` wide
// (already raised to 640).
int tip_width(const std::string& title, const std::string& desc, int screen_w);
struct TipPlacement {
    int x = 0, y = 0;
};
// Where a card `tip_w` x `tip_h` opens beside a button at (bx, by) of size
// bw x bh on a screen `screen_w` x `screen_h`.
TipPlacement tip_position(int bx, int by, int bw, int bh, int tip_w, int tip_h, int screen_w, int screen_h);

class HoverCard {
public:
    explicit HoverCard(std::string main_window) : main_window_(std::move(main_window)) {}
    ~HoverCard() { hide(); }
    HoverCard(const HoverCard&) = delete;
    HoverCard& operator=(const HoverCard&) = delete;

    // Closes any open card and opens one beside the Tk window `widget`;
    // nothing opens for an empty description. Never fails.
    void show(const std::string& widget, const std::string& title, const std::string& desc);
    // Closes the open card, if any; safe at any time.
    void hide();
    // The open card's Tk path, or "".
    const std::string& window() const { return window_; }

private:
    void watch(const std::string& target, const std::string& window);
    void build(const std::string& path, const std::string& widget, const std::string& title, const std::string& desc);

    std::string main_window_;
    std::string window_;
    tk::TimerId after_{};
    bool has_after_ = false;
    unsigned counter_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::skills_page::store
