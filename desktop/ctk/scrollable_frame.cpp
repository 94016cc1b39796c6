#include "ctk/scrollable_frame.h"

#include <algorithm>
#include <map>

#include "ctk/theme.h"

namespace ctk {

namespace {

std::map<std::string, std::weak_ptr<CTkScrollableFrame>> g_frames; // by outer path
unsigned long g_wheel_for = 0;

// The innermost scrollable frame around `widget` that has something to scroll.
std::shared_ptr<CTkScrollableFrame> frame_under(const std::string& widget) {
    std::string p = widget;
    while (!p.empty()) {
        auto it = g_frames.find(p);
        if (it != g_frames.end()) {
            auto f = it->second.lock();
            if (f && f->exists()) {
                auto [first, last] = f->yview();
                if (first > 0.0 || last < 1.0) return f;
            }
        }
        auto dot = p.rfind('.');
        if (dot == std::string::npos || dot == 0) break;
        p.resize(dot);
    }
    return nullptr;
}

void install_wheel() {
    tk::interp();
    if (g_wheel_for == tk::interp_generation()) return;
    g_wheel_for = tk::interp_generation();
    auto wheel = [](int units) {
        return [units](const tk::Event& e) {
            if (auto f = frame_under(e.widget)) f->scroll_units(units != 0 ? units : (e.delta > 0 ? -1 : 1));
        };
    };
    // Buttons 4 and 5 are the wheel on X11; <MouseWheel> carries a delta elsewhere.
    tk::bind("all", "<Button-4>", wheel(-1), true);
    tk::bind("all", "<Button-5>", wheel(1), true);
    tk::bind("all", "<MouseWheel>", wheel(0), true);
}

} // namespace

std::shared_ptr<CTkScrollableFrame> CTkScrollableFrame::create(const Parent& parent, const Options& o) {
    return make<CTkScrollableFrame>(o, parent);
}

CTkScrollableFrame::CTkScrollableFrame(const Parent& parent) : BoxWidget(parent, "scrollableframe", 200, 200) {
    const Theme& t = theme();
    fg_color_ = t.frame_fg;
    border_color_ = t.frame_border;
    corner_radius_ = t.frame_corner_radius;
    border_width_ = t.frame_border_width;
    sb_fg_ = Color("transparent");
    sb_color_ = t.scrollbar_button;
    sb_hover_ = t.scrollbar_hover;
    inner_ = path_ + "._parent_canvas.inner";
}

bool CTkScrollableFrame::set_option(const std::string& name, const Opt& v) {
    if (name == "scrollbar_fg_color") sb_fg_ = opt_color(name, v);
    else if (name == "scrollbar_button_color") sb_color_ = opt_color(name, v);
    else if (name == "scrollbar_button_hover_color") sb_hover_ = opt_color(name, v);
    else return BoxWidget::set_option(name, v);
    return true;
}

std::optional<Opt> CTkScrollableFrame::get_option(const std::string& name) const {
    if (name == "scrollbar_fg_color") return Opt(sb_fg_);
    if (name == "scrollbar_button_color") return Opt(sb_color_);
    if (name == "scrollbar_button_hover_color") return Opt(sb_hover_);
    return BoxWidget::get_option(name);
}

std::string CTkScrollableFrame::surface_color() const {
    return BoxWidget::surface_color();
}

void CTkScrollableFrame::build() {
    build_box(true);
    const std::string canvas = parent_canvas_path();
    tk::call({"canvas", canvas, "-borderwidth", 0, "-highlightthickness", 0, "-width", scaled(width_), "-height",
              scaled(height_), "-yscrollincrement", scaled(20)});
    tk::call({"frame", inner_, "-borderwidth", 0, "-highlightthickness", 0});
    window_id_ = tk::call({canvas, "create", "window", 0, 0, "-window", inner_, "-anchor", "nw"}).to_int();
    tk::call({"grid", "rowconfigure", path_, 0, "-weight", 1});
    tk::call({"grid", "columnconfigure", path_, 0, "-weight", 1});

    scrollbar_ = CTkScrollbar::create(Parent(*this, path_), {{"orientation", "vertical"}});
    std::weak_ptr<Widget> weak = weak_from_this();
    scrollbar_->set_command([weak, this](double first) {
        if (weak.lock()) tk::call({parent_canvas_path(), "yview", "moveto", first});
    });
    tk::call({canvas, "configure", "-yscrollcommand", scrollbar_->scroll_command()});
    scrollbar_->grid({{"row", 0}, {"column", 1}, {"sticky", "ns"}});

    tk::bind(canvas, "<Configure>", guarded(this, [](CTkScrollableFrame* self, const tk::Event& e) {
                 tk::call({self->parent_canvas_path(), "itemconfigure", self->window_id_, "-width", e.width});
                 self->update_scrollregion();
             }));
    tk::bind(inner_, "<Configure>",
             guarded(this, [](CTkScrollableFrame* self, const tk::Event&) { self->update_scrollregion(); }));
    g_frames[path_] = std::static_pointer_cast<CTkScrollableFrame>(shared_from_this());
    install_wheel();
}

void CTkScrollableFrame::update_scrollregion() {
    const std::string canvas = parent_canvas_path();
    int h = static_cast<int>(tk::call({"winfo", "reqheight", inner_}).to_int());
    int ch = static_cast<int>(tk::call({"winfo", "height", canvas}).to_int());
    int w = static_cast<int>(tk::call({"winfo", "width", canvas}).to_int());
    tk::call({canvas, "configure", "-scrollregion", tk::Arg(std::vector<tk::Arg>{0, 0, w, std::max(h, ch)})});
}

void CTkScrollableFrame::refresh() {
    BoxWidget::refresh();
    std::string fill = surface_color();
    tk::call({parent_canvas_path(), "configure", "-background", fill, "-width", scaled(width_), "-height",
              scaled(height_), "-yscrollincrement", scaled(20)});
    tk::call({inner_, "configure", "-background", fill});
    int pad = scaled(std::max(corner_radius_ / 2 + border_width_, border_width_));
    tk::call({"grid", parent_canvas_path(), "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", pad, "-pady", pad});
    if (scrollbar_) {
        scrollbar_->configure({{"fg_color", sb_fg_}, {"button_color", sb_color_}, {"button_hover_color", sb_hover_}});
        // A bar its owner took off the screen stays off through a redraw (a
        // change of scaling or of options redraws every widget).
        if (!scrollbar_->winfo_manager().empty())
            scrollbar_->grid({{"row", 0},
                              {"column", 1},
                              {"sticky", "ns"},
                              {"pady", std::max(corner_radius_, border_width_)},
                              {"padx", Pad{0, border_width_}}});
    }
}

void CTkScrollableFrame::scroll_units(int units) {
    auto [first, last] = yview();
    if (first <= 0.0 && last >= 1.0) return;
    tk::call({parent_canvas_path(), "yview", "scroll", units * 2, "units"});
}

void CTkScrollableFrame::yview_moveto(double fraction) {
    tk::call({parent_canvas_path(), "yview", "moveto", fraction});
}

std::pair<double, double> CTkScrollableFrame::yview() const {
    auto v = tk::call({parent_canvas_path(), "yview"}).list();
    return {v.at(0).to_double(), v.at(1).to_double()};
}

} // namespace ctk
