#include "ctk/entry.h"

#include <algorithm>

#include "ctk/font.h"
#include "ctk/theme.h"

namespace ctk {

std::shared_ptr<CTkEntry> CTkEntry::create(const Parent& parent, const Options& o) {
    return make<CTkEntry>(o, parent);
}

CTkEntry::CTkEntry(const Parent& parent) : BoxWidget(parent, "entry", 140, 28) {
    const Theme& t = theme();
    fg_color_ = t.entry_fg;
    border_color_ = t.entry_border;
    corner_radius_ = t.entry_corner_radius;
    border_width_ = t.entry_border_width;
    text_color_ = t.entry_text;
    placeholder_color_ = t.entry_placeholder;
}

bool CTkEntry::set_option(const std::string& name, const Opt& v) {
    if (name == "text_color") text_color_ = opt_color(name, v);
    else if (name == "placeholder_text_color") placeholder_color_ = opt_color(name, v);
    else if (name == "placeholder_text") placeholder_ = opt_text(name, v);
    else if (name == "font") font_ = v;
    else if (name == "justify") justify_ = opt_text(name, v);
    else if (name == "show") show_ = opt_text(name, v);
    else if (name == "state") state_ = opt_text(name, v);
    else return BoxWidget::set_option(name, v);
    return true;
}

std::optional<Opt> CTkEntry::get_option(const std::string& name) const {
    if (name == "text_color") return Opt(text_color_);
    if (name == "placeholder_text_color") return Opt(placeholder_color_);
    if (name == "placeholder_text") return Opt(placeholder_);
    if (name == "font") return font_;
    if (name == "justify") return Opt(justify_);
    if (name == "show") return Opt(show_);
    if (name == "state") return Opt(state_);
    return BoxWidget::get_option(name);
}

void CTkEntry::build() {
    build_box(false);
    tk::call({"entry", entry_path(), "-borderwidth", 0, "-highlightthickness", 0, "-relief", "flat", "-width", 1});
    tk::bind(entry_path(), "<FocusIn>",
             guarded(this, [](CTkEntry* self, const tk::Event&) { self->hide_placeholder(); }), true);
    tk::bind(entry_path(), "<FocusOut>",
             guarded(this, [](CTkEntry* self, const tk::Event&) { self->show_placeholder_if_empty(); }), true);
    // Clicking anywhere on the rounded field puts the caret in the text.
    tk::bind(canvas_path(), "<Button-1>", guarded(this, [](CTkEntry* self, const tk::Event&) { self->focus_set(); }));
}

void CTkEntry::refresh() {
    BoxWidget::refresh();
    std::string fill = surface_color();
    std::string fg = resolve(placeholder_shown_ ? placeholder_color_ : text_color_);
    int r = std::min(corner_radius_, height_ / 2);
    int padx = scaled(std::max(r, border_width_ + 4));
    tk::call({entry_path(),
              "configure",
              "-background",
              fill,
              "-disabledbackground",
              fill,
              "-readonlybackground",
              fill,
              "-foreground",
              fg,
              "-disabledforeground",
              fg,
              "-insertbackground",
              resolve(text_color_),
              "-font",
              tk_font(font_),
              "-justify",
              justify_,
              "-show",
              placeholder_shown_ ? std::string() : show_});
    tk::call({"grid", entry_path(), "-row", 0, "-column", 0, "-sticky", "ew", "-padx", padx, "-pady",
              scaled(border_width_ + 1)});
    tk::call({entry_path(), "configure", "-state", state_});
    show_placeholder_if_empty();
}

void CTkEntry::show_placeholder_if_empty() {
    if (placeholder_.empty() || placeholder_shown_) return;
    if (tk::call({"focus"}).str() == entry_path()) return;
    if (!tk::call({entry_path(), "get"}).str().empty()) return;
    placeholder_shown_ = true;
    auto st = state_;
    tk::call({entry_path(), "configure", "-state", "normal", "-show", "", "-foreground", resolve(placeholder_color_)});
    tk::call({entry_path(), "insert", 0, placeholder_});
    tk::call({entry_path(), "configure", "-state", st});
}

void CTkEntry::hide_placeholder() {
    if (!placeholder_shown_) return;
    placeholder_shown_ = false;
    auto st = state_;
    tk::call({entry_path(), "configure", "-state", "normal"});
    tk::call({entry_path(), "delete", 0, "end"});
    tk::call({entry_path(), "configure", "-state", st, "-show", show_, "-foreground", resolve(text_color_)});
}

std::string CTkEntry::get() const {
    if (placeholder_shown_) return {};
    return tk::call({entry_path(), "get"}).str();
}

void CTkEntry::insert(const tk::Arg& index, const std::string& text) {
    hide_placeholder();
    tk::call({entry_path(), "insert", index, text});
}

void CTkEntry::delete_text(const tk::Arg& first, const tk::Arg& last) {
    if (placeholder_shown_) return;
    tk::call({entry_path(), "delete", first, last});
    show_placeholder_if_empty();
}

void CTkEntry::focus_set() {
    tk::call({"focus", entry_path()});
}

} // namespace ctk
