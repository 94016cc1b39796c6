// CTkButton: a rounded button with text and/or an image, a hover colour and a command.
#pragma once

#include "ctk/label.h"

namespace ctk {

class CTkButton : public CTkLabel {
public:
    // Options of CTkLabel plus: command, hover_color, hover (true), border_spacing,
    // state ("normal" / "disabled"). Defaults: width 140, height 28, the theme's
    // button colours and corner radius.
    static std::shared_ptr<CTkButton> create(const Parent& parent, const Options& o = {});

    // Runs the command as a click does (nothing when disabled).
    void invoke();
    bool hovered() const { return hovered_; }

protected:
    friend class Widget;
    CTkButton(const Parent& parent);
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    std::string current_fill() const override;
    int text_padx() const override;
    void set_hover(bool on);

    Command command_;
    Color hover_color_;
    bool hover_ = true;
    bool hovered_ = false;
    int border_spacing_ = 2;
};

} // namespace ctk
