#include "pavo_app/app.h"
#include "pavo_app/window_fixes/restore_common.h"
#include "pavo_app/window_fixes/window_fixes.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace pavo_app::window_fixes {

PageSwitchTimings& page_switch_timings() {
    static PageSwitchTimings timings;
    return timings;
}

namespace {

bool exists(const std::string& path) {
    auto v = tk::try_call({"winfo", "exists", path});
    return v && v->to_bool();
}

// The cover of a page change: a frame of the panel colour over the content
// area. It is a child of the content area's parent, placed in the content
// area, so that emptying the content area for the next page leaves it alone.
class PageSwitch final : public WindowComponent {
public:
    void build(App& app) override { content_ = app.chrome().content().path(); }

    // Runs `show` behind a fresh cover; the cover goes 18 ms after the new
    // page has been laid out, or at once when `show` fails (the error goes on).
    void run(const std::function<void()>& show) {
        if (content_.empty() || !exists(content_)) {
            show();
            return;
        }
        const std::string parent = tk::call({"winfo", "parent", content_}).str();
        if (exists(cover_)) tk::try_call({"destroy", cover_});
        cover_ = (parent == "." ? std::string() : parent) + "._pavo_page_cover" + std::to_string(++count_);
        tk::call({"frame", cover_, "-background", PAGE_COVER_COLOR, "-borderwidth", 0, "-highlightthickness", 0,
                  "-takefocus", 0});
        tk::call({"place", cover_, "-in", content_, "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1});
        tk::try_call({"raise", cover_});
        tk::try_call({"update", "idletasks"});
        try {
            show();
        } catch (...) {
            tk::try_call({"destroy", cover_});
            throw;
        }
        tk::try_call({"raise", cover_});
        tk::try_call({"update", "idletasks"});
        const std::string mine = cover_;
        tk::Handle handle = tk::Handle::find(mine);
        tk::after(page_switch_timings().uncover_ms, [mine, handle] {
            if (handle.alive()) tk::try_call({"destroy", mine});
        });
    }
    bool covered() const { return exists(cover_); }

private:
    std::string content_;
    std::string cover_;
    unsigned long count_ = 0;
};

PageSwitch* page_switch(App& app) {
    return dynamic_cast<PageSwitch*>(app.component("window_fixes.page_switch"));
}

// The page builder `previous` behind a cover when the window changes page.
std::function<void()> covered(App& app, std::string page, std::function<void()> previous) {
    return [&app, page = std::move(page), previous = std::move(previous)] {
        PageSwitch* cover = page_switch(app);
        if (!cover || app.page() == page) previous();
        else cover->run(previous);
    };
}

} // namespace

bool page_switch_covered(App& app) {
    PageSwitch* cover = page_switch(app);
    return cover && cover->covered();
}

void install_page_switch(App& app) {
    app.add_component("window_fixes.page_switch", std::make_unique<PageSwitch>());
    app.slots.show_chat = covered(app, "chat", app.slots.show_chat);
    app.slots.show_search = covered(app, "search", app.slots.show_search);
    if (app.slots.show_skills) app.slots.show_skills = covered(app, "skills", app.slots.show_skills);
}

} // namespace pavo_app::window_fixes
