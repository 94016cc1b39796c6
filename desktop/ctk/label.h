// CTkLabel: text and/or an image on an optional rounded background.
#pragma once

#include "ctk/box_widget.h"
#include "ctk/image.h"

namespace ctk {

class CTkLabel : public BoxWidget {
public:
    // Options: text, text_color, text_color_disabled, font, anchor ("center"),
    // justify, wraplength, image, compound, padx, pady, state, width (0),
    // height (28), corner_radius, fg_color ("transparent"), bg_color.
    static std::shared_ptr<CTkLabel> create(const Parent& parent, const Options& o = {});

    // The inner Tk label that shows the text.
    std::string text_path() const { return path_ + "._text"; }
    std::string text() const { return text_; }

protected:
    friend class Widget;
    CTkLabel(const Parent& parent, const char* kind = "label");
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    std::vector<std::string> bind_surfaces() const override { return {canvas_path(), text_path()}; }
    void refresh() override;
    virtual std::string current_text_color() const;
    virtual int text_padx() const;

    std::string text_;
    Color text_color_, text_color_disabled_;
    Opt font_;
    std::string anchor_ = "center";
    std::string justify_ = "center";
    int wraplength_ = 0;
    std::shared_ptr<CTkImage> image_;
    std::string compound_ = "center";
    int padx_ = 0, pady_ = 0;
    std::string state_ = "normal";
};

} // namespace ctk
