#include "ctk/label.h"

#include <algorithm>

#include "ctk/font.h"
#include "ctk/theme.h"

namespace ctk {

namespace {
std::string sticky_for(const std::string& anchor) {
    return anchor == "center" ? "" : anchor;
}
} // namespace

std::shared_ptr<CTkLabel> CTkLabel::create(const Parent& parent, const Options& o) {
    return make<CTkLabel>(o, parent);
}

CTkLabel::CTkLabel(const Parent& parent, const char* kind) : BoxWidget(parent, kind, 0, 28) {
    const Theme& t = theme();
    fg_color_ = t.label_fg;
    corner_radius_ = t.label_corner_radius;
    text_color_ = t.label_text;
    text_color_disabled_ = t.button_text_disabled;
    text_ = "CTkLabel";
}

bool CTkLabel::set_option(const std::string& name, const Opt& v) {
    if (name == "text") text_ = opt_text(name, v);
    else if (name == "text_color") text_color_ = opt_color(name, v);
    else if (name == "text_color_disabled") text_color_disabled_ = opt_color(name, v);
    else if (name == "font") font_ = v;
    else if (name == "anchor") anchor_ = opt_text(name, v);
    else if (name == "justify") justify_ = opt_text(name, v);
    else if (name == "wraplength") wraplength_ = opt_int(name, v);
    else if (name == "image") {
        if (auto* i = std::get_if<std::shared_ptr<CTkImage>>(&v)) image_ = *i;
        else if (std::holds_alternative<std::monostate>(v)) image_.reset();
        else throw OptionError("option \"image\" expects a CTkImage");
    } else if (name == "compound") compound_ = opt_text(name, v);
    else if (name == "padx") padx_ = opt_int(name, v);
    else if (name == "pady") pady_ = opt_int(name, v);
    else if (name == "state") state_ = opt_text(name, v);
    else return BoxWidget::set_option(name, v);
    return true;
}

std::optional<Opt> CTkLabel::get_option(const std::string& name) const {
    if (name == "text") return Opt(text_);
    if (name == "text_color") return Opt(text_color_);
    if (name == "font") return font_;
    if (name == "anchor") return Opt(anchor_);
    if (name == "justify") return Opt(justify_);
    if (name == "wraplength") return Opt(wraplength_);
    if (name == "image") return image_ ? Opt(image_) : Opt();
    if (name == "compound") return Opt(compound_);
    if (name == "state") return Opt(state_);
    return BoxWidget::get_option(name);
}

void CTkLabel::build() {
    build_box(false);
    tk::call({"label", text_path(), "-borderwidth", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0});
}

std::string CTkLabel::current_text_color() const {
    return resolve(state_ == "disabled" ? text_color_disabled_ : text_color_);
}

int CTkLabel::text_padx() const {
    return scaled(std::min(corner_radius_, height_ / 2) + padx_);
}

void CTkLabel::refresh() {
    BoxWidget::refresh();
    std::string fill = current_fill();
    tk::Args w{text_path(),   "configure",
               "-text",       text_,
               "-background", fill,
               "-foreground", current_text_color(),
               "-anchor",     anchor_,
               "-justify",    justify_,
               "-wraplength", scaled(wraplength_),
               "-image",      image_ ? image_->photo() : std::string(),
               "-compound",   compound_};
    // A label without text shows its image alone or nothing at all: its font
    // changes nothing, and opening one is slow (a dot or an icon button would
    // open a font of its own for no text).
    if (!text_.empty()) {
        w.emplace_back("-font");
        w.emplace_back(tk_font(font_));
    }
    tk::call(w);
    // An empty label would still ask for a line of height; without text or image
    // the canvas alone decides the size (a 13 x 13 dot stays 13 x 13).
    if (text_.empty() && !image_) {
        tk::call({"grid", "remove", text_path()});
        return;
    }
    tk::call({"grid", text_path(), "-row", 0, "-column", 0, "-sticky", sticky_for(anchor_), "-padx", text_padx(),
              "-pady", scaled(pady_)});
}

} // namespace ctk
