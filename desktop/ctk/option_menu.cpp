#include "ctk/option_menu.h"

#include <algorithm>

#include <fmt/format.h>

#include "ctk/font.h"
#include "ctk/theme.h"

namespace ctk {

std::shared_ptr<CTkOptionMenu> CTkOptionMenu::create(const Parent& parent, const Options& o) {
    return make<CTkOptionMenu>(o, parent);
}

CTkOptionMenu::CTkOptionMenu(const Parent& parent) : CTkLabel(parent, "optionmenu") {
    const Theme& t = theme();
    width_ = 140;
    height_ = 28;
    fg_color_ = t.option_fg;
    button_color_ = t.option_button;
    button_hover_color_ = t.option_button_hover;
    text_color_ = t.option_text;
    text_color_disabled_ = t.option_text_disabled;
    corner_radius_ = t.option_corner_radius;
    dropdown_fg_ = t.dropdown_fg;
    dropdown_hover_ = t.dropdown_hover;
    dropdown_text_ = t.dropdown_text;
    anchor_.assign(1, 'w'); // (assign: g++ 12 misreports operator= here)
    text_.clear();
}

bool CTkOptionMenu::set_option(const std::string& name, const Opt& v) {
    if (name == "values") {
        values_ = opt_list(name, v);
        if (!value_set_) text_ = values_.empty() ? std::string() : values_.front();
        if (exists()) rebuild_menu();
    } else if (name == "command") {
        if (auto* c = std::get_if<ValueCommand>(&v)) command_ = *c;
        else if (std::holds_alternative<std::monostate>(v)) command_ = nullptr;
        else throw OptionError("option \"command\" expects an action taking the chosen value");
    } else if (name == "button_color") button_color_ = opt_color(name, v);
    else if (name == "button_hover_color") button_hover_color_ = opt_color(name, v);
    else if (name == "dropdown_fg_color") dropdown_fg_ = opt_color(name, v);
    else if (name == "dropdown_hover_color") dropdown_hover_ = opt_color(name, v);
    else if (name == "dropdown_text_color") dropdown_text_ = opt_color(name, v);
    else if (name == "dropdown_font") dropdown_font_ = v;
    else if (name == "dynamic_resizing") dynamic_resizing_ = opt_bool(name, v);
    else if (name == "text") {
        text_ = opt_text(name, v);
        value_set_ = true;
    } else return CTkLabel::set_option(name, v);
    return true;
}

std::optional<Opt> CTkOptionMenu::get_option(const std::string& name) const {
    if (name == "values") return Opt(values_);
    if (name == "command") return command_ ? Opt(command_) : Opt();
    if (name == "button_color") return Opt(button_color_);
    if (name == "button_hover_color") return Opt(button_hover_color_);
    if (name == "dropdown_fg_color") return Opt(dropdown_fg_);
    if (name == "dropdown_hover_color") return Opt(dropdown_hover_);
    if (name == "dropdown_text_color") return Opt(dropdown_text_);
    if (name == "dropdown_font") return dropdown_font_;
    if (name == "dynamic_resizing") return Opt(dynamic_resizing_);
    return CTkLabel::get_option(name);
}

void CTkOptionMenu::build() {
    CTkLabel::build();
    if (!value_set_ && text_.empty() && !values_.empty()) text_ = values_.front();
    std::weak_ptr<Widget> weak = weak_from_this();
    choose_cmd_ = tk::create_command([weak, this](const std::vector<tk::Value>& a) -> tk::Value {
        auto keep = weak.lock();
        if (keep && !a.empty()) choose(static_cast<size_t>(a[0].to_int()));
        return tk::Value();
    });
    // The command goes with the widget (the menu inside it goes with it too).
    tk::Handle::of(path_).on_destroy([cmd = choose_cmd_] { tk::delete_command(cmd); });
    arrow_item_ = tk::call({canvas_path(), "create", "polygon", 0, 0, 0, 0, 0, 0, "-outline", ""}).to_int();
    class_bind("PavoCtkOptionMenu", "<Enter>",
               [](Widget& w, const tk::Event&) { static_cast<CTkOptionMenu&>(w).set_hover(true); });
    class_bind("PavoCtkOptionMenu", "<Leave>",
               [](Widget& w, const tk::Event&) { static_cast<CTkOptionMenu&>(w).set_hover(false); });
    class_bind("PavoCtkOptionMenu", "<Button-1>",
               [](Widget& w, const tk::Event&) { static_cast<CTkOptionMenu&>(w).open_dropdown(); });
    for (const auto& s : bind_surfaces()) add_bindtag(s, "PavoCtkOptionMenu");
}

std::string CTkOptionMenu::menu_path() const {
    const std::string menu = path_ + "._menu";
    // The drop-down list is made when it is first asked for: a window shows
    // many menus whose lists are never opened, and making one is a Tk menu,
    // its items and its font.
    if (!menu_built_ && exists()) {
        menu_built_ = true;
        tk::call({"menu", menu, "-tearoff", 0, "-borderwidth", 0, "-activeborderwidth", 0, "-relief", "flat"});
        const_cast<CTkOptionMenu*>(this)->rebuild_menu();
        const_cast<CTkOptionMenu*>(this)->style_menu();
    }
    return menu;
}

void CTkOptionMenu::style_menu() {
    if (!menu_built_) return;
    tk::call({path_ + "._menu", "configure", "-background", resolve(dropdown_fg_), "-foreground",
              resolve(dropdown_text_), "-activebackground", resolve(dropdown_hover_), "-activeforeground",
              resolve(dropdown_text_), "-font",
              tk_font(std::holds_alternative<std::monostate>(dropdown_font_) ? font_ : dropdown_font_)});
}

void CTkOptionMenu::set_hover(bool on) {
    const bool effective = on && state_ != "disabled";
    if (effective == hovered_) return;
    hovered_ = effective;
    if (!exists()) return;
    draw_box();
    // The value's label lies on the box: it takes the lit fill too, or it
    // would stand as a darker box inside the lit menu.
    tk::call({text_path(), "configure", "-background", current_fill()});
}

void CTkOptionMenu::rebuild_menu() {
    if (!menu_built_) return;
    const std::string menu = path_ + "._menu";
    tk::call({menu, "delete", 0, "end"});
    for (size_t i = 0; i < values_.size(); ++i) {
        // The item's script is our command and an index: the value itself is never
        // part of a script.
        std::string script = fmt::format("{} {}", choose_cmd_, i);
        tk::call({menu, "add", "command", "-label", values_[i], "-command", script});
    }
}

void CTkOptionMenu::set(const std::string& value) {
    text_ = value;
    value_set_ = true;
    if (exists()) refresh();
}

void CTkOptionMenu::choose(size_t index) {
    if (index >= values_.size()) return;
    set(values_[index]);
    if (command_) {
        auto keep = shared_from_this();
        auto cmd = command_;
        cmd(values_[index]);
    }
}

void CTkOptionMenu::open_dropdown() {
    if (state_ == "disabled" || values_.empty()) return;
    tk::call({"tk_popup", menu_path(), winfo_rootx(), winfo_rooty() + winfo_height() + scaled(2)});
}

std::string CTkOptionMenu::current_fill() const {
    if (hovered_) return resolve(button_hover_color_);
    return surface_color();
}

int CTkOptionMenu::text_padx() const {
    return scaled(std::max(corner_radius_, 6));
}

void CTkOptionMenu::draw(int w, int h) {
    CTkLabel::draw(w, h);
    if (!arrow_item_) return;
    int size = scaled(5);
    int cx = w - scaled(std::max(corner_radius_, 6)) - size, cy = h / 2;
    tk::call({canvas_path(), "coords", arrow_item_, cx - size, cy - size / 2, cx + size, cy - size / 2, cx,
              cy + size / 2 + 1});
    tk::call({canvas_path(), "itemconfigure", arrow_item_, "-fill", current_text_color()});
    tk::call({canvas_path(), "raise", arrow_item_});
}

void CTkOptionMenu::refresh() {
    CTkLabel::refresh();
    int arrow_room = scaled(std::max(corner_radius_, 6) + 14);
    tk::call({"grid", text_path(), "-padx", tk::Arg(std::vector<tk::Arg>{text_padx(), arrow_room})});
    style_menu();
    // Without dynamic resizing the menu keeps its width and a long choice is cut.
    tk::call({"grid", "propagate", path_, dynamic_resizing_});
}

} // namespace ctk
