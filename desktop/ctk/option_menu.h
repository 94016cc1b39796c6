// CTkOptionMenu: a rounded button showing the current choice; a click opens a
// drop-down list of the values.
#pragma once

#include "ctk/label.h"

namespace ctk {

class CTkOptionMenu : public CTkLabel {
public:
    // Options: values, command (receives the chosen value), width (140), height (28),
    // corner_radius, fg_color, button_color, button_hover_color, text_color,
    // text_color_disabled, font, dropdown_font, dropdown_fg_color,
    // dropdown_hover_color, dropdown_text_color, dynamic_resizing, anchor, state.
    static std::shared_ptr<CTkOptionMenu> create(const Parent& parent, const Options& o = {});

    // Virtual, like open_dropdown: a selector that opens its own list instead
    // (the agent picker) overrides both.
    virtual void set(const std::string& value);
    std::string get() const { return text_; }
    const std::vector<std::string>& values() const { return values_; }
    // Shows the drop-down under the widget.
    virtual void open_dropdown();
    // The pointer over the menu (or off it): the box and the value's label on
    // it take the hover fill (or the resting one) together.
    void set_hover(bool on);
    // True for a selector whose open_dropdown shows a list of its own: others
    // leave its clicks alone.
    virtual bool opens_own_list() const { return false; }
    // Chooses values()[index] as a click in the drop-down does (runs the command).
    void choose(size_t index);
    // The drop-down list (a Tk menu), made the first time it is asked for.
    std::string menu_path() const;

protected:
    friend class Widget;
    CTkOptionMenu(const Parent& parent);
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    std::string current_fill() const override;
    void draw(int w, int h) override;
    void refresh() override;
    int text_padx() const override;
    void rebuild_menu();
    // The list's colours and font, once it is made.
    void style_menu();

    std::vector<std::string> values_;
    ValueCommand command_;
    Color button_color_, button_hover_color_;
    Color dropdown_fg_, dropdown_hover_, dropdown_text_;
    Opt dropdown_font_;
    bool dynamic_resizing_ = true;
    bool hovered_ = false;
    long long arrow_item_ = 0;
    std::string choose_cmd_;
    bool value_set_ = false;
    mutable bool menu_built_ = false;
};

} // namespace ctk
