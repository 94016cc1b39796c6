// CTkTextbox: a rounded multi-line text box around a Tk text widget (`_textbox`),
// with scrollbars that appear when the text does not fit.
#pragma once

#include "ctk/box_widget.h"
#include "ctk/scrollbar.h"

namespace ctk {

class CTkTextbox : public BoxWidget {
public:
    // Options: width (200), height (200), corner_radius, border_width,
    // border_spacing (3), fg_color, border_color, text_color, font, wrap ("char"),
    // activate_scrollbars (true), scrollbar_button_color,
    // scrollbar_button_hover_color, state, bg_color.
    static std::shared_ptr<CTkTextbox> create(const Parent& parent, const Options& o = {});

    // The inner Tk text widget; any text subcommand can be run on it with call().
    std::string textbox_path() const { return path_ + "._textbox"; }
    tk::Handle textbox() const { return tk::Handle::find(textbox_path()); }
    tk::Value call(tk::Args words) const; // runs `_textbox <words...>`

    void insert(const tk::Arg& index, const std::string& text);
    std::string get(const tk::Arg& first, const tk::Arg& last) const;
    void delete_text(const tk::Arg& first, const tk::Arg& last);
    void see(const tk::Arg& index);
    void focus_set() override;
    std::shared_ptr<CTkScrollbar> y_scrollbar() const { return yscroll_; }

protected:
    friend class Widget;
    CTkTextbox(const Parent& parent);
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    std::vector<std::string> bind_surfaces() const override { return {canvas_path(), textbox_path()}; }
    void refresh() override;
    void on_yscroll(double first, double last);

    int border_spacing_ = 3;
    Color text_color_, sb_color_, sb_hover_;
    Opt font_;
    std::string wrap_ = "char";
    bool activate_scrollbars_ = true;
    std::string state_ = "normal";
    std::shared_ptr<CTkScrollbar> yscroll_;
    bool yscroll_shown_ = false;
    std::string yscroll_cmd_;
};

} // namespace ctk
