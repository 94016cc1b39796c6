/*
 * Turns window calls into Tk `wm` and `winfo` commands on `path_`, converting sizes between the
 * layer's units and physical pixels on the way. Sizes are multiplied by the window scaling when
 * set and divided by it when the geometry is read back, while positions pass through as text. The
 * last geometry spec is kept unscaled in `geometry_`, so a refresh can compute the pixel size
 * again for a new scaling. The main window and the toplevels share all of this and differ only in
 * how their Tk window comes to exist.
 */
#include "ctk/window.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "ctk/theme.h"

namespace ctk {

namespace {

// A parsed spec: either part may be absent, and the numbers mean something only when their flag is
// set.
struct Geometry {
    bool has_size = false, has_pos = false;
    int w = 0, h = 0;
    std::string x, y; // kept as written: "+-280", "-0", ...
};

// Reads left to right through the shared cursor `i`: "800x600+-280-0" gives w 800, h 600, x
// "+-280" and y "-0". A position needs both coordinates, and an empty spec gives neither part.
Geometry parse_geometry(const std::string& spec) {
    Geometry g;
    size_t i = 0;
    auto read_int = [&](int& out) {
        size_t start = i;
        while (i < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i]))) ++i;
        if (i == start) throw OptionError("bad geometry \"" + spec + "\"");
        out = std::stoi(spec.substr(start, i - start));
    };
    if (i < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i]))) {
        read_int(g.w);
        if (i >= spec.size() || spec[i] != 'x') throw OptionError("bad geometry \"" + spec + "\"");
        ++i;
        read_int(g.h);
        g.has_size = true;
    }
    if (i < spec.size()) {
        auto read_pos = [&](std::string& out) {
            size_t start = i;
            if (i >= spec.size() || (spec[i] != '+' && spec[i] != '-'))
                throw OptionError("bad geometry \"" + spec + "\"");
            ++i;
            // The first sign names the screen edge and a second one belongs to the offset, so
            // "+-280" is 280 pixels left of the left edge.
            if (i < spec.size() && (spec[i] == '-' || spec[i] == '+')) ++i;
            // The number is read only to check that digits follow and to move past them; the text
            // itself is kept, because "-0" and "+0" are different places.
            int dummy = 0;
            read_int(dummy);
            out = spec.substr(start, i - start);
        };
        read_pos(g.x);
        read_pos(g.y);
        g.has_pos = true;
        if (i != spec.size()) throw OptionError("bad geometry \"" + spec + "\"");
    }
    return g;
}

int window_scaled(int v) {
    return static_cast<int>(std::lround(v * window_scaling()));
}

} // namespace

void Window::title(const std::string& text) {
    tk::call({"wm", "title", path_, text});
}

// With a scaling of 1.5, "800x600+10+20" is sent as "1200x900+10+20". Parsing comes first, so a
// malformed spec throws before `geometry_` or the window changes.
void Window::geometry(const std::string& spec) {
    Geometry g = parse_geometry(spec);
    std::string out;
    if (g.has_size) out = fmt::format("{}x{}", window_scaled(g.w), window_scaled(g.h));
    if (g.has_pos) out += g.x + g.y;
    geometry_ = spec;
    tk::call({"wm", "geometry", path_, out});
}

std::string Window::geometry() const {
    std::string cur = tk::call({"wm", "geometry", path_}).str();
    Geometry g = parse_geometry(cur);
    if (!g.has_size || window_scaling() == 1.0) return cur;
    // Rounding to the nearest unit undoes the rounding made when setting: at 1.25, 333 becomes 416
    // pixels, and 416 / 1.25 = 332.8 reads back as 333.
    int w = static_cast<int>(std::lround(g.w / window_scaling()));
    int h = static_cast<int>(std::lround(g.h / window_scaling()));
    return fmt::format("{}x{}{}{}", w, h, g.x, g.y);
}

void Window::minsize(int width, int height) {
    tk::call({"wm", "minsize", path_, window_scaled(width), window_scaled(height)});
}
void Window::resizable(bool width, bool height) {
    tk::call({"wm", "resizable", path_, width, height});
}
void Window::attributes(const std::string& name, const tk::Arg& value) {
    tk::call({"wm", "attributes", path_, name, value});
}
void Window::overrideredirect(bool on) {
    tk::call({"wm", "overrideredirect", path_, on});
}
void Window::withdraw() {
    tk::call({"wm", "withdraw", path_});
}
void Window::deiconify() {
    tk::call({"wm", "deiconify", path_});
}
std::string Window::state() const {
    return tk::call({"wm", "state", path_}).str();
}
int Window::winfo_x() const {
    return static_cast<int>(tk::call({"winfo", "x", path_}).to_int());
}
int Window::winfo_y() const {
    return static_cast<int>(tk::call({"winfo", "y", path_}).to_int());
}
int Window::winfo_screenwidth() const {
    return static_cast<int>(tk::call({"winfo", "screenwidth", path_}).to_int());
}
int Window::winfo_screenheight() const {
    return static_cast<int>(tk::call({"winfo", "screenheight", path_}).to_int());
}

void Window::protocol(const std::string& name, std::function<void()> fn) {
    std::string cmd = tk::create_command([fn = std::move(fn)](const std::vector<tk::Value>&) {
        fn();
        return tk::Value();
    });
    tk::call({"wm", "protocol", path_, name, cmd});
    // The Tk command holds `fn`, so it must last as long as the window can call it and is deleted
    // on destruction.
    handle_.on_destroy([cmd] { tk::delete_command(cmd); });
}

bool Window::set_option(const std::string& name, const Opt& v) {
    if (name == "fg_color") {
        fg_color_ = opt_color(name, v);
        return true;
    }
    return Widget::set_option(name, v);
}

std::optional<Opt> Window::get_option(const std::string& name) const {
    if (name == "fg_color") return Opt(fg_color_);
    return Widget::get_option(name);
}

std::string Window::surface_color() const {
    // A window has no themed surface to show through, so an unset or transparent colour falls back
    // to the theme's window colour.
    if (fg_color_.empty() || fg_color_.transparent()) return theme().window_fg.in_mode(dark_mode());
    return resolve(fg_color_);
}

void Window::refresh() {
    tk::call({path_, "configure", "-background", surface_color()});
    if (!geometry_.empty()) {
        Geometry g = parse_geometry(geometry_);
        // Only the size is sent again, so the window stays where the user moved it.
        if (g.has_size)
            tk::call({"wm", "geometry", path_, fmt::format("{}x{}", window_scaled(g.w), window_scaled(g.h))});
    }
}

CTk::CTk() : Window(Parent(std::string()), "root") {
    path_.assign(1, '.'); // (assign: g++ 12 misreports operator= here)
    // Set before the creation options are applied, so an `fg_color` option overrides the theme's
    // colour.
    fg_color_ = theme().window_fg;
}

std::shared_ptr<CTk> CTk::create(const Options& o) {
    return make<CTk>(o);
}

// Tk's main window already exists, so there is nothing to create.
void CTk::build() {}

void CTk::mainloop() {
    tk::mainloop();
}

CTkToplevel::CTkToplevel(const Parent& parent) : Window(parent, "toplevel") {
    fg_color_ = theme().window_fg;
}

std::shared_ptr<CTkToplevel> CTkToplevel::create(const Parent& parent, const Options& o) {
    return make<CTkToplevel>(o, parent);
}

void CTkToplevel::build() {
    tk::call({"toplevel", path_});
}

} // namespace ctk
