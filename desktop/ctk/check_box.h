// CTkCheckBox: a rounded check box with a label.
#pragma once

#include "ctk/box_widget.h"

namespace ctk {

class CTkCheckBox : public BoxWidget {
public:
    // Options: text, command, checkbox_width (24), checkbox_height (24),
    // corner_radius, border_width, fg_color (the checked fill), border_color,
    // hover_color, checkmark_color, text_color, text_color_disabled, font, state.
    static std::shared_ptr<CTkCheckBox> create(const Parent& parent, const Options& o = {});

    int get() const { return checked_ ? 1 : 0; }
    void select();
    void toggle(); // as a click: flips and runs the command
    std::string text_path() const { return path_ + "._text"; }

protected:
    friend class Widget;
    CTkCheckBox(const Parent& parent);
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    std::vector<std::string> bind_surfaces() const override { return {canvas_path(), text_path()}; }
    std::string surface_color() const override { return behind_color(); }
    void draw(int w, int h) override;
    void refresh() override;

    std::string text_ = "CTkCheckBox";
    Command command_;
    int box_w_ = 24, box_h_ = 24;
    Color hover_color_, checkmark_color_, text_color_, text_color_disabled_, fill_color_;
    Opt font_;
    std::string state_ = "normal";
    bool checked_ = false;
    bool hovered_ = false;
    long long mark_item_ = 0;
};

} // namespace ctk
