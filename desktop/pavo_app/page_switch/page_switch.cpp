#include "ctk/ctk.h"
#include "pavo_app/window/chrome.h"
#include "pavo_app/page_switch/page_switch.h"
#include "platform_window/window.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

namespace pavo_app::page_switch {

namespace {

bool exists(const std::string& path) {
    auto v = tk::try_call({"winfo", "exists", path});
    return v && v->to_bool();
}

// The pages shown in the content area: its children a geometry manager holds
// (cached pages that are hidden have none).
std::vector<std::string> shown_pages(const std::string& content, const std::string& cover) {
    std::vector<std::string> out;
    auto children = tk::try_call({"winfo", "children", content});
    if (!children) return out;
    for (const std::string& child : children->str_list()) {
        if (child == cover) continue;
        auto manager = tk::try_call({"winfo", "manager", child});
        if (manager && !manager->str().empty()) out.push_back(child);
    }
    return out;
}

// The cover of a page change: a frame of the panel colour over the whole
// content area, its child, so that the page built behind it is its sibling
// and can be raised above it. Emptying the content area for the next page
// leaves it alone (its name says what it is).
class PageSwitch final : public window::WindowComponent {
public:
    PageSwitch(const window::OwnerWindow& owner, PageSwitchTimings timings) : owner_(owner), timings_(timings) {}
    PageSwitch(const PageSwitch&) = delete;
    PageSwitch& operator=(const PageSwitch&) = delete;
    ~PageSwitch() override { *alive_ = false; }
    void build() override {
        content_ = owner_.chrome().content().path();
        // The content area is painted once, before pages fill it: a recolour
        // redraws every widget inside.
        make_opaque(content_);
    }

    // Runs `show` behind a fresh cover. The page it shows is raised above the
    // cover once laid out; the cover goes `uncover_ms` later, underneath. When
    // `show` fails the cover goes at once (the error goes on): the window
    // never stays blank.
    void run(const std::function<void()>& show) {
        if (content_.empty() || !exists(content_)) {
            show();
            return;
        }
        begin();
        try {
            show();
        } catch (...) {
            tk::try_call({"destroy", cover_});
            throw;
        }
        finish(shown_pages(content_, cover_));
    }
    bool covered() const { return exists(cover_); }

private:
    // A new cover over the content area, laid out and drawn at once; the
    // previous one, if any, goes.
    void begin() {
        if (exists(cover_)) tk::try_call({"destroy", cover_});
        cover_ = content_ + "." + window::PAGE_COVER_NAME + std::to_string(++count_);
        tk::call({"frame", cover_, "-background", PAGE_COVER_COLOR, "-borderwidth", 0, "-highlightthickness", 0,
                  "-takefocus", 0});
        tk::call({"place", cover_, "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1});
        tk::try_call({"raise", cover_});
        tk::try_call({"update", "idletasks"});
    }
    // The new page, painted in the panel colour, is raised above the cover and
    // drawn there in one go; the cover goes underneath a little later, and the
    // page is raised once more then.
    void finish(const std::vector<std::string>& pages) {
        for (const std::string& page : pages) make_opaque(page);
        tk::try_call({"update", "idletasks"});
        platform_window::uncover_and_repaint([&] { raise(pages); });
        const std::string mine = cover_;
        auto reveal = [this, mine, pages, alive = alive_] {
            if (!*alive) return;
            // A newer page change's cover is left to that change.
            if (cover_ == mine && exists(mine)) {
                tk::try_call({"destroy", mine});
                cover_.clear();
            }
            raise(pages);
        };
        try {
            tk::after(timings_.uncover_ms, reveal);
        } catch (const tk::Error&) {
            reveal(); // no timer to wait for: the cover goes now
        }
    }
    static void raise(const std::vector<std::string>& pages) {
        for (const std::string& page : pages)
            if (exists(page)) tk::try_call({"raise", page});
    }

    const window::OwnerWindow& owner_;
    PageSwitchTimings timings_;
    std::string content_;
    std::string cover_;
    unsigned long count_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

PageSwitch* page_switch(const window::WindowExtensions& window) {
    return dynamic_cast<PageSwitch*>(window.component("page_switch"));
}

// Runs `show` behind a cover when the window changes page to `page`.
void show_covered(const window::WindowExtensions& extensions, const window::WindowPages& pages, const std::string& page,
                  const std::function<void()>& show) {
    PageSwitch* cover = page_switch(extensions);
    if (!cover || pages.page() == page) show();
    else cover->run(show);
}

// The page builder `previous` behind a cover when the window changes page.
std::function<void()> covered(window::WindowFaces<window::WindowExtensions, window::WindowPages> window,
                              std::string page, std::function<void()> previous) {
    return [&extensions = window.extensions(), &pages = window.pages(), page = std::move(page),
            previous = std::move(previous)] { show_covered(extensions, pages, page, previous); };
}

} // namespace

void make_opaque(const std::string& path) {
    auto widget = ctk::Widget::find(path);
    if (!widget || !widget->exists()) return;
    // Read as the option stands; a widget without the option counts as done.
    bool panel = true, square = true;
    try {
        panel = ctk::opt_color("fg_color", widget->cget("fg_color")) == ctk::Color(PAGE_COVER_COLOR);
    } catch (const ctk::OptionError&) {
        // A widget without the option counts as done.
    }
    try {
        square = ctk::opt_int("corner_radius", widget->cget("corner_radius")) == 0;
    } catch (const ctk::OptionError&) {
        // A widget without the option counts as done.
    }
    if (panel && square) return;
    try {
        widget->configure({{"fg_color", PAGE_COVER_COLOR}, {"corner_radius", 0}});
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the window fixes swallow their calls' errors");
        try {
            widget->configure({{"fg_color", PAGE_COVER_COLOR}});
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
}

bool page_switch_covered(const window::WindowExtensions& window) {
    PageSwitch* cover = page_switch(window);
    return cover && cover->covered();
}

void install_page_switch(window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow> window,
                         PageSwitchTimings timings) {
    window.extensions().add_component("page_switch", std::make_unique<PageSwitch>(window.owner(), timings));
    window::WindowSlots& slots = window.extensions().slots;
    slots.show_chat.wrap("page_switch",
                         [&extensions = window.extensions(), &pages = window.pages()](
                             const std::function<void()>& inner) { show_covered(extensions, pages, "chat", inner); });
    slots.show_search = covered(window, "search", slots.show_search);
    if (slots.show_skills) slots.show_skills = covered(window, "skills", slots.show_skills);
}

} // namespace pavo_app::page_switch
