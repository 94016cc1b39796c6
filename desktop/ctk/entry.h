// CTkEntry: a rounded single-line text field with placeholder text.
#pragma once

#include "ctk/box_widget.h"

namespace ctk {

class CTkEntry : public BoxWidget {
public:
    // Options: width (140), height (28), corner_radius, border_width, fg_color,
    // border_color, text_color, placeholder_text, placeholder_text_color, font,
    // justify, show, state ("normal", "disabled", "readonly"), bg_color,
    // placeholder_while_focused (false: the placeholder goes when the field
    // takes the keyboard; true: it shows whenever the field is empty, while
    // it holds the keyboard too, and goes with the first key that edits).
    static std::shared_ptr<CTkEntry> create(const Parent& parent, const Options& o = {});

    // The inner Tk entry (the `_entry` member of the layer's entries).
    std::string entry_path() const { return path_ + "._entry"; }
    tk::Handle entry() const { return tk::Handle::find(entry_path()); }

    // The typed text ("" while the placeholder shows).
    std::string get() const;
    void insert(const tk::Arg& index, const std::string& text);
    void delete_text(const tk::Arg& first, const tk::Arg& last = tk::Arg("end"));
    bool placeholder_shown() const { return placeholder_shown_; }
    void focus_set() override;

protected:
    friend class Widget;
    CTkEntry(const Parent& parent);
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    std::vector<std::string> bind_surfaces() const override { return {canvas_path(), entry_path()}; }
    void refresh() override;
    void show_placeholder_if_empty();
    void hide_placeholder();
    // The placeholder while focused: a key that edits takes it away first,
    // and a field that an edit left empty shows it again.
    void key_over_placeholder(const std::string& keysym);

    Color text_color_, placeholder_color_;
    std::string placeholder_;
    Opt font_;
    std::string justify_ = "left";
    std::string show_;
    std::string state_ = "normal";
    bool placeholder_shown_ = false;
    bool placeholder_while_focused_ = false;
};

} // namespace ctk
